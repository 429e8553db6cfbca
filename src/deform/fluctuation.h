#pragma once

#include "board/point3.h"
#include "deform/random_source.h"

namespace tetrastereo {

// One lattice point moved at random, x then y then z, each by a deviate u
// drawn in that order: ((u - 0.5) × d/4) × intensity added to the old value.
inline Point3 fluctuated(const Point3& point, RandomSource& source, double quarterGrain,
                         double randomIntensity) {
  const double ux = source.nextDeviate();
  const double x = (ux - 0.5) * quarterGrain * randomIntensity + point.x;
  const double uy = source.nextDeviate();
  const double y = (uy - 0.5) * quarterGrain * randomIntensity + point.y;
  const double uz = source.nextDeviate();
  const double z = (uz - 0.5) * quarterGrain * randomIntensity + point.z;
  return {x, y, z};
}

}  // namespace tetrastereo
