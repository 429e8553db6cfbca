#pragma once

#include <array>

namespace tetrastereo {

// A position in board coordinates, in the unit of the grain size.
struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The 24 vertices of one Tetra, in the vertex numbering of the vertex table.
inline constexpr int kTetraVertexCount = 24;
using TetraVertices = std::array<Point3, kTetraVertexCount>;

// Three directions, each a unit vector: the coordinate axes or the principal
// axes of a deformation.
using AxisFrame = std::array<Point3, 3>;
inline constexpr AxisFrame kCoordinateAxes{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};

}  // namespace tetrastereo
