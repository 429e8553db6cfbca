#pragma once

#include <array>

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// The entries s11, s12, s13, s21, ..., s33, row by row; the matrix acts on
// column vectors, without translation.
using StrainMatrix = std::array<double, 9>;

inline constexpr StrainMatrix kIdentityStrain{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

// The matrices of the deformation modes, entry for entry as the board's
// mode setters store them. Plane strain stretches x and shortens z with y
// fixed; the stretches along x and along z shorten the two other axes
// equally, each 1 / √s computed on its own; the shear moves x in proportion
// to z.
inline StrainMatrix planeStrainMatrix(double s11) {
  return {s11, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0 / s11};
}
StrainMatrix uniaxialXMatrix(double s11);
StrainMatrix uniaxialZMatrix(double s33);
inline StrainMatrix shearMatrix(double shear) {
  return {1.0, 0.0, shear, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
}

// Each image coordinate is its three products summed left to right, all
// from the old coordinates.
inline Point3 strained(const StrainMatrix& s, const Point3& p) {
  return {s[0] * p.x + s[1] * p.y + s[2] * p.z,
          s[3] * p.x + s[4] * p.y + s[5] * p.z,
          s[6] * p.x + s[7] * p.y + s[8] * p.z};
}

}  // namespace tetrastereo
