#include <tetrastereo/stereology/bulk_directions.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/line_tables.h>
#include <tetrastereo/geometry/primitives.h>

namespace tetrastereo {
namespace {

double dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double crossLength(const Point3& a, const Point3& b) {
  const double x = a.y * b.z - a.z * b.y, y = a.z * b.x - a.x * b.z, z = a.x * b.y - a.y * b.x;
  return std::sqrt(x * x + y * y + z * z);
}

Point3 unit(int axis) {
  return {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
}

// Rows (i, j) of the board per chunk.
constexpr std::int64_t kRowsPerChunk = 16;

}  // namespace

PlaneDirections planeDirections(const SectionPlane& plane) {
  if (plane.axis == kObliquePlane) return {plane.normal, plane.across, plane.up};
  const auto axes = inPlaneAxes(plane.axis);
  return {unit(plane.axis), unit(axes[0]), unit(axes[1])};
}

std::vector<BulkDirectionalSums> bulkDirectionalSums(const TetraBoard& board,
                                                     const std::vector<PlaneDirections>& planes) {
  const std::int64_t rows = std::int64_t{board.nx} * board.ny;
  const auto chunkCount = static_cast<std::size_t>((rows + kRowsPerChunk - 1) / kRowsPerChunk);
  std::vector<std::vector<BulkDirectionalSums>> chunks(
      chunkCount, std::vector<BulkDirectionalSums>(planes.size()));
  forEachChunk(board.threadCount, rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    std::vector<BulkDirectionalSums>& sums =
        chunks[static_cast<std::size_t>(begin / kRowsPerChunk)];
    TetraVertices v;
    std::array<Point3, kSurfaceTriangleCount> normals;
    std::array<Point3, kEdgeCount> edges;
    for (std::int64_t r = begin; r < end; ++r) {
      const int i = static_cast<int>(r / board.ny), j = static_cast<int>(r % board.ny);
      if (i % 2 != j % 2) continue;
      for (int k = i % 2; k < board.nz; k += 2) {
        if (sharedFaces(board.nx, board.ny, board.nz, i, j, k) != kAllFacesShared) continue;
        board.gatherTetra(i, j, k, v);
        const SurfacePoints surface = surfacePoints(v);
        for (int t = 0; t < kSurfaceTriangleCount; ++t) normals[t] = surfaceNormal(surface, t);
        for (int e = 0; e < kEdgeCount; ++e) {
          const Point3& from = v[kCreases[e].from];
          const Point3& to = v[kCreases[e].to];
          edges[e] = {to.x - from.x, to.y - from.y, to.z - from.z};
        }
        for (std::size_t d = 0; d < planes.size(); ++d) {
          const PlaneDirections& p = planes[d];
          // |c| is twice the triangle's area, and the grain owns half of it.
          double la = 0.0, across = 0.0, up = 0.0, pa = 0.0;
          for (const Point3& c : normals) {
            la += crossLength(c, p.normal);
            across += std::fabs(dot(c, p.across));
            up += std::fabs(dot(c, p.up));
          }
          for (const Point3& e : edges) pa += std::fabs(dot(e, p.normal));
          double low = dot(p.normal, v[0]), high = low;
          for (const Point3& vertex : v) {
            low = std::min(low, dot(p.normal, vertex));
            high = std::max(high, dot(p.normal, vertex));
          }
          BulkDirectionalSums& s = sums[d];
          s.la += la / 4;
          s.plAcross += across / 4;
          s.plUp += up / 4;
          s.pa += pa / 3;
          s.calipers += high - low;
        }
      }
    }
  });
  std::vector<BulkDirectionalSums> total(planes.size());
  for (const auto& chunk : chunks)
    for (std::size_t d = 0; d < planes.size(); ++d) {
      total[d].la += chunk[d].la;
      total[d].pa += chunk[d].pa;
      total[d].plAcross += chunk[d].plAcross;
      total[d].plUp += chunk[d].plUp;
      total[d].calipers += chunk[d].calipers;
    }
  return total;
}

}  // namespace tetrastereo
