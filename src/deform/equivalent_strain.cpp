#include "deform/equivalent_strain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tetrastereo {
namespace {

using Symmetric = std::array<std::array<double, 3>, 3>;

// The eigenvalues of a symmetric matrix by cyclic Jacobi rotations, each
// of which zeroes one off-diagonal entry; a few sweeps bring the others
// below rounding.
std::array<double, 3> eigenvalues(Symmetric a) {
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    if (off == 0.0) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
  }
  return {a[0][0], a[1][1], a[2][2]};
}

}  // namespace

double vonMisesStrain(const StrainMatrix& f) {
  Symmetric left{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      left[r][c] = f[3 * r] * f[3 * c] + f[3 * r + 1] * f[3 * c + 1] + f[3 * r + 2] * f[3 * c + 2];
  std::array<double, 3> lambda = eigenvalues(left);
  std::sort(lambda.begin(), lambda.end());
  // ln √λ = ln λ / 2. The rotations leave each eigenvalue an error of the
  // order of the largest one, which the smallest may not survive; the
  // product of the three is det(F)², so its logarithm comes from the
  // determinant and the two largest.
  const double det = f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
                     f[2] * (f[3] * f[7] - f[4] * f[6]);
  std::array<double, 3> e{};
  e[2] = 0.5 * std::log(lambda[2]);
  e[1] = 0.5 * std::log(lambda[1]);
  e[0] = std::log(std::fabs(det)) - e[1] - e[2];
  const double mean = (e[0] + e[1] + e[2]) / 3.0;
  double squares = 0.0;
  for (const double value : e) squares = squares + (value - mean) * (value - mean);
  return std::sqrt(2.0 / 3.0 * squares);
}

}  // namespace tetrastereo
