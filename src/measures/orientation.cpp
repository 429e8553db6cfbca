#include <tetrastereo/measures/orientation.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numbers>

#include <tetrastereo/deform/principal_stretches.h>

namespace tetrastereo {

int mainAxisOf(int deformationMode) { return deformationMode == 3 || deformationMode == 5 ? 2 : 0; }

OrientationDegrees orientationDegrees(const std::array<double, 3>& pl, int axis) {
  const double along = pl[axis];
  const double across = (pl[(axis + 1) % 3] + pl[(axis + 2) % 3]) / 2.0;
  return {(across - along) / (across - along + 4.0 / std::numbers::pi * along),
          (along - across) / (along + across)};
}

ThreeParts threePartAnalysis(const std::array<double, 3>& pl, double sv) {
  const double isotropic = 2.0 * pl[0];
  const double linear = std::numbers::pi / 2.0 * (pl[1] - pl[0]);
  const double planar = pl[2] - pl[1];
  const double fromPl = isotropic + planar + linear;
  return {sv * (isotropic / fromPl), sv * (planar / fromPl), sv * (linear / fromPl),
          (fromPl - sv) / sv};
}

std::array<double, 3> tensorEigenvalues(const std::array<double, kTensorEntryCount>& t) {
  Symmetric3 a{};
  for (int e = 0; e < kTensorEntryCount; ++e) {
    const auto [i, j] = kTensorEntries[e];
    a[i][j] = a[j][i] = t[e];
  }
  std::array<double, 3> values = symmetricEigen(a).values;
  std::sort(values.begin(), values.end(), std::greater<>());
  return values;
}

BoundaryOrientation boundaryOrientation(const AggregateMeasures& m) {
  BoundaryOrientation o{};
  if (m.bulkGrains == 0) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    o.pl.fill(kNan);
    o.parts = {kNan, kNan, kNan, kNan};
    o.fabric.fill(kNan);
    o.fabricEigenvalues.fill(kNan);
    o.anisotropy = o.parallel = o.perpendicular = kNan;
    return o;
  }
  for (int k = 0; k < 3; ++k) o.pl[k] = m.along[k] / m.bulkVolume;
  o.parts = threePartAnalysis(o.pl, m.bulkArea / m.bulkVolume);
  // The halves that each grain owns of its faces cancel.
  for (int e = 0; e < kTensorEntryCount; ++e) o.fabric[e] = m.fabric[e] / m.bulkArea;
  o.fabricEigenvalues = tensorEigenvalues(o.fabric);
  o.anisotropy = 1.0 - o.fabricEigenvalues[2] / o.fabricEigenvalues[0];
  o.parallel = orientationDegrees(o.pl, 0).parallel;
  o.perpendicular = orientationDegrees(o.pl, 2).perpendicular;
  return o;
}

}  // namespace tetrastereo
