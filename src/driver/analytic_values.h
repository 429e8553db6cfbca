#pragma once

#include <array>

namespace tetrastereo {

// The closed-form values beside each measurement: the equivalent strain and
// the predicted ratios of triple-line length and boundary area to their
// undeformed values.
struct AnalyticValues {
  double epsplain;
  double edgtheory;
  double surftheory;
};

// Modes 1 to 5 (modes 1, 2, 3 and 5 need para > 0). Mode 5 has no closed
// form for the two ratios: they are a quiet not-a-number.
AnalyticValues analyticValues(int mode, double para);

// Carlson's symmetric elliptic integrals by his duplication algorithm, to
// the last few units of double precision (B. C. Carlson, Numer. Algorithms
// 10, 1995, 13-26):
// - R_F(x, y, z) = (1/2) ∫₀^∞ dt / sqrt((t + x)(t + y)(t + z)), at most one
//   argument zero;
// - R_D(x, y, z) = (3/2) ∫₀^∞ dt / (sqrt((t + x)(t + y)) (t + z)^(3/2)),
//   z > 0 and at most one of x, y zero;
// - R_G(x, y, z), the mean of sqrt(x u₁² + y u₂² + z u₃²) over the unit
//   vectors u uniform on the sphere, at most one argument zero.
// Every argument is non-negative.
double carlsonRF(double x, double y, double z);
double carlsonRD(double x, double y, double z);
double carlsonRG(double x, double y, double z);

// The ratios a structure whose lines (or boundaries) have directions uniform
// on the sphere has under a deformation F of principal stretches s₁, s₂, s₃
// (every one positive): the mean of |F t| over unit vectors t, R_G(s₁², s₂²,
// s₃²), and the mean of det F · |F⁻ᵀ n| over unit normals n (Nanson's
// formula), s₁s₂s₃ · R_G(s₁⁻², s₂⁻², s₃⁻²), which is also the surface area of
// the ellipsoid F(unit ball) over 4π.
double isotropicLineRatio(const std::array<double, 3>& stretches);
double isotropicBoundaryRatio(const std::array<double, 3>& stretches);

}  // namespace tetrastereo
