// The principal stretches and their axes: exactly the coordinate axes where
// F·Fᵀ is diagonal, the closed forms of the shears, and for any matrix the
// eigen-equations, an orthonormal right-handed frame and the determinant.
#include <tetrastereo/deform/principal_stretches.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tetrastereo {
namespace {

constexpr Point3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1}, kMinusX{-1, 0, 0}, kMinusY{0, -1, 0};

std::string text(const Point3& p) {
  char out[96];
  std::snprintf(out, sizeof out, "(%.17g, %.17g, %.17g)", p.x, p.y, p.z);
  return out;
}

// Bit for bit, so that -0 is told from +0.
bool sameBits(const Point3& a, const Point3& b) {
  return std::signbit(a.x) == std::signbit(b.x) && std::signbit(a.y) == std::signbit(b.y) &&
         std::signbit(a.z) == std::signbit(b.z) && a.x == b.x && a.y == b.y && a.z == b.z;
}

// Ties keep x, y, z order; axis 3 makes the frame right-handed, so that the
// compression of plane strain along x puts -x third.
TEST(PrincipalStretches, DiagonalMatricesGiveTheCoordinateAxesExactly) {
  const double r2 = std::sqrt(2.0);
  struct Case {
    const char* name;
    StrainMatrix f;
    std::array<double, 3> stretches;
    AxisFrame axes;
  };
  const Case cases[] = {
      {"identity", kIdentityStrain, {1, 1, 1}, {kX, kY, kZ}},
      {"stretch z by 4", uniaxialZMatrix(4.0), {4, 0.5, 0.5}, {kZ, kX, kY}},
      {"stretch x by 4", uniaxialXMatrix(4.0), {4, 0.5, 0.5}, {kX, kY, kZ}},
      {"stretch x by 1/2", uniaxialXMatrix(0.5), {r2, r2, 0.5}, {kY, kZ, kX}},
      {"stretch z by 1/4", uniaxialZMatrix(0.25), {2, 2, 0.25}, {kX, kY, kZ}},
      {"plane strain 3", planeStrainMatrix(3.0), {3, 1, 1 / 3.0}, {kX, kY, kZ}},
      {"plane strain 1/4", planeStrainMatrix(0.25), {4, 1, 0.25}, {kZ, kY, kMinusX}},
      {"mirror", {-1, 0, 0, 0, 2, 0, 0, 0, 3}, {3, 2, 1}, {kZ, kY, kMinusX}},
      {"shear 0", shearMatrix(0.0), {1, 1, 1}, {kX, kY, kZ}},
  };
  for (const Case& c : cases) {
    const PrincipalStretches p = principalStretches(c.f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(p.stretches[k], c.stretches[k]) << c.name << " stretch " << k + 1;
      EXPECT_TRUE(sameBits(p.axes[k], c.axes[k]))
          << c.name << " axis " << k + 1 << ": " << text(p.axes[k]);
    }
  }
  // Two stretches of the same double are the same stretch.
  const PrincipalStretches stretch = principalStretches(uniaxialZMatrix(2.0));
  EXPECT_EQ(stretch.stretches[1], stretch.stretches[2]);
  EXPECT_EQ(stretch.stretches[1], 1 / std::sqrt(2.0));
}

// Simple shear γ: F·Fᵀ = [[1 + γ², 0, γ], [0, 1, 0], [γ, 0, 1]], stretches
// sqrt(1 + γ²/4) ± γ/2 (the smaller as 1 / (sqrt(1 + γ²/4) + γ/2)) and 1,
// the largest along (cos θ, 0, sin θ) with tan 2θ = 2/γ (31.7° at γ = 1),
// then y, and axis 1 × y = (-sin θ, 0, cos θ). The axes carry F·Fᵀ's
// rounding divided by the relative difference of the stretches, γ for a
// small γ.
// Mode 5's stretch with shear at p: the x-z block [[p² + 256/p², 16], [16, p²]]
// turns its axes by tan 2θ = p²/8, and at p = 4 both its stretches exceed
// 1, which leaves y third, as -y for a right-handed frame.
TEST(PrincipalStretches, ShearsAgainstTheirClosedForms) {
  for (const double gamma : {1.0, -1.0, 0.5, 2.0, 16.0, -40.0, 1e-3}) {
    const double theta = std::atan2(2.0, gamma) / 2 - (gamma < 0 ? std::acos(-1.0) / 2 : 0.0);
    const double half = std::sqrt(1 + gamma * gamma / 4);
    const PrincipalStretches p = principalStretches(shearMatrix(gamma));
    const std::string name = "shear " + std::to_string(gamma);
    EXPECT_NEAR(p.stretches[0], half + std::fabs(gamma) / 2, 2e-15 * p.stretches[0]) << name;
    EXPECT_EQ(p.stretches[1], 1.0) << name;
    EXPECT_NEAR(p.stretches[2], 1 / (half + std::fabs(gamma) / 2), 2e-15 * p.stretches[2])
        << name;
    const double tolerance = 1e-15 * (1 + 1 / std::fabs(gamma));
    const AxisFrame expected{{{std::cos(theta), 0, std::sin(theta)},
                              kY,
                              {-std::sin(theta), 0, std::cos(theta)}}};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.axes[k].x, expected[k].x, tolerance) << name << " axis " << k + 1;
      EXPECT_NEAR(p.axes[k].y, expected[k].y, tolerance) << name << " axis " << k + 1;
      EXPECT_NEAR(p.axes[k].z, expected[k].z, tolerance) << name << " axis " << k + 1;
    }
  }
  EXPECT_NEAR(std::atan2(principalStretches(shearMatrix(1.0)).axes[0].z,
                         principalStretches(shearMatrix(1.0)).axes[0].x) * 180 / std::acos(-1.0),
              31.717474411461005, 1e-12);

  const double p = 4, theta = std::atan(p * p / 8) / 2;
  const PrincipalStretches sheared = principalStretches({p, 0, 16 / p, 0, 1, 0, 0, 0, p});
  const AxisFrame expected{{{std::cos(theta), 0, std::sin(theta)},
                            {-std::sin(theta), 0, std::cos(theta)},
                            kMinusY}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(sheared.axes[k].x, expected[k].x, 1e-15) << "axis " << k + 1;
    EXPECT_NEAR(sheared.axes[k].y, expected[k].y, 1e-15) << "axis " << k + 1;
    EXPECT_NEAR(sheared.axes[k].z, expected[k].z, 1e-15) << "axis " << k + 1;
  }
  EXPECT_NEAR(sheared.stretches[0] * sheared.stretches[1], p * p, 1e-14);
  EXPECT_NEAR(sheared.stretches[2], 1.0, 4e-16);
}

// At p = 0.01 mode 5's smallest stretch is 4e-8 beside a largest of 1600:
// the rounding of F·Fᵀ, ~1e-10 there, would leave nothing of it, while
// |det F| / (stretch 1 · stretch 2) = p² / stretch 1 keeps every digit.
TEST(PrincipalStretches, SmallestStretchKeepsItsDigits) {
  const double p = 0.01;
  const double a = p * p + 256 / (p * p), b = p * p;
  const double largest = (a + b) / 2 + std::sqrt((a - b) * (a - b) / 4 + 256);
  const PrincipalStretches s = principalStretches({p, 0, 16 / p, 0, 1, 0, 0, 0, p});
  EXPECT_NEAR(s.stretches[0], std::sqrt(largest), 1e-15 * s.stretches[0]);
  EXPECT_EQ(s.stretches[1], 1.0);
  EXPECT_NEAR(s.stretches[2], p * p / std::sqrt(largest), 1e-15 * s.stretches[2]);
}

// For any matrix: F·Fᵀ·a = s²·a, the stretches in order, the frame
// orthonormal and right-handed, the product of the stretches |det F|.
TEST(PrincipalStretches, AnyMatrixGivesARightHandedEigenframe) {
  const StrainMatrix matrices[] = {
      {1.2, 0.3, -0.4, 0.1, 0.9, 0.2, -0.3, 0.5, 1.5},
      {0.5 * std::cos(0.5236), 0, 4 * std::sin(0.5236), 0, 0.5, 0, -0.5 * std::sin(0.5236), 0,
       4 * std::cos(0.5236)},
      {2, 1, 0, -1, 3, 0.5, 0.25, 0, -0.7},
      {1.7, 0.1, 0, 0, 1, 0.3, 0, 0, 1 / 1.7},
  };
  for (const StrainMatrix& f : matrices) {
    const PrincipalStretches p = principalStretches(f);
    const Symmetric3 b = leftCauchyGreen(f);
    const double largest = p.stretches[0] * p.stretches[0];
    for (int k = 0; k < 3; ++k) {
      const Point3& a = p.axes[k];
      const double image[3] = {b[0][0] * a.x + b[0][1] * a.y + b[0][2] * a.z,
                               b[1][0] * a.x + b[1][1] * a.y + b[1][2] * a.z,
                               b[2][0] * a.x + b[2][1] * a.y + b[2][2] * a.z};
      const double squared = p.stretches[k] * p.stretches[k];
      EXPECT_NEAR(image[0], squared * a.x, 4e-15 * largest) << k;
      EXPECT_NEAR(image[1], squared * a.y, 4e-15 * largest) << k;
      EXPECT_NEAR(image[2], squared * a.z, 4e-15 * largest) << k;
      if (k > 0) {
        EXPECT_GE(p.stretches[k - 1], p.stretches[k]);
      }
      for (int l = 0; l < 3; ++l) {
        const Point3& o = p.axes[l];
        EXPECT_NEAR(a.x * o.x + a.y * o.y + a.z * o.z, k == l ? 1.0 : 0.0, 2e-15) << k << l;
      }
    }
    const Point3 &a1 = p.axes[0], &a2 = p.axes[1], &a3 = p.axes[2];
    const double handedness = a3.x * (a1.y * a2.z - a1.z * a2.y) +
                              a3.y * (a1.z * a2.x - a1.x * a2.z) +
                              a3.z * (a1.x * a2.y - a1.y * a2.x);
    EXPECT_NEAR(handedness, 1.0, 4e-15);
    EXPECT_NEAR(p.stretches[0] * p.stretches[1] * p.stretches[2], std::fabs(determinant(f)),
                4e-15 * std::fabs(determinant(f)));
  }
}

}  // namespace
}  // namespace tetrastereo
