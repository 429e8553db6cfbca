/*
 * Computes lengths, areas, normals, plane tests and pyramid volumes from vertex numbers, keeping
 * nothing between calls. Areas rest on distances alone, plane tests on the cross product;
 * pyramidVolume joins the two, with its height from the normal and its base from Heron's formula.
 */
#include <tetrastereo/geometry/primitives.h>

#include <cmath>

#include <tetrastereo/board/fatal.h>

namespace tetrastereo {
namespace {

constexpr const char* kNegativeVolume = "found negative volume\n";

double dot(const Point3& n, const Point3& p) { return n.x * p.x + n.y * p.y + n.z * p.z; }

}  // namespace

double distance(const TetraVertices& v, int i, int j) {
  const double dx = v[i].x - v[j].x;
  const double dy = v[i].y - v[j].y;
  const double dz = v[i].z - v[j].z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double triangleArea(const TetraVertices& v, int a, int b, int c) {
  const double l1 = distance(v, a, b);
  const double l2 = distance(v, a, c);
  const double l3 = distance(v, b, c);
  const double s = (l1 + l2 + l3) * 0.5;
  const double product = s * (s - l1) * (s - l2) * (s - l3);
  // Sides 3, 4 and 5 give s = 6 and a product of 36, so an area of 6. A NaN product fails the
  // comparison and comes out as NaN.
  return product < 0.0 ? 0.0 : std::sqrt(product);
}

double quadArea(const TetraVertices& v, int a, int b, int c, int d) {
  // The fan splits along a-c, so when the corners are out of one plane the area depends on the
  // vertex given first.
  return triangleArea(v, a, b, c) + triangleArea(v, a, c, d);
}

double hexagonArea(const TetraVertices& v, int a, int b, int c, int d, int e, int f) {
  return triangleArea(v, a, b, c) + triangleArea(v, a, c, d) + triangleArea(v, a, d, e) +
         triangleArea(v, a, e, f);
}

Point3 triangleNormal(const TetraVertices& v, int a, int b, int c) {
  const Point3 u{v[b].x - v[a].x, v[b].y - v[a].y, v[b].z - v[a].z};
  const Point3 w{v[c].x - v[a].x, v[c].y - v[a].y, v[c].z - v[a].z};
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

double coplanarity(const TetraVertices& v, int a, int b, int c, int d) {
  const Point3 n = triangleNormal(v, a, b, c);
  return dot(n, v[d]) - dot(n, v[a]);
}

bool isCoplanar(const TetraVertices& v, int a, int b, int c, int d, double tolerance) {
  const double t = coplanarity(v, a, b, c, d);
  // t is not divided by the normal's length, so the same offset weighs more over a larger
  // triangle: with legs 2 and 3 at a right angle, an offset of 0.1 gives 0.6.
  return -tolerance <= t && t <= tolerance;
}

double pyramidVolume(const TetraVertices& v, const Point3& apex, int a, int b, int c) {
  const Point3 n = triangleNormal(v, a, b, c);
  const double normSquared = n.x * n.x + n.y * n.y + n.z * n.z;
  // Returning here keeps a zero length out of the division below.
  if (normSquared == 0.0) return 0.0;
  const double height = (dot(n, apex) - dot(n, v[a])) / std::sqrt(normSquared);
  if (height < 0.0) fatal(kNegativeVolume, 1);
  return height * triangleArea(v, a, b, c) / 3.0;
}

}  // namespace tetrastereo
