// The Poisson–Voronoi tessellation against its exact means (Meijering's and
// the section relations, tessellation/poisson_voronoi.h), on replicates of a
// modest periodic box: each mean of the replicates within four of its
// standard errors, estimated from the replicates' spread, and within 2%.
// The benchmark tessellation-poisson-voronoi holds 10^5 cells to 3 standard
// errors and 0.5%.
#include <tetrastereo/tessellation/poisson_voronoi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo {
namespace {

constexpr std::size_t kCells = 4000;
constexpr int kReplicates = 6;
constexpr double kSide = 10.0;

TEST(PoissonVoronoi, MeansAgreeWithTheExactValues) {
  const PoissonVoronoiMeans exact = poissonVoronoiMeans(kCells / (kSide * kSide * kSide));
  std::vector<PoissonVoronoiMeans> replicates;
  for (int r = 0; r < kReplicates; ++r) {
    const CellComplex complex = buildCellComplex(uniformSeeds(kCells, kSide, 20270103u, r));
    const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
    EXPECT_NEAR(m.volume, kSide * kSide * kSide, 1e-9);
    replicates.push_back(measuredMeans(m));
  }
  for (const PoissonVoronoiMeanField& field : kMeasuredMeans) {
    double mean = 0.0, square = 0.0;
    for (const auto& r : replicates) mean += r.*field.value / kReplicates;
    for (const auto& r : replicates) square += (r.*field.value - mean) * (r.*field.value - mean);
    const double standardError = std::sqrt(square / (kReplicates - 1) / kReplicates);
    const double expected = exact.*field.value;
    EXPECT_LE(std::fabs(mean - expected), 4 * standardError)
        << field.name << " " << mean << " against " << expected << " SE " << standardError;
    EXPECT_LE(std::fabs(mean - expected), 0.02 * expected) << field.name;
  }
}

}  // namespace
}  // namespace tetrastereo
