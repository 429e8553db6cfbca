// Every whole-board operation gives the same bits on any number of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "board/tetra_board.h"

namespace tetrastereo {
namespace {

// What one run leaves behind, gathered so that two runs can be compared after their boards are
// gone: the coordinates as the second pass leaves them, the random source's position, and six
// totals from each of the two passes, twelve in all.
struct BoardState {
  std::vector<double> x, y, z;
  double lastDeviate;
  std::uint64_t draws;
  std::vector<double> totals;
};

// Bit patterns, so that a not-a-number compares equal to itself.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // The sizes must match before memcmp runs, since it reads a.size() doubles from both buffers.
  // Comparing bytes also tells 0.0 from -0.0, which == would not.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

BoardState runSteps(int threads, RandomGenerator generator, int scaling, double intensity) {
  TetraBoard board(26, 24, 22, 5.0, nullptr);  // 3432 grains
  board.setThreadCount(threads);
  // Every run starts from the same seed, so runs with equal arguments differ in their thread count
  // alone. It is set once, outside the loop, so the second pass doesn't reseed.
  board.randomSource = RandomSource(generator, 11u);
  BoardState state;
  for (const double para : {1.0, 2.5}) {
    board.generateLattice();
    board.fluctuate(intensity);
    board.scaleTetras(scaling);
    // Triangular with diagonal para, 1, 1/para, so the determinant is 1 up to rounding: 2.5 · 1 ·
    // 0.4 for the second pass.
    board.setStrainMatrix(para, 0.1, 0.0, 0.0, 1.0, 0.3, 0.0, 0.0, 1.0 / para);
    board.applyStrain();
    // Braced lists are evaluated left to right. The line length is asked for again after the other
    // totals, so a repeated query on an unchanged lattice is compared too.
    state.totals.insert(state.totals.end(),
                        {board.totalLineLength(), board.totalCreaseLength(),
                         board.totalDiagonalLength(), board.totalBoundaryArea(),
                         board.totalVolume(), board.totalLineLength()});
  }
  state.x.assign(board.pointX.get(), board.pointX.get() + board.pointCount);
  state.y.assign(board.pointY.get(), board.pointY.get() + board.pointCount);
  state.z.assign(board.pointZ.get(), board.pointZ.get() + board.pointCount);
  state.lastDeviate = board.lastDeviate;
  state.draws = board.randomSource.draws();
  return state;
}

TEST(ParallelBoard, SameBitsForEveryThreadCount) {
  // hardware_concurrency() may return 0 when the count is unknown; the floor of 2 keeps this run
  // multi-threaded.
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (const RandomGenerator generator : {RandomGenerator::kLcg15, RandomGenerator::kPhilox})
    for (const int scaling : {1, 2, 3, 4})
      for (const double intensity : {0.0, 0.5}) {
        const BoardState single = runSteps(1, generator, scaling, intensity);
        for (const int threads : {2, 3, all}) {
          const BoardState parallel = runSteps(threads, generator, scaling, intensity);
          const auto name = ::testing::Message() << "generator " << static_cast<int>(generator)
                                                 << ", scaling " << scaling << ", intensity "
                                                 << intensity << ", threads " << threads;
          EXPECT_TRUE(sameBits(parallel.x, single.x)) << name;
          EXPECT_TRUE(sameBits(parallel.y, single.y)) << name;
          EXPECT_TRUE(sameBits(parallel.z, single.z)) << name;
          EXPECT_TRUE(sameBits(parallel.totals, single.totals)) << name;
          EXPECT_EQ(parallel.lastDeviate, single.lastDeviate) << name;
          EXPECT_EQ(parallel.draws, single.draws) << name;
        }
      }
}

// The multi-threaded totals keep each grain's measures until the lattice
// changes: a change through any operation is seen by the next total.
TEST(ParallelBoard, TotalsFollowEveryChangeOfTheLattice) {
  TetraBoard single(6, 6, 6, 2.0, nullptr);
  TetraBoard parallel(6, 6, 6, 2.0, nullptr);
  parallel.setThreadCount(4);
  for (TetraBoard* board : {&single, &parallel}) {
    board->generateLattice();
    board->fluctuate(0.3);
  }
  // Taking a total before the edit matters: it gives the parallel board measures to keep, which
  // the change below must then make stale.
  EXPECT_EQ(parallel.totalBoundaryArea(), single.totalBoundaryArea());
  for (TetraBoard* board : {&single, &parallel}) {
    // The edit goes through the board's working vertices, so it reaches the lattice only with
    // storeTetra.
    board->fetchTetra(2, 2, 2);
    board->tetraVertices[5].x += 0.25;
    board->storeTetra(2, 2, 2);
  }
  EXPECT_EQ(parallel.totalBoundaryArea(), single.totalBoundaryArea());
  EXPECT_EQ(parallel.totalDiagonalLength(), single.totalDiagonalLength());
  // Unlike the single-grain edit above, this change goes through a whole-board operation.
  for (TetraBoard* board : {&single, &parallel}) {
    board->setShear(0.4);
    board->applyStrain();
  }
  EXPECT_EQ(parallel.totalLineLength(), single.totalLineLength());
  EXPECT_EQ(parallel.totalVolume(), single.totalVolume());
}

}  // namespace
}  // namespace tetrastereo
