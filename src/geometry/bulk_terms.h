#pragma once

#include <array>

#include "board/point3.h"

namespace tetrastereo {

// What one grain gives the densities of the bulk, where each grain owns half
// of every face it shares and a third of every triple line on it: its
// surface and its edges, with their directional sums. The aggregate takes
// these of the grains whose 14 faces are all shared, halves the surface
// sums and divides the edge sums by three.
//
// Over the 44 triangles of the volume table, c the triangle's cross product
// (b - a) × (c - a) as the volume takes it, so that A·n = c/2 for its area A
// and unit normal n; over the 36 edges of the crease table, every edge a
// triple line of the aggregate, whether or not the surface folds along it.
struct BulkTerms {
  double surfaceArea;                    // Σ |c|/2
  std::array<double, 3> pl;              // Σ A·|n·u| = |c_u|/2, for each axis u
  std::array<double, 3> la;              // Σ A·sqrt(1 - (n·u)²) = sqrt(c_v² + c_w²)/2
  double edgeLength;                     // Σ ℓ
  std::array<double, 3> edgeProjection;  // Σ ℓ·|t·u| = |Δu|, t the edge's unit tangent
};

// Every sum in table order, each term added in front of its running sum;
// the triangle sums halved at the end.
BulkTerms bulkTerms(const TetraVertices& v);

}  // namespace tetrastereo
