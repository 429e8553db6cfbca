#pragma once

#include <array>

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// The entries of a symmetric 3 × 3 tensor in the order the fabric columns
// take them: xx, yy, zz, xy, xz, yz, as pairs of axes.
inline constexpr int kTensorEntryCount = 6;
inline constexpr std::array<std::array<int, 2>, kTensorEntryCount> kTensorEntries{
    {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}}};

// What one grain gives the densities of the bulk, where each grain owns half
// of every face it shares and a third of every triple line on it: its
// surface and its edges, with their directional sums. The aggregate takes
// these of the grains whose 14 faces are all shared, halves the surface
// sums and divides the edge sums by three.
//
// Over the triangles of the grain's surface (grain_surface.h), c the
// triangle's cross product (b - a) × (c - a) as the volume takes it, so that A·n = c/2 for its area A
// and unit normal n; over the 36 edges of the crease table, every edge a
// triple line of the aggregate, whether or not the surface folds along it.
// `along` is taken along the three directions of a frame (the deformation's
// principal axes), each a unit vector a.
struct BulkTerms {
  double surfaceArea;                    // Σ |c|/2
  std::array<double, 3> pl;              // Σ A·|n·u| = |c_u|/2, for each axis u
  std::array<double, 3> la;              // Σ A·sqrt(1 - (n·u)²) = sqrt(c_v² + c_w²)/2
  std::array<double, 3> along;           // Σ A·|n·a| = |c·a|/2, for each axis a of the frame
  // Σ A·n_i·n_j = (c_i·c_j)·(1/|c|)/2 in the order of kTensorEntries; a
  // triangle of no area adds 0.
  std::array<double, kTensorEntryCount> fabric;
  double edgeLength;                     // Σ ℓ
  std::array<double, 3> edgeProjection;  // Σ ℓ·|t·u| = |Δu|, t the edge's unit tangent
};

// Every sum in table order, each term added in front of its running sum;
// the triangle sums halved at the end. c·a is c.x·a.x + c.y·a.y + c.z·a.z.
BulkTerms bulkTerms(const TetraVertices& v, const AxisFrame& frame);

// The terms of any closed surface of triangles and its edges, as bulkTerms
// takes those of a Tetra: each triangle's terms of its cross product c added
// to the running triangle sums, which halveTriangleSums halves once all are
// in; each edge's from `from` to `to` (differences taken from - to).
void addTriangleTerms(BulkTerms& m, const Point3& c, const AxisFrame& frame);
void halveTriangleSums(BulkTerms& m);
void addEdgeTerms(BulkTerms& m, const Point3& from, const Point3& to);

}  // namespace tetrastereo
