// A grain's terms of the bulk densities: the regular Tetra's closed forms,
// worked out face by face and edge by edge, and the plain surface measures
// of any grain where the two must agree.
#include <tetrastereo/geometry/bulk_terms.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/geometry/tetra_measures.h>
#include "regular_tetra.h"

namespace tetrastereo {
namespace {

constexpr double kD = 5.0;

TetraVertices regularTetra() {
  TetraBoard board(3, 3, 3, kD, BoardSetup{nullptr});
  board.generateLattice();
  board.fetchTetra(1, 1, 1);
  return board.tetraVertices;
}

// A frame of a face diagonal of the cube, (1, 1, 0)/√2, the other one and z.
const AxisFrame kDiagonalFrame{{{1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0.0},
                                {-1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0.0},
                                {0.0, 0.0, 1.0}}};

// Per axis u: 2 squares of d²/8 normal to u and 4 containing it, 8 hexagons
// of 3√3·d²/16 at 1/√3 to u; 36 edges of d√2/4 along the ⟨110⟩ directions,
// 24 of them with a component d/4 along u. Along a face diagonal of the
// cube, (1, 1, 0)/√2: the 4 squares normal to x and y at 1/√2, and the 4
// hexagons whose normals (s, s, ±1)/√3 are at √2/√3 to it, Σ A·|n·a| = √2·d².
// The squares give Σ A·n·nᵀ = d²/4 on each diagonal entry and the hexagons
// (√3/2)·d², each n_i·n_j = ±1/3 off it cancelling in pairs: a third of
// the surface on each axis.
TEST(BulkTerms, RegularTetraClosedForms) {
  const BulkTerms m = bulkTerms(regularTetra(), kDiagonalFrame);
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
  EXPECT_NEAR(m.surfaceArea, (6 + 12 * r3) * kD * kD / 8, 1e-13);
  EXPECT_NEAR(m.edgeLength, 9 * r2 * kD, 1e-13);
  for (int u = 0; u < 3; ++u) {
    EXPECT_NEAR(m.pl[u], 2 * kD * kD / 8 + 8 * (3 * r3 / 16) / r3 * kD * kD, 1e-13) << u;
    EXPECT_NEAR(m.la[u], 4 * kD * kD / 8 + 8 * (3 * r3 / 16) * std::sqrt(2.0 / 3) * kD * kD,
                1e-13)
        << u;
    EXPECT_NEAR(m.edgeProjection[u], 24 * kD / 4, 1e-13) << u;
    EXPECT_NEAR(m.fabric[u], (1 + 2 * r3) * kD * kD / 4, 1e-13) << u;
    EXPECT_NEAR(m.fabric[3 + u], 0.0, 1e-13) << u;
  }
  EXPECT_NEAR(m.along[0], r2 * kD * kD, 1e-13);
  EXPECT_NEAR(m.along[1], r2 * kD * kD, 1e-13);
  EXPECT_NEAR(m.along[2], m.pl[2], 1e-13);
}

// The fans about the faces' centroids, each centroid the plain mean of its
// face's corners, as triangles of corner points.
std::vector<std::array<Point3, 3>> centroidFans(const TetraVertices& v) {
  std::vector<std::array<Point3, 3>> triangles;
  for (const Face& face : kFaces) {
    const Point3 centroid = testing::meanOfCorners(v, face);
    for (int n = 0; n < face.count; ++n)
      triangles.push_back(
          {centroid, v[face.vertices[n]], v[face.vertices[(n + 1) % face.count]]});
  }
  return triangles;
}

double heron(const std::array<Point3, 3>& t) {
  const auto length = [](const Point3& a, const Point3& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
  };
  const double a = length(t[0], t[1]), b = length(t[1], t[2]), c = length(t[2], t[0]);
  const double s = (a + b + c) / 2;
  return std::sqrt(std::max(0.0, s * (s - a) * (s - b) * (s - c)));
}

// Whatever the vertices, the cross products' area is the area of the fans
// about the faces' centroids and every edge is measured, as Heron's sums
// and the fold test see them where the surface folds along every edge.
TEST(BulkTerms, AgreeWithThePlainMeasuresOfAPerturbedGrain) {
  TetraBoard board(5, 5, 5, kD, BoardSetup{nullptr});
  board.generateLattice();
  board.fluctuate(0.4);
  board.setStrainMatrix(1.3, 0.2, 0.0, 0.0, 0.9, 0.1, 0.3, 0.0, 0.8);
  board.applyStrain();
  for (const auto& [i, j, k] : {std::array{2, 2, 2}, std::array{1, 3, 1}, std::array{4, 0, 2}}) {
    board.fetchTetra(i, j, k);
    const TetraVertices& v = board.tetraVertices;
    const BulkTerms m = bulkTerms(v, kDiagonalFrame);
    const auto fans = centroidFans(v);
    double area = 0.0;
    for (const auto& t : fans) area += heron(t);
    EXPECT_NEAR(m.surfaceArea, area, 1e-12 * area);
    EXPECT_NEAR(m.edgeLength, creaseLength(v, 0.0), 1e-12 * m.edgeLength);
    for (int u = 0; u < 3; ++u) {
      EXPECT_LE(m.pl[u], m.surfaceArea);
      EXPECT_LE(m.la[u], m.surfaceArea);
      EXPECT_GE(m.pl[u] + m.la[u], m.surfaceArea);  // |cos| + |sin| >= 1
    }
    // The fabric's trace is Σ A·|n|² = Σ A.
    EXPECT_NEAR(m.fabric[0] + m.fabric[1] + m.fabric[2], m.surfaceArea, 1e-13 * m.surfaceArea);
    // Along the frame, from each triangle's Heron area and unit normal.
    std::array<double, 3> along{};
    for (const auto& t : fans) {
      const Point3 u{t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z};
      const Point3 w{t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z};
      const Point3 c{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
      const double norm = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
      for (int k = 0; k < 3; ++k) {
        const Point3& a = kDiagonalFrame[k];
        const double cosine = std::fabs(c.x * a.x + c.y * a.y + c.z * a.z) / norm;
        along[k] += heron(t) * cosine;
      }
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.along[k], along[k], 1e-12 * along[k]) << k;
    // The coordinate axes as the frame give the coordinate P_L bit for bit.
    const BulkTerms coordinate = bulkTerms(v, kCoordinateAxes);
    for (int u = 0; u < 3; ++u) EXPECT_EQ(coordinate.along[u], coordinate.pl[u]) << u;
  }
}

}  // namespace
}  // namespace tetrastereo
