#pragma once

#include <array>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/strain_matrix.h>

namespace tetrastereo {

// A symmetric 3 × 3 matrix, row by row.
using Symmetric3 = std::array<std::array<double, 3>, 3>;

// The eigenvalues and unit eigenvectors of a symmetric matrix by cyclic
// Jacobi rotations, each of which zeroes one off-diagonal entry; a few sweeps
// bring the others below rounding. values[k] belongs to vectors[k], in the
// order of the diagonal the rotations end on: a diagonal matrix keeps its
// order and has the coordinate axes x, y, z for vectors, exactly.
struct SymmetricEigen {
  std::array<double, 3> values;
  AxisFrame vectors;
};
SymmetricEigen symmetricEigen(Symmetric3 a);

// F·Fᵀ, entry (r, c) the products of rows r and c of F summed left to right.
Symmetric3 leftCauchyGreen(const StrainMatrix& f);

// det F by the first row's cofactors.
inline double determinant(const StrainMatrix& f) {
  return f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
         f[2] * (f[3] * f[7] - f[4] * f[6]);
}

// The principal stretches of a deformation F and their directions in the
// deformed body: the square roots of the eigenvalues of F·Fᵀ and its unit
// eigenvectors, the largest stretch first.
// - Order: by stretch, largest first; equal eigenvalues keep the order the
//   rotations leave them in, which for a diagonal F·Fᵀ (every mode but the
//   shears) is x, y, z: the identity gives x, y, z exactly, a stretch along
//   z gives z, x, y.
// - Signs: axes 1 and 2 have their component of largest magnitude positive
//   (the first of equal magnitudes in x, y, z order); axis 3 has the sign
//   that makes the frame right-handed, axis 3 along axis 1 × axis 2. No
//   component is -0.
// - The smallest stretch is |det F| / (stretch 1 · stretch 2), which keeps
//   its relative accuracy where the rounding of F·Fᵀ, of the order of the
//   largest eigenvalue, would not; where the two smaller eigenvalues are the
//   same double it is the second stretch, and it is never above the second
//   (which rounding could put it where two stretches nearly meet).
// - Accuracy: the axes are those of F·Fᵀ as rounded, a few units of 1e-16
//   divided by the relative difference of their stretch from the nearest
//   other; where two stretches meet, the axes of their plane are any
//   orthonormal pair in it.
struct PrincipalStretches {
  std::array<double, 3> stretches;
  AxisFrame axes;
};
PrincipalStretches principalStretches(const StrainMatrix& f);

}  // namespace tetrastereo
