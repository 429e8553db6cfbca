// The dense packing of log-normal spheres: no two overlap (every pair
// checked by its nearest image), the fraction is the spheres' volume over
// the box's, the radii are those drawn, the fraction asked is reached where
// it is below random close packing and the box grows where it is not; the
// same bits on 1 and 2 threads.
#include <tetrastereo/tessellation/dense_packing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include <tetrastereo/board/thread_pool.h>

namespace tetrastereo {
namespace {

// The least distance over the sum of the radii, of every pair.
double leastSeparation(const SpherePacking& packing) {
  const auto& p = packing.seeds.positions;
  const double side = packing.seeds.side;
  double least = INFINITY;
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double squared = 0.0;
      for (double d : {p[i].x - p[j].x, p[i].y - p[j].y, p[i].z - p[j].z}) {
        d -= side * std::nearbyint(d / side);
        squared += d * d;
      }
      const double reach = std::sqrt(packing.seeds.weights[i]) + std::sqrt(packing.seeds.weights[j]);
      least = std::min(least, std::sqrt(squared) / reach);
    }
  return least;
}

struct DenseCase {
  const char* name;
  double fraction;
  bool jams;
};

TEST(DensePacking, SpheresApartAtTheFractionWithTheirRadiiKept) {
  useThreadPool();
  const DenseCase cases[] = {
      {"below random close packing", 0.55, false},
      {"beyond it", 0.75, true},
  };
  const double mean = 0.5, deviation = 0.15, side = 9.0;
  for (const DenseCase& c : cases) {
    SCOPED_TRACE(c.name);
    RearrangementReport report;
    const SpherePacking packing =
        denseLognormalPacking(mean, deviation, c.fraction, side, 11u, 0u, 2, &report);
    const std::vector<double> drawn = lognormalRadii(mean, deviation, c.fraction, side, 11u, 0u);
    ASSERT_EQ(packing.seeds.positions.size(), drawn.size());
    ASSERT_EQ(packing.drawn, drawn.size());
    double volume = 0.0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      ASSERT_EQ(packing.seeds.weights[i], drawn[i] * drawn[i]) << i;
      volume += 4.0 / 3 * std::numbers::pi * drawn[i] * drawn[i] * drawn[i];
    }
    const double grown = packing.seeds.side;
    for (const Point3& q : packing.seeds.positions)
      for (double x : {q.x, q.y, q.z}) ASSERT_TRUE(x >= 0.0 && x < grown) << x;
    EXPECT_GE(leastSeparation(packing), 1.0);
    EXPECT_NEAR(packing.packingFraction, volume / (grown * grown * grown), 1e-12);
    EXPECT_EQ(report.jammed, c.jams);
    if (c.jams) {
      // Random close packing of these radii lies near 0.65: the box grows.
      EXPECT_GT(grown, side);
      EXPECT_GT(packing.packingFraction, 0.55);
      EXPECT_LT(packing.packingFraction, 0.7);
    } else {
      // The drawn spheres fill a little more than the fraction asked; the
      // final scaling takes back at most a ten-thousandth of a radius.
      EXPECT_GE(packing.packingFraction, c.fraction * (1 - 4e-4));
      EXPECT_LT(grown, side * (1 + 2e-4));
    }
    const SpherePacking one = denseLognormalPacking(mean, deviation, c.fraction, side, 11u, 0u, 1);
    EXPECT_EQ(one.seeds.side, packing.seeds.side);
    EXPECT_EQ(std::memcmp(one.seeds.positions.data(), packing.seeds.positions.data(),
                          one.seeds.positions.size() * sizeof(Point3)),
              0);
  }
}

}  // namespace
}  // namespace tetrastereo
