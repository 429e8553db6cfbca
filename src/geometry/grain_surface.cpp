/*
 * Turns a grain's vertices into surface points, appending each face's centroid, from which the
 * normals of the fan triangles are then formed by index.
 */
#include <tetrastereo/geometry/grain_surface.h>

#include <algorithm>

namespace tetrastereo {

double sumInAnyOrder(double a, double b, double c) {
  const double low = std::min(std::min(a, b), c);
  const double high = std::max(std::max(a, b), c);
  // For (3, 1, 2) this is max(1, min(3, 2)) = 2; the order is by signed value, not magnitude.
  const double middle = std::max(std::min(a, b), std::min(std::max(a, b), c));
  return (low + middle) + high;
}

Point3 faceCentroid(const TetraVertices& v, const Face& face) {
  const auto& n = face.vertices;
  // Rotating the corner list only swaps the two diagonal sums, and a two-term addition commutes,
  // so no sorting is needed.
  if (face.count == 4)
    return {((v[n[0]].x + v[n[2]].x) + (v[n[1]].x + v[n[3]].x)) * 0.25,
            ((v[n[0]].y + v[n[2]].y) + (v[n[1]].y + v[n[3]].y)) * 0.25,
            ((v[n[0]].z + v[n[2]].z) + (v[n[1]].z + v[n[3]].z)) * 0.25};
  // Three pair sums do need a fixed order, since rounding makes floating-point addition depend on
  // grouping.
  return {sumInAnyOrder(v[n[0]].x + v[n[3]].x, v[n[1]].x + v[n[4]].x, v[n[2]].x + v[n[5]].x) / 6.0,
          sumInAnyOrder(v[n[0]].y + v[n[3]].y, v[n[1]].y + v[n[4]].y, v[n[2]].y + v[n[5]].y) / 6.0,
          sumInAnyOrder(v[n[0]].z + v[n[3]].z, v[n[1]].z + v[n[4]].z, v[n[2]].z + v[n[5]].z) / 6.0};
}

SurfacePoints surfacePoints(const TetraVertices& v) {
  SurfacePoints s;
  std::copy(v.begin(), v.end(), s.begin());
  for (int f = 0; f < kFaceCount; ++f) s[centroidPoint(f)] = faceCentroid(v, kFaces[f]);
  return s;
}

Point3 surfaceNormal(const SurfacePoints& s, int t) {
  const auto& [a, b, c] = kSurfaceTriangles[t];
  const Point3 u{s[b].x - s[a].x, s[b].y - s[a].y, s[b].z - s[a].z};
  const Point3 w{s[c].x - s[a].x, s[c].y - s[a].y, s[c].z - s[a].z};
  // Not normalised: its length is twice the triangle's area.
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

}  // namespace tetrastereo
