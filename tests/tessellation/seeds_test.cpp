// The tessellations' seeds: the seed file's refusals and what it reads; the
// uniform seeds' stream, the same seed for the same index whatever the
// count; the log-normal packing's spheres apart, its fraction and its law.
#include <tetrastereo/tessellation/seeds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;

// Checks how seeds enter a tessellation: parsed from text, drawn uniformly in a box, or taken from
// the centres of a packing of spheres. Refusals run in a child process, where the output and exit
// status can be compared; accepted text is parsed in the test itself. The random seeds come from
// fixed arguments, and their statistics are held to bounds computed from the sample size or set as
// a fraction of the target. The tests share no state, so their order does not matter.
struct RefusalCase {
  const char* name;
  const char* text;
  const char* message;
};

TEST(SeedFile, RefusesWhatIsNotASeedInTheBox) {
  // The side is 10 and the limit 3 for every case, so "1 2 10" probes the open end of the box and
  // "too many" needs four seeds. An infinite coordinate must get the message about finiteness, not
  // the one about the box.
  const RefusalCase cases[] = {
      {"two fields", "1 2\n", "a line of the seed file is not x y z or x y z weight as the first line, mission aborted\n"},
      {"five fields", "1 2 3 4 5\n", "a line of the seed file is not x y z or x y z weight as the first line, mission aborted\n"},
      {"fields change", "1 2 3\n1 2 3 0.5\n", "a line of the seed file is not x y z or x y z weight as the first line, mission aborted\n"},
      {"not a number", "1 2 x\n", "a line of the seed file is not x y z or x y z weight as the first line, mission aborted\n"},
      {"trailing letters", "1 2 3abc\n", "a line of the seed file is not x y z or x y z weight as the first line, mission aborted\n"},
      {"infinite", "1 2 inf\n", "a number of the seed file is not finite, mission aborted\n"},
      {"not a number at all", "nan 2 3\n", "a number of the seed file is not finite, mission aborted\n"},
      {"negative", "-0.5 2 3\n", "a seed of the seed file lies outside the box [0, side)^3, mission aborted\n"},
      {"on the far side", "1 2 10\n", "a seed of the seed file lies outside the box [0, side)^3, mission aborted\n"},
      {"negative weight", "1 2 3 -1\n", "a weight of the seed file is negative, mission aborted\n"},
      {"too many", "1 1 1\n2 2 2\n3 3 3\n4 4 4\n", "the seed file holds too many seeds, mission aborted\n"},
      {"empty", "# nothing\n\n", "the seed file holds no seeds, mission aborted\n"},
  };
  for (const RefusalCase& c : cases) {
    const auto r = runInChild([&] { parseSeeds(c.text, 10.0, 3); });
    EXPECT_EQ(r.output, c.message) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

TEST(SeedFile, ReadsPositionsWeightsAndSkipsComments) {
  // One text covers a comment line, a blank line, leading spaces, a tab, a trailing comment and a
  // carriage return; two seeds must remain.
  const TessellationSeeds plain = parseSeeds("# x y z\n1 2 3\n\n  4.5\t0 9.75 # last\r\n", 10.0, 10);
  ASSERT_EQ(plain.positions.size(), 2u);
  EXPECT_TRUE(plain.weights.empty());
  EXPECT_EQ(plain.positions[1].x, 4.5);
  EXPECT_EQ(plain.positions[1].z, 9.75);
  const TessellationSeeds weighted = parseSeeds("1 2 3 0.25\n0 0 0 1e-3\n", 10.0, 10);
  ASSERT_EQ(weighted.weights.size(), 2u);
  EXPECT_EQ(weighted.weights[0], 0.25);
  // Exact equality asks the parser for the same double as the compiler's literal, though 1e-3 has
  // no exact binary form.
  EXPECT_EQ(weighted.weights[1], 1e-3);
}

TEST(UniformSeeds, EachSeedDependsOnItsIndexAlone) {
  const TessellationSeeds many = uniformSeeds(5000, 7.0, 11u, 2u);
  const TessellationSeeds few = uniformSeeds(100, 7.0, 11u, 2u);
  const TessellationSeeds other = uniformSeeds(100, 7.0, 11u, 3u);
  int differing = 0;
  for (std::size_t i = 0; i < few.positions.size(); ++i) {
    EXPECT_EQ(few.positions[i].x, many.positions[i].x);
    EXPECT_EQ(few.positions[i].y, many.positions[i].y);
    EXPECT_EQ(few.positions[i].z, many.positions[i].z);
    differing += other.positions[i].x != few.positions[i].x;
  }
  // Changing the last argument from 2 to 3 must change x for all 100 indices.
  EXPECT_EQ(differing, 100);
  // Uniform in the box: each coordinate's mean side/2 and variance side²/12
  // within four standard errors.
  double sum = 0.0, square = 0.0;
  const double n = 3.0 * many.positions.size();
  for (const Point3& p : many.positions)
    for (double x : {p.x, p.y, p.z}) {
      ASSERT_GE(x, 0.0);
      ASSERT_LT(x, 7.0);
      sum += x;
      square += (x - 3.5) * (x - 3.5);
    }
  // With n = 15000 coordinates the tolerance is 28 / sqrt(180000), about 0.066.
  EXPECT_NEAR(sum / n, 3.5, 4 * 7.0 / std::sqrt(12.0 * n));
  // The variance of (x - 3.5)² for a uniform x is side⁴/180.
  EXPECT_NEAR(square / n, 49.0 / 12, 4 * 49.0 / std::sqrt(180.0 * n));
}

TEST(LognormalPacking, SpheresApartAtTheFractionAndTheLaw) {
  const double side = 12.0, mean = 0.5, deviation = 0.15;
  const SpherePacking packing = lognormalPacking(mean, deviation, 0.3, side, 5u, 0u, 2000);
  const auto& p = packing.seeds.positions;
  ASSERT_EQ(p.size(), packing.drawn);
  double volume = 0.0, radiusSum = 0.0, radiusSquare = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A seed's weight is its sphere's squared radius, hence the root here and for the partner
    // below.
    const double r = std::sqrt(packing.seeds.weights[i]);
    volume += 4.0 / 3 * std::numbers::pi * r * r * r;
    radiusSum += r;
    for (std::size_t j = 0; j < i; ++j) {
      double squared = 0.0;
      for (double d : {p[i].x - p[j].x, p[i].y - p[j].y, p[i].z - p[j].z}) {
        // Takes the nearest periodic image: a difference of 11.5 in a side of 12 becomes -0.5, so
        // spheres touching across the boundary are compared too.
        d -= side * std::nearbyint(d / side);
        squared += d * d;
      }
      const double reach = r + std::sqrt(packing.seeds.weights[j]);
      ASSERT_GE(squared, reach * reach) << i << " " << j;
    }
  }
  const double n = static_cast<double>(p.size());
  // A second pass, since the deviations need the finished mean radius.
  for (double w : packing.seeds.weights)
    radiusSquare += (std::sqrt(w) - radiusSum / n) * (std::sqrt(w) - radiusSum / n);
  EXPECT_NEAR(packing.packingFraction, volume / (side * side * side), 1e-12);
  // The last sphere drawn takes the fraction past 0.3 by less than a sphere.
  EXPECT_GE(packing.packingFraction, 0.3);
  // The excess of 0.001 is a volume of 1.728 in this box of 1728, a sphere of radius about 0.74;
  // other arguments may need another bound.
  EXPECT_LT(packing.packingFraction, 0.301);
  EXPECT_NEAR(radiusSum / n, mean, 4 * deviation / std::sqrt(n));
  EXPECT_NEAR(std::sqrt(radiusSquare / (n - 1)), deviation, 0.1 * deviation);
}

}  // namespace
}  // namespace tetrastereo
