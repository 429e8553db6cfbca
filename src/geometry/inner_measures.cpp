#include "geometry/inner_measures.h"

#include <cmath>
#include <cstddef>

#include "geometry/primitives.h"

namespace tetrastereo {
namespace {

// A·|n·u| and A·sqrt(1 - (n·u)²) of one fan triangle for the three axes,
// from its cross product c: |c_u|·A/|c| and sqrt(c_v² + c_w²)·A/|c|, the
// other two components taken in axis order. A triangle without a normal
// adds nothing.
struct TriangleProjections {
  std::array<double, 3> pl, la;
};

TriangleProjections projectionsOf(const TetraVertices& v, int a, int b, int c) {
  const double area = triangleArea(v, a, b, c);
  const Point3 n = triangleNormal(v, a, b, c);
  const double norm = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (norm == 0.0) return {};
  const double weight = area / norm;
  return {{weight * std::fabs(n.x), weight * std::fabs(n.y), weight * std::fabs(n.z)},
          {weight * std::sqrt(n.y * n.y + n.z * n.z), weight * std::sqrt(n.x * n.x + n.z * n.z),
           weight * std::sqrt(n.x * n.x + n.y * n.y)}};
}

void addProjections(std::array<double, 3>& sum, const LineRow& row, const TetraVertices& v) {
  sum[0] = std::fabs(v[row.from].x - v[row.to].x) + sum[0];
  sum[1] = std::fabs(v[row.from].y - v[row.to].y) + sum[1];
  sum[2] = std::fabs(v[row.from].z - v[row.to].z) + sum[2];
}

bool folds(const TetraVertices& v, const LineRow& row, double tolerance) {
  const auto& t = row.test;
  return !isCoplanar(v, t[0], t[1], t[2], t[3], tolerance);
}

}  // namespace

InnerMeasures innerMeasures(const TetraVertices& v, SharedFaces shared, double tolerance) {
  InnerMeasures m{};
  for (int f = 0; f < kFaceCount; ++f) {
    if (!isShared(shared, f)) continue;
    const Face& face = kFaces[f];
    const auto& p = face.vertices;
    double area = triangleArea(v, p[0], p[1], p[2]);
    TriangleProjections faceSums = projectionsOf(v, p[0], p[1], p[2]);
    for (int k = 2; k + 1 < face.count; ++k) {
      area = area + triangleArea(v, p[0], p[k], p[k + 1]);
      const TriangleProjections t = projectionsOf(v, p[0], p[k], p[k + 1]);
      for (std::size_t u = 0; u < 3; ++u) {
        faceSums.pl[u] = faceSums.pl[u] + t.pl[u];
        faceSums.la[u] = faceSums.la[u] + t.la[u];
      }
    }
    m.sharedArea = area + m.sharedArea;
    for (std::size_t u = 0; u < 3; ++u) {
      m.pl[u] = faceSums.pl[u] + m.pl[u];
      m.la[u] = faceSums.la[u] + m.la[u];
    }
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
