#pragma once

#include <array>

#include "board/point3.h"
#include "geometry/face_neighbours.h"

namespace tetrastereo {

// What one Tetra contributes to the densities of the aggregate: its faces
// that another grain shares, and its triple lines inside the aggregate,
// with their projections on the three axes. Shared faces and diagonals are
// measured by both their grains and crease edges by all three, so the
// aggregate weights these sums by 1/2, 1/3 and 1/2 as the totals do.
struct InnerMeasures {
  double sharedArea;           // the shared faces' fan triangles
  double innerCreaseLength;    // crease edges whose three grains are all on the board
  double innerDiagonalLength;  // folded fan diagonals of shared faces
  // Over the fan triangles of the shared faces, A·|n·u| (pl) and
  // A·sqrt(1 - (n·u)²) (la) for each axis u, A the triangle's area and n
  // its unit normal: with c the triangle's cross product as the volume
  // takes it, A·n = c/2, so these are |c_u|/2 and sqrt(c_v² + c_w²)/2.
  std::array<double, 3> pl;
  std::array<double, 3> la;
  // Over the inner crease edges and inner diagonals, ℓ·|t·u| for each axis
  // u: the length of the line's projection on the axis.
  std::array<double, 3> creaseProjection;
  std::array<double, 3> diagonalProjection;
};

// Every sum in table order: the shared area face by face as the surface
// area adds it, the directional sums over the triangles of the volume table,
// the lines in the order of their tables, each term added in front of its
// running sum.
InnerMeasures innerMeasures(const TetraVertices& v, SharedFaces shared, double tolerance);

}  // namespace tetrastereo
