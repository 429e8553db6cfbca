#pragma once

#include <array>

#include "board/point3.h"

namespace tetrastereo {

// The entries s11, s12, s13, s21, ..., s33, row by row; the matrix acts on
// column vectors, without translation.
using StrainMatrix = std::array<double, 9>;

inline constexpr StrainMatrix kIdentityStrain{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

// Each image coordinate is its three products summed left to right, all
// from the old coordinates.
inline Point3 strained(const StrainMatrix& s, const Point3& p) {
  return {s[0] * p.x + s[1] * p.y + s[2] * p.z,
          s[3] * p.x + s[4] * p.y + s[5] * p.z,
          s[6] * p.x + s[7] * p.y + s[8] * p.z};
}

}  // namespace tetrastereo
