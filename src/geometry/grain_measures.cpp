#include "geometry/grain_measures.h"

#include "geometry/tetra_measures.h"

namespace tetrastereo {

GrainMeasures measureGrain(const TetraVertices& v, double coplanarTolerance) {
  return {surfaceArea(v), creaseLength(v, coplanarTolerance), diagonalLength(v, coplanarTolerance)};
}

double grainVolume(const TetraVertices& v, const Point3& center) { return volume(v, center); }

}  // namespace tetrastereo
