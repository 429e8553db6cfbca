// The plain measures of one Tetra, regrouped for speed without changing a
// bit: each of the 66 lines of the surface is measured once per grain and
// reused by every Heron sum and folded length that names it, and several
// grains are measured side by side, one per lane of a pack (board/
// vector_lanes.h): 1, 2, 4 or 8 lanes, as the kernel path says.
//
// Every lane performs the operations of primitives.cpp in their order and
// grouping. A branch of the plain code becomes a selection between values
// computed in every lane; the lanes that take the other branch compute
// values that are never used (an infinity, a NaN). The loops over the tables
// are unrolled, so that every table entry is a constant of the code.
#include "geometry/grain_measures.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "board/fatal.h"
#include "board/kernel_paths.h"
#include "board/vector_lanes.h"
#include "geometry/face_tables.h"
#include "geometry/bulk_terms.h"
#include "geometry/grain_shape.h"
#include "geometry/line_tables.h"

// The packs are passed only between functions inlined into one another, so
// the calling convention for them, which differs with AVX, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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

template <int W>
using Pack = Vector<double, W>;

template <class P>
struct PackPoint {
  P x, y, z;
};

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
  return select(isLess(product, 0.0), P{}, squareRoot(product));
}

// Lane l holds grain l, its centre and its line lengths; lanes past `count`
// repeat the last grain, whose results are dropped.
template <class P>
struct GrainBlock {
  PackPoint<P> vertex[kTetraVertexCount];
  PackPoint<P> center;
  P line[kLineCount];
};

// The points that point(l) gives for the lanes l.
template <class P, class Point>
[[gnu::always_inline]] inline PackPoint<P> packPoint(const Point& point) {
  return {packFrom<P>([&](int l) { return point(l).x; }),
          packFrom<P>([&](int l) { return point(l).y; }),
          packFrom<P>([&](int l) { return point(l).z; })};
}

// Where the vertices come from: a grain's own 24, or points of a lattice.
struct GrainSource {
  const TetraVertices* grains;
  const LatticeGrains* lattice;
  const std::int64_t* first;
  const std::uint8_t* odd;
};

// Vertex by vertex, each pack made whole from its lanes, so that the first
// lines' square roots can start while the last vertices load. The centres,
// zero when there are none.
template <class P>
[[gnu::always_inline]] inline void loadBlock(GrainBlock<P>& block, const GrainSource& source,
                                             const Point3* centers, int count) {
  constexpr int lanes = kLanesOf<P>;
  int grain[lanes];
  for (int l = 0; l < lanes; ++l) grain[l] = l < count ? l : count - 1;
  if (source.lattice != nullptr) {
    const LatticeGrains& lattice = *source.lattice;
    const std::int64_t* offsets[lanes];
    std::int64_t first[lanes];
    for (int l = 0; l < lanes; ++l) {
      offsets[l] = lattice.offsets[source.odd[grain[l]]];
      first[l] = source.first[grain[l]];
    }
    for (int n = 0; n < kTetraVertexCount; ++n) {
      const auto at = [&](int l) { return first[l] + offsets[l][n]; };
      block.vertex[n] = {packFrom<P>([&](int l) { return lattice.x[at(l)]; }),
                         packFrom<P>([&](int l) { return lattice.y[at(l)]; }),
                         packFrom<P>([&](int l) { return lattice.z[at(l)]; })};
    }
  } else {
    for (int n = 0; n < kTetraVertexCount; ++n)
      block.vertex[n] = packPoint<P>([&](int l) { return source.grains[grain[l]][n]; });
  }
  block.center = centers != nullptr ? packPoint<P>([&](int l) { return centers[grain[l]]; })
                                    : PackPoint<P>{};
}

// What the lines of one table give: the folded length and, with Edges, the
// length of every line and its projections on the axes.
template <class P>
struct LineSums {
  P folded{};
  P length{};
  P projection[3]{};
};

// distance of primitives.cpp for the lines [first, end) and, with Folds,
// foldedLength of tetra_measures.cpp over their rows, whose coplanarity
// tests overlap the lines' square roots; with Edges, the edge sums of
// bulkTerms in bulk_terms.cpp.
template <bool Folds, bool Edges, class P>
[[gnu::always_inline]] inline LineSums<P> measureLines(GrainBlock<P>& block, int first, int end,
                                                       double tolerance) {
  LineSums<P> sums;
  for (int n = first; n < end; ++n) {
    const LineRow& row = kLines[n];
    const PackPoint<P>& i = block.vertex[row.from];
    const PackPoint<P>& j = block.vertex[row.to];
    const P dx = i.x - j.x;
    const P dy = i.y - j.y;
    const P dz = i.z - j.z;
    const P length = squareRoot(dx * dx + dy * dy + dz * dz);
    block.line[n] = length;
    if constexpr (Edges) {
      sums.length = length + sums.length;
      const P components[3] = {dx, dy, dz};
      for (int u = 0; u < 3; ++u)
        sums.projection[u] = absolute(components[u]) + sums.projection[u];
    }
    if constexpr (Folds) {
      const auto& t = row.test;
      const PackPoint<P>& a = block.vertex[t[0]];
      const PackPoint<P> normal = normalOf(a, block.vertex[t[1]], block.vertex[t[2]]);
      const P test = dot(normal, block.vertex[t[3]]) - dot(normal, a);
      const auto coplanar = isAtMost(-tolerance, test) & isAtMost(test, tolerance);
      sums.folded = select(coplanar, sums.folded, length + sums.folded);
    }
  }
  return sums;
}

// What the faces give: the surface area by Heron's formula and, with
// Densities, the cross products' area and directional sums.
template <class P>
struct FaceSums {
  P area{};
  P crossArea{};
  P pl[3]{};
  P la[3]{};
};

// surfaceOf: surfaceArea of tetra_measures.cpp, each face's fan summed from
// its first triangle, then added in front of the running sum.
// The fan triangles follow the faces, as the volume triangles do.
template <class P>
[[gnu::always_inline]] inline void surfaceOf(const GrainBlock<P>& block, FaceSums<P>& sums) {
  P faceArea{};
  for (int t = 0; t < kFanTriangleCount; ++t) {
    const int face = kVolumeTriangleFaces[t];
    const P area = heronArea(block.line, kFanLines[t]);
    faceArea = t == 0 || kVolumeTriangleFaces[t - 1] != face ? area : faceArea + area;
    if (t + 1 == kFanTriangleCount || kVolumeTriangleFaces[t + 1] != face)
      sums.area = faceArea + sums.area;
  }
}

// volume of tetra_measures.cpp and pyramidVolume of primitives.cpp; the
// lanes whose grain has a negative pyramid, where the plain computation
// ends, are marked.
template <class P>
[[gnu::always_inline]] inline P volumeOf(const GrainBlock<P>& block, MaskOf<P>& negative) {
  const PackPoint<P>& apex = block.center;
  P sum{};
  negative = MaskOf<P>{};
  for (int n = 0; n < kFanTriangleCount; ++n) {
    const auto& t = kVolumeTriangles[n];
    const PackPoint<P>& a = block.vertex[t[0]];
    const PackPoint<P> normal = normalOf(a, block.vertex[t[1]], block.vertex[t[2]]);
    const P normSquared = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
    const P height = (dot(normal, apex) - dot(normal, a)) / squareRoot(normSquared);
    const auto encloses = differs(normSquared, 0.0);
    negative = negative | (encloses & isLess(height, 0.0));
    const P pyramid = height * heronArea(block.line, kVolumeLines[n]) / 3.0;
    sum = sum + select(encloses, pyramid, P{});
  }
  return sum;
}

// grainShape of grain_shape.cpp: the enclosed volume by triple products and
// the fixed experiment's star test. With Densities, the triangle sums of
// bulkTerms in bulk_terms.cpp from the same cross products.
template <class P>
struct ShapeLanes {
  P volume;
  MaskOf<P> nonstar;
};

template <bool Densities, class P>
[[gnu::always_inline]] inline ShapeLanes<P> shapeOf(const GrainBlock<P>& block,
                                                    FaceSums<P>& faces) {
  const PackPoint<P>& apex = block.center;
  ShapeLanes<P> shape{P{}, MaskOf<P>{}};
  for (int n = 0; n < kFanTriangleCount; ++n) {
    const auto& t = kVolumeTriangles[n];
    const PackPoint<P>& a = block.vertex[t[0]];
    const PackPoint<P> c = normalOf(a, block.vertex[t[1]], block.vertex[t[2]]);
    const P xx = c.x * c.x, yy = c.y * c.y, zz = c.z * c.z;
    const P normSquared = xx + yy + zz;
    shape.nonstar = shape.nonstar | (differs(normSquared, 0.0) & isLess(normSquared, kInfinity) &
                                     isLess(dot(c, apex) - dot(c, a), 0.0));
    shape.volume =
        shape.volume + ((apex.x - a.x) * c.x + (apex.y - a.y) * c.y + (apex.z - a.z) * c.z);
    if constexpr (Densities) {
      faces.crossArea = squareRoot(normSquared) + faces.crossArea;
      const P pl[3] = {absolute(c.x), absolute(c.y), absolute(c.z)};
      const P la[3] = {squareRoot(yy + zz), squareRoot(xx + zz), squareRoot(xx + yy)};
      for (int u = 0; u < 3; ++u) {
        faces.pl[u] = pl[u] + faces.pl[u];
        faces.la[u] = la[u] + faces.la[u];
      }
    }
  }
  shape.volume = shape.volume / 6.0;
  return shape;
}

// The measures of up to one grain per lane that a caller asks for.
struct BlockRequest {
  GrainSource source;
  const Point3* centers;  // null: no volumes
  int count;
  double tolerance;
  bool densities;            // with records: their bulk terms
  GrainMeasures* surface;    // null: no surface measures
  double* volumes;           // the fixed experiment's: a negative pyramid ends the process
  FixedRecord* fixedRecords; // its whole record instead, which marks it
  GrainRecord* records;      // the record of the grain's shape instead
};

// The record of the grain's shape: lines with their folds and edge sums,
// the shape with the triangle sums, the surface.
template <bool Densities, class P>
[[gnu::always_inline]] inline void measureRecords(const BlockRequest& r) {
  GrainBlock<P> block;
  loadBlock(block, r.source, r.centers, r.count);
  const LineSums<P> creases = measureLines<true, true>(block, 0, kEdgeCount, r.tolerance);
  const LineSums<P> diagonals =
      measureLines<true, false>(block, kEdgeCount, kLineCount, r.tolerance);
  FaceSums<P> faces{};
  const ShapeLanes<P> shape = shapeOf<Densities>(block, faces);
  surfaceOf(block, faces);
  for (int l = 0; l < r.count; ++l) {
    GrainRecord& record = r.records[l];
    record.surface = {lane(faces.area, l), lane(creases.folded, l), lane(diagonals.folded, l)};
    record.shape = {lane(shape.volume, l), !isSet(shape.nonstar, l)};
    BulkTerms& bulk = record.bulk;
    // Halving is exact.
    bulk.surfaceArea = 0.5 * lane(faces.crossArea, l);
    bulk.edgeLength = lane(creases.length, l);
    for (int u = 0; u < 3; ++u) {
      bulk.pl[u] = 0.5 * lane(faces.pl[u], l);
      bulk.la[u] = 0.5 * lane(faces.la[u], l);
      bulk.edgeProjection[u] = lane(creases.projection[u], l);
    }
  }
}

// The fixed experiment's measures: lines, then the volume, then the
// surface, so that each reuses what the one before measured.
template <class P>
[[gnu::always_inline]] inline void measureBlock(const BlockRequest& r) {
  if (r.records != nullptr) {
    if (r.densities)
      measureRecords<true, P>(r);
    else
      measureRecords<false, P>(r);
    return;
  }
  GrainBlock<P> block;
  loadBlock(block, r.source, r.centers, r.count);
  const bool surface = r.surface != nullptr || r.fixedRecords != nullptr;
  LineSums<P> creases{}, diagonals{};
  if (surface) {
    creases = measureLines<true, false>(block, 0, kEdgeCount, r.tolerance);
    diagonals = measureLines<true, false>(block, kEdgeCount, kLineCount, r.tolerance);
  } else {
    measureLines<false, false>(block, 0, kLineCount, r.tolerance);
  }
  P volume{};
  MaskOf<P> negative{};
  if (r.centers != nullptr) {
    volume = volumeOf(block, negative);
    if (r.fixedRecords == nullptr)
      for (int l = 0; l < kLanesOf<P>; ++l)
        if (isSet(negative, l)) fatal(kNegativeVolume, 1);
  }
  FaceSums<P> faces{};
  if (surface) surfaceOf(block, faces);
  for (int l = 0; l < r.count; ++l) {
    const GrainMeasures measures{lane(faces.area, l), lane(creases.folded, l),
                                 lane(diagonals.folded, l)};
    if (r.fixedRecords != nullptr) {
      r.fixedRecords[l] = {measures, lane(volume, l), isSet(negative, l)};
      continue;
    }
    if (r.surface != nullptr) r.surface[l] = measures;
    if (r.centers != nullptr) r.volumes[l] = lane(volume, l);
  }
}

// Offsets every pointer of the request to its grain `first`.
[[gnu::always_inline]] inline BlockRequest from(const BlockRequest& r, std::size_t first, int count) {
  BlockRequest part = r;
  if (part.source.grains != nullptr) part.source.grains += first;
  if (part.source.first != nullptr) part.source.first += first;
  if (part.source.odd != nullptr) part.source.odd += first;
  if (part.centers != nullptr) part.centers += first;
  if (part.surface != nullptr) part.surface += first;
  if (part.volumes != nullptr) part.volumes += first;
  if (part.fixedRecords != nullptr) part.fixedRecords += first;
  if (part.records != nullptr) part.records += first;
  part.count = count;
  return part;
}

template <class P>
[[gnu::always_inline]] inline void measureBlocksOf(const BlockRequest& r) {
  constexpr std::size_t lanes = kLanesOf<P>;
  const std::size_t count = static_cast<std::size_t>(r.count);
  for (std::size_t first = 0; first < count; first += lanes) {
    const int n = static_cast<int>(count - first < lanes ? count - first : lanes);
    measureBlock<P>(from(r, first, n));
  }
}

// One path per instruction set, chosen per call by kernelPath(): one grain
// at a time in scalar registers; two in an SSE2 register, which every x86-64
// processor has; four in an AVX2 register; eight in two AVX2 registers or in
// one AVX-512 register, from the same source.
void measurePlain(const BlockRequest& r) { measureBlocksOf<Pack<1>>(r); }
void measureSse2(const BlockRequest& r) { measureBlocksOf<Pack<2>>(r); }
[[gnu::target("avx2"), gnu::flatten]] void measureAvx2(const BlockRequest& r) {
  measureBlocksOf<Pack<4>>(r);
}
[[gnu::target("avx2"), gnu::flatten]] void measureAvx2x2(const BlockRequest& r) {
  measureBlocksOf<Twin<Pack<4>>>(r);
}
[[gnu::target("avx512f,avx512dq"), gnu::flatten]] void measureAvx512(const BlockRequest& r) {
  measureBlocksOf<Wide>(r);
}

// In the order of kKernelPaths.
constexpr std::array<void (*)(const BlockRequest&), kKernelPaths.size()> kPaths{
    measurePlain, measureSse2, measureAvx2, measureAvx2x2, measureAvx512};

void measureBlocks(const BlockRequest& r) { kPaths[static_cast<std::size_t>(kernelPath())](r); }

BlockRequest request(GrainSource source, const Point3* centers, int count, double tolerance) {
  return {source, centers, count, tolerance, false, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

// One grain takes scalar instructions: a wider pack would only fill lanes
// that are dropped.
GrainMeasures measureGrain(const TetraVertices& v, double coplanarTolerance) {
  GrainMeasures measures;
  BlockRequest r = request({&v, nullptr, nullptr, nullptr}, nullptr, 1, coplanarTolerance);
  r.surface = &measures;
  measureBlock<Pack<1>>(r);
  return measures;
}

double grainVolume(const TetraVertices& v, const Point3& center) {
  double volume;
  BlockRequest r = request({&v, nullptr, nullptr, nullptr}, &center, 1, 0.0);
  r.volumes = &volume;
  measureBlock<Pack<1>>(r);
  return volume;
}

void measureGrains(std::span<const TetraVertices> grains, std::span<const Point3> centers,
                   double coplanarTolerance, std::span<GrainMeasures> out,
                   std::span<double> volumes) {
  assert(out.size() == grains.size());
  assert(centers.empty() || (centers.size() == grains.size() && volumes.size() == grains.size()));
  BlockRequest r = request({grains.data(), nullptr, nullptr, nullptr},
                           centers.empty() ? nullptr : centers.data(),
                           static_cast<int>(grains.size()), coplanarTolerance);
  r.surface = out.data();
  r.volumes = centers.empty() ? nullptr : volumes.data();
  measureBlocks(r);
}

void measureGrainRecords(std::span<const TetraVertices> grains, std::span<const Point3> centers,
                         double coplanarTolerance, bool densities, std::span<GrainRecord> out) {
  assert(centers.size() == grains.size() && out.size() == grains.size());
  BlockRequest r = request({grains.data(), nullptr, nullptr, nullptr}, centers.data(),
                           static_cast<int>(grains.size()), coplanarTolerance);
  r.densities = densities;
  r.records = out.data();
  measureBlocks(r);
}

void measureLatticeGrainRecords(const LatticeGrains& lattice, std::span<const std::int64_t> first,
                                std::span<const std::uint8_t> odd,
                                std::span<const Point3> centers, double coplanarTolerance,
                                bool densities, std::span<GrainRecord> out) {
  assert(odd.size() == first.size() && centers.size() == first.size() &&
         out.size() == first.size());
  BlockRequest r = request({nullptr, &lattice, first.data(), odd.data()}, centers.data(),
                           static_cast<int>(first.size()), coplanarTolerance);
  r.densities = densities;
  r.records = out.data();
  measureBlocks(r);
}

void measureLatticeFixedRecords(const LatticeGrains& lattice, std::span<const std::int64_t> first,
                                std::span<const std::uint8_t> odd,
                                std::span<const Point3> centers, double coplanarTolerance,
                                std::span<FixedRecord> out) {
  assert(odd.size() == first.size() && centers.size() == first.size() &&
         out.size() == first.size());
  BlockRequest r = request({nullptr, &lattice, first.data(), odd.data()}, centers.data(),
                           static_cast<int>(first.size()), coplanarTolerance);
  r.fixedRecords = out.data();
  measureBlocks(r);
}

}  // namespace tetrastereo
