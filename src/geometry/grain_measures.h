#pragma once

#include "board/point3.h"

namespace tetrastereo {

// Everything the totals need of one grain, from its 24 vertices alone: the
// same numbers, bit for bit, as the separate measures of one Tetra.
struct GrainMeasures {
  double surfaceArea;
  double creaseLength;
  double diagonalLength;
};

GrainMeasures measureGrain(const TetraVertices& v, double coplanarTolerance);

// The volume from the grain's deformed centre; ends the process, as the
// pyramids do, when the centre sees a triangle from outside.
double grainVolume(const TetraVertices& v, const Point3& center);

}  // namespace tetrastereo
