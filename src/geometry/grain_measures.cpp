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
#include <tetrastereo/geometry/grain_measures.h>

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/vector_lanes.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/line_tables.h>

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

// Lane l holds grain l, its centre and its line lengths; lanes past `count`
// repeat the last grain, whose results are dropped. The vertices are
// followed by the faces' centroids where the records need the surface of
// grain_surface.h.
template <class P>
struct GrainBlock {
  PackPoint<P> vertex[kSurfacePointCount];
  PackPoint<P> center;
  P line[kLineCount];
};

// The tables as the loops address a block: every vertex and line as its
// offset in bytes from the block's first vertex or line, so that a loop reads
// an entry and addresses the pack with it, without multiplying the index.
template <class P>
struct BlockTables {
  static constexpr int kVertex = sizeof(PackPoint<P>);
  static constexpr int kLine = sizeof(P);
  std::array<std::array<int, 2>, kLineCount> lineEnds{};    // from, to
  std::array<std::array<int, 4>, kLineCount> foldTests{};   // a, b, c, d
  std::array<std::array<int, 3>, kFanTriangleCount> volumeTriangles{};
  std::array<std::array<int, 3>, kSurfaceTriangleCount> surfaceTriangles{};
  std::array<std::array<int, 3>, kFanTriangleCount> fanLines{};     // ab, ac, bc
  std::array<std::array<int, 3>, kFanTriangleCount> volumeLines{};  // ab, ac, bc
};

template <class P>
constexpr BlockTables<P> kBlockTables = [] {
  using T = BlockTables<P>;
  T tables;
  for (int n = 0; n < kLineCount; ++n) {
    tables.lineEnds[n] = {kLines[n].from * T::kVertex, kLines[n].to * T::kVertex};
    for (int k = 0; k < 4; ++k) tables.foldTests[n][k] = kLines[n].test[k] * T::kVertex;
  }
  for (int n = 0; n < kSurfaceTriangleCount; ++n)
    for (int k = 0; k < 3; ++k) tables.surfaceTriangles[n][k] = kSurfaceTriangles[n][k] * T::kVertex;
  for (int n = 0; n < kFanTriangleCount; ++n) {
    for (int k = 0; k < 3; ++k) tables.volumeTriangles[n][k] = kVolumeTriangles[n][k] * T::kVertex;
    const HeronLines& fan = kFanLines[n];
    const HeronLines& volume = kVolumeLines[n];
    tables.fanLines[n] = {fan.ab * T::kLine, fan.ac * T::kLine, fan.bc * T::kLine};
    tables.volumeLines[n] = {volume.ab * T::kLine, volume.ac * T::kLine, volume.bc * T::kLine};
  }
  return tables;
}();

template <class P>
[[gnu::always_inline]] inline const PackPoint<P>& vertexAt(const GrainBlock<P>& block, int bytes) {
  return *reinterpret_cast<const PackPoint<P>*>(reinterpret_cast<const char*>(block.vertex) +
                                                bytes);
}

template <class P>
[[gnu::always_inline]] inline const P& lineAt(const GrainBlock<P>& block, int bytes) {
  return *reinterpret_cast<const P*>(reinterpret_cast<const char*>(block.line) + bytes);
}

// triangleArea of primitives.cpp, from the grain's line lengths a-b, a-c
// and b-c of the triangle as written.
template <class P>
[[gnu::always_inline]] inline P heronArea(const GrainBlock<P>& block,
                                          const std::array<int, 3>& lines) {
  const P l1 = lineAt(block, lines[0]);
  const P l2 = lineAt(block, lines[1]);
  const P l3 = lineAt(block, lines[2]);
  const P s = (l1 + l2 + l3) * 0.5;
  const P product = s * (s - l1) * (s - l2) * (s - l3);
  return select(isLess(product, 0.0), P{}, squareRoot(product));
}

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

// std::min and std::max of two lanes, lane by lane.
template <class P>
[[gnu::always_inline]] inline P smaller(const P& a, const P& b) {
  return select(isLess(b, a), b, a);
}
template <class P>
[[gnu::always_inline]] inline P larger(const P& a, const P& b) {
  return select(isLess(a, b), b, a);
}

// sumInAnyOrder of grain_surface.cpp.
template <class P>
[[gnu::always_inline]] inline P sumInAnyOrder(const P& a, const P& b, const P& c) {
  const P low = smaller(smaller(a, b), c);
  const P high = larger(larger(a, b), c);
  const P middle = larger(smaller(a, b), smaller(larger(a, b), c));
  return (low + middle) + high;
}

// faceCentroid of grain_surface.cpp, for every face, after the vertices.
template <class P>
[[gnu::always_inline]] inline void addCentroids(GrainBlock<P>& block) {
  const PackPoint<P>* v = block.vertex;
  for (int f = 0; f < kFaceCount; ++f) {
    const auto& n = kFaces[f].vertices;
    PackPoint<P>& centroid = block.vertex[centroidPoint(f)];
    if (kFaces[f].count == 4) {
      centroid = {((v[n[0]].x + v[n[2]].x) + (v[n[1]].x + v[n[3]].x)) * 0.25,
                  ((v[n[0]].y + v[n[2]].y) + (v[n[1]].y + v[n[3]].y)) * 0.25,
                  ((v[n[0]].z + v[n[2]].z) + (v[n[1]].z + v[n[3]].z)) * 0.25};
    } else {
      centroid = {
          sumInAnyOrder(v[n[0]].x + v[n[3]].x, v[n[1]].x + v[n[4]].x, v[n[2]].x + v[n[5]].x) / 6.0,
          sumInAnyOrder(v[n[0]].y + v[n[3]].y, v[n[1]].y + v[n[4]].y, v[n[2]].y + v[n[5]].y) / 6.0,
          sumInAnyOrder(v[n[0]].z + v[n[3]].z, v[n[1]].z + v[n[4]].z, v[n[2]].z + v[n[5]].z) / 6.0};
    }
  }
}

// What the lines of one table give: the folded length and, with Edges, the
// length of every line and its projections on the axes.
template <class P>
struct LineSums {
  P folded{};
  P length{};
  P projection[3]{};
};

// distance of primitives.cpp for line n, and with Edges the edge sums of
// bulkTerms in bulk_terms.cpp.
template <bool Edges, class P>
[[gnu::always_inline]] inline void lineStep(GrainBlock<P>& block, int n, LineSums<P>& sums) {
  const auto& ends = kBlockTables<P>.lineEnds[n];
  const PackPoint<P>& i = vertexAt(block, ends[0]);
  const PackPoint<P>& j = vertexAt(block, ends[1]);
  const P dx = i.x - j.x;
  const P dy = i.y - j.y;
  const P dz = i.z - j.z;
  const P length = squareRoot(dx * dx + dy * dy + dz * dz);
  block.line[n] = length;
  if constexpr (Edges) {
    sums.length = length + sums.length;
    const P components[3] = {dx, dy, dz};
    for (int u = 0; u < 3; ++u) sums.projection[u] = absolute(components[u]) + sums.projection[u];
  }
}

// The term of line n in foldedLength of tetra_measures.cpp, from its length.
template <class P>
[[gnu::always_inline]] inline void foldStep(const GrainBlock<P>& block, int n, double tolerance,
                                            LineSums<P>& sums) {
  const auto& t = kBlockTables<P>.foldTests[n];
  const PackPoint<P>& a = vertexAt(block, t[0]);
  const PackPoint<P> normal = normalOf(a, vertexAt(block, t[1]), vertexAt(block, t[2]));
  const P test = dot(normal, vertexAt(block, t[3])) - dot(normal, a);
  // -tolerance <= test <= tolerance, for every tolerance and test, NaN too.
  const auto coplanar = isAtMost(absolute(test), tolerance);
  sums.folded = select(coplanar, sums.folded, block.line[n] + sums.folded);
}

// The lines [first, end), each followed by its fold test with Folds.
template <bool Folds, bool Edges, class P>
[[gnu::always_inline]] inline LineSums<P> measureLines(GrainBlock<P>& block, int first, int end,
                                                       double tolerance) {
  LineSums<P> sums;
  for (int n = first; n < end; ++n) {
    lineStep<Edges>(block, n, sums);
    if constexpr (Folds) foldStep(block, n, tolerance, sums);
  }
  return sums;
}

// What the faces give: the surface area by Heron's formula and, with
// Densities, the cross products' area, directional sums and fabric.
template <class P>
struct FaceSums {
  P area{};
  P crossArea{};
  P pl[3]{};
  P la[3]{};
  P along[3]{};
  P fabric[kTensorEntryCount]{};
};

// The term of fan triangle t in surfaceArea of tetra_measures.cpp: each
// face's fan summed from its first triangle, then added in front of the
// running sum. The fan triangles follow the faces, as the volume triangles
// do.
template <class P>
[[gnu::always_inline]] inline void surfaceStep(const GrainBlock<P>& block, int t, P& faceArea,
                                               FaceSums<P>& sums) {
  const int face = kVolumeTriangleFaces[t];
  const P area = heronArea(block, kBlockTables<P>.fanLines[t]);
  faceArea = t == 0 || kVolumeTriangleFaces[t - 1] != face ? area : faceArea + area;
  if (t + 1 == kFanTriangleCount || kVolumeTriangleFaces[t + 1] != face)
    sums.area = faceArea + sums.area;
}

template <class P>
[[gnu::always_inline]] inline void surfaceOf(const GrainBlock<P>& block, FaceSums<P>& sums) {
  P faceArea{};
  for (int t = 0; t < kFanTriangleCount; ++t) surfaceStep(block, t, faceArea, sums);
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
    const auto& t = kBlockTables<P>.volumeTriangles[n];
    const PackPoint<P>& a = vertexAt(block, t[0]);
    const PackPoint<P> normal = normalOf(a, vertexAt(block, t[1]), vertexAt(block, t[2]));
    const P normSquared = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
    const P height = (dot(normal, apex) - dot(normal, a)) / squareRoot(normSquared);
    const auto encloses = differs(normSquared, 0.0);
    negative = negative | (encloses & isLess(height, 0.0));
    const P pyramid = height * heronArea(block, kBlockTables<P>.volumeLines[n]) / 3.0;
    sum = sum + select(encloses, pyramid, P{});
  }
  return sum;
}

// grainShape of grain_shape.cpp: the enclosed volume by triple products and
// the fixed experiment's star test. With Densities, the triangle sums of
// bulkTerms in bulk_terms.cpp from the same cross products, `along` the
// axes of `frame`. The volume is divided by 6 once all triangles are in.
template <class P>
struct ShapeLanes {
  P volume;
  MaskOf<P> nonstar;
};

// The terms of surface triangle n.
template <bool Densities, class P>
[[gnu::always_inline]] inline void shapeStep(const GrainBlock<P>& block, int n,
                                             const AxisFrame* frame, ShapeLanes<P>& shape,
                                             FaceSums<P>& faces) {
  const PackPoint<P>& apex = block.center;
  const auto& t = kBlockTables<P>.surfaceTriangles[n];
  const PackPoint<P>& a = vertexAt(block, t[0]);
  const PackPoint<P> c = normalOf(a, vertexAt(block, t[1]), vertexAt(block, t[2]));
  const P xx = c.x * c.x, yy = c.y * c.y, zz = c.z * c.z;
  const P normSquared = xx + yy + zz;
  shape.nonstar = shape.nonstar | (differs(normSquared, 0.0) & isLess(normSquared, kInfinity) &
                                   isLess(dot(c, apex) - dot(c, a), 0.0));
  shape.volume =
      shape.volume + ((apex.x - a.x) * c.x + (apex.y - a.y) * c.y + (apex.z - a.z) * c.z);
  const P root = squareRoot(normSquared);
  faces.crossArea = root + faces.crossArea;
  if constexpr (Densities) {
    const P pl[3] = {absolute(c.x), absolute(c.y), absolute(c.z)};
    const P la[3] = {squareRoot(yy + zz), squareRoot(xx + zz), squareRoot(xx + yy)};
    for (int u = 0; u < 3; ++u) {
      faces.pl[u] = pl[u] + faces.pl[u];
      faces.la[u] = la[u] + faces.la[u];
      const Point3& axis = (*frame)[u];
      faces.along[u] =
          absolute(c.x * axis.x + c.y * axis.y + c.z * axis.z) + faces.along[u];
    }
    // root == 0 ? 0 : 1 / root, lane by lane.
    const P inverse = select(differs(root, 0.0), 1.0 / root, P{});
    const P components[3] = {c.x, c.y, c.z};
    for (int e = 0; e < kTensorEntryCount; ++e) {
      const auto [i, j] = kTensorEntries[e];
      faces.fabric[e] = components[i] * components[j] * inverse + faces.fabric[e];
    }
  }
}

// Each step of the records' second pass takes its share of the surface
// triangles, two fan triangles' Heron areas and three lines' fold tests, the
// creases' in the first steps and the diagonals' in the rest: square roots
// and the arithmetic without any come mixed, so that the processor's
// divider, which every square root needs, never waits for the tests.
constexpr int kTrianglesPerStep = 2;
constexpr int kFoldsPerStep = 3;
constexpr int kCreaseSteps = kEdgeCount / kFoldsPerStep;
constexpr int kSteps = kFanTriangleCount / kTrianglesPerStep;
static_assert(kCreaseSteps * kFoldsPerStep == kEdgeCount &&
                  kSteps * kFoldsPerStep == kLineCount &&
                  kSteps * kTrianglesPerStep == kFanTriangleCount,
              "the steps take whole rows of the tables");

// The surface triangles before step `step`, in table order.
constexpr int surfaceTrianglesBefore(int step) { return step * kSurfaceTriangleCount / kSteps; }

template <bool Densities, class P>
[[gnu::always_inline]] inline void measureStep(const GrainBlock<P>& block, int step,
                                               double tolerance, const AxisFrame* frame,
                                               LineSums<P>& folds, ShapeLanes<P>& shape,
                                               P& faceArea, FaceSums<P>& faces) {
  for (int n = surfaceTrianglesBefore(step); n < surfaceTrianglesBefore(step + 1); ++n)
    shapeStep<Densities>(block, n, frame, shape, faces);
  for (int k = 0; k < kTrianglesPerStep; ++k)
    surfaceStep(block, kTrianglesPerStep * step + k, faceArea, faces);
  for (int k = 0; k < kFoldsPerStep; ++k)
    foldStep(block, kFoldsPerStep * step + k, tolerance, folds);
}

// The measures of up to one grain per lane that a caller asks for.
struct BlockRequest {
  GrainSource source;
  const Point3* centers;  // null: no volumes
  int count;
  double tolerance;
  const AxisFrame* frame;    // with records: their bulk terms along it; null: none
  GrainMeasures* surface;    // null: no surface measures
  double* volumes;           // the fixed experiment's: a negative pyramid ends the process
  FixedRecord* fixedRecords; // its whole record instead, which marks it
  GrainRecord* records;      // the record of the grain's shape instead
};

// The record of the grain's shape: first every line's length with the
// creases' edge sums, then the steps of the shape, the surface and the folds.
template <bool Densities, class P>
[[gnu::always_inline]] inline void measureRecords(const BlockRequest& r) {
  GrainBlock<P> block;
  loadBlock(block, r.source, r.centers, r.count);
  addCentroids(block);
  LineSums<P> creases, diagonals;
  for (int n = 0; n < kEdgeCount; ++n) lineStep<true>(block, n, creases);
  for (int n = kEdgeCount; n < kLineCount; ++n) lineStep<false>(block, n, diagonals);
  ShapeLanes<P> shape{P{}, MaskOf<P>{}};
  FaceSums<P> faces{};
  P faceArea{};
  for (int step = 0; step < kCreaseSteps; ++step)
    measureStep<Densities>(block, step, r.tolerance, r.frame, creases, shape, faceArea, faces);
  for (int step = kCreaseSteps; step < kSteps; ++step)
    measureStep<Densities>(block, step, r.tolerance, r.frame, diagonals, shape, faceArea,
                           faces);
  shape.volume = shape.volume / 6.0;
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
      bulk.along[u] = 0.5 * lane(faces.along[u], l);
      bulk.edgeProjection[u] = lane(creases.projection[u], l);
    }
    for (int e = 0; e < kTensorEntryCount; ++e) bulk.fabric[e] = 0.5 * lane(faces.fabric[e], l);
  }
}

// The fixed experiment's measures: lines, then the volume, then the
// surface, so that each reuses what the one before measured.
template <class P>
[[gnu::always_inline]] inline void measureBlock(const BlockRequest& r) {
  if (r.records != nullptr) {
    if (r.frame != nullptr)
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
  return {source, centers, count, tolerance, nullptr, nullptr, nullptr, nullptr, nullptr};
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
                         double coplanarTolerance, const AxisFrame* densities,
                         std::span<GrainRecord> out) {
  assert(centers.size() == grains.size() && out.size() == grains.size());
  BlockRequest r = request({grains.data(), nullptr, nullptr, nullptr}, centers.data(),
                           static_cast<int>(grains.size()), coplanarTolerance);
  r.frame = densities;
  r.records = out.data();
  measureBlocks(r);
}

void measureLatticeGrainRecords(const LatticeGrains& lattice, std::span<const std::int64_t> first,
                                std::span<const std::uint8_t> odd,
                                std::span<const Point3> centers, double coplanarTolerance,
                                const AxisFrame* densities, std::span<GrainRecord> out) {
  assert(odd.size() == first.size() && centers.size() == first.size() &&
         out.size() == first.size());
  BlockRequest r = request({nullptr, &lattice, first.data(), odd.data()}, centers.data(),
                           static_cast<int>(first.size()), coplanarTolerance);
  r.frame = densities;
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
