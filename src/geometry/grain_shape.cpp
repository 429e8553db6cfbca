/*
 * One pass over the volume triangles yields both results: each unnormalised normal feeds the
 * signed sum and a plane test that can only clear the star-shaped flag, so a failing triangle
 * still counts in the volume.
 */
#include <tetrastereo/geometry/grain_shape.h>

#include <limits>

#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/primitives.h>

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double dot(const Point3& n, const Point3& p) { return n.x * p.x + n.y * p.y + n.z * p.z; }

}  // namespace

GrainShape grainShape(const TetraVertices& v, const Point3& center) {
  GrainShape shape{0.0, true};
  double sum = 0.0;
  for (const auto& t : kVolumeTriangles) {
    const Point3& a = v[t[0]];
    const Point3 c = triangleNormal(v, t[0], t[1], t[2]);
    const double normSquared = c.x * c.x + c.y * c.y + c.z * c.z;
    // An infinite or NaN square fails the comparison with kInfinity and leaves the flag alone.
    if (normSquared != 0.0 && normSquared < kInfinity && dot(c, center) - dot(c, a) < 0.0)
      shape.starShaped = false;
    sum = sum + ((center.x - a.x) * c.x + (center.y - a.y) * c.y + (center.z - a.z) * c.z);
  }
  shape.volume = sum / 6.0;
  return shape;
}

}  // namespace tetrastereo
