#pragma once

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// Measures of one Tetra's vertices, addressed by vertex number. Every sum
// runs in the order written; the results are part of the experiment's
// numbers, so no term may be regrouped.

double distance(const TetraVertices& v, int i, int j);

// Heron's formula on the three distances a-b, a-c, b-c. A product that
// rounding makes negative (a needle of a triangle) counts as zero area.
double triangleArea(const TetraVertices& v, int a, int b, int c);

// Fans from the first vertex: (a, b, c) + (a, c, d), and so on around.
double quadArea(const TetraVertices& v, int a, int b, int c, int d);
double hexagonArea(const TetraVertices& v, int a, int b, int c, int d, int e, int f);

// (b - a) x (c - a), not normalised.
Point3 triangleNormal(const TetraVertices& v, int a, int b, int c);

// Six times the signed volume of the tetrahedron a, b, c, d, formed from
// the absolute coordinates of d and a, so its rounding grows with their
// distance from the origin.
double coplanarity(const TetraVertices& v, int a, int b, int c, int d);

// True when vertex d lies within the absolute tolerance of the plane a, b, c;
// a value on either bound counts as coplanar.
bool isCoplanar(const TetraVertices& v, int a, int b, int c, int d, double tolerance);

// The pyramid from `apex` over the triangle a, b, c, which must run
// counter-clockwise seen from the apex; the process ends with a message when
// it does not. A triangle without a normal (collinear or coincident vertices)
// encloses nothing and gives 0.
double pyramidVolume(const TetraVertices& v, const Point3& apex, int a, int b, int c);

}  // namespace tetrastereo
