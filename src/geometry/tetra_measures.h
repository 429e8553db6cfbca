#pragma once

#include <tetrastereo/board/point3.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/line_tables.h>

namespace tetrastereo {

// Measures of one Tetra as plain functions of its 24 vertices. A face is
// always measured as the triangles of its fan, so a warped face is measured
// as it is folded.

double faceArea(const TetraVertices& v, const Face& face);

// The 14 faces summed in table order.
double surfaceArea(const TetraVertices& v);

// The pyramids from the Tetra's centre, in the coordinates of the vertices,
// over the 44 fan triangles.
double volume(const TetraVertices& v, const Point3& center);

// The summed length of the edges, or of the fan diagonals, along which the
// surface folds: those whose four test vertices are out of one plane.
double creaseLength(const TetraVertices& v, double tolerance);
double diagonalLength(const TetraVertices& v, double tolerance);

// Closed measures of a regular Tetra from its vertices 0, 1, 2, 3, 13, 14,
// 16 and 19: its 36 equal edges and its 6 equal squares and 8 equal hexagons.
double regularEdgeLength(const TetraVertices& v);
double regularSurfaceArea(const TetraVertices& v);

}  // namespace tetrastereo
