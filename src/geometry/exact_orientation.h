#pragma once

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// The sign of the determinant [b - a, c - a, d - a] computed exactly: +1
// when d lies on the side of the plane a, b, c that (b - a) x (c - a)
// points to, -1 on the other side, 0 when the four points are coplanar,
// whatever the rounding of the plain determinant would make of it. The
// double determinant decides where its error bound allows; the rest is
// evaluated as an exact sum of floating-point terms. Exact for coordinates
// below 2^990 in magnitude; points with a coordinate that is not a finite
// number, or whose products overflow, give 0.
int orientation(const Point3& a, const Point3& b, const Point3& c, const Point3& d);

}  // namespace tetrastereo
