/*
 * Checks the geometric building blocks: distances, face areas, the coplanarity test and pyramid
 * volumes. A fixture loads the regular grain of size 5 into the board's scratch, and its tests
 * compare the board's methods with closed formulas. The remaining tests call the free functions on
 * vertices placed by hand, to reach the tolerance bound and degenerate triangles. The call that
 * ends the process runs in a child.
 */
#include <tetrastereo/geometry/primitives.h>

#include <gtest/gtest.h>

#include <cmath>

#include <tetrastereo/board/tetra_board.h>
#include "child_process.h"
#include "regular_tetra.h"

namespace tetrastereo {
namespace {

using testing::fetchRegularTetra;
using testing::runInChild;

class RegularPrimitives : public ::testing::Test {
 protected:
  // The board member is already built when this body runs, and GoogleTest makes a new fixture for
  // each test, so a test may overwrite the scratch.
  RegularPrimitives() { fetchRegularTetra(board); }
  TetraBoard board{3, 2, 2, 5.0};
  const double d = 5.0;
};

TEST_F(RegularPrimitives, Distances) {
  EXPECT_EQ(board.distance(3, 3), 0.0);
  EXPECT_DOUBLE_EQ(board.distance(0, 1), d * std::sqrt(2.0) / 4);
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j) ASSERT_EQ(board.distance(i, j), board.distance(j, i));
}

TEST_F(RegularPrimitives, FaceAreas) {
  EXPECT_DOUBLE_EQ(board.quadArea(3, 0, 1, 2), d * d / 8);
  EXPECT_DOUBLE_EQ(board.hexagonArea(1, 0, 14, 13, 16, 19), 3 * std::sqrt(3.0) * d * d / 16);
  EXPECT_NEAR(board.hexagonArea(1, 0, 14, 13, 16, 19), 8.1190, 5e-5);
  EXPECT_EQ(board.triangleArea(4, 4, 9), 0.0);
}

TEST_F(RegularPrimitives, CoplanarityOfFacesAndAcrossAnEdge) {
  EXPECT_TRUE(board.isCoplanar(0, 1, 2, 3));
  EXPECT_TRUE(board.isCoplanar(1, 0, 14, 13));
  EXPECT_TRUE(board.isCoplanar(16, 19, 0, 13));
  EXPECT_EQ(coplanarity(board.tetraVertices, 0, 1, 2, 3), 0.0);
  EXPECT_FALSE(board.isCoplanar(14, 1, 3, 0));
  // The test value is not a distance: it grows with the cube of the lengths, here 125/32 =
  // 3.90625.
  EXPECT_EQ(std::abs(coplanarity(board.tetraVertices, 14, 1, 3, 0)), d * d * d / 32);
}

TEST_F(RegularPrimitives, PyramidsFromTheCentre) {
  const double squareHeight = d / 2, hexagonHeight = std::sqrt(3.0) * d / 4;
  // Half the square, d²/16, times the height d/2, over 3.
  EXPECT_DOUBLE_EQ(board.pyramidVolume(1, 0, 3), d * d * d / 96);
  EXPECT_DOUBLE_EQ(board.pyramidVolume(1, 0, 3), squareHeight * board.triangleArea(1, 0, 3) / 3);
  EXPECT_DOUBLE_EQ(board.pyramidVolume(1, 19, 16),
                   hexagonHeight * board.triangleArea(1, 19, 16) / 3);
}

TEST_F(RegularPrimitives, PyramidSeenFromOutsideEndsTheRun) {
  // Swapping two vertices of (1, 0, 3) reverses the normal, which puts the centre on the outer
  // side.
  const auto r = runInChild([&] { board.pyramidVolume(1, 3, 0); });
  EXPECT_EQ(r.output, "found negative volume\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RegularPrimitives, ApexOnThePlaneEnclosesNothing) {
  board.tetraCenter = board.tetraVertices[2];  // in the plane of the square +z
  EXPECT_EQ(board.pyramidVolume(1, 0, 3), 0.0);
}

// Vertices placed by hand: the unit triangle in z = 0 and a fourth point
// whose height is the test value itself.
TetraVertices unitTriangleWithApex(double height) {
  // Zeroing puts vertex 0 at the origin; with two unit legs the triple product is 1·1·height.
  TetraVertices v{};
  v[1] = {1.0, 0.0, 0.0};
  v[2] = {0.0, 1.0, 0.0};
  v[3] = {0.0, 0.0, height};
  return v;
}

TEST(Primitives, ToleranceBoundsCountAsCoplanar) {
  const double tolerance = 1e-9;
  struct Case {
    double height;
    bool coplanar;
  } cases[] = {
      {tolerance, true},
      {-tolerance, true},
      {std::nextafter(tolerance, 1.0), false},
      {std::nextafter(-tolerance, -1.0), false},
      {0.0, true},
  };
  for (const auto& c : cases) {
    const TetraVertices v = unitTriangleWithApex(c.height);
    EXPECT_EQ(coplanarity(v, 0, 1, 2, 3), c.height);
    EXPECT_EQ(isCoplanar(v, 0, 1, 2, 3, tolerance), c.coplanar) << c.height;
  }
}

TEST(Primitives, DegenerateTrianglesHaveNoAreaAndNoVolume) {
  TetraVertices v{};
  EXPECT_EQ(triangleArea(v, 0, 1, 2), 0.0);  // three coincident points
  EXPECT_EQ(pyramidVolume(v, {1.0, 1.0, 1.0}, 0, 1, 2), 0.0);

  // Collinear points for which rounding makes Heron's product negative.
  v[1] = {1.1, 0.0, 0.0};
  v[2] = {1.4, 0.0, 0.0};
  // The square root of a negative product would be NaN, which fails this comparison.
  EXPECT_EQ(triangleArea(v, 0, 1, 2), 0.0);
  EXPECT_EQ(pyramidVolume(v, {0.0, 1.0, 0.0}, 0, 1, 2), 0.0);
}

}  // namespace
}  // namespace tetrastereo
