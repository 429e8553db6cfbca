#include <tetrastereo/stereology/plane_section.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/line_tables.h>
#include <tetrastereo/geometry/primitives.h>

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The lines of a grain's surface (grain_surface.h): the crease edges in
// table order, line n of the crease table, then every face's spokes from its
// centroid to its corners, face by face, as points of the surface.
constexpr int kLineCount = kEdgeCount + kSurfaceTriangleCount;

constexpr std::array<std::array<int, 2>, kLineCount> kLineEnds = [] {
  std::array<std::array<int, 2>, kLineCount> ends{};
  for (int n = 0; n < kEdgeCount; ++n) ends[n] = {kCreases[n].from, kCreases[n].to};
  int spoke = kEdgeCount;
  for (int f = 0; f < kFaceCount; ++f)
    for (int n = 0; n < kFaces[f].count; ++n) ends[spoke++] = {centroidPoint(f), kFaces[f].vertices[n]};
  return ends;
}();

constexpr int lineBetween(int a, int b) {
  for (int n = 0; n < kLineCount; ++n)
    if ((kLineEnds[n][0] == a && kLineEnds[n][1] == b) ||
        (kLineEnds[n][0] == b && kLineEnds[n][1] == a))
      return n;
  throw "the two vertices are not joined by a line of the Tetra";
}

// A triangle of the surface, outward; side n runs from point n to point
// n + 1 (mod 3) along line lines[n].
struct FanTriangle {
  int face;
  std::array<int, 3> vertices;
  std::array<int, 3> lines;
};

constexpr std::array<FanTriangle, kSurfaceTriangleCount> kFanTriangles = [] {
  std::array<FanTriangle, kSurfaceTriangleCount> triangles{};
  for (int t = 0; t < kSurfaceTriangleCount; ++t) {
    // The surface table writes its triangles inwards: outward is the other way round.
    const auto& inward = kSurfaceTriangles[t];
    const std::array<int, 3> v{inward[0], inward[2], inward[1]};
    triangles[t] = {kSurfaceTriangleFaces[t],
                    v,
                    {lineBetween(v[0], v[1]), lineBetween(v[1], v[2]), lineBetween(v[2], v[0])}};
  }
  return triangles;
}();

// The walk runs i, then j, then k upwards: the grain across a face comes
// later when its offset's first non-zero index step is positive.
constexpr bool walksBeforeNeighbour(int face) {
  for (const int step : kFaceNeighbours[face])
    if (step != 0) return step > 0;
  throw "a face without a neighbour offset";
}

double coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

double dot(const Point3& a, const Point3& p) { return a.x * p.x + a.y * p.y + a.z * p.z; }

// What one chunk of rows of the board cuts; ring ends and ring numbers count
// from the chunk's own start.
using ChunkSection = PlaneSection;

class GrainCutter {
 public:
  explicit GrainCutter(SectionPlane plane)
      : plane_(plane),
        // (x, z) sees the plane normal to y from -y: the turn reverses, and
        // so does an oblique plane's whose axes are not right-handed.
        reversed_(plane.axis == 1 ||
                  (plane.axis == kObliquePlane &&
                   dot(plane.normal, {plane.across.y * plane.up.z - plane.across.z * plane.up.y,
                                      plane.across.z * plane.up.x - plane.across.x * plane.up.z,
                                      plane.across.x * plane.up.y - plane.across.y * plane.up.x}) <
                       0)) {}

  void cut(const TetraVertices& vertices, SharedFaces shared, std::int64_t grain,
           ChunkSection& out) {
    const SurfacePoints v = surfacePoints(vertices);
    std::array<double, kSurfacePointCount> height{};
    std::array<bool, kSurfacePointCount> above{};
    int aboveCount = 0;
    for (int n = 0; n < kSurfacePointCount; ++n) {
      height[n] = planeHeight(plane_, v[n]);
      above[n] = height[n] >= plane_.position;
      aboveCount += above[n] ? 1 : 0;
    }
    if (aboveCount == 0 || aboveCount == kSurfacePointCount) return;

    std::array<bool, kLineCount> crossed{};
    std::array<PlanePoint, kLineCount> crossing{};
    for (int n = 0; n < kLineCount; ++n) {
      const int a = kLineEnds[n][0], b = kLineEnds[n][1];
      crossed[n] = above[a] != above[b];
      if (crossed[n]) {
        const int low = above[a] ? b : a, high = above[a] ? a : b;
        crossing[n] = cutEdge(v[low], height[low], v[high], height[high]);
      }
    }

    // Each triangle that the plane crosses leaves a piece from the side that
    // goes down through the plane to the side that comes up: with the
    // outward triangles, that runs counter-clockwise about the normal.
    struct Piece {
      int downLine, upLine;
    };
    std::array<Piece, kSurfaceTriangleCount> pieces{};
    std::array<int, kLineCount> pieceFrom{};
    int pieceCount = 0;
    for (const FanTriangle& t : kFanTriangles) {
      int down = -1, up = -1;
      for (int n = 0; n < 3; ++n) {
        const bool fromAbove = above[t.vertices[n]], toAbove = above[t.vertices[(n + 1) % 3]];
        if (fromAbove && !toAbove) down = t.lines[n];
        if (!fromAbove && toAbove) up = t.lines[n];
      }
      if (down < 0) continue;
      const PlaneSegment segment{crossing[down], crossing[up]};
      if (!isShared(shared, t.face))
        out.outline.push_back(segment);
      else if (walksBeforeNeighbour(t.face))
        out.boundaries.push_back(segment);
      pieceFrom[down] = pieceCount;
      pieces[pieceCount++] = {down, up};
    }

    // Every crossed line borders two of the grain's triangles, going down
    // through the plane in one and up in the other: the pieces close into
    // rings. A corner where the ring crosses an edge between three grains
    // is a triple point.
    const auto firstRing = static_cast<std::int32_t>(out.ringEnds.size());
    std::array<bool, kSurfaceTriangleCount> used{};
    for (int start = 0; start < pieceCount; ++start) {
      if (used[start]) continue;
      const std::size_t ringStart = out.points.size();
      std::int32_t triple = 0;
      for (int p = start; !used[p]; p = pieceFrom[pieces[p].upLine]) {
        used[p] = true;
        const int line = pieces[p].downLine;
        out.points.push_back(crossing[line]);
        if (line < kEdgeCount && isInnerCrease(shared, line)) ++triple;
      }
      if (reversed_) std::reverse(out.points.begin() + ringStart, out.points.end());
      out.ringEnds.push_back(static_cast<std::int32_t>(out.points.size()));
      out.ringTriplePoints.push_back(triple);
    }
    out.profiles.push_back(
        {grain, firstRing, static_cast<std::int32_t>(out.ringEnds.size()),
         shared == kAllFacesShared});

    for (int e = 0; e < kEdgeCount; ++e)
      if (crossed[e] && isInnerCrease(shared, e) && walksBeforeNeighbour(kCreaseFaces[e][0]) &&
          walksBeforeNeighbour(kCreaseFaces[e][1]))
        out.triplePoints.push_back(crossing[e]);
  }

 private:
  SectionPlane plane_;
  bool reversed_;

  PlanePoint cutEdge(const Point3& below, double low, const Point3& upper, double high) const {
    const double t = (plane_.position - low) / (high - low);
    const PlanePoint from = inPlane(plane_, below), to = inPlane(plane_, upper);
    return {from.u + t * (to.u - from.u), from.v + t * (to.v - from.v)};
  }
};

template <typename Item>
void append(std::vector<Item>& to, const std::vector<Item>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

void appendChunk(PlaneSection& section, const ChunkSection& chunk) {
  const auto ringOffset = static_cast<std::int32_t>(section.ringEnds.size());
  const auto pointOffset = static_cast<std::int32_t>(section.points.size());
  for (const GrainProfile& p : chunk.profiles)
    section.profiles.push_back(
        {p.grain, p.firstRing + ringOffset, p.endRing + ringOffset, p.bulk});
  for (const std::int32_t end : chunk.ringEnds) section.ringEnds.push_back(end + pointOffset);
  append(section.ringTriplePoints, chunk.ringTriplePoints);
  append(section.points, chunk.points);
  append(section.boundaries, chunk.boundaries);
  append(section.outline, chunk.outline);
  append(section.triplePoints, chunk.triplePoints);
}

// Rows (i, j) of the board per chunk.
constexpr std::int64_t kRowsPerChunk = 16;

}  // namespace

double planeHeight(const SectionPlane& plane, const Point3& p) {
  return plane.axis == kObliquePlane ? dot(plane.normal, p) : coordinate(p, plane.axis);
}

PlanePoint inPlane(const SectionPlane& plane, const Point3& p) {
  if (plane.axis == kObliquePlane) return {dot(plane.across, p), dot(plane.up, p)};
  const auto axes = inPlaneAxes(plane.axis);
  return {coordinate(p, axes[0]), coordinate(p, axes[1])};
}

PlaneSection cutBoard(const TetraBoard& board, SectionPlane plane) {
  const StrainMatrix& s = board.strainMatrix;
  // The strain's row along the normal: a vertex's height is that row times
  // its position before the strain.
  std::array<double, 3> row{};
  for (int c = 0; c < 3; ++c)
    row[c] = plane.axis == kObliquePlane
                 ? plane.normal.x * s[c] + plane.normal.y * s[3 + c] + plane.normal.z * s[6 + c]
                 : s[3 * plane.axis + c];
  const double reach =
      kVertexReach * board.grainSize * (std::abs(row[0]) + std::abs(row[1]) + std::abs(row[2]));
  const std::int64_t rows = std::int64_t{board.nx} * board.ny;
  std::vector<ChunkSection> chunks(
      static_cast<std::size_t>((rows + kRowsPerChunk - 1) / kRowsPerChunk));
  forEachChunk(board.threadCount, rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    ChunkSection& out = chunks[static_cast<std::size_t>(begin / kRowsPerChunk)];
    GrainCutter cutter(plane);
    TetraVertices vertices;
    for (std::int64_t r = begin; r < end; ++r) {
      const int i = static_cast<int>(r / board.ny), j = static_cast<int>(r % board.ny);
      if (i % 2 != j % 2) continue;
      for (int k = i % 2; k < board.nz; k += 2) {
        const double centre = planeHeight(plane, strained(s, *board.regularCenter(i, j, k)));
        if (!(centre - reach < plane.position && plane.position <= centre + reach)) continue;
        board.gatherTetra(i, j, k, vertices);
        cutter.cut(vertices, sharedFaces(board.nx, board.ny, board.nz, i, j, k),
                   walkPosition(board.ny, board.nz, i, j, k), out);
      }
    }
  });
  PlaneSection section{plane, {}, {}, {}, {}, {}, {}, {}};
  for (const ChunkSection& chunk : chunks) appendChunk(section, chunk);
  return section;
}

namespace {

// A segment with its ends ordered by v (then u): a point on it at a given
// height is computed the same way whichever way it was traced.
struct Rising {
  PlanePoint low, high;
  explicit Rising(const PlaneSegment& s) {
    const bool forward = s.from.v < s.to.v || (s.from.v == s.to.v && s.from.u <= s.to.u);
    low = forward ? s.from : s.to;
    high = forward ? s.to : s.from;
  }
  double uAt(double v) const {
    if (v == low.v) return low.u;
    if (v == high.v) return high.u;
    return low.u + (v - low.v) / (high.v - low.v) * (high.u - low.u);
  }
};

// The same with u and v exchanged.
PlaneSegment transposed(const PlaneSegment& s) { return {{s.from.v, s.from.u}, {s.to.v, s.to.u}}; }

// Whether p lies inside the outline: the outline crosses the ray from p
// towards -u an odd number of times, counted with the half-open rule.
bool insideOutline(const std::vector<PlaneSegment>& outline, PlanePoint p) {
  bool inside = false;
  for (const PlaneSegment& s : outline) {
    if ((s.from.v >= p.v) == (s.to.v >= p.v)) continue;
    if (Rising(s).uAt(p.v) < p.u) inside = !inside;
  }
  return inside;
}

// The bounds that a piece of outline between u = low and u = high sets to a
// rectangle about the anchor's column over some heights; across the column
// it rules those heights out.
void bound(double& left, double& right, double low, double high, double anchor) {
  if (high < anchor) {
    left = std::max(left, high);
  } else if (low > anchor) {
    right = std::min(right, low);
  } else {
    left = kInfinity;
    right = -kInfinity;
  }
}

}  // namespace

SectionWindow countingWindow(const PlaneSection& section) {
  if (section.points.empty()) return {};
  PlanePoint low = section.points.front(), high = low;
  for (const PlanePoint& p : section.points) {
    low = {std::min(low.u, p.u), std::min(low.v, p.v)};
    high = {std::max(high.u, p.u), std::max(high.v, p.v)};
  }
  const PlanePoint anchor{(low.u + high.u) / 2, (low.v + high.v) / 2};
  if (!insideOutline(section.outline, anchor)) return {};

  std::vector<double> levels;
  levels.reserve(2 * section.outline.size());
  for (const PlaneSegment& s : section.outline) {
    levels.push_back(s.from.v);
    levels.push_back(s.to.v);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  if (levels.size() < 2) return {};
  // Heights between vertices far apart, where a slanted side could hold a
  // corner of the largest rectangle.
  const double step = (levels.back() - levels.front()) / kWindowHeightSteps;
  for (std::size_t n = 0, count = levels.size(); n + 1 < count; ++n) {
    const double gap = levels[n + 1] - levels[n];
    const auto parts = static_cast<int>(std::ceil(gap / step));
    for (int p = 1; p < parts; ++p) levels.push_back(levels[n] + gap * p / parts);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  const auto levelOf = [&](double v) {
    return static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), v) -
                                    levels.begin());
  };

  // Band k lies between levels k and k + 1. A band holds no vertex, so each
  // segment over it is furthest in at one of the band's ends.
  const std::size_t bands = levels.size() - 1;
  std::vector<double> bandLeft(bands, -kInfinity), bandRight(bands, kInfinity);
  std::vector<double> levelLeft(levels.size(), -kInfinity), levelRight(levels.size(), kInfinity);
  for (const PlaneSegment& s : section.outline) {
    const Rising r(s);
    if (r.low.v == r.high.v) {
      const std::size_t k = levelOf(r.low.v);
      bound(levelLeft[k], levelRight[k], std::min(r.low.u, r.high.u), std::max(r.low.u, r.high.u),
            anchor.u);
      continue;
    }
    for (std::size_t k = levelOf(r.low.v), last = levelOf(r.high.v); k < last; ++k) {
      const double atLow = r.uAt(levels[k]), atHigh = r.uAt(levels[k + 1]);
      bound(bandLeft[k], bandRight[k], std::min(atLow, atHigh), std::max(atLow, atHigh), anchor.u);
    }
  }

  // Rectangles of the bands [first, last] about the anchor's band, the
  // levels between them included.
  const auto above = std::upper_bound(levels.begin(), levels.end(), anchor.v);
  if (above == levels.begin() || above == levels.end()) return {};
  const auto anchorBand = static_cast<std::size_t>(above - levels.begin()) - 1;
  std::vector<double> upLeft(bands), upRight(bands);
  double left = bandLeft[anchorBand], right = bandRight[anchorBand];
  for (std::size_t k = anchorBand; k < bands; ++k) {
    if (k > anchorBand) {
      left = std::max({left, levelLeft[k], bandLeft[k]});
      right = std::min({right, levelRight[k], bandRight[k]});
    }
    upLeft[k] = left;
    upRight[k] = right;
  }
  SectionWindow best;
  double bestArea = 0.0;
  left = -kInfinity;
  right = kInfinity;
  for (std::size_t first = anchorBand + 1; first-- > 0;) {
    left = std::max(left, bandLeft[first]);
    right = std::min(right, bandRight[first]);
    if (first < anchorBand) {
      left = std::max(left, levelLeft[first + 1]);
      right = std::min(right, levelRight[first + 1]);
    }
    if (!(std::min(right, upRight[anchorBand]) > std::max(left, upLeft[anchorBand]))) break;
    for (std::size_t last = anchorBand; last < bands; ++last) {
      const double u0 = std::max(left, upLeft[last]), u1 = std::min(right, upRight[last]);
      if (!(u1 > u0)) break;
      const double area = (u1 - u0) * (levels[last + 1] - levels[first]);
      if (area > bestArea && std::isfinite(area)) {
        bestArea = area;
        best = {u0, levels[first], u1, levels[last + 1]};
      }
    }
  }
  return best;
}

namespace {

bool insideWindow(const SectionWindow& w, PlanePoint p) {
  return w.u0 <= p.u && p.u < w.u1 && w.v0 <= p.v && p.v < w.v1;
}

// Where the line u = at (or v = at) crosses the side p-q, from the end that
// is lower in u (then v), so that both profiles along a trace find the same
// point.
PlanePoint crossingAt(PlanePoint p, PlanePoint q, double at, bool alongU) {
  if (!alongU) {
    const PlanePoint c = crossingAt({p.v, p.u}, {q.v, q.u}, at, true);
    return {c.v, c.u};
  }
  const bool forward = p.u < q.u || (p.u == q.u && p.v <= q.v);
  const PlanePoint a = forward ? p : q, b = forward ? q : p;
  return {at, a.v + (at - a.u) / (b.u - a.u) * (b.v - a.v)};
}

// The polygon's part on one side of a line (Sutherland-Hodgman).
template <typename Inside>
void clip(std::vector<PlanePoint>& polygon, std::vector<PlanePoint>& scratch, Inside inside,
          double at, bool alongU) {
  scratch.clear();
  for (std::size_t n = 0; n < polygon.size(); ++n) {
    const PlanePoint p = polygon[n], q = polygon[(n + 1) % polygon.size()];
    const bool pIn = inside(p), qIn = inside(q);
    if (pIn) scratch.push_back(p);
    if (pIn != qIn) scratch.push_back(crossingAt(p, q, at, alongU));
  }
  polygon.swap(scratch);
}

// Twice the signed area, about the window's corner for precision.
double doubledArea(const std::vector<PlanePoint>& polygon, PlanePoint origin) {
  double sum = 0.0;
  for (std::size_t n = 0; n < polygon.size(); ++n) {
    const PlanePoint p = polygon[n], q = polygon[(n + 1) % polygon.size()];
    sum += (p.u - origin.u) * (q.v - origin.v) - (q.u - origin.u) * (p.v - origin.v);
  }
  return sum;
}

}  // namespace

double profileAreaInWindow(const PlaneSection& section, const GrainProfile& profile,
                           const SectionWindow& window) {
  double doubled = 0.0;
  std::vector<PlanePoint> polygon, scratch;
  for (std::int32_t r = profile.firstRing; r < profile.endRing; ++r) {
    const std::int32_t begin = ringBegin(section, r);
    polygon.assign(section.points.begin() + begin, section.points.begin() + section.ringEnds[r]);
    clip(
        polygon, scratch, [&](PlanePoint p) { return p.u >= window.u0; }, window.u0, true);
    clip(
        polygon, scratch, [&](PlanePoint p) { return p.u <= window.u1; }, window.u1, true);
    clip(
        polygon, scratch, [&](PlanePoint p) { return p.v >= window.v0; }, window.v0, false);
    clip(
        polygon, scratch, [&](PlanePoint p) { return p.v <= window.v1; }, window.v1, false);
    doubled += doubledArea(polygon, {window.u0, window.v0});
  }
  return doubled / 2;
}

double defaultTestLineSpacing(const SectionWindow& window) {
  return std::max(std::min(window.width(), window.height()) / kLeastTestLines,
                  std::max(window.width(), window.height()) / kMostTestLines);
}

std::int64_t testLineCount(double from, double to, double spacing) {
  const auto position = [&](std::int64_t n) {
    return from + (static_cast<double>(n) + 0.5) * spacing;
  };
  if (!(spacing > 0) || !std::isfinite(to - from) || !(position(0) < to)) return 0;
  constexpr int kMostCorrections = 4;
  const double estimate = std::floor((to - from) / spacing + 0.5);
  if (!(estimate < kMostLineCount)) return static_cast<std::int64_t>(kMostLineCount);
  auto count = static_cast<std::int64_t>(estimate);
  for (int n = 0; n < kMostCorrections && count > 0 && !(position(count - 1) < to); ++n) --count;
  for (int n = 0; n < kMostCorrections && position(count) < to; ++n) ++count;
  return count;
}

namespace {

// The length of the segment inside the window; a piece along the window's
// upper u or v edge belongs to the next window.
double lengthInWindow(const PlaneSegment& s, const SectionWindow& w) {
  const double du = s.to.u - s.from.u, dv = s.to.v - s.from.v;
  if ((du == 0 && s.from.u == w.u1) || (dv == 0 && s.from.v == w.v1)) return 0.0;
  double t0 = 0.0, t1 = 1.0;
  const auto limit = [&](double direction, double distance) {
    // direction · t <= distance
    if (direction == 0) return distance >= 0;
    const double t = distance / direction;
    if (direction > 0)
      t1 = std::min(t1, t);
    else
      t0 = std::max(t0, t);
    return t0 <= t1;
  };
  if (!limit(-du, s.from.u - w.u0) || !limit(du, w.u1 - s.from.u) || !limit(-dv, s.from.v - w.v0) ||
      !limit(dv, w.v1 - s.from.v))
    return 0.0;
  return (t1 - t0) * std::hypot(du, dv);
}

// Crossings of the boundaries with the test lines v = v0 + (n + 1/2) s
// inside [u0, u1), counted with the half-open rule.
std::int64_t lineCrossings(const std::vector<PlaneSegment>& boundaries, double u0, double u1,
                           double v0, std::int64_t lines, double spacing) {
  std::int64_t count = 0;
  if (lines == 0) return count;
  for (const PlaneSegment& s : boundaries) {
    const Rising r(s);
    if (r.low.v == r.high.v) continue;
    const auto position = [&](std::int64_t n) {
      return v0 + (static_cast<double>(n) + 0.5) * spacing;
    };
    auto n = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::floor((r.low.v - v0) / spacing - 0.5)) - 1);
    for (; n < lines && position(n) <= r.high.v; ++n) {
      if (!(position(n) > r.low.v)) continue;
      const double u = r.uAt(position(n));
      if (u0 <= u && u < u1) ++count;
    }
  }
  return count;
}

}  // namespace

SectionCounts countSection(const PlaneSection& section, const SectionWindow& window,
                           double spacing) {
  SectionCounts counts{0, 0, 0.0, 0, spacing, {0, 0}, {0.0, 0.0}, {0, 0}};
  for (const GrainProfile& profile : section.profiles) {
    PlanePoint low{kInfinity, kInfinity}, high{-kInfinity, -kInfinity};
    const std::int32_t begin = ringBegin(section, profile.firstRing);
    for (std::int32_t n = begin; n < section.ringEnds[profile.endRing - 1]; ++n) {
      const PlanePoint& p = section.points[n];
      low = {std::min(low.u, p.u), std::min(low.v, p.v)};
      high = {std::max(high.u, p.u), std::max(high.v, p.v)};
    }
    if (window.u0 <= low.u && high.u <= window.u1 && window.v0 <= low.v && high.v <= window.v1)
      ++counts.profiles;
    else if (low.u < window.u1 && high.u > window.u0 && low.v < window.v1 && high.v > window.v0 &&
             profileAreaInWindow(section, profile, window) > 0)
      ++counts.cutProfiles;
  }
  for (const PlaneSegment& s : section.boundaries) counts.traceLength += lengthInWindow(s, window);
  for (const PlanePoint& p : section.triplePoints)
    if (insideWindow(window, p)) ++counts.triplePoints;

  counts.lines = {testLineCount(window.v0, window.v1, spacing),
                  testLineCount(window.u0, window.u1, spacing)};
  counts.lineLength = {static_cast<double>(counts.lines[0]) * window.width(),
                       static_cast<double>(counts.lines[1]) * window.height()};
  std::vector<PlaneSegment> across;
  across.reserve(section.boundaries.size());
  for (const PlaneSegment& s : section.boundaries) across.push_back(transposed(s));
  counts.intersections = {
      lineCrossings(section.boundaries, window.u0, window.u1, window.v0, counts.lines[0], spacing),
      lineCrossings(across, window.v0, window.v1, window.u0, counts.lines[1], spacing)};
  return counts;
}

MeasuredSection measureSection(const TetraBoard& board, SectionPlane plane, double spacing) {
  MeasuredSection measured{cutBoard(board, plane), {}, {}};
  measured.window = countingWindow(measured.section);
  measured.counts = countSection(measured.section, measured.window,
                                 spacing > 0 ? spacing : defaultTestLineSpacing(measured.window));
  return measured;
}

double middlePosition(const StrainMatrix& strain, int nx, int ny, int nz, double grainSize,
                      int axis) {
  const double quarter = grainSize / 4;
  const Point3 middle{(nx + 1) * quarter, (ny + 1) * quarter, (nz + 1) * quarter};
  return coordinate(strained(strain, middle), axis);
}

}  // namespace tetrastereo
