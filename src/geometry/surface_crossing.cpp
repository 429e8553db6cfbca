#include <tetrastereo/geometry/surface_crossing.h>

#include <algorithm>

#include <tetrastereo/geometry/exact_orientation.h>

namespace tetrastereo {
namespace {

// The box around a triangle; triangles whose boxes are apart cannot cross,
// since a crossing point lies strictly inside both.
struct Box {
  Point3 low, high;
};

Box boxOf(const Triangle& t) {
  Box b{t[0], t[0]};
  for (const Point3& p : t) {
    b.low = {std::min(b.low.x, p.x), std::min(b.low.y, p.y), std::min(b.low.z, p.z)};
    b.high = {std::max(b.high.x, p.x), std::max(b.high.y, p.y), std::max(b.high.z, p.z)};
  }
  return b;
}

bool apart(const Box& a, const Box& b) {
  return a.high.x < b.low.x || b.high.x < a.low.x || a.high.y < b.low.y ||
         b.high.y < a.low.y || a.high.z < b.low.z || b.high.z < a.low.z;
}

bool samePoint(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool isVertexOf(const Point3& p, const Triangle& t) {
  return samePoint(p, t[0]) || samePoint(p, t[1]) || samePoint(p, t[2]);
}

// Two corners on one point leave a triangle no plane to be crossed through.
bool collapsed(const Triangle& t) {
  return samePoint(t[0], t[1]) || samePoint(t[1], t[2]) || samePoint(t[2], t[0]);
}

bool edgePassesThrough(const Point3& p, const Point3& q, const Triangle& t) {
  // An end on a corner lies in the triangle's plane.
  if (isVertexOf(p, t) || isVertexOf(q, t)) return false;
  const int sideP = orientation(t[0], t[1], t[2], p);
  const int sideQ = orientation(t[0], t[1], t[2], q);
  if (sideP == 0 || sideQ == 0 || sideP == sideQ) return false;
  // Seen along the edge, the triangle's three sides turn the same way
  // around it exactly when it passes inside all three.
  const int first = orientation(p, q, t[0], t[1]);
  return first != 0 && orientation(p, q, t[1], t[2]) == first &&
         orientation(p, q, t[2], t[0]) == first;
}

using SurfaceBoxes = std::array<Box, kSurfaceTriangleCount>;

bool crossWithin(const SurfaceTriangles& a, const SurfaceBoxes& boxesA,
                 const SurfaceTriangles& b, const SurfaceBoxes& boxesB, bool same) {
  for (int m = 0; m < kSurfaceTriangleCount; ++m)
    for (int n = same ? m + 1 : 0; n < kSurfaceTriangleCount; ++n)
      if (!apart(boxesA[m], boxesB[n]) && trianglesCross(a[m], b[n])) return true;
  return false;
}

SurfaceBoxes boxesOf(const SurfaceTriangles& triangles) {
  SurfaceBoxes boxes;
  for (int n = 0; n < kSurfaceTriangleCount; ++n) boxes[n] = boxOf(triangles[n]);
  return boxes;
}

}  // namespace

bool trianglesCross(const Triangle& t, const Triangle& u) {
  if (collapsed(t) || collapsed(u)) return false;
  for (int e = 0; e < 3; ++e) {
    if (edgePassesThrough(t[e], t[(e + 1) % 3], u)) return true;
    if (edgePassesThrough(u[e], u[(e + 1) % 3], t)) return true;
  }
  return false;
}

SurfaceTriangles grainTriangles(const TetraVertices& v) {
  const SurfacePoints s = surfacePoints(v);
  SurfaceTriangles triangles;
  for (int n = 0; n < kSurfaceTriangleCount; ++n) {
    const auto& t = kSurfaceTriangles[n];
    triangles[n] = {s[t[0]], s[t[1]], s[t[2]]};
  }
  return triangles;
}

bool crossesItself(const TetraVertices& v) {
  const auto triangles = grainTriangles(v);
  const auto boxes = boxesOf(triangles);
  return crossWithin(triangles, boxes, triangles, boxes, true);
}

bool crossEachOther(const TetraVertices& a, const TetraVertices& b) {
  const auto ta = grainTriangles(a), tb = grainTriangles(b);
  return crossWithin(ta, boxesOf(ta), tb, boxesOf(tb), false);
}

}  // namespace tetrastereo
