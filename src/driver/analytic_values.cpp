#include <tetrastereo/driver/analytic_values.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tetrastereo {
namespace {

using std::abs;
using std::log;
using std::sqrt;

constexpr double kOneThird = 0.3333333333333333;
constexpr double kNoPrediction = std::numeric_limits<double>::quiet_NaN();

// Every formula is written in the order it is evaluated: sums left to right,
// para² as para × para, the brackets as grouped.

// Plane strain, diag(para, 1, 1/para).
AnalyticValues planeStrain(double p) {
  const double p2 = p * p;
  return {2 * log(p) / sqrt(3.0),
          ((1 + p) + 2 * sqrt(p2 + 1 + 2 / p2)) / 6,
          (3 * (sqrt(p2 + 2 / p2) + p * sqrt(1 + 2 / p2)) + p + sqrt(2 * (p2 + 1)) / p) /
              (3 * (2 * sqrt(3.0) + 1))};
}

// Stretch along x, diag(para, 1/√para, 1/√para).
AnalyticValues stretchX(double p) {
  const double p2 = p * p;
  return {log(p),
          ((1 / p + p) + 2 * sqrt(p2 + 3 / p)) / 6,
          (sqrt(p + 2 / p2) + sqrt(3 * p) + kOneThird + sqrt(2 * p + 2 / p2) / 3) /
              (2 * sqrt(3.0) + 1)};
}

// Stretch along z, diag(1/√para, 1/√para, para).
AnalyticValues stretchZ(double p) {
  const double p2 = p * p;
  return {sqrt(1.5) * log(p),
          (sqrt(2 * p2 + 2 / p) + sqrt(p)) / 3,
          (sqrt(8 * p + 4 / p2) + (2 * sqrt(p) + 1 / p) / 3) / (2 * sqrt(3.0) + 1)};
}

// Simple shear, s13 = para.
AnalyticValues shear(double p) {
  const double p2 = p * p;
  const double r2 = sqrt(2.0);
  return {p,
          (1 + sqrt(1 + p2 / 2 - p / r2) + sqrt(1 + p2 / 2 + p / r2)) / 3,
          (4 * sqrt(1 + p2 / 4) + 2 + 12 * sqrt(0.75) + 6 * sqrt(0.75 + p2 / 2 + p / r2) +
           2 * (sqrt(3 + 2 * p2 - 4 * p / r2) + sqrt(0.75 + p2 / 2 - p / r2))) /
              (2 * sqrt(3.0) + 1) / 6};
}

// Carlson's r: the duplications stop once the series that ends each
// algorithm is truncated below this relative error, under the rounding of
// a double.
constexpr double kTruncationError = 1e-16;

double largestDeviation(double mean, double x, double y, double z) {
  return std::max({abs(mean - x), abs(mean - y), abs(mean - z)});
}

// The arguments of Carlson's algorithms after m duplications, their mean
// and 4⁻ᵐ (exact).
struct Duplicated {
  double x, y, z, mean;
  double scale = 1;
};

// λ and √z of the arguments one duplication started from.
struct DuplicationStep {
  double lambda, rootZ;
};

// Replaces x, y, z and their mean by (· + λ)/4, λ = √x√y + √x√z + √y√z,
// which keeps R_F and moves the arguments four times closer together.
DuplicationStep duplicate(Duplicated& d) {
  const double rootX = sqrt(d.x), rootY = sqrt(d.y), rootZ = sqrt(d.z);
  const double lambda = rootX * rootY + rootX * rootZ + rootY * rootZ;
  d.x = (d.x + lambda) / 4;
  d.y = (d.y + lambda) / 4;
  d.z = (d.z + lambda) / 4;
  d.mean = (d.mean + lambda) / 4;
  d.scale = d.scale / 4;
  return {lambda, rootZ};
}

}  // namespace

// After m duplications the arguments lie within 4⁻ᵐ·Q of their mean A_m,
// and the series in their deviations X, Y, Z from it is truncated below
// the rounding of a double.
double carlsonRF(double x, double y, double z) {
  const double mean0 = (x + y + z) / 3;
  const double q = std::pow(3 * kTruncationError, -1.0 / 6) * largestDeviation(mean0, x, y, z);
  Duplicated d{x, y, z, mean0};
  while (!(d.scale * q < d.mean)) duplicate(d);
  const double dx = (mean0 - x) * d.scale / d.mean, dy = (mean0 - y) * d.scale / d.mean;
  const double dz = -dx - dy;
  const double e2 = dx * dy - dz * dz, e3 = dx * dy * dz;
  return (1 - e2 / 10 + e3 / 14 + e2 * e2 / 24 - 3 * e2 * e3 / 44) / sqrt(d.mean);
}

// As R_F, with z weighted three times in the mean and the terms the
// duplications leave summed on the way.
double carlsonRD(double x, double y, double z) {
  const double mean0 = (x + y + 3 * z) / 5;
  const double q = std::pow(kTruncationError / 4, -1.0 / 6) * largestDeviation(mean0, x, y, z);
  Duplicated d{x, y, z, mean0};
  double sum = 0;
  while (!(d.scale * q < d.mean)) {
    const double zBefore = d.z, scaleBefore = d.scale;
    const auto [lambda, rootZ] = duplicate(d);
    sum = sum + scaleBefore / (rootZ * (zBefore + lambda));
  }
  const double dx = (mean0 - x) * d.scale / d.mean, dy = (mean0 - y) * d.scale / d.mean;
  const double dz = -(dx + dy) / 3;
  const double xy = dx * dy, z2 = dz * dz;
  const double e2 = xy - 6 * z2, e3 = (3 * xy - 8 * z2) * dz, e4 = 3 * (xy - z2) * z2,
               e5 = xy * dz * z2;
  return d.scale / (d.mean * sqrt(d.mean)) *
             (1 - 3 * e2 / 14 + e3 / 6 + 9 * e2 * e2 / 88 - 3 * e4 / 22 - 9 * e2 * e3 / 52 +
              3 * e5 / 26) +
         3 * sum;
}

// 2 R_G(x, y, z) = z R_F - (x - z)(y - z) R_D / 3 + sqrt(xy / z) holds with
// any argument as z; the middle one makes (x - z)(y - z) <= 0, so that the
// three terms are never negative and nothing cancels.
double carlsonRG(double x, double y, double z) {
  std::array<double, 3> sorted{x, y, z};
  std::sort(sorted.begin(), sorted.end());
  const auto [low, middle, high] = sorted;
  return (middle * carlsonRF(low, high, middle) -
          (low - middle) * (high - middle) * carlsonRD(low, high, middle) / 3 +
          sqrt(low * high / middle)) /
         2;
}

// |F t|² = Σ sₖ² (vₖ·t)², vₖ the right singular vectors, and the vₖ·t of a
// uniform t are the components of a uniform unit vector.
double isotropicLineRatio(const std::array<double, 3>& stretches) {
  const auto [s1, s2, s3] = stretches;
  return carlsonRG(s1 * s1, s2 * s2, s3 * s3);
}

// det F · F⁻ᵀ is the cofactor matrix of F, of singular values s₂s₃, s₁s₃,
// s₁s₂: the same mean, without the reciprocals of s₁s₂s₃ · R_G(s₁⁻², ...).
double isotropicBoundaryRatio(const std::array<double, 3>& stretches) {
  const auto [s1, s2, s3] = stretches;
  const double c1 = s2 * s3, c2 = s1 * s3, c3 = s1 * s2;
  return carlsonRG(c1 * c1, c2 * c2, c3 * c3);
}

AnalyticValues analyticValues(int mode, double para) {
  switch (mode) {
    case 1:
      return planeStrain(para);
    case 2:
      return stretchX(para);
    case 3:
      return stretchZ(para);
    case 4:
      return shear(para);
    case 5:
      return {2 * log(para) / sqrt(3.0), kNoPrediction, kNoPrediction};
    default:
      return {kNoPrediction, kNoPrediction, kNoPrediction};
  }
}

}  // namespace tetrastereo
