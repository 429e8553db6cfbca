#pragma once

#include <tetrastereo/board/strain_matrix.h>

namespace tetrastereo {

// The logarithmic equivalent strain of a deformation F: sqrt(2/3 · Σ eᵢ²),
// eᵢ the logarithms of the principal stretches (the square roots of the
// eigenvalues of F·Fᵀ) less their mean. It does not depend on how the
// deformation is turned in space: ln p for a stretch p along any axis,
// (2/√3)·ln p for the plane strain diag(p, 1, 1/p), (2/√3)·asinh(γ/2) for a
// simple shear γ.
double vonMisesStrain(const StrainMatrix& f);

}  // namespace tetrastereo
