/*
 * Builds the strain matrix of each deformation mode and maps the board's points through it. The
 * setters replace strainMatrix and move nothing; applyStrain and deformCenter read whichever
 * matrix was set last, so a setter has to run before them. Setting a matrix discards the previous
 * one, but applying is cumulative: a second applyStrain strains the points that the first has
 * already moved.
 */
#include <cmath>
#include <cstdint>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/lattice_rows.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {
namespace {

constexpr const char* kZeroS11 = "s11=0 is not allowed\n";
constexpr const char* kZeroS33 = "s33=0 is not allowed\n";

// The modes that divide by their argument refuse one that is zero in single
// precision: -0.0 and magnitudes that narrow to zero as well, not NaN.
void refuseZero(double argument, const char* message) {
  // An argument of 1e-50 is refused too: it is nonzero as a double but narrows to 0.0f.
  if (static_cast<float>(argument) == 0.0f) fatal(message, 1);
}

}  // namespace

void TetraBoard::setStrainMatrix(double s11, double s12, double s13, double s21, double s22,
                                 double s23, double s31, double s32, double s33) {
  strainMatrix = {s11, s12, s13, s21, s22, s23, s31, s32, s33};
}

// The lateral factors 1/√s11 keep the volume: s11 = 4 gives 4 · 0.5 · 0.5 = 1. A negative s11
// makes them NaN.
StrainMatrix uniaxialXMatrix(double s11) {
  return {s11, 0.0, 0.0, 0.0, 1.0 / std::sqrt(s11), 0.0, 0.0, 0.0, 1.0 / std::sqrt(s11)};
}

StrainMatrix uniaxialZMatrix(double s33) {
  return {1.0 / std::sqrt(s33), 0.0, 0.0, 0.0, 1.0 / std::sqrt(s33), 0.0, 0.0, 0.0, s33};
}

void TetraBoard::setPlaneStrain(double s11) {
  refuseZero(s11, kZeroS11);
  strainMatrix = planeStrainMatrix(s11);
}

void TetraBoard::setUniaxialX(double s11) {
  refuseZero(s11, kZeroS11);
  strainMatrix = uniaxialXMatrix(s11);
}

void TetraBoard::setUniaxialZ(double s33) {
  refuseZero(s33, kZeroS33);
  strainMatrix = uniaxialZMatrix(s33);
}

void TetraBoard::setShear(double shear) { strainMatrix = shearMatrix(shear); }

// The points that are not stored keep the matrix in their record.
void TetraBoard::applyStrain() {
  const std::int64_t rowPoints = std::int64_t{lattice.storedCells().z} * kPointsPerCell;
  double* const x = lattice.x();
  double* const y = lattice.y();
  double* const z = lattice.z();
  forEachStoredRow(*this, [&](int, int, std::int64_t, std::int64_t first) {
    for (std::int64_t n = first; n < first + rowPoints; ++n) {
      const Point3 image = strained(strainMatrix, {x[n], y[n], z[n]});
      x[n] = image.x;
      y[n] = image.y;
      z[n] = image.z;
    }
  });
  lattice.recordStrain(strainMatrix);
}

// Maps the stored centre alone; the lattice points are left to applyStrain.
void TetraBoard::deformCenter() { tetraCenter = strained(strainMatrix, tetraCenter); }

}  // namespace tetrastereo
