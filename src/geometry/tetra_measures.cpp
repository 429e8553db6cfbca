#include <tetrastereo/geometry/tetra_measures.h>

#include <array>
#include <cstddef>

#include <tetrastereo/geometry/primitives.h>

namespace tetrastereo {

double faceArea(const TetraVertices& v, const Face& face) {
  const auto& f = face.vertices;
  if (face.count == 4) return quadArea(v, f[0], f[1], f[2], f[3]);
  return hexagonArea(v, f[0], f[1], f[2], f[3], f[4], f[5]);
}

double surfaceArea(const TetraVertices& v) {
  double sum = 0.0;
  for (const Face& face : kFaces) sum = faceArea(v, face) + sum;
  return sum;
}

double volume(const TetraVertices& v, const Point3& center) {
  double sum = 0.0;
  for (const auto& t : kVolumeTriangles) sum = sum + pyramidVolume(v, center, t[0], t[1], t[2]);
  return sum;
}

namespace {

template <std::size_t Rows>
double foldedLength(const TetraVertices& v, const std::array<LineRow, Rows>& rows,
                    double tolerance) {
  double sum = 0.0;
  for (const LineRow& row : rows) {
    const auto& t = row.test;
    if (!isCoplanar(v, t[0], t[1], t[2], t[3], tolerance))
      sum = distance(v, row.from, row.to) + sum;
  }
  return sum;
}

}  // namespace

double creaseLength(const TetraVertices& v, double tolerance) {
  return foldedLength(v, kCreases, tolerance);
}

double diagonalLength(const TetraVertices& v, double tolerance) {
  return foldedLength(v, kDiagonals, tolerance);
}

double regularEdgeLength(const TetraVertices& v) { return 36.0 * distance(v, 0, 1); }

double regularSurfaceArea(const TetraVertices& v) {
  return 6.0 * quadArea(v, 0, 1, 2, 3) + 8.0 * hexagonArea(v, 0, 14, 13, 16, 19, 1);
}

}  // namespace tetrastereo
