#include "geometry/bulk_terms.h"

#include <cmath>

#include "geometry/face_tables.h"
#include "geometry/line_tables.h"
#include "geometry/primitives.h"

namespace tetrastereo {

BulkTerms bulkTerms(const TetraVertices& v) {
  BulkTerms m{};
  for (const auto& t : kVolumeTriangles) {
    const Point3 c = triangleNormal(v, t[0], t[1], t[2]);
    const double xx = c.x * c.x, yy = c.y * c.y, zz = c.z * c.z;
    m.surfaceArea = std::sqrt(xx + yy + zz) + m.surfaceArea;
    m.pl[0] = std::fabs(c.x) + m.pl[0];
    m.pl[1] = std::fabs(c.y) + m.pl[1];
    m.pl[2] = std::fabs(c.z) + m.pl[2];
    m.la[0] = std::sqrt(yy + zz) + m.la[0];
    m.la[1] = std::sqrt(xx + zz) + m.la[1];
    m.la[2] = std::sqrt(xx + yy) + m.la[2];
  }
  // Halving is exact.
  m.surfaceArea = 0.5 * m.surfaceArea;
  for (int u = 0; u < 3; ++u) {
    m.pl[u] = 0.5 * m.pl[u];
    m.la[u] = 0.5 * m.la[u];
  }
  for (const LineRow& row : kCreases) {
    m.edgeLength = distance(v, row.from, row.to) + m.edgeLength;
    m.edgeProjection[0] = std::fabs(v[row.from].x - v[row.to].x) + m.edgeProjection[0];
    m.edgeProjection[1] = std::fabs(v[row.from].y - v[row.to].y) + m.edgeProjection[1];
    m.edgeProjection[2] = std::fabs(v[row.from].z - v[row.to].z) + m.edgeProjection[2];
  }
  return m;
}

}  // namespace tetrastereo
