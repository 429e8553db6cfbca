#include <tetrastereo/deform/equivalent_strain.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <tetrastereo/deform/principal_stretches.h>

namespace tetrastereo {

double vonMisesStrain(const StrainMatrix& f) {
  std::array<double, 3> lambda = symmetricEigen(leftCauchyGreen(f)).values;
  std::sort(lambda.begin(), lambda.end());
  // ln √λ = ln λ / 2. The rotations leave each eigenvalue an error of the
  // order of the largest one, which the smallest may not survive; the
  // product of the three is det(F)², so its logarithm comes from the
  // determinant and the two largest.
  const double det = determinant(f);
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
