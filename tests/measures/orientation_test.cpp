#include <tetrastereo/measures/orientation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <tetrastereo/deform/principal_stretches.h>

namespace tetrastereo {
namespace {

// Boundaries of area S per volume V, as P_L along x, y, z: an isotropic part
// gives S/2V every way; surfaces containing z with normals spread evenly
// about it give 0 along z and (2/π)·S/V across; surfaces normal to z give
// S/V along z and 0 across.
std::array<double, 3> isotropic(double s) { return {s / 2, s / 2, s / 2}; }
std::array<double, 3> aroundZ(double s) {
  return {2 / std::numbers::pi * s, 2 / std::numbers::pi * s, 0.0};
}
std::array<double, 3> acrossZ(double s) { return {0.0, 0.0, s}; }
std::array<double, 3> sum(std::array<double, 3> a, const std::array<double, 3>& b) {
  for (int u = 0; u < 3; ++u) a[u] += b[u];
  return a;
}

TEST(OrientationDegrees, LimitsAndMixtures) {
  const auto none = orientationDegrees(isotropic(3.0), 2);
  EXPECT_NEAR(none.parallel, 0.0, 1e-15);
  EXPECT_NEAR(none.perpendicular, 0.0, 1e-15);
  EXPECT_NEAR(orientationDegrees(aroundZ(2.0), 2).parallel, 1.0, 1e-15);
  EXPECT_NEAR(orientationDegrees(acrossZ(2.0), 2).perpendicular, 1.0, 1e-15);
  // A quarter of the area oriented, the rest isotropic.
  EXPECT_NEAR(orientationDegrees(sum(isotropic(3.0), aroundZ(1.0)), 2).parallel, 0.25, 1e-15);
  EXPECT_NEAR(orientationDegrees(sum(isotropic(3.0), acrossZ(1.0)), 2).perpendicular, 0.25, 1e-15);
  // About x the same structure turned.
  const auto turned = orientationDegrees({0.0, 2.0, 2.0}, 0);
  EXPECT_NEAR(turned.parallel, 1.0, 1e-15);
}

// The regular packing has cubic symmetry: P_L is the same along every axis
// (7/4d, against Sv/2 = (3 + 6√3)/8d), so neither degree departs from 0.
TEST(OrientationDegrees, RegularPackingIsNotOriented) {
  const double d = 5.0, pl = 7 / (4 * d);
  const auto degrees = orientationDegrees({pl, pl, pl}, 2);
  EXPECT_EQ(degrees.parallel, 0.0);
  EXPECT_EQ(degrees.perpendicular, 0.0);
}

// P_L along axes 1, 2, 3 of the three pure parts of area s per volume:
// isotropic s/2 every way; planar, normals along axis 3; linear, surfaces
// containing axis 1, their normals spread evenly about it.
std::array<double, 3> planar(double s) { return {0.0, 0.0, s}; }
std::array<double, 3> linear(double s) {
  return {0.0, 2 / std::numbers::pi * s, 2 / std::numbers::pi * s};
}

TEST(ThreePartAnalysis, PureAndMixedPartsAreRecovered) {
  struct Case {
    const char* name;
    double isotropic, planar, linear;
  };
  const Case cases[] = {{"isotropic", 3.0, 0.0, 0.0}, {"planar", 0.0, 2.0, 0.0},
                        {"linear", 0.0, 0.0, 1.5},    {"all three", 1.0, 0.5, 0.25},
                        {"planar and linear", 0.0, 0.7, 0.3}};
  for (const Case& c : cases) {
    const double sv = c.isotropic + c.planar + c.linear;
    const ThreeParts parts = threePartAnalysis(
        sum(sum(isotropic(c.isotropic), planar(c.planar)), linear(c.linear)), sv);
    EXPECT_NEAR(parts.isotropic, c.isotropic, 1e-15 * sv) << c.name;
    EXPECT_NEAR(parts.planar, c.planar, 1e-15 * sv) << c.name;
    EXPECT_NEAR(parts.linear, c.linear, 1e-15 * sv) << c.name;
    EXPECT_NEAR(parts.fitResidual, 0.0, 1e-15) << c.name;
  }
}

// The parts always add up to Sv; P_L that the model cannot give leave a
// part negative, as it is, and the residual says how far the P_L's own Sv is
// from the measured one.
TEST(ThreePartAnalysis, PartsAddUpToSvAndAreNeverClipped) {
  // The regular packing: P_L = 7/4d every way, Sv = (6 + 12√3)/8d.
  const double d = 5.0, sv = (6 + 12 * std::sqrt(3.0)) / (8 * d);
  const ThreeParts packing = threePartAnalysis({7 / (4 * d), 7 / (4 * d), 7 / (4 * d)}, sv);
  EXPECT_EQ(packing.isotropic, sv);
  EXPECT_EQ(packing.planar, 0.0);
  EXPECT_EQ(packing.linear, 0.0);
  EXPECT_NEAR(packing.fitResidual, 28 / (6 + 12 * std::sqrt(3.0)) - 1, 1e-15);

  // Falling from axis 1 to 2 (a linear part of -1) and from 2 to 3.
  const double pi = std::numbers::pi;
  const ThreeParts falling = threePartAnalysis({1.0, 1.0 - 2 / pi, 0.5 - 2 / pi}, 0.5);
  EXPECT_NEAR(falling.isotropic, 2.0 / (2 - 1 - 0.5) * 0.5, 1e-15);
  EXPECT_NEAR(falling.linear, -1.0 / (2 - 1 - 0.5) * 0.5, 1e-15);
  EXPECT_NEAR(falling.planar, -0.5 / (2 - 1 - 0.5) * 0.5, 1e-15);
  EXPECT_NEAR(falling.fitResidual, 0.0, 1e-15);
  EXPECT_NEAR(falling.isotropic + falling.planar + falling.linear, 0.5, 1e-15);
}

// Triangles whose normals are drawn from the three distributions, about a
// frame turned away from the coordinate axes, with areas of their own: P_L
// along each axis is Σ A·|n·a| = Σ |c·a|/2 over the triangles' cross
// products c, Sv is Σ A (the volume is 1), and the analysis recovers each
// part's area to within four standard errors of the sampling, measured from
// the scatter of 20 batches.
struct Triangles {
  std::array<double, 3> pl{};
  double area = 0.0;
  void add(const Point3& c, const AxisFrame& frame) {
    for (int k = 0; k < 3; ++k) {
      const Point3& a = frame[k];
      pl[k] += std::fabs(c.x * a.x + c.y * a.y + c.z * a.z) / 2;
    }
    area += std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) / 2;
  }
};

// Uniform in [0, 1) from the generator's bits alone, the same on every
// standard library.
double uniform(std::mt19937_64& bits) { return static_cast<double>(bits() >> 11) * 0x1p-53; }

Point3 along(const AxisFrame& frame, double u, double v, double w) {
  return {u * frame[0].x + v * frame[1].x + w * frame[2].x,
          u * frame[0].y + v * frame[1].y + w * frame[2].y,
          u * frame[0].z + v * frame[1].z + w * frame[2].z};
}

Point3 cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A triangle of random shape and size in the plane normal to n: its three
// corners at random radii and angles about a point.
Point3 triangleNormalTo(const Point3& n, std::mt19937_64& bits) {
  const Point3 helper = std::fabs(n.x) < 0.6 ? Point3{1, 0, 0} : Point3{0, 1, 0};
  Point3 t1 = cross(n, helper);
  const double norm = std::sqrt(t1.x * t1.x + t1.y * t1.y + t1.z * t1.z);
  t1 = {t1.x / norm, t1.y / norm, t1.z / norm};
  const Point3 t2 = cross(n, t1);
  Point3 corner[3];
  for (Point3& p : corner) {
    const double r = 0.2 + uniform(bits), angle = 2 * std::numbers::pi * uniform(bits);
    p = {r * (std::cos(angle) * t1.x + std::sin(angle) * t2.x),
         r * (std::cos(angle) * t1.y + std::sin(angle) * t2.y),
         r * (std::cos(angle) * t1.z + std::sin(angle) * t2.z)};
  }
  const Point3 u{corner[1].x - corner[0].x, corner[1].y - corner[0].y, corner[1].z - corner[0].z};
  const Point3 w{corner[2].x - corner[0].x, corner[2].y - corner[0].y, corner[2].z - corner[0].z};
  return cross(u, w);
}

TEST(ThreePartAnalysis, SyntheticMixturesAreRecoveredToTheirSamplingError) {
  const AxisFrame frame = principalStretches(shearMatrix(1.0)).axes;
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    int isotropic, planar, linear;  // triangles of each part
  };
  const Case cases[] = {{"isotropic", 40000, 0, 0}, {"planar", 0, 40000, 0},
                        {"linear", 0, 0, 40000},    {"mixed", 20000, 12000, 8000},
                        {"mostly linear", 6000, 4000, 30000}};
  constexpr int kBatches = 20;
  std::mt19937_64 bits(20240611);
  for (const Case& c : cases) {
    std::array<Triangles, kBatches> batches{};
    std::array<std::array<double, 3>, kBatches> known{};  // each batch's own parts
    const int counts[3] = {c.isotropic, c.planar, c.linear};
    for (int part = 0; part < 3; ++part)
      for (int t = 0; t < counts[part]; ++t) {
        Point3 n;
        if (part == 0) {
          const double z = 2 * uniform(bits) - 1, phi = 2 * pi * uniform(bits);
          const double r = std::sqrt(1 - z * z);
          n = along(frame, r * std::cos(phi), r * std::sin(phi), z);
        } else if (part == 1) {
          n = frame[2];
        } else {
          const double phi = 2 * pi * uniform(bits);
          n = along(frame, 0.0, std::cos(phi), std::sin(phi));
        }
        Triangles& batch = batches[t % kBatches];
        const Point3 triangle = triangleNormalTo(n, bits);
        const double before = batch.area;
        batch.add(triangle, frame);
        known[t % kBatches][part] += batch.area - before;
      }
    Triangles all;
    std::array<double, 3> truth{};
    std::vector<ThreeParts> perBatch;
    for (int b = 0; b < kBatches; ++b) {
      for (int k = 0; k < 3; ++k) {
        all.pl[k] += batches[b].pl[k];
        truth[k] += known[b][k];
      }
      all.area += batches[b].area;
      perBatch.push_back(threePartAnalysis(batches[b].pl, batches[b].area));
    }
    const ThreeParts parts = threePartAnalysis(all.pl, all.area);
    const double found[4] = {parts.isotropic, parts.planar, parts.linear, parts.fitResidual};
    const double expected[4] = {truth[0], truth[1], truth[2], 0.0};
    const char* names[4] = {"isotropic", "planar", "linear", "fit residual"};
    for (int q = 0; q < 4; ++q) {
      // The whole sample's error is about the sum of the batches' errors,
      // which are independent: sqrt(batches) times their deviation.
      std::vector<double> errors;
      for (int b = 0; b < kBatches; ++b) {
        const ThreeParts& p = perBatch[b];
        const double v[4] = {p.isotropic, p.planar, p.linear, p.fitResidual};
        errors.push_back(q < 3 ? v[q] - known[b][q] : v[q] / kBatches);
      }
      double mean = 0.0, squares = 0.0;
      for (const double e : errors) mean += e / kBatches;
      for (const double e : errors) squares += (e - mean) * (e - mean);
      const double error = std::sqrt(squares / (kBatches - 1) * kBatches);
      EXPECT_LE(std::fabs(found[q] - expected[q]), 4 * error + 1e-12 * all.area)
          << c.name << ", " << names[q] << ": " << found[q] << " against " << expected[q]
          << ", standard error " << error;
    }
  }
}

// About the principal axes: the P_L along them and the fabric per unit of
// the bulk's area, whose halves cancel; not-a-number without a bulk.
TEST(BoundaryOrientation, FromTheBulkSums) {
  AggregateMeasures m{};
  m.bulkGrains = 4;
  m.bulkVolume = 2.0;
  m.bulkArea = 6.0;
  m.along = {1.0, 2.0, 3.0};
  // diag(0.6, 0.3, 0.1) turned by 30° about z, times the area.
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  m.fabric = {6 * (0.6 * c * c + 0.3 * s * s), 6 * (0.6 * s * s + 0.3 * c * c), 6 * 0.1,
              6 * (0.6 - 0.3) * c * s, 0.0, 0.0};
  const BoundaryOrientation o = boundaryOrientation(m);
  EXPECT_EQ(o.pl, (std::array<double, 3>{0.5, 1.0, 1.5}));
  const ThreeParts parts = threePartAnalysis({0.5, 1.0, 1.5}, 3.0);
  EXPECT_EQ(o.parts.isotropic, parts.isotropic);
  EXPECT_EQ(o.parts.planar, parts.planar);
  EXPECT_EQ(o.parts.linear, parts.linear);
  EXPECT_EQ(o.parts.fitResidual, parts.fitResidual);
  EXPECT_NEAR(o.fabric[2], 0.1, 1e-16);
  EXPECT_NEAR(o.fabricEigenvalues[0], 0.6, 1e-15);
  EXPECT_NEAR(o.fabricEigenvalues[1], 0.3, 1e-15);
  EXPECT_NEAR(o.fabricEigenvalues[2], 0.1, 1e-15);
  EXPECT_NEAR(o.anisotropy, 1 - 0.1 / 0.6, 1e-15);
  EXPECT_EQ(o.parallel, orientationDegrees(o.pl, 0).parallel);
  EXPECT_EQ(o.perpendicular, orientationDegrees(o.pl, 2).perpendicular);

  m.bulkGrains = 0;
  m.bulkVolume = m.bulkArea = 0.0;
  const BoundaryOrientation none = boundaryOrientation(m);
  const double values[] = {none.pl[0], none.parts.isotropic, none.parts.fitResidual,
                           none.fabric[3], none.fabricEigenvalues[2], none.anisotropy,
                           none.parallel, none.perpendicular};
  for (const double v : values) EXPECT_TRUE(std::isnan(v));
}

TEST(OrientationDegrees, MainAxisOfEachMode) {
  EXPECT_EQ(mainAxisOf(1), 0);
  EXPECT_EQ(mainAxisOf(2), 0);
  EXPECT_EQ(mainAxisOf(3), 2);
  EXPECT_EQ(mainAxisOf(4), 0);
  EXPECT_EQ(mainAxisOf(5), 2);
}

}  // namespace
}  // namespace tetrastereo
