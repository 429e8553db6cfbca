/*
 * Checks how a Tetra's indices lead to its centre and to its 24 vertices among lattice points that
 * neighbours share. A test fetches a Tetra into the board's tetraVertices, a working copy that the
 * next fetch overwrites, may edit it there, and stores it back. Comparisons are exact, which works
 * because the grain sizes used put the regular positions on multiples of 1.25 or 1. Refused
 * indices end the process, so those calls run in a child whose output and status are examined. The
 * last test holds WalkCursor to the order of forEachTetra.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <tuple>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;
using Position = std::tuple<double, double, double>;

Position positionOf(const Point3& p) { return {p.x, p.y, p.z}; }

TEST(TetraAddressing, ShippedBoardVertices) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  EXPECT_EQ(positionOf(board.tetraVertices[0]), Position(3.75, 2.5, 5.0));  // lattice point 15
  EXPECT_EQ(positionOf(board.tetraVertices[23]), Position(2.5, 0.0, 1.25));
  board.computeCenter(0, 0, 0);
  EXPECT_EQ(positionOf(board.tetraCenter), Position(2.5, 2.5, 2.5));

  board.fetchTetra(1, 1, 1);
  EXPECT_EQ(positionOf(board.tetraVertices[0]), Position(6.25, 5.0, 7.5));  // lattice point 161
  EXPECT_EQ(positionOf(board.point(161)), Position(6.25, 5.0, 7.5));
  board.computeCenter(1, 1, 1);
  EXPECT_EQ(positionOf(board.tetraCenter), Position(5.0, 5.0, 5.0));
  board.computeCenter(2, 0, 0);
  EXPECT_EQ(positionOf(board.tetraCenter), Position(7.5, 2.5, 2.5));
}

// Each vertex's offset from the centre, in quarters of the grain size: the
// vertex table of the truncated octahedron.
constexpr int kOffsets[24][3] = {
    {1, 0, 2},  {0, 1, 2},  {-1, 0, 2},  {0, -1, 2},  {1, 0, -2},  {0, -1, -2},
    {-1, 0, -2}, {0, 1, -2}, {-2, 0, 1},  {-2, 1, 0},  {-2, 0, -1}, {-2, -1, 0},
    {2, 0, -1}, {2, 1, 0},  {2, 0, 1},   {2, -1, 0},  {1, 2, 0},   {0, 2, -1},
    {-1, 2, 0}, {0, 2, 1},  {1, -2, 0},  {0, -2, 1},  {-1, -2, 0}, {0, -2, -1}};

TEST(TetraAddressing, EveryVertexSitsAtItsOffsetFromTheCentre) {
  TetraBoard board(5, 4, 3, 5.0);
  board.generateLattice();
  int tetras = 0;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    board.fetchTetra(i, j, k);
    board.computeCenter(i, j, k);
    EXPECT_EQ(positionOf(board.tetraCenter),
              Position((i + 1) * 2.5, (j + 1) * 2.5, (k + 1) * 2.5));
    for (int v = 0; v < 24; ++v) {
      const Point3& p = board.tetraVertices[v];
      EXPECT_EQ(p.x - board.tetraCenter.x, kOffsets[v][0] * 1.25) << i << j << k << " v" << v;
      EXPECT_EQ(p.y - board.tetraCenter.y, kOffsets[v][1] * 1.25) << i << j << k << " v" << v;
      EXPECT_EQ(p.z - board.tetraCenter.z, kOffsets[v][2] * 1.25) << i << j << k << " v" << v;
    }
    ++tetras;
  });
  // Even Tetras (i in 0, 2, 4; j and k in 0, 2) make 12, odd ones (i and j in 1, 3; k = 1) make 4.
  EXPECT_EQ(tetras, 3 * 2 * 2 + 2 * 2 * 1);
}

// Which lattice points two Tetras share, told apart by their distinct
// regular positions.
std::set<Position> pointsOf(TetraBoard& board, int i, int j, int k) {
  board.fetchTetra(i, j, k);
  // The set is a copy, so it outlives the next fetch; equal positions would merge, which is why
  // the caller asserts a size of 24.
  std::set<Position> points;
  for (const Point3& v : board.tetraVertices) points.insert(positionOf(v));
  return points;
}

TEST(TetraAddressing, NeighboursShareSquaresAndHexagons) {
  TetraBoard board(5, 5, 5, 5.0);
  board.generateLattice();
  for (const auto& [ci, cj, ck] : {std::tuple{2, 2, 2}, std::tuple{1, 3, 1}}) {
    const auto centre = pointsOf(board, ci, cj, ck);
    ASSERT_EQ(centre.size(), 24u);
    forEachTetra(5, 5, 5, [&](int i, int j, int k) {
      // The Tetra itself would have 24 points in common where the rule below expects 0.
      if (std::tuple{i, j, k} == std::tuple{ci, cj, ck}) return;
      const auto other = pointsOf(board, i, j, k);
      std::vector<Position> common;
      std::set_intersection(centre.begin(), centre.end(), other.begin(), other.end(),
                            std::back_inserter(common));
      const int di = std::abs(i - ci), dj = std::abs(j - cj), dk = std::abs(k - ck);
      // A step of 2 along a single axis is one grain size and meets at a square; a step of 1 along
      // all three axes meets at a hexagon. From (2, 2, 2), the Tetra (4, 2, 2) shares 4 points,
      // (3, 1, 3) shares 6 and (4, 4, 2) none.
      const bool squareNeighbour = di + dj + dk == 2 && std::max({di, dj, dk}) == 2;
      const bool hexagonNeighbour = di == 1 && dj == 1 && dk == 1;
      const std::size_t expected = squareNeighbour ? 4 : hexagonNeighbour ? 6 : 0;
      EXPECT_EQ(common.size(), expected) << "(" << i << ", " << j << ", " << k << ")";
    });
  }
}

TEST(TetraAddressing, ShippedTetrasShareTheirLatticePoints) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  // Moving vertex 0 of (0, 0, 0) moves vertex 22 of (1, 1, 1).
  board.fetchTetra(0, 0, 0);
  // Vertex 22 of (1, 1, 1) lies at (5 - 1.25, 5 - 2.5, 5) = (3.75, 2.5, 5.0), the point edited
  // here. The edit stays in the working copy until storeTetra writes it to the lattice.
  board.tetraVertices[0].z += 0.5;
  board.storeTetra(0, 0, 0);
  board.fetchTetra(1, 1, 1);
  EXPECT_EQ(positionOf(board.tetraVertices[22]), Position(3.75, 2.5, 5.5));

  // The +x square of (0, 0, 0) is the -x square of (2, 0, 0).
  board.fetchTetra(0, 0, 0);
  // Copied by value because the next fetch replaces tetraVertices.
  const TetraVertices left = board.tetraVertices;
  board.fetchTetra(2, 0, 0);
  const std::pair<int, int> pairs[] = {{12, 10}, {13, 9}, {14, 8}, {15, 11}};
  for (const auto& [mine, theirs] : pairs)
    EXPECT_EQ(positionOf(left[mine]), positionOf(board.tetraVertices[theirs])) << mine;
}

TEST(TetraAddressing, StoreIsTheInverseOfFetch) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.fluctuate(0.7);
  auto snapshot = [&] {
    std::vector<double> all;
    for (std::int64_t n = 0; n < board.pointCount; ++n) {
      const Point3 p = board.point(n);
      all.insert(all.end(), {p.x, p.y, p.z});
    }
    return all;
  };
  const auto before = snapshot();
  forEachTetra(3, 2, 2, [&](int i, int j, int k) {
    board.fetchTetra(i, j, k);
    // Shared points are written once by each Tetra that has them; with nothing edited, each write
    // must put back the value already there.
    board.storeTetra(i, j, k);
  });
  EXPECT_EQ(snapshot(), before);

  // One changed vertex changes exactly the three doubles of one point.
  const auto old = snapshot();
  board.fetchTetra(1, 1, 1);
  // The new coordinates lie far outside this small board, so none can equal its old value and
  // lower the count of 3.
  board.tetraVertices[7] = {100.0, 200.0, 300.0};
  board.storeTetra(1, 1, 1);
  const auto changed = snapshot();
  int differences = 0;
  for (std::size_t n = 0; n < old.size(); ++n) differences += old[n] != changed[n];
  EXPECT_EQ(differences, 3);
  board.fetchTetra(1, 1, 1);
  EXPECT_EQ(positionOf(board.tetraVertices[7]), Position(100.0, 200.0, 300.0));
}

TEST(TetraAddressing, MixedParityLeavesTheCentreAlone) {
  TetraBoard board(3, 2, 2, 5.0);
  const auto r = runInChild([&] {
    board.computeCenter(2, 0, 0);
    board.computeCenter(1, 0, 1);
    // Checked inside the child, whose board is the one computeCenter worked on; status 3 marks a
    // changed centre.
    if (positionOf(board.tetraCenter) != Position(7.5, 2.5, 2.5)) std::_Exit(3);
  });
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned);
}

// The centre is (index + 1) times half the grain size, here 1.0, so -2 gives -1.0 and 9 gives
// 10.0. Unlike fetchTetra and storeTetra, computeCenter must accept indices outside the board.
TEST(TetraAddressing, CentreNeedsNoBoardRange) {
  TetraBoard board(1, 1, 1, 2.0);
  board.computeCenter(-2, 4, 6);
  EXPECT_EQ(positionOf(board.tetraCenter), Position(-1.0, 5.0, 7.0));
  board.computeCenter(5, 7, 9);
  EXPECT_EQ(positionOf(board.tetraCenter), Position(6.0, 8.0, 10.0));
}

constexpr const char* kOutOfBoard = "the Tetra that you requested is out of board, aborted\n";
constexpr const char* kMixed = "the Tetra that you requested is neither odd nor even, aborted\n";

struct BadIndexCase {
  const char* name;
  std::function<void(TetraBoard&)> run;
  const char* message;
};

// Some rows fix which message wins: (3, 0, 1) is both beyond nx and mixed, and fetchTetra must
// report the range. For storeTetra, (-1, -1, -1) must count as mixed while (-2, 0, 0) is out of
// board, so reordering the checks or changing the parity test can alter the results.
TEST(TetraAddressing, RefusesBadIndices) {
  const BadIndexCase cases[] = {
      {"fetch beyond nx", [](TetraBoard& b) { b.fetchTetra(3, 0, 0); }, kOutOfBoard},
      {"fetch below zero", [](TetraBoard& b) { b.fetchTetra(0, 0, -2); }, kOutOfBoard},
      {"fetch mixed parity", [](TetraBoard& b) { b.fetchTetra(1, 0, 1); }, kMixed},
      {"fetch failing both", [](TetraBoard& b) { b.fetchTetra(3, 0, 1); }, kOutOfBoard},
      {"store mixed parity", [](TetraBoard& b) { b.storeTetra(1, 0, 1); }, kMixed},
      {"store negative odd", [](TetraBoard& b) { b.storeTetra(-1, -1, -1); }, kMixed},
      {"store beyond the board", [](TetraBoard& b) { b.storeTetra(4, 2, 2); }, kOutOfBoard},
      {"store below the board", [](TetraBoard& b) { b.storeTetra(-2, 0, 0); }, kOutOfBoard},
      {"store odd beyond the board", [](TetraBoard& b) { b.storeTetra(3, 3, 3); }, kOutOfBoard},
  };
  for (const auto& c : cases) {
    TetraBoard board(3, 2, 2, 5.0);
    board.generateLattice();
    // A refusal ends the process with status 1, so each case gets its own child and the loop can
    // go on.
    const auto r = runInChild([&] { c.run(board); });
    EXPECT_EQ(r.output, c.message) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

}  // namespace
}  // namespace tetrastereo

namespace tetrastereo {
namespace {

// A cursor set at any walk position names the Tetra the walk visits there
// and then goes on as the walk does, on boards with odd and even sizes and
// with no odd Tetras at all.
TEST(WalkCursor, FollowsTheWalkFromAnyPosition) {
  const int shapes[][3] = {{1, 1, 1}, {3, 2, 2}, {4, 4, 4}, {5, 1, 3}, {2, 7, 1}, {6, 5, 3}};
  for (const auto& shape : shapes) {
    std::vector<std::tuple<int, int, int>> walk;
    forEachTetra(shape[0], shape[1], shape[2], [&](int i, int j, int k) { walk.push_back({i, j, k}); });
    ASSERT_EQ(static_cast<long long>(walk.size()), tetraCountOf(shape[0], shape[1], shape[2]));
    for (std::size_t start = 0; start < walk.size(); ++start) {
      WalkCursor cursor(shape[0], shape[1], shape[2], static_cast<long long>(start));
      // The cursor also steps after the last visit, so it leaves this loop one past the end; the
      // check below takes i at or beyond nx as the sign that the walk is over.
      for (std::size_t n = start; n < walk.size(); ++n, cursor.next())
        ASSERT_EQ(std::make_tuple(cursor.i(), cursor.j(), cursor.k()), walk[n])
            << shape[0] << "x" << shape[1] << "x" << shape[2] << " from " << start;
      EXPECT_GE(cursor.i(), shape[0]);
    }
  }
}

}  // namespace
}  // namespace tetrastereo
