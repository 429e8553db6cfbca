#pragma once

#include <array>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/geometry/face_tables.h>

namespace tetrastereo {

// The surface of a grain as the aggregate's measures take it: each face a
// fan of triangles from its own centroid to its edges. A warped face has no
// one plane, and the fixed fans of the face table split it along one
// diagonal that the table chose, the same for every grain, which tilts the
// measured boundary towards that diagonal; a fan about the centroid makes no
// such choice, so the measures have no preferred direction.
//
// Point n of a grain's surface is its vertex n for n < 24 and the centroid
// of face n - 24 after them. The centroid is formed from its face's vertices
// by sums that every numbering of the face's corners (a rotation or a
// reflection of its list) leaves the same to the bit, so the two grains that
// share a face share its centroid and its triangles exactly.
inline constexpr int kSurfacePointCount = kTetraVertexCount + kFaceCount;
using SurfacePoints = std::array<Point3, kSurfacePointCount>;

constexpr int centroidPoint(int face) { return kTetraVertexCount + face; }

// Each face's triangles in face order, one per edge: (centroid, b, a) for
// the edge a to b of the face's counter-clockwise list, so that every
// triangle is written clockwise seen from outside and (b - a) × (c - a)
// points inwards, as the volume table's do.
inline constexpr int kSurfaceTriangleCount = [] {
  int count = 0;
  for (const Face& face : kFaces) count += face.count;
  return count;
}();

inline constexpr std::array<std::array<int, 3>, kSurfaceTriangleCount> kSurfaceTriangles = [] {
  std::array<std::array<int, 3>, kSurfaceTriangleCount> triangles{};
  int t = 0;
  for (int f = 0; f < kFaceCount; ++f) {
    const Face& face = kFaces[f];
    for (int n = 0; n < face.count; ++n)
      triangles[t++] = {centroidPoint(f), face.vertices[(n + 1) % face.count], face.vertices[n]};
  }
  return triangles;
}();

inline constexpr std::array<int, kSurfaceTriangleCount> kSurfaceTriangleFaces = [] {
  std::array<int, kSurfaceTriangleCount> faces{};
  int t = 0;
  for (int f = 0; f < kFaceCount; ++f)
    for (int n = 0; n < kFaces[f].count; ++n) faces[t++] = f;
  return faces;
}();

// The sum of three numbers added smallest first, whatever order they come
// in.
double sumInAnyOrder(double a, double b, double c);

// A square's centroid ((a + c) + (b + d)) / 4 from its opposite corners; a
// hexagon's the sum of its three opposite pairs in any order, over 6.
Point3 faceCentroid(const TetraVertices& v, const Face& face);

SurfacePoints surfacePoints(const TetraVertices& v);

// (b - a) × (c - a) of surface triangle t, which points inwards.
Point3 surfaceNormal(const SurfacePoints& s, int t);

}  // namespace tetrastereo
