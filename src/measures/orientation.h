#pragma once

#include <array>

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

}  // namespace tetrastereo
