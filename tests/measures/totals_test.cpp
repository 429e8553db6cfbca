#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {
namespace {

TEST(Totals, RegularShippedBoard) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  const double area = (6 + 12 * std::sqrt(3.0)) * 25 / 8;
  const double crease = 9 * std::sqrt(2.0) * 5;
  EXPECT_NEAR(board.totalVolume(), 187.5, 1e-12);
  EXPECT_DOUBLE_EQ(board.totalBoundaryArea(), 0.5 * 3 * area);
  EXPECT_DOUBLE_EQ(board.totalCreaseLength(), crease);
  EXPECT_EQ(board.totalDiagonalLength(), 0.0);
  EXPECT_DOUBLE_EQ(board.totalLineLength(), crease);
}

TEST(Totals, WalkEndsOnTheLastTetra) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.totalBoundaryArea();
  const TetraVertices last = board.tetraVertices;
  board.fetchTetra(2, 0, 0);
  for (int v = 0; v < 24; ++v) EXPECT_EQ(last[v].x, board.tetraVertices[v].x);
  board.totalVolume();
  EXPECT_EQ(board.tetraCenter.x, 7.5);  // (2, 0, 0) was measured last
}

TEST(Totals, OneTetraBoard) {
  TetraBoard board(1, 1, 1, 2.0);
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  EXPECT_EQ(board.totalBoundaryArea(), 0.5 * board.tetraSurfaceArea());
  EXPECT_EQ(board.totalCreaseLength(), board.tetraCreaseLength() / 3.0);
}

TEST(Totals, RepeatableAndVolumeKeepingUnderTheModes) {
  const std::function<void(TetraBoard&)> modes[] = {
      [](TetraBoard& b) { b.setPlaneStrain(3.0); }, [](TetraBoard& b) { b.setUniaxialX(3.0); },
      [](TetraBoard& b) { b.setUniaxialZ(3.0); }, [](TetraBoard& b) { b.setShear(3.0); }};
  for (const auto& mode : modes) {
    TetraBoard board(3, 2, 2, 5.0);
    board.generateLattice();
    board.fluctuate(0.5);
    board.scaleTetras(4);
    const double before = board.totalVolume();
    mode(board);
    board.applyStrain();
    EXPECT_NEAR(board.totalVolume(), before, 1e-9);
    EXPECT_EQ(board.totalLineLength(), board.totalLineLength());
    EXPECT_EQ(board.totalBoundaryArea(), board.totalBoundaryArea());
    EXPECT_NEAR(board.totalLineLength(), board.totalCreaseLength() + board.totalDiagonalLength(),
                1e-12);
  }
}

}  // namespace
}  // namespace tetrastereo
