// The Poisson–Voronoi tessellation against its exact means (Meijering's and
// the section relations, tessellation/poisson_voronoi.h), on replicates of a
// modest periodic box: each mean of the replicates within four of its
// standard errors, estimated from the replicates' spread, and within 2%.
// The benchmark tessellation-poisson-voronoi holds 10^5 cells to 3 standard
// errors and 0.5%.
#include <tetrastereo/tessellation/poisson_voronoi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>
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

// The mean of f over unit vectors uniform on the sphere, by the midpoint
// rule in cos θ and in φ: smooth integrands converge to far below the
// replicates' standard errors.
template <class F>
double sphereMean(F f) {
  constexpr int kHeights = 1000, kTurns = 400;
  double sum = 0.0;
  for (int i = 0; i < kHeights; ++i) {
    const double z = -1 + (i + 0.5) * (2.0 / kHeights);
    const double r = std::sqrt(1 - z * z);
    for (int j = 0; j < kTurns; ++j) {
      const double phi = (j + 0.5) * (2 * std::numbers::pi / kTurns);
      sum += f(Point3{r * std::cos(phi), r * std::sin(phi), z});
    }
  }
  return sum / (double(kHeights) * kTurns);
}

double length(const Point3& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// An isotropic aggregate deformed by F: a surface element of normal n keeps
// |det F|·|F^-T n| of its area, a line element of tangent t grows by |F t|,
// and both ratios are the means of these over the sphere. The cofactor
// matrix is det F·F^-T.
TEST(PoissonVoronoi, RatiosUnderDeformationAreTheIsotropicOnes) {
  struct Mode {
    int mode;
    double para;
  };
  const Mode modes[] = {{1, 2.0}, {2, 2.0}, {3, 2.0}, {4, 1.0}};
  std::vector<CellComplex> replicates;
  std::vector<ComplexMeasures> reference;
  for (int r = 0; r < kReplicates; ++r) {
    replicates.push_back(buildCellComplex(uniformSeeds(kCells, kSide, 7u, r)));
    reference.push_back(measureComplex(replicates.back(), kIdentityStrain, kCoordinateAxes, 1));
  }
  for (const Mode& mode : modes) {
    const StrainMatrix f = stepDeformation({mode.mode, 1, 0.0}, mode.para);
    const auto cofactor = [&](const Point3& n) {
      return Point3{(f[4] * f[8] - f[5] * f[7]) * n.x + (f[5] * f[6] - f[3] * f[8]) * n.y +
                        (f[3] * f[7] - f[4] * f[6]) * n.z,
                    (f[2] * f[7] - f[1] * f[8]) * n.x + (f[0] * f[8] - f[2] * f[6]) * n.y +
                        (f[1] * f[6] - f[0] * f[7]) * n.z,
                    (f[1] * f[5] - f[2] * f[4]) * n.x + (f[2] * f[3] - f[0] * f[5]) * n.y +
                        (f[0] * f[4] - f[1] * f[3]) * n.z};
    };
    const double areaRatio = sphereMean([&](const Point3& n) { return length(cofactor(n)); });
    const double lineRatio = sphereMean([&](const Point3& t) { return length(strained(f, t)); });
    std::vector<double> areas, lines;
    for (int r = 0; r < kReplicates; ++r) {
      const ComplexMeasures m = measureComplex(replicates[r], f, kCoordinateAxes, 1);
      areas.push_back(m.terms.surfaceArea / reference[r].terms.surfaceArea);
      lines.push_back(m.terms.edgeLength / reference[r].terms.edgeLength);
    }
    for (const auto& [name, values, expected] :
         {std::tuple{"boundary ratio", areas, areaRatio}, std::tuple{"line ratio", lines, lineRatio}}) {
      double mean = 0.0, square = 0.0;
      for (double v : values) mean += v / kReplicates;
      for (double v : values) square += (v - mean) * (v - mean);
      const double standardError = std::sqrt(square / (kReplicates - 1) / kReplicates);
      EXPECT_LE(std::fabs(mean - expected), 4 * standardError)
          << "mode " << mode.mode << " " << name << " " << mean << " against " << expected
          << " SE " << standardError;
      EXPECT_LE(std::fabs(mean - expected), 0.01 * expected) << "mode " << mode.mode << " " << name;
    }
  }
}

}  // namespace
}  // namespace tetrastereo
