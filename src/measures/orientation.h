#pragma once

#include <array>

#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/measures/aggregate_measures.h>

namespace tetrastereo {

// The axis along which a deformation mode stretches or which it takes as
// its own: z for the stretch along z and for the stretch of x and z with
// shear, x for the plane strain, the stretch along x and the shear (whose
// longest principal stretch turns towards x as the shear grows).
int mainAxisOf(int deformationMode);

// The degree of orientation of the boundaries about an axis a, from the
// boundary intersections per unit length along it, P∥ = pl[a], and across
// it, P⊥, the mean of the two other axes. The boundaries are taken as an
// isotropic part, for which P = S/(2V) in every direction, and a fully
// oriented one:
// - parallel: surfaces that contain the axis, their normals spread evenly
//   about it, which a line along the axis never meets and one across it
//   meets (2/π)·S/V times per length. So P∥ = S_iso/2V and
//   P⊥ = S_iso/2V + (2/π)·S_or/V, and the oriented share S_or/(S_iso + S_or)
//   is (P⊥ − P∥) / (P⊥ − P∥ + (4/π)·P∥);
// - perpendicular: surfaces normal to the axis, met S/V times per length
//   along it and never across. So P∥ = S_iso/2V + S_or/V and
//   P⊥ = S_iso/2V, and the share is (P∥ − P⊥) / (P∥ + P⊥).
// Either is 0 for an isotropic structure and 1 for a fully oriented one of
// its kind; a negative value says the boundaries lean the other way.
struct OrientationDegrees {
  double parallel;
  double perpendicular;
};
OrientationDegrees orientationDegrees(const std::array<double, 3>& pl, int axis);

// The three-part analysis of partly oriented surfaces: Sv as an isotropic
// part, a planar part parallel to the plane of axes 1 and 2 (normals along
// axis 3) and a linear part parallel to axis 1 (surfaces that contain it,
// normals spread evenly in the plane of axes 2 and 3), from P_L along the
// three axes. Per unit Sv a part gives, along axes 1, 2, 3:
//   isotropic (1/2, 1/2, 1/2), planar (0, 0, 1), linear (0, 2/π, 2/π),
// so P1 = S_iso/2, P2 = S_iso/2 + (2/π)·S_lin, P3 = P2 + S_pl, solved by
//   S_iso = 2·P1, S_lin = (π/2)·(P2 − P1), S_pl = P3 − P2,
// whose sum S_P = (2 − π/2)·P1 + (π/2 − 1)·P2 + P3 is the Sv these P_L give.
// The parts are the shares of these in the measured Sv, sv·(S_part / S_P),
// so that they add up to sv, and fitResidual = (S_P − sv) / sv says how far
// the P_L disagree with sv under the model. A part is negative, as it is,
// where the P_L do not rise from axis 1 to axis 3 (P1 > P2: linear; P2 > P3:
// planar); there is no solution in non-negative parts then.
struct ThreeParts {
  double isotropic;
  double planar;
  double linear;
  double fitResidual;
};
ThreeParts threePartAnalysis(const std::array<double, 3>& pl, double sv);

// The eigenvalues of a symmetric tensor given by its entries in the order
// of kTensorEntries, largest first.
std::array<double, 3> tensorEigenvalues(const std::array<double, kTensorEntryCount>& t);

// What the bulk's boundaries say about their orientation, about the
// principal axes of the deformation, per unit volume of the bulk;
// not-a-number where the board has no bulk.
struct BoundaryOrientation {
  std::array<double, 3> pl;                      // P_L along axes 1, 2, 3
  ThreeParts parts;                              // from pl and Sv
  std::array<double, kTensorEntryCount> fabric;  // T = Σ A·n·nᵀ / Σ A
  std::array<double, 3> fabricEigenvalues;       // of T, largest first
  double anisotropy;                             // 1 − smallest / largest
  double parallel;       // the parallel degree about axis 1
  double perpendicular;  // the perpendicular degree about axis 3
};
BoundaryOrientation boundaryOrientation(const AggregateMeasures& m);

}  // namespace tetrastereo
