#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>

namespace tetrastereo {
namespace {

using Position = std::tuple<double, double, double>;

Position pointAt(const TetraBoard& board, std::int64_t n) {
  const Point3 p = board.point(n);
  return {p.x, p.y, p.z};
}

std::vector<Position> allPoints(const TetraBoard& board) {
  std::vector<Position> points;
  for (std::int64_t n = 0; n < board.pointCount; ++n) points.push_back(pointAt(board, n));
  return points;
}

TEST(Lattice, ShippedBoardPositions) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  EXPECT_EQ(pointAt(board, 0), Position(2.5, 3.75, 0.0));
  EXPECT_EQ(pointAt(board, 15), Position(3.75, 2.5, 5.0));    // p3 of cell (0, 0, 1)
  EXPECT_EQ(pointAt(board, 431), Position(15.0, 12.5, 11.25));  // p11 of cell (3, 2, 2)
}

// The twelve points of a cell, in quarters of the grain size from its origin.
TEST(Lattice, CellPointOffsets) {
  const int quarters[12][3] = {{2, 3, 0}, {1, 2, 0}, {2, 1, 0}, {3, 2, 0}, {2, 0, 1}, {1, 0, 2},
                               {2, 0, 3}, {3, 0, 2}, {0, 3, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 1}};
  TetraBoard board(1, 1, 1, 4.0);
  board.generateLattice();
  // Cell (1, 0, 1) starts at entry ((1 * 2 + 0) * 2 + 1) * 12 = 60, origin (4, 0, 4).
  for (int p = 0; p < 12; ++p)
    EXPECT_EQ(pointAt(board, 60 + p),
              Position(4.0 + quarters[p][0], 0.0 + quarters[p][1], 4.0 + quarters[p][2]))
        << "p" << p;
}

TEST(Lattice, PositionsAreDistinct) {
  TetraBoard board(3, 4, 5, 5.0);
  board.generateLattice();
  const auto points = allPoints(board);
  EXPECT_EQ(std::set<Position>(points.begin(), points.end()).size(), points.size());
}

// Repeated addition of the quarter, not X·d + d/2: with d = 0.3 the two differ.
TEST(Lattice, PositionsAddTheQuarterRepeatedly) {
  TetraBoard board(1, 1, 1, 0.3);
  board.generateLattice();
  // p0 of cell (1, 0, 0) sits at x = (0.3 + 0.075) + 0.075, entry 48.
  const double expected = (0.3 + 0.075) + 0.075;
  ASSERT_NE(expected, 0.3 + 0.15);
  EXPECT_EQ(board.point(48).x, expected);
}

TEST(Lattice, RegenerationUndoesEveryChange) {
  TetraBoard fresh(3, 2, 2, 0.7);
  fresh.generateLattice();
  TetraBoard board(3, 2, 2, 0.7);
  board.generateLattice();
  board.generateLattice();
  EXPECT_EQ(allPoints(board), allPoints(fresh));
  board.setShear(0.3);
  board.applyStrain();
  board.fluctuate(0.8);
  board.scaleTetras(2);
  ASSERT_NE(allPoints(board), allPoints(fresh));
  board.generateLattice();
  EXPECT_EQ(allPoints(board), allPoints(fresh));
}

TEST(Lattice, ShippedTetrasUseFiftyEightPoints) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  std::set<Position> used;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    board.fetchTetra(i, j, k);
    for (const Point3& v : board.tetraVertices) used.insert({v.x, v.y, v.z});
  });
  EXPECT_EQ(used.size(), 58u);
  // No point of a cell with X = 3, Y = 2 or Z = 2 belongs to a Tetra.
  for (const auto& [x, y, z] : used) {
    EXPECT_LT(x, 15.0);
    EXPECT_LT(y, 10.0);
    EXPECT_LT(z, 10.0);
  }
}

}  // namespace
}  // namespace tetrastereo
