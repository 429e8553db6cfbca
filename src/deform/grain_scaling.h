#pragma once

#include "board/point3.h"

namespace tetrastereo {

// Moves a point the fraction 1 - factor of the way to the centre.
inline Point3 scaledTowards(const Point3& point, const Point3& center, double factor) {
  const double pull = 1 - factor;
  return {factor * point.x + pull * center.x, factor * point.y + pull * center.y,
          factor * point.z + pull * center.z};
}

inline void scaleTowards(TetraVertices& vertices, const Point3& center, double factor) {
  for (Point3& vertex : vertices) vertex = scaledTowards(vertex, center, factor);
}

}  // namespace tetrastereo
