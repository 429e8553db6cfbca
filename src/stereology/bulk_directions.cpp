#include <tetrastereo/stereology/bulk_directions.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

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

double coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

Point3 difference(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Twice the area of the polygon, a fan from its first point.
double doubledArea(const std::vector<Point3>& polygon) {
  Point3 sum{};
  for (std::size_t n = 1; n + 1 < polygon.size(); ++n) {
    const Point3 a = difference(polygon[n], polygon[0]), b = difference(polygon[n + 1], polygon[0]);
    sum = {sum.x + (a.y * b.z - a.z * b.y), sum.y + (a.z * b.x - a.x * b.z),
           sum.z + (a.x * b.y - a.y * b.x)};
  }
  return std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
}

// Where the grain's pieces lie against the box, before the strain.
class BoxShares {
 public:
  BoxShares(const SamplingBox& box, const StrainMatrix& strain)
      : box_(box), undo_(inverseStrain(strain)) {}

  // The grain's surface points before the strain; whether all, or none, lie in it.
  void take(const SurfacePoints& v) {
    Point3 low{}, high{};
    for (std::size_t n = 0; n < v.size(); ++n) {
      before_[n] = strained(undo_, v[n]);
      low = n == 0 ? before_[n]
                   : Point3{std::min(low.x, before_[n].x), std::min(low.y, before_[n].y),
                            std::min(low.z, before_[n].z)};
      high = n == 0 ? before_[n]
                    : Point3{std::max(high.x, before_[n].x), std::max(high.y, before_[n].y),
                             std::max(high.z, before_[n].z)};
    }
    inside_ = box_.low.x <= low.x && high.x < box_.high.x && box_.low.y <= low.y &&
              high.y < box_.high.y && box_.low.z <= low.z && high.z < box_.high.z;
    outside_ = high.x < box_.low.x || !(low.x < box_.high.x) || high.y < box_.low.y ||
               !(low.y < box_.high.y) || high.z < box_.low.z || !(low.z < box_.high.z);
  }
  bool inside() const { return inside_; }
  bool outside() const { return outside_; }
  bool holds(const Point3& p) const {
    const Point3 q = strained(undo_, p);
    return box_.low.x <= q.x && q.x < box_.high.x && box_.low.y <= q.y && q.y < box_.high.y &&
           box_.low.z <= q.z && q.z < box_.high.z;
  }

  // The share of the triangle's area in the box (Sutherland-Hodgman).
  double triangle(int a, int b, int c) {
    if (inside_) return 1.0;
    if (outside_) return 0.0;
    polygon_.assign({before_[a], before_[b], before_[c]});
    const double whole = doubledArea(polygon_);
    if (!(whole > 0)) return 0.0;
    for (int axis = 0; axis < 3 && !polygon_.empty(); ++axis) {
      clip(axis, coordinate(box_.low, axis), true);
      clip(axis, coordinate(box_.high, axis), false);
    }
    return polygon_.size() < 3 ? 0.0 : doubledArea(polygon_) / whole;
  }

  // The share of the edge's length in the box.
  double edge(int from, int to) const {
    if (inside_) return 1.0;
    if (outside_) return 0.0;
    double t0 = 0.0, t1 = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
      const double p = coordinate(before_[from], axis), q = coordinate(before_[to], axis);
      const double low = coordinate(box_.low, axis), high = coordinate(box_.high, axis);
      if (p == q) {
        if (p < low || !(p < high)) return 0.0;
        continue;
      }
      const double a = (low - p) / (q - p), b = (high - p) / (q - p);
      t0 = std::max(t0, std::min(a, b));
      t1 = std::min(t1, std::max(a, b));
    }
    return t1 > t0 ? t1 - t0 : 0.0;
  }

 private:
  SamplingBox box_;
  StrainMatrix undo_;
  SurfacePoints before_{};
  bool inside_ = false, outside_ = true;
  std::vector<Point3> polygon_, scratch_;

  // Half-open, [low, high): a face or an edge in the box's upper face
  // belongs to the box beyond it, as frames side by side count them once.
  void clip(int axis, double at, bool keepAbove) {
    scratch_.clear();
    const auto in = [&](const Point3& p) {
      return keepAbove ? coordinate(p, axis) >= at : coordinate(p, axis) < at;
    };
    for (std::size_t n = 0; n < polygon_.size(); ++n) {
      const Point3 p = polygon_[n], q = polygon_[(n + 1) % polygon_.size()];
      if (in(p)) scratch_.push_back(p);
      if (in(p) != in(q)) {
        const double t = (at - coordinate(p, axis)) / (coordinate(q, axis) - coordinate(p, axis));
        scratch_.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)});
      }
    }
    polygon_.swap(scratch_);
  }
};

// The sums over the bulk, or over its part in the box.
std::vector<BulkDirectionalSums> directionalSums(const TetraBoard& board,
                                                 const std::vector<PlaneDirections>& planes,
                                                 const SamplingBox* box) {
  const std::int64_t rows = std::int64_t{board.nx} * board.ny;
  const auto chunkCount = static_cast<std::size_t>((rows + kRowsPerChunk - 1) / kRowsPerChunk);
  std::vector<std::vector<BulkDirectionalSums>> chunks(
      chunkCount, std::vector<BulkDirectionalSums>(planes.size()));
  forEachChunk(board.threadCount, rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    std::vector<BulkDirectionalSums>& sums =
        chunks[static_cast<std::size_t>(begin / kRowsPerChunk)];
    TetraVertices v;
    std::array<Point3, kSurfaceTriangleCount> normals;
    std::array<double, kSurfaceTriangleCount> triangleShares;
    std::array<Point3, kEdgeCount> edges;
    std::array<double, kEdgeCount> edgeShares;
    std::optional<BoxShares> shares;
    if (box) shares.emplace(*box, board.strainMatrix);
    for (std::int64_t r = begin; r < end; ++r) {
      const int i = static_cast<int>(r / board.ny), j = static_cast<int>(r % board.ny);
      if (i % 2 != j % 2) continue;
      for (int k = i % 2; k < board.nz; k += 2) {
        if (sharedFaces(board.nx, board.ny, board.nz, i, j, k) != kAllFacesShared) continue;
        board.gatherTetra(i, j, k, v);
        const SurfacePoints points = surfacePoints(v);
        if (shares) {
          shares->take(points);
          if (shares->outside()) continue;
        }
        for (int t = 0; t < kSurfaceTriangleCount; ++t) {
          const auto& corners = kSurfaceTriangles[t];
          normals[t] = surfaceNormal(points, t);
          triangleShares[t] = shares ? shares->triangle(corners[0], corners[1], corners[2]) : 1.0;
        }
        for (int e = 0; e < kEdgeCount; ++e) {
          const Point3& from = v[kCreases[e].from];
          const Point3& to = v[kCreases[e].to];
          edges[e] = {to.x - from.x, to.y - from.y, to.z - from.z};
          edgeShares[e] = shares ? shares->edge(kCreases[e].from, kCreases[e].to) : 1.0;
        }
        const bool counted =
            !shares || shares->holds(strained(board.strainMatrix, *board.regularCenter(i, j, k)));
        double surface = 0.0;
        for (int t = 0; t < kSurfaceTriangleCount; ++t)
          surface += triangleShares[t] * std::sqrt(dot(normals[t], normals[t]));
        for (std::size_t d = 0; d < planes.size(); ++d) {
          const PlaneDirections& p = planes[d];
          // |c| is twice the triangle's area, and the grain owns half of it.
          double la = 0.0, across = 0.0, up = 0.0, pa = 0.0;
          for (int t = 0; t < kSurfaceTriangleCount; ++t) {
            const Point3& c = normals[t];
            la += triangleShares[t] * crossLength(c, p.normal);
            across += triangleShares[t] * std::fabs(dot(c, p.across));
            up += triangleShares[t] * std::fabs(dot(c, p.up));
          }
          for (int e = 0; e < kEdgeCount; ++e)
            pa += edgeShares[e] * std::fabs(dot(edges[e], p.normal));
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
          if (counted) s.calipers += high - low;
          s.surface += surface / 4;
        }
      }
    }
  });
  std::vector<BulkDirectionalSums> total(planes.size());
  for (const auto& chunk : chunks)
    for (std::size_t d = 0; d < planes.size(); ++d) addSums(total[d], chunk[d]);
  return total;
}

}  // namespace

void addSums(BulkDirectionalSums& total, const BulkDirectionalSums& part) {
  total.la += part.la;
  total.pa += part.pa;
  total.plAcross += part.plAcross;
  total.plUp += part.plUp;
  total.calipers += part.calipers;
  total.surface += part.surface;
}

PlaneDirections planeDirections(const SectionPlane& plane) {
  if (plane.axis == kObliquePlane) return {plane.normal, plane.across, plane.up};
  const auto axes = inPlaneAxes(plane.axis);
  return {unit(plane.axis), unit(axes[0]), unit(axes[1])};
}

std::vector<BulkDirectionalSums> bulkDirectionalSums(const TetraBoard& board,
                                                     const std::vector<PlaneDirections>& planes) {
  return directionalSums(board, planes, nullptr);
}

std::vector<BulkDirectionalSums> regionDirectionalSums(const TetraBoard& board,
                                                       const std::vector<PlaneDirections>& planes,
                                                       const SamplingBox& box) {
  return directionalSums(board, planes, &box);
}

double regionVolume(const SamplingBox& box, const StrainMatrix& s) {
  const double determinant = s[0] * (s[4] * s[8] - s[5] * s[7]) +
                             s[1] * (s[5] * s[6] - s[3] * s[8]) +
                             s[2] * (s[3] * s[7] - s[4] * s[6]);
  return ((box.high.x - box.low.x) * (box.high.y - box.low.y) * (box.high.z - box.low.z)) *
         std::fabs(determinant);
}

}  // namespace tetrastereo
