#pragma once

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/random_source.h>

namespace tetrastereo {

// One lattice point moved at random by three deviates u, for x, y and z in
// that order: ((u - 0.5) × d/4) × intensity added to the old value.
inline Point3 fluctuated(const Point3& point, const double* u, double quarterGrain,
                         double randomIntensity) {
  return {(u[0] - 0.5) * quarterGrain * randomIntensity + point.x,
          (u[1] - 0.5) * quarterGrain * randomIntensity + point.y,
          (u[2] - 0.5) * quarterGrain * randomIntensity + point.z};
}

// The same with the deviates drawn from the source.
inline Point3 fluctuated(const Point3& point, RandomSource& source, double quarterGrain,
                         double randomIntensity) {
  double u[3];
  source.fill(u, 3);
  return fluctuated(point, u, quarterGrain, randomIntensity);
}

}  // namespace tetrastereo
