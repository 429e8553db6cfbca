/*
 * Sums a grain's areas, directional projections and fold lengths over what `shared` selects. Areas
 * run through the face table, directional sums through the volume triangles, each traced back to
 * its face; a crease or diagonal adds its length and projections only when it is inner and the
 * surface folds there.
 */
#include "geometry/inner_measures.h"

#include <cmath>
#include <cstddef>

#include "geometry/primitives.h"
#include "geometry/tetra_measures.h"

namespace tetrastereo {
namespace {

// The face that each triangle of the volume table lies in: two per square,
// four per hexagon, in the order of the face table.
constexpr int faceOfVolumeTriangle(int n) { return n < 12 ? n / 2 : 6 + (n - 12) / 4; }

void addProjections(std::array<double, 3>& sum, const LineRow& row, const TetraVertices& v) {
  // Absolute differences make the order of the ends irrelevant and keep lines of opposite
  // direction from cancelling.
  sum[0] = std::fabs(v[row.from].x - v[row.to].x) + sum[0];
  sum[1] = std::fabs(v[row.from].y - v[row.to].y) + sum[1];
  sum[2] = std::fabs(v[row.from].z - v[row.to].z) + sum[2];
}

bool folds(const TetraVertices& v, const LineRow& row, double tolerance) {
  const auto& t = row.test;
  // A NaN coplanarity fails both bounds, so such a line counts as folded.
  return !isCoplanar(v, t[0], t[1], t[2], t[3], tolerance);
}

}  // namespace

InnerMeasures innerMeasures(const TetraVertices& v, SharedFaces shared, double tolerance) {
  InnerMeasures m{};
  for (int f = 0; f < kFaceCount; ++f)
    if (isShared(shared, f)) m.sharedArea = faceArea(v, kFaces[f]) + m.sharedArea;
  for (int n = 0; n < kFanTriangleCount; ++n) {
    // Triangle 17, for example, lies in face 6 + (17 - 12) / 4 = 7.
    if (!isShared(shared, faceOfVolumeTriangle(n))) continue;
    const auto& t = kVolumeTriangles[n];
    const Point3 c = triangleNormal(v, t[0], t[1], t[2]);
    m.pl[0] = std::fabs(c.x) + m.pl[0];
    m.pl[1] = std::fabs(c.y) + m.pl[1];
    m.pl[2] = std::fabs(c.z) + m.pl[2];
    // Leaving out the axis's own component gives the length of c across that axis: c = (3, 4, 12)
    // adds 5 to la[2] and 12 to pl[2], halved after the loop to 2.5 and 6.
    m.la[0] = std::sqrt(c.y * c.y + c.z * c.z) + m.la[0];
    m.la[1] = std::sqrt(c.x * c.x + c.z * c.z) + m.la[1];
    m.la[2] = std::sqrt(c.x * c.x + c.y * c.y) + m.la[2];
  }
  // Halving is exact.
  for (int u = 0; u < 3; ++u) {
    m.pl[u] = 0.5 * m.pl[u];
    m.la[u] = 0.5 * m.la[u];
  }
  for (int e = 0; e < kEdgeCount; ++e) {
    const LineRow& row = kCreases[e];
    if (!isInnerCrease(shared, e) || !folds(v, row, tolerance)) continue;
    m.innerCreaseLength = distance(v, row.from, row.to) + m.innerCreaseLength;
    addProjections(m.creaseProjection, row, v);
  }
  for (int d = 0; d < kDiagonalCount; ++d) {
    const LineRow& row = kDiagonals[d];
    if (!isInnerDiagonal(shared, d) || !folds(v, row, tolerance)) continue;
    m.innerDiagonalLength = distance(v, row.from, row.to) + m.innerDiagonalLength;
    addProjections(m.diagonalProjection, row, v);
  }
  return m;
}

}  // namespace tetrastereo
