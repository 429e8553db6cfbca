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

}  // namespace tetrastereo
