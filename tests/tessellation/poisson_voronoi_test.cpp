// The Poisson–Voronoi tessellation against its exact means (Meijering's and
// the section relations, tessellation/poisson_voronoi.h), on replicates of a
// modest periodic box: each mean of the replicates within four of its
// standard errors, estimated from the replicates' spread, and within 2%.
// The benchmark tessellation-poisson-voronoi holds 10^5 cells to 3 standard
// errors and 0.5%.
#include <tetrastereo/tessellation/poisson_voronoi.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// The mean of the replicates' values and its standard error from their spread.
struct MeanAndError {
  double mean, standardError;
};
MeanAndError meanAndError(const std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  double mean = 0.0, square = 0.0;
  for (double v : values) mean += v / n;
  for (double v : values) square += (v - mean) * (v - mean);
  return {mean, std::sqrt(square / (n - 1) / n)};
}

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
    std::vector<double> values;
    for (const auto& r : replicates) values.push_back(r.*field.value);
    const auto [mean, standardError] = meanAndError(values);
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
      const auto [mean, standardError] = meanAndError(values);
      EXPECT_LE(std::fabs(mean - expected), 4 * standardError)
          << "mode " << mode.mode << " " << name << " " << mean << " against " << expected
          << " SE " << standardError;
      EXPECT_LE(std::fabs(mean - expected), 0.01 * expected) << "mode " << mode.mode << " " << name;
    }
  }
}

// Planes normal to the axes at random heights cut the periodic aggregate
// into a plane tessellation on the torus whose vertices are the complex's
// edges through the plane, its edges the faces through it and its cells the
// cells through it. Every vertex meets three edges, so Euler's relation on
// the torus makes the profiles' mean number of edges 6 exactly and
// N_A = P_A/2; P_A is Lv/2 and N_A Lv/4 within 4 standard errors.
TEST(PoissonVoronoi, PlaneSectionsHaveSixEdgesAProfile) {
  constexpr int kPlanes = 4;
  const double area = kSide * kSide;
  const PoissonVoronoiMeans exact = poissonVoronoiMeans(kCells / (kSide * kSide * kSide));
  std::vector<double> na, pa;
  for (int r = 0; r < kReplicates; ++r) {
    const CellComplex complex = buildCellComplex(uniformSeeds(kCells, kSide, 31u, r));
    double profiles = 0.0, points = 0.0;
    for (int axis = 0; axis < 3; ++axis)
      for (int plane = 0; plane < kPlanes; ++plane) {
        const double height = kSide * tessellationDeviate(31u, r, 99u, 3 * plane + axis);
        const auto coordinate = [&](std::uint32_t vertex, ImageShift shift) {
          const Point3& p = complex.vertices[vertex];
          const double along = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
          const int image = axis == 0 ? shift.x : axis == 1 ? shift.y : shift.z;
          return along + image * kSide;
        };
        // Whether the points' coordinates straddle the plane or an image of it.
        const auto crosses = [&](double low, double high) {
          for (int k = -2; k <= 2; ++k)
            if (low < height + k * kSide && height + k * kSide < high) return true;
          return false;
        };
        long sectionVertices = 0, sectionEdges = 0, sectionCells = 0, profileEdges = 0;
        for (const ComplexEdge& edge : complex.edges) {
          const double a = coordinate(edge.vertices[0], {}), b = coordinate(edge.vertices[1], edge.shift);
          sectionVertices += crosses(std::min(a, b), std::max(a, b));
        }
        std::vector<int> cellFaces(complex.cellCount(), 0);
        for (const ComplexFace& face : complex.faces) {
          double low = 1e300, high = -1e300;
          for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
            const FaceCorner& c = complex.corners[face.firstCorner + n];
            low = std::min(low, coordinate(c.vertex, c.shift));
            high = std::max(high, coordinate(c.vertex, c.shift));
          }
          if (!crosses(low, high)) continue;
          ++sectionEdges;
          ++cellFaces[face.cells[0]];
          ++cellFaces[face.cells[1]];
        }
        for (int count : cellFaces) {
          sectionCells += count > 0;
          profileEdges += count;
        }
        ASSERT_EQ(2 * sectionEdges, 3 * sectionVertices) << axis << " " << plane;
        ASSERT_EQ(2 * sectionCells, sectionVertices) << axis << " " << plane;
        EXPECT_EQ(profileEdges, 6 * sectionCells) << axis << " " << plane;
        profiles += sectionCells / area / (3 * kPlanes);
        points += sectionVertices / area / (3 * kPlanes);
      }
    na.push_back(profiles);
    pa.push_back(points);
  }
  for (const auto& [name, values, expected] :
       {std::tuple{"N_A", na, exact.na}, std::tuple{"P_A", pa, exact.pa}}) {
    const auto [mean, standardError] = meanAndError(values);
    EXPECT_LE(std::fabs(mean - expected), 4 * standardError)
        << name << " " << mean << " against " << expected << " SE " << standardError;
    EXPECT_LE(std::fabs(mean - expected), 0.03 * expected) << name;
  }
}

}  // namespace
}  // namespace tetrastereo
