// The batched forms of the experiment give the plain walks' bits on any
// number of threads: the point-by-point randomisation, the one-pass
// aggregate measures, and the densities, against the plain functions of one
// Tetra summed in walk order.
#include <tetrastereo/measures/aggregate_measures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include "board_points.h"
#include "child_process.h"
#include "kernel_path_test.h"
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/deform/principal_stretches.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/measures/grain_validity.h>

namespace tetrastereo {
namespace {

// Left to right with what each addition rounds away kept beside
// (Neumaier), as the meter adds the measures of shapes and of the bulk.
struct CompensatedSum {
  double total = 0.0, lost = 0.0;
  void add(double x) {
    const double sum = total + x;
    lost += std::fabs(total) >= std::fabs(x) ? (total - sum) + x : (x - sum) + total;
    total = sum;
  }
  double value() const { return total + lost; }
};

// Bit patterns, so that a not-a-number compares equal to itself.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct BoardState {
  std::vector<double> points;
  std::vector<double> totals;
  double lastDeviate;
  std::uint64_t draws;
};

constexpr int kNx = 26, kNy = 24, kNz = 22;  // 3432 grains

void deform(TetraBoard& board, double para) {
  board.setStrainMatrix(para, 0.1, 0.0, 0.0, 1.0, 0.3, 0.0, 0.0, 1.0 / para);
  board.applyStrain();
}

BoardState stateOf(const TetraBoard& board, std::vector<double> totals) {
  return {testing::coordinates(board), std::move(totals), board.lastDeviate,
          board.randomSource.draws()};
}

void scalePlainly(TetraBoard& board, int scaling, GrainScalingRule rule) {
  if (scaling == kKeepGrainSize)
    board.keepTetraSizes();
  else if (rule == GrainScalingRule::kWalkOrder)
    board.scaleTetras(scaling);
  else
    board.scaleTetrasByMeanPull(scaling);
}

// The plain walks, one Tetra at a time.
BoardState plainSteps(RandomGenerator generator, int scaling, GrainScalingRule rule,
                      double intensity) {
  TetraBoard board(kNx, kNy, kNz, 5.0, BoardSetup{nullptr});
  board.randomSource = RandomSource(generator, 11u);
  std::vector<double> totals;
  for (const double para : {1.0, 2.5}) {
    board.generateLattice();
    board.fluctuate(intensity);
    scalePlainly(board, scaling, rule);
    deform(board, para);
    totals.insert(totals.end(), {board.totalBoundaryArea(), board.totalCreaseLength(),
                                 board.totalDiagonalLength(), board.totalLineLength()});
    // The fixed experiment's pyramid volume ends the process where a pyramid
    // turns over, which the mean pull's aggregates here have.
    if (rule == GrainScalingRule::kWalkOrder) totals.push_back(board.totalVolume());
    // The volumes the grains' surfaces enclose, and their validity.
    CompensatedSum enclosed;
    double nonstar = 0.0;
    forEachTetra(kNx, kNy, kNz, [&](int i, int j, int k) {
      TetraVertices v;
      board.gatherTetra(i, j, k, v);
      const GrainShape shape =
          grainShape(v, strained(board.strainMatrix, *board.regularCenter(i, j, k)));
      enclosed.add(shape.volume);
      nonstar += shape.starShaped ? 0 : 1;
    });
    totals.insert(totals.end(), {enclosed.value(), nonstar,
                                 static_cast<double>(brokenGrainsOf(board).size())});
  }
  return stateOf(board, totals);
}

// The same steps batched: one pass per step for the lattice, one for the
// measures.
BoardState batchedSteps(int threads, RandomGenerator generator, int scaling,
                        GrainScalingRule rule, double intensity) {
  TetraBoard board(kNx, kNy, kNz, 5.0, BoardSetup{nullptr});
  board.setThreadCount(threads);
  board.randomSource = RandomSource(generator, 11u);
  AggregateMeter meter(board);
  std::vector<double> totals;
  for (const double para : {1.0, 2.5}) {
    // The strain applied after the pass, then within it.
    if (para == 1.0) {
      prepareLattice(board, intensity, scaling, rule);
      deform(board, para);
    } else {
      board.setStrainMatrix(para, 0.1, 0.0, 0.0, 1.0, 0.3, 0.0, 0.0, 1.0 / para);
      prepareLattice(board, intensity, scaling, rule, true);
    }
    const AggregateMeasures m = meter.measure(board);
    totals.insert(totals.end(),
                  {m.boundaryArea, m.creaseLength, m.diagonalLength, m.lineLength});
    // The fixed experiment's measures end the process where a pyramid turns
    // over, which the mean pull's aggregates here have.
    if (rule == GrainScalingRule::kWalkOrder) {
      const AggregateMeasures fixed = meter.measureFixedExperiment(board);
      EXPECT_TRUE(sameBits({m.boundaryArea, m.creaseLength, m.diagonalLength, m.lineLength},
                           {fixed.boundaryArea, fixed.creaseLength, fixed.diagonalLength,
                            fixed.lineLength}));
      totals.push_back(fixed.volume);
    }
    totals.insert(totals.end(), {m.volume, static_cast<double>(m.nonstarGrains),
                                 static_cast<double>(m.brokenGrains)});
  }
  return stateOf(board, totals);
}

// Every test on every kernel path the processor runs.
class BatchedBoard : public testing::KernelPathTest {
 protected:
  static void SetUpTestSuite() { useThreadPool(); }
};

TEST_P(BatchedBoard, SameBitsAsThePlainWalksOnEveryThreadCount) {
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (const RandomGenerator generator : {RandomGenerator::kLcg15, RandomGenerator::kPhilox})
    for (const int scaling : {1, 2, 3, 4, kKeepGrainSize})
      for (const GrainScalingRule rule : {GrainScalingRule::kMeanPull, GrainScalingRule::kWalkOrder})
      for (const double intensity : {0.0, 0.4}) {
        if (scaling == kKeepGrainSize && rule == GrainScalingRule::kWalkOrder) continue;
        const BoardState plain = plainSteps(generator, scaling, rule, intensity);
        for (const int threads : {1, 2, 3, all}) {
          const BoardState batched = batchedSteps(threads, generator, scaling, rule, intensity);
          const auto name = ::testing::Message()
                            << "generator " << static_cast<int>(generator) << ", scaling "
                            << scaling << ", rule " << static_cast<int>(rule) << ", intensity "
                            << intensity << ", threads " << threads;
          EXPECT_TRUE(sameBits(batched.points, plain.points)) << name;
          EXPECT_TRUE(sameBits(batched.totals, plain.totals)) << name;
          EXPECT_EQ(batched.lastDeviate, plain.lastDeviate) << name;
          EXPECT_EQ(batched.draws, plain.draws) << name;
        }
      }
}

// The grain scaling point by point is the plain walk of its rule, whatever
// the lattice held before.
TEST_P(BatchedBoard, ScalingAtPointsIsThePlainWalk) {
  for (const GrainScalingRule rule : {GrainScalingRule::kMeanPull, GrainScalingRule::kWalkOrder}) {
    TetraBoard plain(9, 8, 7, 0.3, BoardSetup{nullptr});
    TetraBoard batched(9, 8, 7, 0.3, BoardSetup{nullptr});
    batched.setThreadCount(5);
    for (TetraBoard* board : {&plain, &batched}) {
      board->generateLattice();
      board->fluctuate(0.8);
      board->setShear(0.4);
      board->applyStrain();
    }
    scalePlainly(plain, 3, rule);
    scaleTetrasAtPoints(batched, 3, rule);
    EXPECT_TRUE(sameBits(testing::coordinates(batched), testing::coordinates(plain)))
        << static_cast<int>(rule);
    EXPECT_EQ(batched.lastDeviate, plain.lastDeviate);
    EXPECT_EQ(batched.randomSource.draws(), plain.randomSource.draws());
  }
}

// Along the deformation path each step prepares the lattice again from the
// random source's position at the aggregate's start, strained in the same
// pass: every point, stored or not, is the saved undeformed aggregate's
// point mapped by the step's matrix, and the source ends where one
// preparation ends, whatever the threads, the generator and the steps
// before.
TEST_P(BatchedBoard, ReplayedPreparationIsTheSavedAggregateStrained) {
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const StrainMatrix steps[] = {
      {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.5},
      kIdentityStrain,
      {1.0, 0.0, -0.7, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0},
      {0.3, 0.2, 0.1, -0.4, 1.9, 0.0, 0.6, 0.0, 2.2},
  };
  for (const RandomGenerator generator : {RandomGenerator::kLcg15, RandomGenerator::kPhilox})
    for (const int scaling : {1, 4, kKeepGrainSize})
      for (const int threads : {1, 2, all}) {
        TetraBoard board(13, 10, 9, 0.7, BoardSetup{nullptr});
        board.setThreadCount(threads);
        // Some draws before the aggregate, as an earlier intensity makes.
        const RandomSource start = RandomSource(generator, 21u).ahead(12345);
        board.randomSource = start;
        prepareLattice(board, 0.6, scaling, GrainScalingRule::kMeanPull);
        const std::vector<double> saved = testing::coordinates(board);
        const RandomSource end = board.randomSource;
        const double lastDeviate = board.lastDeviate;
        const auto name = ::testing::Message() << "generator " << static_cast<int>(generator)
                                               << ", scaling " << scaling << ", threads "
                                               << threads;
        for (const StrainMatrix& step : steps) {
          board.randomSource = start;
          board.strainMatrix = step;
          prepareLattice(board, 0.6, scaling, GrainScalingRule::kMeanPull, true);
          std::vector<double> expected;
          for (std::size_t n = 0; n < saved.size(); n += 3) {
            const Point3 image = strained(step, {saved[n], saved[n + 1], saved[n + 2]});
            expected.insert(expected.end(), {image.x, image.y, image.z});
          }
          EXPECT_TRUE(sameBits(testing::coordinates(board), expected)) << name;
          EXPECT_EQ(board.randomSource.draws(), end.draws()) << name;
          EXPECT_EQ(board.randomSource.lcg().state, end.lcg().state) << name;
          EXPECT_EQ(board.lastDeviate, lastDeviate) << name;
        }
      }
}

// The bulk's sums are the plain bulk terms of the grains whose faces are all
// shared, weighted and added in walk order with compensation; the triple
// lines every grain's. The larger boards' 18,480 and 108,288 grains take more
// than one wave of the meter, whose sums go on from one wave to the next; the
// largest takes more waves than the meter keeps buffers, which its waves
// take in turn.
TEST_P(BatchedBoard, BulkSumsAreThePlainTermsInWalkOrder) {
  struct Case {
    int nx, ny, nz, threads;
  };
  for (const auto [nx, ny, nz, threads] :
       {Case{11, 9, 10, 1}, Case{11, 9, 10, 7}, Case{44, 42, 40, 1}, Case{44, 42, 40, 7},
        Case{96, 94, 48, 1}, Case{96, 94, 48, 7}}) {
    TetraBoard board(nx, ny, nz, 2.0, BoardSetup{nullptr});
    board.setThreadCount(threads);
    board.randomSource = RandomSource(RandomGenerator::kPhilox, 5u);
    prepareLattice(board, 0.4, 4, GrainScalingRule::kMeanPull);
    deform(board, 1.7);
    CompensatedSum area, lines, volume, triple;
    std::int64_t grains = 0;
    std::array<CompensatedSum, 3> pl{}, la{}, pa{}, along{};
    std::array<CompensatedSum, kTensorEntryCount> fabric{};
    const PrincipalStretches principal = principalStretches(board.strainMatrix);
    forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
      TetraVertices v;
      board.gatherTetra(i, j, k, v);
      const BulkTerms m = bulkTerms(v, principal.axes);
      triple.add(m.edgeLength / 3.0);
      if (sharedFaces(nx, ny, nz, i, j, k) != kAllFacesShared) return;
      ++grains;
      volume.add(grainShape(v, strained(board.strainMatrix, *board.regularCenter(i, j, k))).volume);
      area.add(m.surfaceArea);
      lines.add(m.edgeLength / 3.0);
      for (int u = 0; u < 3; ++u) {
        pl[u].add(m.pl[u]);
        la[u].add(m.la[u]);
        pa[u].add(m.edgeProjection[u] / 3.0);
        along[u].add(m.along[u]);
      }
      for (int e = 0; e < kTensorEntryCount; ++e) fabric[e].add(m.fabric[e]);
    });
    AggregateMeter meter(board);
    const AggregateMeasures m = meter.measure(board);
    EXPECT_EQ(m.bulkGrains, grains) << nx << " cells, " << threads;
    EXPECT_EQ(m.bulkVolume, volume.value()) << nx << " cells, " << threads;
    EXPECT_EQ(m.bulkArea, 0.5 * area.value()) << nx << " cells, " << threads;
    EXPECT_EQ(m.bulkLineLength, lines.value()) << nx << " cells, " << threads;
    EXPECT_EQ(m.tripleLineLength, triple.value()) << nx << " cells, " << threads;
    for (int u = 0; u < 3; ++u) {
      EXPECT_EQ(m.pl[u], 0.5 * pl[u].value()) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.la[u], 0.5 * la[u].value()) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.pa[u], pa[u].value()) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.along[u], 0.5 * along[u].value()) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.principal.stretches[u], principal.stretches[u]) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.principal.axes[u].x, principal.axes[u].x) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.principal.axes[u].y, principal.axes[u].y) << nx << " cells, " << threads << " axis " << u;
      EXPECT_EQ(m.principal.axes[u].z, principal.axes[u].z) << nx << " cells, " << threads << " axis " << u;
    }
    for (int e = 0; e < kTensorEntryCount; ++e)
      EXPECT_EQ(m.fabric[e], 0.5 * fabric[e].value()) << nx << " cells, " << threads << " entry " << e;
    const AggregateMeasures without = meter.measure(board, false);
    EXPECT_EQ(without.tripleLineLength, triple.value()) << nx << " cells, " << threads;
    EXPECT_EQ(without.bulkLineLength, lines.value()) << nx << " cells, " << threads;
  }
}

// Under the fixed experiment's rules an inverted grain ends the run with the
// plain volume's message, wherever it stands in the walk; measured by its
// shape, the same grain is counted broken and the run goes on.
TEST_P(BatchedBoard, InvertedGrainEndsAsTheVolumeDoesOrIsCounted) {
  // A small fluctuation first, so that no two triangles lie exactly in one
  // plane, as none do in a perturbed aggregate.
  const auto invert = [](TetraBoard& board) {
    board.randomSource = RandomSource(RandomGenerator::kPhilox, 3u);
    board.generateLattice();
    board.fluctuate(0.05);
    board.fetchTetra(39, 39, 39);
    std::swap(board.tetraVertices[0], board.tetraVertices[4]);  // through its centre
    board.storeTetra(39, 39, 39);
  };
  const auto ended = testing::runInChild([&] {
    TetraBoard board(40, 40, 40, 1.0, BoardSetup{nullptr});
    board.setThreadCount(4);
    invert(board);
    AggregateMeter meter(board);
    meter.measureFixedExperiment(board);
  });
  EXPECT_EQ(ended.output, "found negative volume\n");
  EXPECT_EQ(ended.status, 1);

  TetraBoard board(40, 40, 40, 1.0, BoardSetup{nullptr});
  board.setThreadCount(4);
  invert(board);
  AggregateMeter meter(board);
  const AggregateMeasures m = meter.measure(board);
  const std::int64_t last = tetraCountOf(40, 40, 40) - 1;
  EXPECT_EQ(m.nonstarGrains, 1);
  ASSERT_GE(m.brokenGrains, 1);
  EXPECT_EQ(meter.broken().back().grain, last);
  EXPECT_EQ(meter.broken().back().fault, Fault::kCrossesItself);
  EXPECT_EQ(static_cast<std::size_t>(m.brokenGrains), meter.broken().size());
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, BatchedBoard, testing::KernelPathTest::paths(),
                         testing::KernelPathTest::pathName);

}  // namespace
}  // namespace tetrastereo
