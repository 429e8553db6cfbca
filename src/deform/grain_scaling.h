#pragma once

#include <cmath>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// The scaling type under which every grain keeps its size (a factor of 1),
// still drawing one deviate per grain.
inline constexpr int kKeepGrainSize = 0;

inline constexpr const char* kUndefinedScaling = "the case has not beed defined, aborted\n";
inline constexpr const char* kIntensityOutOfRange =
    "randomIntensity too large, should be within -1 and 1, aborted\n";

// Both -1 and 1 are accepted, and so is not-a-number.
inline void checkIntensity(double randomIntensity) {
  if (randomIntensity < -1 || randomIntensity > 1) fatal(kIntensityOutOfRange, 1);
}

inline void checkScalingType(int type) {
  if (type < 1 || type > 4) fatal(kUndefinedScaling, 1);
}

// The shrink factor in [0, 1] that each type makes of a uniform deviate u.
inline double scalingFactor(int type, double u) {
  switch (type) {
    case 1:
      return u;
    case 2:
      return std::sqrt(u);
    case 3:
      return std::sqrt(std::sqrt(u));
    default:  // 4: exp(-2 (u - 1)^2), from e^-2 up to 1
      return 1 / std::exp((u - 1.0) * 2.0 * (u - 1.0));
  }
}

// How the pulls of the grains that share a vertex combine. kMeanPull: the
// vertex moves to the mean of the points that each of its grains alone would
// move it to, each computed from the unscaled aggregate, so that no grain,
// walk order or axis comes first. kWalkOrder: the fixed experiment's rule,
// each grain in walk order pulling the vertex from where the grains before
// it left it; the last grain's pull wins most, which leans the aggregate
// towards the walk's outermost axis, x.
enum class GrainScalingRule { kMeanPull, kWalkOrder };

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
