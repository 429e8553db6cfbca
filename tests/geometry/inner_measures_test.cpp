#include "geometry/inner_measures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "board/tetra_board.h"
#include "geometry/tetra_measures.h"

namespace tetrastereo {
namespace {

constexpr double kD = 4.0;

TetraVertices regularTetra() {
  TetraBoard board(1, 1, 1, kD, BoardSetup{nullptr});
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  return board.tetraVertices;
}

// The regular Tetra of cell edge d with every face shared: squares d²/8
// normal to the axes, hexagons 3√3·d²/16 normal to (±1, ±1, ±1)/√3, 36
// edges of length d·√2/4 along the face diagonals of the cube, two thirds
// of them across any one axis at 45°.
TEST(InnerMeasures, RegularTetraInsideThePacking) {
  const TetraVertices v = regularTetra();
  const InnerMeasures m = innerMeasures(v, kAllFacesShared, 1e-9);
  const double square = kD * kD / 8, hexagon = 3 * std::sqrt(3.0) * kD * kD / 16;
  const double edge = kD * std::sqrt(2.0) / 4;
  EXPECT_NEAR(m.sharedArea, surfaceArea(v), 1e-13);
  EXPECT_NEAR(m.innerCreaseLength, 36 * edge, 1e-12);
  EXPECT_EQ(m.innerDiagonalLength, 0.0);
  for (int u = 0; u < 3; ++u) {
    EXPECT_NEAR(m.pl[u], 2 * square + 8 * hexagon / std::sqrt(3.0), 1e-12) << u;
    EXPECT_NEAR(m.la[u], 4 * square + 8 * hexagon * std::sqrt(2.0 / 3.0), 1e-12) << u;
    EXPECT_NEAR(m.creaseProjection[u], 24 * edge / std::sqrt(2.0), 1e-12) << u;
    EXPECT_EQ(m.diagonalProjection[u], 0.0);
  }
}

// Only shared faces count, and only the edges whose three grains are on the
// board: a grain sharing just its square +z has no triple line inside.
TEST(InnerMeasures, FacesOfTheFreeSurfaceAreLeftOut) {
  const TetraVertices v = regularTetra();
  const InnerMeasures none = innerMeasures(v, 0, 1e-9);
  EXPECT_EQ(none.sharedArea, 0.0);
  EXPECT_EQ(none.innerCreaseLength, 0.0);
  const InnerMeasures top = innerMeasures(v, 1u << 0, 1e-9);
  EXPECT_NEAR(top.sharedArea, kD * kD / 8, 1e-14);
  EXPECT_NEAR(top.pl[2], kD * kD / 8, 1e-14);
  EXPECT_EQ(top.pl[0], 0.0);
  EXPECT_NEAR(top.la[0], kD * kD / 8, 1e-14);
  EXPECT_EQ(top.la[2], 0.0);
  EXPECT_EQ(top.innerCreaseLength, 0.0);
  // With the hexagon (+, +, +) shared too, their common edge 0-1 is inside.
  const InnerMeasures two = innerMeasures(v, (1u << 0) | (1u << 6), 1e-9);
  EXPECT_NEAR(two.innerCreaseLength, kD * std::sqrt(2.0) / 4, 1e-14);
}

// A vertex moved off its faces folds their fan diagonals that meet it; they
// count on shared faces only.
TEST(InnerMeasures, FoldedDiagonalsOfSharedFaces) {
  TetraVertices v = regularTetra();
  v[0].z += 0.01;  // folds 1-3 in square +z, 1-14 in (+, +, +), 21-14 and 21-0 in (+, -, +)
  const InnerMeasures all = innerMeasures(v, kAllFacesShared, 1e-9);
  EXPECT_NEAR(all.innerDiagonalLength, diagonalLength(v, 1e-9), 1e-13);
  const InnerMeasures square = innerMeasures(v, 1u << 0, 1e-9);
  EXPECT_NEAR(square.innerDiagonalLength, std::hypot(v[1].x - v[3].x, v[1].y - v[3].y), 1e-14);
  EXPECT_NEAR(square.diagonalProjection[1], std::abs(v[1].y - v[3].y), 1e-15);
  EXPECT_EQ(square.diagonalProjection[0], 0.0);
}

}  // namespace
}  // namespace tetrastereo
