// The plain measures of one Tetra, regrouped for speed without changing a
// bit: each of the 66 lines of the surface is measured once per grain and
// reused by every Heron sum and folded length that names it, and several
// grains are measured side by side, one per lane of a vector register.
//
// Every lane performs the operations of primitives.cpp in their order and
// grouping. A branch of the plain code becomes a selection between values
// computed in every lane; the lanes that take the other branch compute
// values that are never used (an infinity, a NaN).
#include "geometry/grain_measures.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "board/fatal.h"
#include "geometry/face_tables.h"
#include "geometry/line_tables.h"

// The packs are passed only between functions inlined into one another, so
// the calling convention for them, which differs with AVX, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo {
namespace {

// The message of the plain pyramid volume.
constexpr const char* kNegativeVolume = "found negative volume\n";

// The edges in crease order, then the fan diagonals in diagonal order: line
// n of a grain is row n of the two line tables.
constexpr int kLineCount = kEdgeCount + kDiagonalCount;

constexpr std::array<LineRow, kLineCount> kLines = [] {
  std::array<LineRow, kLineCount> lines{};
  for (int n = 0; n < kEdgeCount; ++n) lines[n] = kCreases[n];
  for (int n = 0; n < kDiagonalCount; ++n) lines[kEdgeCount + n] = kDiagonals[n];
  return lines;
}();

// distance(a, b) and distance(b, a) are the same double, so a line serves
// both directions. A pair that is no line stops the compilation.
constexpr int lineOf(int a, int b) {
  for (int n = 0; n < kLineCount; ++n) {
    const LineRow& line = kLines[n];
    if ((line.from == a && line.to == b) || (line.from == b && line.to == a)) return n;
  }
  throw "the two vertices are not joined by a line of the Tetra";
}

// The lines that Heron's formula reads for the triangle a, b, c as written:
// a-b, a-c, b-c, in that order.
struct HeronLines {
  int ab, ac, bc;
};

constexpr HeronLines heronLines(int a, int b, int c) {
  return {lineOf(a, b), lineOf(a, c), lineOf(b, c)};
}

// The fan triangles of the faces, in the order surfaceArea adds them.
constexpr std::array<HeronLines, kFanTriangleCount> kFanLines = [] {
  std::array<HeronLines, kFanTriangleCount> lines{};
  int n = 0;
  for (const Face& face : kFaces)
    for (int k = 1; k + 1 < face.count; ++k)
      lines[n++] = heronLines(face.vertices[0], face.vertices[k], face.vertices[k + 1]);
  if (n != kFanTriangleCount) throw "the faces do not make the fan triangles";
  return lines;
}();

// The volume triangles run the other way round, so their Heron sums add the
// same lengths in another order and are computed again.
constexpr std::array<HeronLines, kFanTriangleCount> kVolumeLines = [] {
  std::array<HeronLines, kFanTriangleCount> lines{};
  for (int n = 0; n < kFanTriangleCount; ++n) {
    const auto& t = kVolumeTriangles[n];
    lines[n] = heronLines(t[0], t[1], t[2]);
  }
  return lines;
}();

// W doubles, one grain per lane; arithmetic and comparisons act lane by
// lane, each lane rounded as the scalar operation is.
template <int W>
struct PackOf {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};
template <int W>
using Pack = typename PackOf<W>::type;

template <class P>
constexpr int kLanesOf = sizeof(P) / sizeof(double);

template <class P>
struct PackPoint {
  P x, y, z;
};

// Lane by lane; the compiler turns the lanes into one vector square root,
// since this file is compiled without errno (which no result depends on).
template <class P>
[[gnu::always_inline]] inline P squareRoot(const P& p) {
  P root;
  for (int l = 0; l < kLanesOf<P>; ++l) root[l] = std::sqrt(p[l]);
  return root;
}

template <class P>
[[gnu::always_inline]] inline P dot(const PackPoint<P>& n, const PackPoint<P>& p) {
  return n.x * p.x + n.y * p.y + n.z * p.z;
}

// triangleNormal of primitives.cpp.
template <class P>
[[gnu::always_inline]] inline PackPoint<P> normalOf(const PackPoint<P>& a, const PackPoint<P>& b,
                                                    const PackPoint<P>& c) {
  const PackPoint<P> u{b.x - a.x, b.y - a.y, b.z - a.z};
  const PackPoint<P> w{c.x - a.x, c.y - a.y, c.z - a.z};
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

// triangleArea of primitives.cpp, from the grain's line lengths.
template <class P>
[[gnu::always_inline]] inline P heronArea(const P (&lines)[kLineCount], const HeronLines& h) {
  const P l1 = lines[h.ab];
  const P l2 = lines[h.ac];
  const P l3 = lines[h.bc];
  const P s = (l1 + l2 + l3) * 0.5;
  const P product = s * (s - l1) * (s - l2) * (s - l3);
  return product < 0.0 ? P{} : squareRoot(product);
}

// Lane l holds grain l, its centre and its line lengths; lanes past `count`
// repeat the last grain, whose results are dropped: they can end the process
// only where that grain does.
template <class P>
struct GrainBlock {
  PackPoint<P> vertex[kTetraVertexCount];
  PackPoint<P> center;
  P line[kLineCount];
};

template <class P>
[[gnu::always_inline]] inline void loadPoint(PackPoint<P>& pack, int l, const Point3& p) {
  pack.x[l] = p.x;
  pack.y[l] = p.y;
  pack.z[l] = p.z;
}

// The centres only when there are any.
template <class P>
[[gnu::always_inline]] inline void loadBlock(GrainBlock<P>& block, const TetraVertices* grains,
                                             const Point3* centers, int count) {
  for (int l = 0; l < kLanesOf<P>; ++l) {
    const int g = l < count ? l : count - 1;
    for (int n = 0; n < kTetraVertexCount; ++n) loadPoint(block.vertex[n], l, grains[g][n]);
    if (centers != nullptr) loadPoint(block.center, l, centers[g]);
  }
}

// distance of primitives.cpp for the lines [first, end) and, with Folds,
// foldedLength of tetra_measures.cpp over their rows, whose coplanarity
// tests overlap the lines' square roots.
template <bool Folds, class P>
[[gnu::always_inline]] inline P measureLines(GrainBlock<P>& block, int first, int end,
                                             double tolerance) {
  P folded{};
  for (int n = first; n < end; ++n) {
    const LineRow& row = kLines[n];
    const PackPoint<P>& i = block.vertex[row.from];
    const PackPoint<P>& j = block.vertex[row.to];
    const P dx = i.x - j.x;
    const P dy = i.y - j.y;
    const P dz = i.z - j.z;
    const P length = squareRoot(dx * dx + dy * dy + dz * dz);
    block.line[n] = length;
    if constexpr (Folds) {
      const auto& t = row.test;
      const PackPoint<P>& a = block.vertex[t[0]];
      const PackPoint<P> normal = normalOf(a, block.vertex[t[1]], block.vertex[t[2]]);
      const P test = dot(normal, block.vertex[t[3]]) - dot(normal, a);
      const auto coplanar = (-tolerance <= test) & (test <= tolerance);
      folded = coplanar ? folded : length + folded;
    }
  }
  return folded;
}

// surfaceArea of tetra_measures.cpp: each face's fan summed from its first
// triangle, then added in front of the running sum.
template <class P>
[[gnu::always_inline]] inline P surfaceOf(const GrainBlock<P>& block) {
  P sum{};
  int t = 0;
  for (const Face& face : kFaces) {
    P faceArea = heronArea(block.line, kFanLines[t++]);
    for (int k = 2; k + 1 < face.count; ++k)
      faceArea = faceArea + heronArea(block.line, kFanLines[t++]);
    sum = faceArea + sum;
  }
  return sum;
}

// volume of tetra_measures.cpp and pyramidVolume of primitives.cpp. Returns
// whether a lane met a pyramid that ends the plain computation.
template <class P>
[[gnu::always_inline]] inline bool volumeOf(const GrainBlock<P>& block, P& sum) {
  const PackPoint<P>& apex = block.center;
  sum = P{};
  decltype(P{} < 0.0) negative{};
  for (int n = 0; n < kFanTriangleCount; ++n) {
    const auto& t = kVolumeTriangles[n];
    const PackPoint<P>& a = block.vertex[t[0]];
    const PackPoint<P> normal = normalOf(a, block.vertex[t[1]], block.vertex[t[2]]);
    const P normSquared = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
    const P height = (dot(normal, apex) - dot(normal, a)) / squareRoot(normSquared);
    const auto encloses = normSquared != 0.0;
    negative |= encloses & (height < 0.0);
    const P pyramid = height * heronArea(block.line, kVolumeLines[n]) / 3.0;
    sum = sum + (encloses ? pyramid : P{});
  }
  for (int l = 0; l < kLanesOf<P>; ++l)
    if (negative[l] != 0) return true;
  return false;
}

// Up to one grain per lane; a null `out` or `centers` leaves out those
// measures.
template <class P>
[[gnu::always_inline]] inline void measureBlock(const TetraVertices* grains, const Point3* centers,
                                                int count, double tolerance, GrainMeasures* out,
                                                double* volumes) {
  GrainBlock<P> block;
  loadBlock(block, grains, centers, count);
  P crease{}, diagonal{};
  if (out != nullptr) {
    crease = measureLines<true>(block, 0, kEdgeCount, tolerance);
    diagonal = measureLines<true>(block, kEdgeCount, kLineCount, tolerance);
  } else {
    measureLines<false>(block, 0, kLineCount, tolerance);
  }
  if (centers != nullptr) {
    P volume;
    if (volumeOf(block, volume)) fatal(kNegativeVolume, 1);
    for (int l = 0; l < count; ++l) volumes[l] = volume[l];
  }
  if (out != nullptr) {
    const P area = surfaceOf(block);
    for (int l = 0; l < count; ++l) out[l] = {area[l], crease[l], diagonal[l]};
  }
}

template <class P>
[[gnu::always_inline]] inline void measureBlocksOf(const TetraVertices* grains,
                                                   const Point3* centers, std::size_t count,
                                                   double tolerance, GrainMeasures* out,
                                                   double* volumes) {
  constexpr std::size_t lanes = kLanesOf<P>;
  for (std::size_t first = 0; first < count; first += lanes) {
    const int n = static_cast<int>(count - first < lanes ? count - first : lanes);
    measureBlock<P>(grains + first, centers == nullptr ? nullptr : centers + first, n, tolerance,
                    out + first, volumes == nullptr ? nullptr : volumes + first);
  }
}

// Two lanes fill an SSE2 register, which every x86-64 processor has; four
// fill an AVX2 one. The version is chosen once, when the program is loaded.
[[gnu::target("default")]] void measureBlocks(const TetraVertices* grains, const Point3* centers,
                                              std::size_t count, double tolerance,
                                              GrainMeasures* out, double* volumes) {
  measureBlocksOf<Pack<2>>(grains, centers, count, tolerance, out, volumes);
}

[[gnu::target("avx2")]] void measureBlocks(const TetraVertices* grains, const Point3* centers,
                                           std::size_t count, double tolerance, GrainMeasures* out,
                                           double* volumes) {
  measureBlocksOf<Pack<4>>(grains, centers, count, tolerance, out, volumes);
}

}  // namespace

// One grain takes scalar instructions: a wider pack would only fill lanes
// that are dropped.
GrainMeasures measureGrain(const TetraVertices& v, double coplanarTolerance) {
  GrainMeasures measures;
  measureBlock<Pack<1>>(&v, nullptr, 1, coplanarTolerance, &measures, nullptr);
  return measures;
}

double grainVolume(const TetraVertices& v, const Point3& center) {
  double volume;
  measureBlock<Pack<1>>(&v, &center, 1, 0.0, nullptr, &volume);
  return volume;
}

void measureGrains(std::span<const TetraVertices> grains, std::span<const Point3> centers,
                   double coplanarTolerance, std::span<GrainMeasures> out,
                   std::span<double> volumes) {
  assert(out.size() == grains.size());
  assert(centers.empty() || (centers.size() == grains.size() && volumes.size() == grains.size()));
  measureBlocks(grains.data(), centers.empty() ? nullptr : centers.data(), grains.size(),
                coplanarTolerance, out.data(), centers.empty() ? nullptr : volumes.data());
}

}  // namespace tetrastereo
