// The Poisson–Voronoi tessellation against its exact means (Meijering's and
// the section relations, tessellation/poisson_voronoi.h), on replicates of a
// modest periodic box: each mean of the replicates within four of its
// standard errors, estimated from the replicates' spread, and within 2%.
// The benchmark tessellation-poisson-voronoi holds 10^5 cells to 3 standard
// errors and 0.5%.
#include <tetrastereo/tessellation/poisson_voronoi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo {
namespace {

constexpr std::size_t kCells = 4000;
constexpr int kReplicates = 6;
constexpr double kSide = 10.0;

struct Observable {
  const char* name;
  std::function<double(const ComplexMeasures&)> measured;
  double expected;
};

TEST(PoissonVoronoi, MeansAgreeWithTheExactValues) {
  const double intensity = kCells / (kSide * kSide * kSide);
  const PoissonVoronoiMeans exact = poissonVoronoiMeans(intensity);
  const auto axesMean = [](const std::array<double, 3>& a) { return (a[0] + a[1] + a[2]) / 3; };
  const Observable observables[] = {
      {"faces", [](const auto& m) { return cellCountMeans(m).faces; }, exact.faces},
      {"edges", [](const auto& m) { return cellCountMeans(m).edges; }, exact.edges},
      {"vertices", [](const auto& m) { return cellCountMeans(m).vertices; }, exact.vertices},
      {"Sv", [](const auto& m) { return complexDensities(m).sv; }, exact.sv},
      {"Lv", [](const auto& m) { return complexDensities(m).lv; }, exact.lv},
      {"P_L", [&](const auto& m) { return axesMean(complexDensities(m).pl); }, exact.pl},
      {"L_A", [&](const auto& m) { return axesMean(complexDensities(m).la); }, exact.la},
      {"P_A", [&](const auto& m) { return axesMean(complexDensities(m).pa); }, exact.pa},
  };
  std::vector<std::vector<double>> values(std::size(observables));
  for (int r = 0; r < kReplicates; ++r) {
    const CellComplex complex = buildCellComplex(uniformSeeds(kCells, kSide, 20270103u, r));
    const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
    EXPECT_NEAR(m.volume, kSide * kSide * kSide, 1e-9);
    for (std::size_t o = 0; o < std::size(observables); ++o)
      values[o].push_back(observables[o].measured(m));
  }
  for (std::size_t o = 0; o < std::size(observables); ++o) {
    double mean = 0.0, square = 0.0;
    for (double v : values[o]) mean += v / kReplicates;
    for (double v : values[o]) square += (v - mean) * (v - mean);
    const double standardError = std::sqrt(square / (kReplicates - 1) / kReplicates);
    const double expected = observables[o].expected;
    EXPECT_LE(std::fabs(mean - expected), 4 * standardError)
        << observables[o].name << " " << mean << " against " << expected << " SE " << standardError;
    EXPECT_LE(std::fabs(mean - expected), 0.02 * expected) << observables[o].name;
  }
}

}  // namespace
}  // namespace tetrastereo
