/*
 * Makes one pass over a grain's surface triangles, taking from each triangle's normal both a
 * signed pyramid volume and a side test of the centre.
 */
#include <tetrastereo/geometry/grain_shape.h>

#include <limits>

#include <tetrastereo/geometry/grain_surface.h>

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double dot(const Point3& n, const Point3& p) { return n.x * p.x + n.y * p.y + n.z * p.z; }

}  // namespace

GrainShape grainShape(const TetraVertices& v, const Point3& center) {
  GrainShape shape{0.0, true};
  double sum = 0.0;
  const SurfacePoints s = surfacePoints(v);
  for (int t = 0; t < kSurfaceTriangleCount; ++t) {
    const Point3& a = s[kSurfaceTriangles[t][0]];
    const Point3 c = surfaceNormal(s, t);
    const double normSquared = c.x * c.x + c.y * c.y + c.z * c.z;
    // A zero normal, or one whose square overflows or is NaN, is not tested; a centre exactly on
    // the plane passes.
    if (normSquared != 0.0 && normSquared < kInfinity && dot(c, center) - dot(c, a) < 0.0)
      shape.starShaped = false;
    sum = sum + ((center.x - a.x) * c.x + (center.y - a.y) * c.y + (center.z - a.z) * c.z);
  }
  // The normal is twice the area long: area 2, height 3 adds 12, giving 2.
  shape.volume = sum / 6.0;
  return shape;
}

}  // namespace tetrastereo
