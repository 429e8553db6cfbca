#include "measures/orientation.h"

#include <numbers>

namespace tetrastereo {

int mainAxisOf(int deformationMode) { return deformationMode == 3 || deformationMode == 5 ? 2 : 0; }

OrientationDegrees orientationDegrees(const std::array<double, 3>& pl, int axis) {
  const double along = pl[axis];
  const double across = (pl[(axis + 1) % 3] + pl[(axis + 2) % 3]) / 2.0;
  return {(across - along) / (across - along + 4.0 / std::numbers::pi * along),
          (along - across) / (along + across)};
}

}  // namespace tetrastereo
