/*
 * Derives the stretches and directions of a deformation F by forming F·Fᵀ, diagonalising it with
 * Jacobi rotations, then sorting and orienting the eigenpairs. principalStretches calls
 * leftCauchyGreen and symmetricEigen in turn, and goes back to F itself for the determinant behind
 * the smallest stretch. Nothing is kept between calls.
 */
#include <tetrastereo/deform/principal_stretches.h>

#include <algorithm>
#include <cmath>

namespace tetrastereo {

SymmetricEigen symmetricEigen(Symmetric3 a) {
  // Column k of v is the eigenvector of a[k][k].
  Symmetric3 v{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    // The test is for exact zero, which the shrinking entries reach once their squares underflow.
    // The sweep limit ends the loop otherwise, as with NaN input, which never compares equal.
    if (off == 0.0) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // Skipping a zero entry avoids the division by it below and leaves a diagonal matrix and
        // its vectors untouched.
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller root of t² + 2·theta·t - 1 = 0, so no rotation exceeds 45 degrees. With both
        // diagonal entries 2 and a[p][q] = 1, theta is 0 and t is 1, and the diagonal becomes 1
        // and 3.
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        // The row pass works on the columns already rotated above; the two passes together keep
        // the matrix symmetric up to rounding and its eigenvalues unchanged.
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  SymmetricEigen e{};
  for (int k = 0; k < 3; ++k) {
    e.values[k] = a[k][k];
    e.vectors[k] = {v[0][k], v[1][k], v[2][k]};
  }
  return e;
}

Symmetric3 leftCauchyGreen(const StrainMatrix& f) {
  Symmetric3 left{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      left[r][c] = f[3 * r] * f[3 * c] + f[3 * r + 1] * f[3 * c + 1] + f[3 * r + 2] * f[3 * c + 2];
  return left;
}

namespace {

Point3 negated(const Point3& p) { return {-p.x, -p.y, -p.z}; }

// Adding +0 turns -0 into +0 and leaves every other value as it is.
Point3 withoutNegativeZero(const Point3& p) { return {p.x + 0.0, p.y + 0.0, p.z + 0.0}; }

Point3 withLargestComponentPositive(const Point3& p) {
  const double components[3] = {p.x, p.y, p.z};
  int largest = 0;
  for (int u = 1; u < 3; ++u)
    if (std::fabs(components[u]) > std::fabs(components[largest])) largest = u;
  return components[largest] < 0.0 ? negated(p) : p;
}

}  // namespace

PrincipalStretches principalStretches(const StrainMatrix& f) {
  const SymmetricEigen e = symmetricEigen(leftCauchyGreen(f));
  std::array<int, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return e.values[a] > e.values[b]; });
  PrincipalStretches p{};
  const Point3 first = withLargestComponentPositive(e.vectors[order[0]]);
  const Point3 second = withLargestComponentPositive(e.vectors[order[1]]);
  Point3 third = e.vectors[order[2]];
  const Point3 cross{first.y * second.z - first.z * second.y,
                     first.z * second.x - first.x * second.z,
                     first.x * second.y - first.y * second.x};
  if (third.x * cross.x + third.y * cross.y + third.z * cross.z < 0.0) third = negated(third);
  p.axes = {withoutNegativeZero(first), withoutNegativeZero(second), withoutNegativeZero(third)};
  p.stretches[0] = std::sqrt(e.values[order[0]]);
  p.stretches[1] = std::sqrt(e.values[order[1]]);
  // For F = diag(4, 1, 0.25) this is 1 / (4 · 1) = 0.25. The equality branch also covers F of rank
  // one or zero, giving 0; for F = 0 the quotient would be 0/0.
  p.stretches[2] = e.values[order[2]] == e.values[order[1]]
                       ? p.stretches[1]
                       : std::min(p.stretches[1], std::fabs(determinant(f)) /
                                                      (p.stretches[0] * p.stretches[1]));
  return p;
}

}  // namespace tetrastereo
