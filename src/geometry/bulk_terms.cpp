#include <tetrastereo/geometry/bulk_terms.h>

#include <cmath>

#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/line_tables.h>

namespace tetrastereo {

void addTriangleTerms(BulkTerms& m, const Point3& c, const AxisFrame& frame) {
  const double xx = c.x * c.x, yy = c.y * c.y, zz = c.z * c.z;
  const double root = std::sqrt(xx + yy + zz);
  m.surfaceArea = root + m.surfaceArea;
  m.pl[0] = std::fabs(c.x) + m.pl[0];
  m.pl[1] = std::fabs(c.y) + m.pl[1];
  m.pl[2] = std::fabs(c.z) + m.pl[2];
  m.la[0] = std::sqrt(yy + zz) + m.la[0];
  m.la[1] = std::sqrt(xx + zz) + m.la[1];
  m.la[2] = std::sqrt(xx + yy) + m.la[2];
  for (int k = 0; k < 3; ++k) {
    const Point3& a = frame[k];
    m.along[k] = std::fabs(c.x * a.x + c.y * a.y + c.z * a.z) + m.along[k];
  }
  const double inverse = root == 0.0 ? 0.0 : 1.0 / root;
  const double components[3] = {c.x, c.y, c.z};
  for (int e = 0; e < kTensorEntryCount; ++e) {
    const auto [i, j] = kTensorEntries[e];
    m.fabric[e] = components[i] * components[j] * inverse + m.fabric[e];
  }
}

// Halving is exact.
void halveTriangleSums(BulkTerms& m) {
  m.surfaceArea = 0.5 * m.surfaceArea;
  for (int u = 0; u < 3; ++u) {
    m.pl[u] = 0.5 * m.pl[u];
    m.la[u] = 0.5 * m.la[u];
    m.along[u] = 0.5 * m.along[u];
  }
  for (double& entry : m.fabric) entry = 0.5 * entry;
}

void addEdgeTerms(BulkTerms& m, const Point3& from, const Point3& to) {
  const double dx = from.x - to.x;
  const double dy = from.y - to.y;
  const double dz = from.z - to.z;
  m.edgeLength = std::sqrt(dx * dx + dy * dy + dz * dz) + m.edgeLength;
  m.edgeProjection[0] = std::fabs(from.x - to.x) + m.edgeProjection[0];
  m.edgeProjection[1] = std::fabs(from.y - to.y) + m.edgeProjection[1];
  m.edgeProjection[2] = std::fabs(from.z - to.z) + m.edgeProjection[2];
}

BulkTerms bulkTerms(const TetraVertices& v, const AxisFrame& frame) {
  BulkTerms m{};
  const SurfacePoints s = surfacePoints(v);
  for (int t = 0; t < kSurfaceTriangleCount; ++t) addTriangleTerms(m, surfaceNormal(s, t), frame);
  halveTriangleSums(m);
  for (const LineRow& row : kCreases) addEdgeTerms(m, v[row.from], v[row.to]);
  return m;
}

}  // namespace tetrastereo
