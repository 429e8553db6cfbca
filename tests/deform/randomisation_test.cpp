#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include "board_points.h"
#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;

TEST(RandomSource, KnownSequence) {
  Lcg15 source;
  for (const int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(source.next(), expected);

  Lcg15 other{12345u};
  EXPECT_EQ(other.next(), static_cast<int>(((12345u * 214013u + 2531011u) >> 16) & 0x7FFF));
}

TEST(RandomSource, DeviatesCoverZeroToOne) {
  TetraBoard board(1, 1, 1, 1.0);
  Lcg15 mirror;
  bool sawZero = false, sawOne = false;
  for (int n = 0; n < 2000000; ++n) {
    const double u = board.randomDeviate();
    ASSERT_EQ(u, mirror.next() / 32767.0);
    ASSERT_EQ(board.lastDeviate, u);
    ASSERT_GE(u, 0.0);
    ASSERT_LE(u, 1.0);
    sawZero |= u == 0.0;
    sawOne |= u == 1.0;
  }
  EXPECT_TRUE(sawZero);
  EXPECT_TRUE(sawOne);
}

using testing::coordinates;

TEST(Fluctuation, ZeroIntensityStillDrawsThreePerPoint) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  const auto before = coordinates(board);
  board.fluctuate(0.0);
  EXPECT_EQ(coordinates(board), before);
  Lcg15 mirror;
  for (int n = 0; n < 3 * 432; ++n) mirror.next();
  EXPECT_EQ(board.randomSource.lcg().state, mirror.state);
}

TEST(Fluctuation, MovesStayWithinAnEighthOfTheGrain) {
  for (const double intensity : {1.0, -1.0, 0.5}) {
    TetraBoard board(3, 2, 2, 5.0);
    board.generateLattice();
    const auto before = coordinates(board);
    board.fluctuate(intensity);
    const auto after = coordinates(board);
    double largest = 0.0;
    for (std::size_t n = 0; n < before.size(); ++n)
      largest = std::max(largest, std::abs(after[n] - before[n]));
    EXPECT_LE(largest, std::abs(intensity) * 0.625) << intensity;
    EXPECT_GT(largest, std::abs(intensity) * 0.6) << intensity;
  }
}

TEST(Fluctuation, IntensityOutsideMinusOneToOneIsRefused) {
  for (const double intensity : {1.0000001, -1.5}) {
    TetraBoard board(1, 1, 1, 1.0);
    board.generateLattice();
    const auto r = runInChild([&] { board.fluctuate(intensity); });
    EXPECT_EQ(r.output, "randomIntensity too large, should be within -1 and 1, aborted\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A starting state whose next draw is `draw`: the state after the draw is
// draw << 16, so step back through the affine map once.
std::uint32_t stateBefore(int draw) {
  std::uint32_t inverse = 214013u;  // Newton's iteration for the inverse mod 2^32
  for (int n = 0; n < 5; ++n) inverse *= 2u - 214013u * inverse;
  return ((static_cast<std::uint32_t>(draw) << 16) - 2531011u) * inverse;
}

// The factor by which a one-Tetra board's vertex 0 moved towards the centre.
double scaledFactor(int type, std::uint32_t state) {
  TetraBoard board(1, 1, 1, 4.0);
  board.generateLattice();
  board.randomSource = RandomSource(RandomGenerator::kLcg15, state);
  board.scaleTetras(type);
  board.fetchTetra(0, 0, 0);
  // Vertex 0 sits at centre (2, 2, 2) + (1, 0, 2) before scaling.
  return (board.tetraVertices[0].z - 2.0) / 2.0;
}

TEST(GrainScaling, FactorOfEachType) {
  const std::uint32_t state = 777u;
  Lcg15 mirror{state};
  const double u = mirror.next() / 32767.0;
  ASSERT_GT(u, 0.0);
  EXPECT_DOUBLE_EQ(scaledFactor(1, state), u);
  EXPECT_DOUBLE_EQ(scaledFactor(2, state), std::pow(u, 0.5));
  EXPECT_DOUBLE_EQ(scaledFactor(3, state), std::pow(u, 0.25));
  EXPECT_DOUBLE_EQ(scaledFactor(4, state), std::exp(-2 * (u - 1) * (u - 1)));
}

TEST(GrainScaling, TypeFourRunsFromEToTheMinusTwoToOne) {
  ASSERT_EQ(Lcg15{stateBefore(0)}.next(), 0);
  ASSERT_EQ(Lcg15{stateBefore(32767)}.next(), 32767);
  EXPECT_DOUBLE_EQ(scaledFactor(4, stateBefore(0)), 0.1353352832366127);
  EXPECT_EQ(scaledFactor(4, stateBefore(32767)), 1.0);
  EXPECT_EQ(scaledFactor(1, stateBefore(0)), 0.0);
}

TEST(GrainScaling, OneDrawPerTetraInWalkOrder) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.scaleTetras(2);
  Lcg15 mirror;
  for (int n = 0; n < 3; ++n) mirror.next();
  EXPECT_EQ(board.randomSource.lcg().state, mirror.state);
}

TEST(GrainScaling, UndefinedTypesAreRefused) {
  for (const int type : {0, 5, -1}) {
    TetraBoard board(3, 2, 2, 5.0);
    board.generateLattice();
    const auto r = runInChild([&] { board.scaleTetras(type); });
    EXPECT_EQ(r.output, "the case has not beed defined, aborted\n") << type;
    EXPECT_EQ(r.status, 1) << type;
  }
}

TEST(GrainScaling, FactorOneKeepsAndZeroCollapses) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  const auto before = coordinates(board);
  board.fetchTetra(1, 1, 1);
  board.scaleTetra(1, 1, 1, 1.0);
  EXPECT_EQ(coordinates(board), before);

  board.fetchTetra(1, 1, 1);
  board.scaleTetra(1, 1, 1, 0.0);
  board.fetchTetra(1, 1, 1);
  for (const Point3& v : board.tetraVertices) {
    EXPECT_EQ(v.x, 5.0);
    EXPECT_EQ(v.y, 5.0);
    EXPECT_EQ(v.z, 5.0);
  }
}

// (0, 0, 0) and (1, 1, 1) share a hexagon: each of its six points moves
// halfway towards the first centre, then halfway towards the second.
TEST(GrainScaling, SharedFaceMovesTowardsEachCentreInTurn) {
  using Position = std::tuple<double, double, double>;
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  const TetraVertices first = board.tetraVertices;
  board.fetchTetra(1, 1, 1);
  std::map<Position, int> inSecond;
  for (int v = 0; v < 24; ++v) {
    const Point3& p = board.tetraVertices[v];
    inSecond[{p.x, p.y, p.z}] = v;
  }

  board.fetchTetra(0, 0, 0);
  board.scaleTetra(0, 0, 0, 0.5);
  board.fetchTetra(1, 1, 1);
  board.scaleTetra(1, 1, 1, 0.5);
  board.fetchTetra(1, 1, 1);
  int shared = 0;
  for (const Point3& p : first) {
    const auto found = inSecond.find({p.x, p.y, p.z});
    if (found == inSecond.end()) continue;
    ++shared;
    const Point3& moved = board.tetraVertices[found->second];
    EXPECT_DOUBLE_EQ(moved.x, 0.5 * (0.5 * p.x + 0.5 * 2.5) + 0.5 * 5.0);
    EXPECT_DOUBLE_EQ(moved.y, 0.5 * (0.5 * p.y + 0.5 * 2.5) + 0.5 * 5.0);
    EXPECT_DOUBLE_EQ(moved.z, 0.5 * (0.5 * p.z + 0.5 * 2.5) + 0.5 * 5.0);
  }
  EXPECT_EQ(shared, 6);
}

}  // namespace
}  // namespace tetrastereo
