#pragma once

#include <array>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/geometry/grain_surface.h>

namespace tetrastereo {

// Whether grain surfaces pass through one another, decided exactly.
//
// Two triangles cross when an edge of one passes through the inside of the
// other: its ends strictly on the two sides of the other's plane, and the
// point where it meets that plane strictly inside the other's three edges.
// Triangles that only touch (at a shared vertex or edge, at points that
// coincide, along a line in one plane) do not cross; so a grain whose
// vertices the scaling gathered onto one point touches itself there and is
// whole, while any surface that truly passes through another is found.
using Triangle = std::array<Point3, 3>;

bool trianglesCross(const Triangle& t, const Triangle& u);

using SurfaceTriangles = std::array<Triangle, kSurfaceTriangleCount>;

// The triangles of a grain's surface.
SurfaceTriangles grainTriangles(const TetraVertices& v);

// Whether two of a grain's own triangles cross.
bool crossesItself(const TetraVertices& v);

// Whether a triangle of one grain crosses a triangle of the other.
bool crossEachOther(const TetraVertices& a, const TetraVertices& b);

}  // namespace tetrastereo
