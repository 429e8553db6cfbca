#include <tetrastereo/driver/analytic_values.h>

#include <cmath>
#include <limits>

namespace tetrastereo {
namespace {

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

}  // namespace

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
