#include "measures/orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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

TEST(OrientationDegrees, MainAxisOfEachMode) {
  EXPECT_EQ(mainAxisOf(1), 0);
  EXPECT_EQ(mainAxisOf(2), 0);
  EXPECT_EQ(mainAxisOf(3), 2);
  EXPECT_EQ(mainAxisOf(4), 0);
  EXPECT_EQ(mainAxisOf(5), 2);
}

}  // namespace
}  // namespace tetrastereo
