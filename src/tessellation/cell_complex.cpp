#include <tetrastereo/tessellation/cell_complex.h>

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Regular_triangulation_3.h>
#include <CGAL/Periodic_3_Delaunay_triangulation_3.h>
#include <CGAL/Periodic_3_Delaunay_triangulation_traits_3.h>
#include <CGAL/Periodic_3_regular_triangulation_3.h>
#include <CGAL/Periodic_3_regular_triangulation_traits_3.h>
#include <CGAL/Triangulation_cell_base_with_info_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <tbb/global_control.h>
#include <unistd.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <chrono>
#include <fstream>
#include <optional>
#include <iterator>
#include <type_traits>
#include <unordered_map>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/parallel_chunks.h>

namespace tetrastereo {
namespace {

constexpr const char* kTooFewSeeds =
    "too few seeds for a periodic box: a cell meets an image of itself, mission aborted\n";
constexpr const char* kSeedsAtOnePlace = "two seeds at one place, mission aborted\n";
constexpr const char* kWeightTooLarge =
    "a seed's weight is not below a sixty-fourth of the box side squared, mission aborted\n";
constexpr const char* kSeedOutsideBox = "a seed outside the box [0, side)^3, mission aborted\n";
constexpr const char* kUnsharedEdge =
    "the triangulation gave an edge whose ends disagree on its image, mission aborted\n";

// A vertex or cell base with the time stamp by which the library compares
// and hashes its handles: without it they compare by address, and the order
// of the cells it makes then depends on where the allocator put them, which
// an earlier triangulation in the process (another replicate's) moves. A
// copy is stamped anew: the periodic triangulations copy their vertices and
// cells into the same containers, where two equal stamps would be one handle.
template <class Base>
class Stamped : public Base {
 public:
  using Base::Base;
  Stamped() = default;
  // A copy is another element of the container, which stamps it anew.
  Stamped(const Stamped& other) : Base(other) {}
  Stamped& operator=(const Stamped& other) {
    Base::operator=(other);
    return *this;
  }
  template <class OtherTds>
  struct Rebind_TDS {
    using Other = Stamped<typename Base::template Rebind_TDS<OtherTds>::Other>;
  };
  using Has_timestamp = CGAL::Tag_true;
  std::size_t time_stamp() const { return timeStamp_; }
  void set_time_stamp(const std::size_t& stamp) { timeStamp_ = stamp; }

 private:
  std::size_t timeStamp_ = static_cast<std::size_t>(-1);
};

// Each seed's vertex holds its cell's index, each tetrahedron its vertex's
// index in the complex.
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
template <class Traits, class VertexBase, class CellBase>
using IndexedTds = CGAL::Triangulation_data_structure_3<
    Stamped<CGAL::Triangulation_vertex_base_with_info_3<std::uint32_t, Traits, VertexBase>>,
    Stamped<CGAL::Triangulation_cell_base_with_info_3<std::uint32_t, Traits, CellBase>>>;
using DelaunayTraits = CGAL::Periodic_3_Delaunay_triangulation_traits_3<Kernel>;
using PeriodicDelaunay = CGAL::Periodic_3_Delaunay_triangulation_3<
    DelaunayTraits,
    IndexedTds<DelaunayTraits,
               CGAL::Triangulation_vertex_base_3<DelaunayTraits,
                                                 CGAL::Periodic_3_triangulation_ds_vertex_base_3<>>,
               CGAL::Triangulation_cell_base_3<DelaunayTraits,
                                               CGAL::Periodic_3_triangulation_ds_cell_base_3<>>>>;
using FreeDelaunay = CGAL::Delaunay_triangulation_3<
    Kernel, IndexedTds<Kernel, CGAL::Triangulation_vertex_base_3<Kernel>,
                       CGAL::Delaunay_triangulation_cell_base_3<Kernel>>>;
using FreeRegular = CGAL::Regular_triangulation_3<
    Kernel, IndexedTds<Kernel, CGAL::Regular_triangulation_vertex_base_3<Kernel>,
                       CGAL::Regular_triangulation_cell_base_3<Kernel>>>;
using RegularTraits = CGAL::Periodic_3_regular_triangulation_traits_3<Kernel>;
using PeriodicRegular = CGAL::Periodic_3_regular_triangulation_3<
    RegularTraits,
    IndexedTds<RegularTraits,
               CGAL::Regular_triangulation_vertex_base_3<
                   RegularTraits, CGAL::Periodic_3_triangulation_ds_vertex_base_3<>>,
               CGAL::Regular_triangulation_cell_base_3<
                   RegularTraits, CGAL::Periodic_3_triangulation_ds_cell_base_3<>>>>;

template <class Offset>
ImageShift shiftOf(const Offset& o) {
  return {static_cast<std::int8_t>(o.x()), static_cast<std::int8_t>(o.y()),
          static_cast<std::int8_t>(o.z())};
}

template <class Offset>
ImageShift negatedShiftOf(const Offset& o) {
  return {static_cast<std::int8_t>(-o.x()), static_cast<std::int8_t>(-o.y()),
          static_cast<std::int8_t>(-o.z())};
}

// The process's resident bytes, from Linux's /proc; 0 elsewhere.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0.0, resident = 0.0;
  if (!(statm >> pages >> resident)) return 0.0;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The time since the last mark, appended to the phases where they are kept.
class PhaseClock {
 public:
  explicit PhaseClock(std::vector<BuildPhase>* phases) : phases_(phases) {}
  void mark(const char* name) {
    if (phases_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    phases_->push_back({name, std::chrono::duration<double>(now - last_).count(), residentBytes()});
    last_ = now;
  }

 private:
  std::vector<BuildPhase>* phases_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Runs body(begin, end) on the chunks of [0, count) in batches of
// kChunksPerBatch chunks, and after each batch lay(firstChunk, endChunk),
// which moves those chunks' items into the complex: the chunks' storage is
// reused from batch to batch and never held beside the whole complex.
constexpr std::int64_t kChunksPerBatch = 256;
void forEachChunkInBatches(int threads, std::int64_t count, std::int64_t chunk,
                           const std::function<void(std::int64_t, std::int64_t)>& body,
                           const std::function<void(std::int64_t, std::int64_t)>& lay) {
  const std::int64_t batch = chunk * kChunksPerBatch;
  for (std::int64_t from = 0; from < count; from += batch) {
    const std::int64_t to = std::min(count, from + batch);
    forEachChunk(threads, to - from, chunk,
                 [&](std::int64_t begin, std::int64_t end) { body(from + begin, from + end); });
    lay(from / chunk, (to + chunk - 1) / chunk);
  }
}

// A chunk's items appended to `whole`, and the chunk's storage freed.
template <class Item>
void moveChunk(std::vector<Item>& chunk, std::vector<Item>& whole) {
  whole.insert(whole.end(), chunk.begin(), chunk.end());
  std::vector<Item>().swap(chunk);
}

// Chunks [from, to) of items (faces, edges) and of their parts (corners,
// cells) appended to the complex's arrays, each item's index of its first
// part moved past the parts laid before.
template <class Item, class Part>
void layChunks(std::int64_t from, std::int64_t to, std::uint32_t Item::*firstPart,
               std::vector<std::vector<Item>>& items, std::vector<std::vector<Part>>& parts,
               std::vector<Item>& wholeItems, std::vector<Part>& wholeParts) {
  for (std::int64_t k = from; k < to; ++k) {
    const auto laid = static_cast<std::uint32_t>(wholeParts.size());
    for (Item& item : items[k]) item.*firstPart += laid;
    moveChunk(items[k], wholeItems);
    moveChunk(parts[k], wholeParts);
  }
}

// A seed's position as a key: its coordinates' bits.
struct PositionKey {
  std::uint64_t x, y, z;
  bool operator==(const PositionKey&) const = default;
};
struct PositionKeyHash {
  std::size_t operator()(const PositionKey& k) const {
    return k.x * 0x9E3779B97F4A7C15u ^ (k.y * 0xC2B2AE3D27D4EB4Fu) ^ (k.z * 0x165667B19E3779F9u);
  }
};
PositionKey keyOf(double x, double y, double z) {
  return {std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y),
          std::bit_cast<std::uint64_t>(z)};
}

// A cell's vertices are its faces' corners, each image of a vertex once;
// each of its edges bounds two of its faces. Each cell is counted on its
// own: whole numbers, the same on any number of threads.
void countCellVertices(CellComplex& complex, int threads) {
  const std::size_t cells = complex.seeds.size();
  complex.cellVertexCount.resize(cells);
  complex.cellEdgeCount.resize(cells);
  forEachChunk(threads, static_cast<std::int64_t>(cells), 1024,
               [&](std::int64_t begin, std::int64_t end) {
    std::vector<std::uint64_t> distinct;
    for (std::int64_t c = begin; c < end; ++c) {
      distinct.clear();
      std::uint32_t cornerUses = 0;
      for (std::uint32_t k = complex.cellFaceStart[c]; k < complex.cellFaceStart[c + 1]; ++k) {
        const CellFace use = complex.cellFaces[k];
        const ComplexFace& face = complex.faces[use.face];
        cornerUses += face.cornerCount;
        for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
          const FaceCorner& corner = complex.corners[face.firstCorner + n];
          const ImageShift shift = use.second ? corner.shift - face.across : corner.shift;
          distinct.push_back((std::uint64_t{corner.vertex} << 24) |
                             (std::uint64_t{static_cast<std::uint8_t>(shift.x)} << 16) |
                             (std::uint64_t{static_cast<std::uint8_t>(shift.y)} << 8) |
                             std::uint64_t{static_cast<std::uint8_t>(shift.z)});
        }
      }
      std::sort(distinct.begin(), distinct.end());
      complex.cellVertexCount[c] = static_cast<std::uint32_t>(
          std::unique(distinct.begin(), distinct.end()) - distinct.begin());
      complex.cellEdgeCount[c] = cornerUses / 2;
    }
  });
}

// Each cell's faces, in the order of the faces.
void listCellFaces(CellComplex& complex) {
  const std::size_t cells = complex.seeds.size();
  complex.cellFaceStart.assign(cells + 1, 0);
  for (const ComplexFace& face : complex.faces) {
    ++complex.cellFaceStart[face.cells[0] + 1];
    ++complex.cellFaceStart[face.cells[1] + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) complex.cellFaceStart[c + 1] += complex.cellFaceStart[c];
  complex.cellFaces.resize(complex.cellFaceStart[cells]);
  std::vector<std::uint32_t> filled(complex.cellFaceStart.begin(), complex.cellFaceStart.end() - 1);
  for (std::uint32_t f = 0; f < complex.faces.size(); ++f) {
    complex.cellFaces[filled[complex.faces[f].cells[0]]++] = {f, false};
    complex.cellFaces[filled[complex.faces[f].cells[1]]++] = {f, true};
  }
}

// Every cell of a periodic box is in the bulk. In a free box, the bulk rule
// of the packing: a cell is in it when it is bounded (its seed is not on
// the seeds' hull) and none of its vertices lies outside the box.
template <class Triangulation>
void markBulk(Triangulation& t, CellComplex& complex, bool periodic) {
  const std::size_t cells = complex.seeds.size();
  complex.cellInBulk.assign(cells, 1);
  complex.cellBounded.assign(cells, 1);
  if (periodic) return;
  if constexpr (requires { t.infinite_vertex(); }) {
    std::vector<typename Triangulation::Vertex_handle> hull;
    t.adjacent_vertices(t.infinite_vertex(), std::back_inserter(hull));
    for (const auto& v : hull) {
      complex.cellInBulk[v->info()] = 0;
      complex.cellBounded[v->info()] = 0;
    }
  }
  const double side = complex.side;
  for (std::size_t c = 0; c < cells; ++c)
    for (std::uint32_t k = complex.cellFaceStart[c]; k < complex.cellFaceStart[c + 1]; ++k) {
      const ComplexFace& face = complex.faces[complex.cellFaces[k].face];
      for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
        const Point3& p = complex.vertices[complex.corners[face.firstCorner + n].vertex];
        if (!(p.x >= 0.0 && p.x <= side && p.y >= 0.0 && p.y <= side && p.z >= 0.0 && p.z <= side))
          complex.cellInBulk[c] = 0;
      }
    }
}

// How the extraction walks a periodic triangulation (every simplex, each
// vertex with its image in a tetrahedron) and a free one (the finite
// simplices, every image the seed itself, and an infinite tetrahedron beyond
// the seeds' hull).
template <class Triangulation>
struct PeriodicAccess {
  Triangulation& t;
  auto verticesBegin() { return t.vertices_begin(); }
  auto verticesEnd() { return t.vertices_end(); }
  auto cellsBegin() { return t.cells_begin(); }
  auto cellsEnd() { return t.cells_end(); }
  auto edgesBegin() { return t.edges_begin(); }
  auto edgesEnd() { return t.edges_end(); }
  auto facetsBegin() { return t.facets_begin(); }
  auto facetsEnd() { return t.facets_end(); }
  ImageShift offset(typename Triangulation::Cell_handle c, int i) { return shiftOf(t.get_offset(c, i)); }
  bool infinite(typename Triangulation::Cell_handle) { return false; }
};

template <class Triangulation>
struct FreeAccess {
  Triangulation& t;
  auto verticesBegin() { return t.finite_vertices_begin(); }
  auto verticesEnd() { return t.finite_vertices_end(); }
  auto cellsBegin() { return t.finite_cells_begin(); }
  auto cellsEnd() { return t.finite_cells_end(); }
  auto edgesBegin() { return t.finite_edges_begin(); }
  auto edgesEnd() { return t.finite_edges_end(); }
  auto facetsBegin() { return t.finite_facets_begin(); }
  auto facetsEnd() { return t.finite_facets_end(); }
  ImageShift offset(typename Triangulation::Cell_handle, int) { return {}; }
  bool infinite(typename Triangulation::Cell_handle c) { return t.is_infinite(c); }
};

// The complex from a triangulation of the seeds: each tetrahedron
// a vertex at its sphere's centre, each edge a face around which the
// tetrahedra turn, each triangle an edge between its two tetrahedra.
// `centre(c)` is the centre of tetrahedron c's sphere in c's own frame;
// `bare(point)` a stored point's position; `onSphere(c, point, shift)`
// whether that image of a point lies on c's sphere, exactly. In a free box a
// cell on the seeds' hull is unbounded: its faces towards the outside are
// left out.
template <class Access, class Centre, class Bare, class OnSphere>
CellComplex extract(Access a, bool periodic, const TessellationSeeds& input, Centre centre,
                    Bare bare, OnSphere onSphere) {
  auto& t = a.t;
  using Triangulation = std::remove_reference_t<decltype(t)>;
  CellComplex complex;
  complex.side = input.side;
  complex.periodic = periodic;

  std::unordered_map<PositionKey, std::uint32_t, PositionKeyHash> seedAt;
  seedAt.reserve(input.positions.size());
  for (std::size_t s = 0; s < input.positions.size(); ++s) {
    const Point3& p = input.positions[s];
    if (!seedAt.emplace(keyOf(p.x, p.y, p.z), static_cast<std::uint32_t>(s)).second)
      fatal(kSeedsAtOnePlace, 1);
  }
  using VertexHandle = typename Triangulation::Vertex_handle;
  std::vector<std::pair<std::uint32_t, VertexHandle>> present;
  present.reserve(t.number_of_vertices());
  for (auto v = a.verticesBegin(); v != a.verticesEnd(); ++v) {
    const auto p = bare(v->point());
    present.emplace_back(seedAt.at(keyOf(p.x(), p.y(), p.z())), v);
  }
  // Cells in the order of their seeds, whatever order the library keeps.
  std::sort(present.begin(), present.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [seed, v] : present) {
    v->info() = static_cast<std::uint32_t>(complex.seeds.size());
    complex.seeds.push_back(input.positions[seed]);
    complex.cellSeed.push_back(seed);
  }

  // The tetrahedra in the library's order; those whose spheres are one (a
  // facet's far vertex on the sphere, by the exact predicate) are one
  // vertex, at the centre computed from the first of them. frame[t] is the
  // translation that takes tetrahedron t's frame into its vertex's.
  using CellHandle = typename Triangulation::Cell_handle;
  std::vector<CellHandle> tetrahedra;
  tetrahedra.reserve(t.number_of_cells());
  for (auto c = a.cellsBegin(); c != a.cellsEnd(); ++c) {
    c->info() = static_cast<std::uint32_t>(tetrahedra.size());
    tetrahedra.push_back(c);
  }
  // The translation taking facet (c, i)'s neighbour's frame into c's, the
  // same for the three seeds the two tetrahedra share.
  const auto acrossFacet = [&](CellHandle c, int i) {
    const CellHandle n = c->neighbor(i);
    const int k = (i + 1) & 3;
    return a.offset(c, k) - a.offset(n, n->index(c->vertex(k)));
  };
  struct Merge {
    std::uint32_t from, to;
    ImageShift shift;  // to's frame into from's
  };
  std::vector<Merge> merges;
  for (auto f = a.facetsBegin(); f != a.facetsEnd(); ++f) {
    const auto [c, i] = *f;
    const CellHandle n = c->neighbor(i);
    if (a.infinite(c) || a.infinite(n)) continue;
    const int j = n->index(c);
    const ImageShift d = acrossFacet(c, i);
    if (onSphere(c, n->vertex(j)->point(), a.offset(n, j) + d)) {
      merges.push_back({c->info(), n->info(), d});
      merges.push_back({n->info(), c->info(), ImageShift{} - d});
    }
  }
  std::sort(merges.begin(), merges.end(),
            [](const Merge& a, const Merge& b) { return a.from < b.from; });
  std::vector<std::uint32_t> mergeStart(tetrahedra.size() + 1, 0);
  for (const Merge& m : merges) ++mergeStart[m.from + 1];
  for (std::size_t k = 0; k < tetrahedra.size(); ++k) mergeStart[k + 1] += mergeStart[k];
  constexpr std::uint32_t kUnset = ~std::uint32_t{0};
  std::vector<std::uint32_t> vertexOf(tetrahedra.size(), kUnset);
  std::vector<ImageShift> frame(tetrahedra.size());
  std::vector<std::uint32_t> pending;
  complex.vertices.reserve(tetrahedra.size());
  for (std::uint32_t first = 0; first < tetrahedra.size(); ++first) {
    if (vertexOf[first] != kUnset) continue;
    const auto p = centre(tetrahedra[first]);
    vertexOf[first] = static_cast<std::uint32_t>(complex.vertices.size());
    complex.vertices.push_back({p.x(), p.y(), p.z()});
    pending.assign(1, first);
    while (!pending.empty()) {
      const std::uint32_t x = pending.back();
      pending.pop_back();
      for (std::uint32_t k = mergeStart[x]; k < mergeStart[x + 1]; ++k) {
        const Merge& m = merges[k];
        if (vertexOf[m.to] != kUnset) continue;
        vertexOf[m.to] = vertexOf[first];
        frame[m.to] = frame[x] + m.shift;
        pending.push_back(m.to);
      }
    }
  }

  complex.faces.reserve(t.number_of_edges());
  std::vector<FaceCorner> corners;
  for (auto e = a.edgesBegin(); e != a.edgesEnd(); ++e) {
    auto [c, i, j] = *e;
    std::uint32_t first = c->vertex(i)->info(), second = c->vertex(j)->info();
    if (first > second) {
      std::swap(first, second);
      std::swap(i, j);
    }
    const VertexHandle u = c->vertex(i), v = c->vertex(j);
    const ImageShift across = a.offset(c, j) - a.offset(c, i);
    corners.clear();
    bool bounded = true;
    auto around = t.incident_cells(c, i, j), start = around;
    do {
      if (a.infinite(around)) {
        bounded = false;
        break;
      }
      const int iu = around->index(u), iv = around->index(v);
      if (a.offset(around, iv) - a.offset(around, iu) != across) fatal(kUnsharedEdge, 1);
      const std::uint32_t tetrahedron = around->info();
      const FaceCorner corner{vertexOf[tetrahedron],
                              ImageShift{} - (a.offset(around, iu) + frame[tetrahedron])};
      // Tetrahedra of one sphere in a row are one corner.
      if (corners.empty() || corners.back() != corner) corners.push_back(corner);
    } while (++around != start);
    while (corners.size() > 1 && corners.back() == corners.front()) corners.pop_back();
    // Cells that touch in an edge or a point only share no face.
    if (!bounded || corners.size() < 3) continue;
    complex.faces.push_back({{first, second},
                             across,
                             static_cast<std::uint32_t>(complex.corners.size()),
                             static_cast<std::uint32_t>(corners.size())});
    complex.corners.insert(complex.corners.end(), corners.begin(), corners.end());
  }

  complex.edges.reserve(t.number_of_facets());
  complex.edgeCells.reserve(3 * t.number_of_facets());
  // An edge by its ends, the first the smaller, and the second's image.
  struct EdgeKey {
    std::uint32_t from, to;
    ImageShift shift;
    bool operator==(const EdgeKey&) const = default;
  };
  struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const {
      return (std::uint64_t{k.from} << 32 | k.to) * 0x9E3779B97F4A7C15u ^
             (std::uint64_t{static_cast<std::uint8_t>(k.shift.x)} << 16 |
              std::uint64_t{static_cast<std::uint8_t>(k.shift.y)} << 8 |
              std::uint64_t{static_cast<std::uint8_t>(k.shift.z)});
    }
  };
  // Where vertices are merged, several facets can be one edge, whose cells
  // are all of theirs: gathered apart, then laid out.
  std::unordered_map<EdgeKey, std::uint32_t, EdgeKeyHash> edgeAt;
  std::vector<std::vector<std::uint32_t>> mergedCells;
  for (auto f = a.facetsBegin(); f != a.facetsEnd(); ++f) {
    const auto [c, i] = *f;
    const CellHandle n = c->neighbor(i);
    if (a.infinite(c) || a.infinite(n)) continue;
    const std::uint32_t from = vertexOf[c->info()], to = vertexOf[n->info()];
    if (from == to && merges.size() > 0 && frame[c->info()] + acrossFacet(c, i) == frame[n->info()])
      continue;
    const ImageShift shift = acrossFacet(c, i) + frame[c->info()] - frame[n->info()];
    if (merges.empty()) {
      complex.edges.push_back({{from, to},
                               shift,
                               static_cast<std::uint32_t>(complex.edgeCells.size()),
                               3});
      for (int m = 1; m <= 3; ++m) complex.edgeCells.push_back(c->vertex((i + m) & 3)->info());
      continue;
    }
    const EdgeKey key = from <= to ? EdgeKey{from, to, shift} : EdgeKey{to, from, ImageShift{} - shift};
    const auto [at, added] = edgeAt.try_emplace(key, static_cast<std::uint32_t>(complex.edges.size()));
    if (added) {
      complex.edges.push_back({{key.from, key.to}, key.shift, 0, 0});
      mergedCells.emplace_back();
    }
    auto& cellsOfEdge = mergedCells[at->second];
    for (int m = 1; m <= 3; ++m) {
      const std::uint32_t cell = c->vertex((i + m) & 3)->info();
      if (std::find(cellsOfEdge.begin(), cellsOfEdge.end(), cell) == cellsOfEdge.end())
        cellsOfEdge.push_back(cell);
    }
  }
  for (std::size_t e = 0; e < mergedCells.size(); ++e) {
    complex.edges[e].firstCell = static_cast<std::uint32_t>(complex.edgeCells.size());
    complex.edges[e].cellCount = static_cast<std::uint32_t>(mergedCells[e].size());
    complex.edgeCells.insert(complex.edgeCells.end(), mergedCells[e].begin(), mergedCells[e].end());
  }

  listCellFaces(complex);
  countCellVertices(complex, 1);
  markBulk(t, complex, periodic);
  return complex;
}

// A construction of the traits on tetrahedron c's four points, each at its
// image in c's frame.
template <class Triangulation, class Construction>
auto centreOf(const Triangulation& t, typename Triangulation::Cell_handle c,
              const Construction& construct) {
  return construct(c->vertex(0)->point(), c->vertex(1)->point(), c->vertex(2)->point(),
                   c->vertex(3)->point(), t.get_offset(c, 0), t.get_offset(c, 1),
                   t.get_offset(c, 2), t.get_offset(c, 3));
}

// The same in a free box, where every point is itself.
template <class CellHandle, class Construction>
auto freeCentreOf(CellHandle c, const Construction& construct) {
  return construct(c->vertex(0)->point(), c->vertex(1)->point(), c->vertex(2)->point(),
                   c->vertex(3)->point());
}

template <class CellHandle, class Predicate, class Point>
auto freeSideOf(CellHandle c, const Predicate& predicate, const Point& q) {
  return predicate(c->vertex(0)->point(), c->vertex(1)->point(), c->vertex(2)->point(),
                   c->vertex(3)->point(), q);
}

// A predicate of the traits on tetrahedron c's sphere and the image `o` of q.
template <class Triangulation, class Predicate, class Point, class Offset>
auto sideOf(const Triangulation& t, typename Triangulation::Cell_handle c,
            const Predicate& predicate, const Point& q, const Offset& o) {
  return predicate(c->vertex(0)->point(), c->vertex(1)->point(), c->vertex(2)->point(),
                   c->vertex(3)->point(), q, t.get_offset(c, 0), t.get_offset(c, 1),
                   t.get_offset(c, 2), t.get_offset(c, 3), o);
}

void checkInBox(const TessellationSeeds& seeds) {
  for (const Point3& p : seeds.positions)
    if (!(p.x >= 0.0 && p.x < seeds.side && p.y >= 0.0 && p.y < seeds.side && p.z >= 0.0 &&
          p.z < seeds.side))
      fatal(kSeedOutsideBox, 1);
}


// The Voronoi cells of many unweighted seeds in a periodic box, from CGAL's
// Delaunay triangulation with parallel insertion of the seeds and of their
// images within a margin of the box's faces: every tetrahedron with a seed
// in the box whose sphere lies inside the margin is a tetrahedron of the
// periodic triangulation, and the stars of all the seeds are made of such.
// Tetrahedra, faces and edges are named by their seeds and images and put
// in the order of those names, not of the library's, so that the complex is
// the same bits on any number of threads. Nothing where the seeds lie five
// on an empty sphere (the images of one such sphere could be triangulated
// apart): the periodic triangulation takes them.
using ParallelTds = CGAL::Triangulation_data_structure_3<
    CGAL::Triangulation_vertex_base_with_info_3<std::uint32_t, Kernel>,
    CGAL::Triangulation_cell_base_with_info_3<std::uint32_t, Kernel,
                                              CGAL::Delaunay_triangulation_cell_base_3<Kernel>>,
    CGAL::Parallel_tag>;
using ParallelDelaunay = CGAL::Delaunay_triangulation_3<Kernel, ParallelTds>;

// A seed and an image of it as one number, which orders them by seed.
std::uint64_t imageName(std::uint32_t seed, ImageShift s) {
  return std::uint64_t{seed} << 24 | std::uint64_t{static_cast<std::uint8_t>(s.x + 64)} << 16 |
         std::uint64_t{static_cast<std::uint8_t>(s.y + 64)} << 8 |
         std::uint64_t{static_cast<std::uint8_t>(s.z + 64)};
}
std::uint32_t seedOfName(std::uint64_t name) { return static_cast<std::uint32_t>(name >> 24); }
ImageShift shiftOfName(std::uint64_t name) {
  return {static_cast<std::int8_t>(static_cast<int>((name >> 16) & 0xFF) - 64),
          static_cast<std::int8_t>(static_cast<int>((name >> 8) & 0xFF) - 64),
          static_cast<std::int8_t>(static_cast<int>(name & 0xFF) - 64)};
}

// A tetrahedron by its four seeds, smallest first, and their images as the
// first one's frame sees them; `frame`, where the first one's image lies.
struct TetrahedronName {
  std::array<std::uint64_t, 4> seeds;
  ImageShift frame;
};

// The complex without its cells' lists of faces and counts, which the
// caller makes once the triangulation is gone.
std::optional<CellComplex> parallelPeriodicVoronoi(const TessellationSeeds& input, int threads,
                                                   PhaseClock& clock) {
  const double side = input.side;
  const std::size_t count = input.positions.size();
  const double spacing = std::cbrt(side * side * side / static_cast<double>(count));
  for (double margin = 5 * spacing; margin < 0.5 * side; margin *= 2) {
    std::vector<std::pair<Kernel::Point_3, std::uint32_t>> points;
    std::vector<std::uint64_t> names;
    for (std::uint32_t s = 0; s < count; ++s) {
      const Point3& p = input.positions[s];
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
          for (int c = -1; c <= 1; ++c) {
            const double x = p.x + a * side, y = p.y + b * side, z = p.z + c * side;
            if (x < -margin || x >= side + margin || y < -margin || y >= side + margin ||
                z < -margin || z >= side + margin)
              continue;
            points.push_back({{x, y, z}, static_cast<std::uint32_t>(names.size())});
            names.push_back(imageName(s, {static_cast<std::int8_t>(a), static_cast<std::int8_t>(b),
                                          static_cast<std::int8_t>(c)}));
          }
    }
    // At most eight threads insert: on this project's 15-core machine,
    // shared with other work (load average 10 to 20), 10^6 seeds took 1.7 s
    // on 4 threads, 1.1 s on 8 and from 2.7 s to 10 s on 15, the
    // insertion's locks spinning; at a load average of 40 to 50, 14 s on 4
    // and no end in 6 minutes on 15.
    constexpr int kInsertionThreads = 8;
    const tbb::global_control parallelism(
        tbb::global_control::max_allowed_parallelism,
        static_cast<std::size_t>(std::clamp(threads, 1, kInsertionThreads)));
    ParallelDelaunay::Lock_data_structure locking(
        CGAL::Bbox_3(-margin, -margin, -margin, side + margin, side + margin, side + margin), 50);
    ParallelDelaunay t(points.begin(), points.end(), &locking);
    if (t.number_of_vertices() != points.size()) fatal(kSeedsAtOnePlace, 1);
    std::vector<std::pair<Kernel::Point_3, std::uint32_t>>().swap(points);
    clock.mark("seeds and images inserted (CGAL)");

    std::vector<ParallelDelaunay::Cell_handle> cells;
    cells.reserve(t.number_of_finite_cells());
    for (auto c = t.finite_cells_begin(); c != t.finite_cells_end(); ++c) {
      c->info() = static_cast<std::uint32_t>(cells.size());
      cells.push_back(c);
    }
    // Each tetrahedron's name; whether it touches a seed in the box, and
    // then whether its sphere lies inside the margin.
    std::vector<TetrahedronName> named(cells.size());
    std::vector<std::uint8_t> touches(cells.size());
    std::atomic<bool> outside{false}, degenerate{false};
    const double inner = -margin * (1 - 1e-9), outer = side + margin * (1 - 1e-9);
    forEachChunk(threads, static_cast<std::int64_t>(cells.size()), 4096,
                 [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t k = begin; k < end; ++k) {
        const auto c = cells[k];
        std::array<std::uint64_t, 4> seeds;
        bool inBox = false;
        for (int v = 0; v < 4; ++v) {
          seeds[v] = names[c->vertex(v)->info()];
          inBox = inBox || shiftOfName(seeds[v]) == ImageShift{};
        }
        std::sort(seeds.begin(), seeds.end());
        const ImageShift frame = shiftOfName(seeds[0]);
        for (auto& n : seeds) n = imageName(seedOfName(n), shiftOfName(n) - frame);
        named[k] = {seeds, frame};
        touches[k] = inBox;
        if (!inBox) continue;
        const auto centre = CGAL::circumcenter(c->vertex(0)->point(), c->vertex(1)->point(),
                                               c->vertex(2)->point(), c->vertex(3)->point());
        const double r = std::sqrt(CGAL::squared_distance(centre, c->vertex(0)->point()));
        for (int u = 0; u < 3; ++u)
          if (centre[u] - r < inner || centre[u] + r > outer) outside = true;
        for (int i = 0; i < 4; ++i) {
          const auto n = c->neighbor(i);
          if (t.is_infinite(n)) continue;
          if (CGAL::side_of_oriented_sphere(c->vertex(0)->point(), c->vertex(1)->point(),
                                            c->vertex(2)->point(), c->vertex(3)->point(),
                                            n->vertex(n->index(c))->point()) ==
              CGAL::ON_ORIENTED_BOUNDARY)
            degenerate = true;
        }
      }
    });
    clock.mark("tetrahedra named and checked");
    if (degenerate) return std::nullopt;
    if (outside) continue;

    // The vertices: the tetrahedra named in the box's own frame, in the order
    // of their names.
    std::vector<std::pair<std::array<std::uint64_t, 4>, std::uint32_t>> canonical;
    for (std::uint32_t k = 0; k < cells.size(); ++k)
      if (touches[k] && named[k].frame == ImageShift{}) canonical.push_back({named[k].seeds, k});
    std::vector<std::uint8_t>().swap(touches);
    // The names are distinct: any sort gives the one order.
    tbb::parallel_sort(canonical.begin(), canonical.end());
    CellComplex complex;
    complex.side = side;
    complex.seeds = input.positions;
    complex.cellSeed.resize(count);
    for (std::uint32_t s = 0; s < count; ++s) complex.cellSeed[s] = s;
    complex.vertices.resize(canonical.size());
    forEachChunk(threads, static_cast<std::int64_t>(canonical.size()), 4096,
                 [&](std::int64_t begin, std::int64_t end) {
      std::array<std::pair<std::uint64_t, Kernel::Point_3>, 4> corners;
      for (std::int64_t v = begin; v < end; ++v) {
        // The centre from the seeds in the order of their names, not in the
        // library's order of the tetrahedron's vertices, which the
        // insertion's schedule sets.
        const auto c = cells[canonical[v].second];
        for (int k = 0; k < 4; ++k) corners[k] = {names[c->vertex(k)->info()], c->vertex(k)->point()};
        std::sort(corners.begin(), corners.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        const auto p = CGAL::circumcenter(corners[0].second, corners[1].second, corners[2].second,
                                          corners[3].second);
        complex.vertices[v] = {p.x(), p.y(), p.z()};
      }
    });
    // Every tetrahedron that a face or an edge meets as the vertex its name
    // gives; one whose name no tetrahedron in the box has lies beyond the
    // margin's reach.
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<std::uint32_t> vertexOf(cells.size(), kNone);
    forEachChunk(threads, static_cast<std::int64_t>(canonical.size()), 4096,
                 [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t v = begin; v < end; ++v)
        vertexOf[canonical[v].second] = static_cast<std::uint32_t>(v);
    });
    forEachChunk(threads, static_cast<std::int64_t>(cells.size()), 4096,
                 [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t k = begin; k < end; ++k) {
        if (vertexOf[k] != kNone) continue;
        const auto at = std::lower_bound(
            canonical.begin(), canonical.end(), named[k].seeds,
            [](const auto& entry, const auto& seeds) { return entry.first < seeds; });
        if (at != canonical.end() && at->first == named[k].seeds)
          vertexOf[k] = static_cast<std::uint32_t>(at - canonical.begin());
      }
    });
    // From here on a tetrahedron needs only its frame, a vertex only its
    // tetrahedron.
    std::vector<ImageShift> frameOf(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) frameOf[k] = named[k].frame;
    std::vector<TetrahedronName>().swap(named);
    std::vector<ParallelDelaunay::Cell_handle> vertexCell(canonical.size());
    for (std::size_t v = 0; v < canonical.size(); ++v) vertexCell[v] = cells[canonical[v].second];
    std::vector<ParallelDelaunay::Cell_handle>().swap(cells);
    const std::size_t vertexCount = canonical.size();
    std::vector<std::pair<std::array<std::uint64_t, 4>, std::uint32_t>>().swap(canonical);
    clock.mark("vertices named, placed and found");
    // A tetrahedron beside one in the box, of no seed in the box, is not
    // checked: where its name is not a tetrahedron's in the box, the margin
    // is too narrow for it.
    std::atomic<bool> beyondMargin{false};
    const auto vertexAt = [&](ParallelDelaunay::Cell_handle c) {
      if (t.is_infinite(c) || vertexOf[c->info()] == kNone) {
        beyondMargin = true;
        return FaceCorner{0, {}};
      }
      return FaceCorner{vertexOf[c->info()], frameOf[c->info()]};
    };

    // The faces: each seed's Delaunay edges to greater seeds, in the order of
    // the other end's name, each face's corners from its least. The cells
    // about a seed are walked from one to the next across the facets that
    // hold it, without the library's walk, which marks the cells it visits.
    std::vector<ParallelDelaunay::Vertex_handle> seedVertex(count);
    for (auto v = t.finite_vertices_begin(); v != t.finite_vertices_end(); ++v)
      if (shiftOfName(names[v->info()]) == ImageShift{}) seedVertex[seedOfName(names[v->info()])] = v;
    constexpr std::int64_t kSeedsPerChunk = 1024;
    const std::int64_t seedChunks = (static_cast<std::int64_t>(count) + kSeedsPerChunk - 1) / kSeedsPerChunk;
    std::vector<std::vector<ComplexFace>> chunkFaces(seedChunks);
    std::vector<std::vector<FaceCorner>> chunkCorners(seedChunks);
    struct Other {
      std::uint64_t name;
      ParallelDelaunay::Cell_handle cell;
      int u, v;
    };
    // On a torus, a triangulation of V points and T tetrahedra has V + T
    // edges (V - E + F - T = 0, F = 2T) and 6T edge uses: where the seeds
    // lie in general position, the faces and their corners exactly.
    complex.faces.reserve(count + vertexCount);
    complex.corners.reserve(6 * vertexCount);
    const auto layFaces = [&](std::int64_t from, std::int64_t to) {
      layChunks(from, to, &ComplexFace::firstCorner, chunkFaces, chunkCorners, complex.faces,
                complex.corners);
    };
    forEachChunkInBatches(threads, static_cast<std::int64_t>(count), kSeedsPerChunk,
                          [&](std::int64_t begin, std::int64_t end) {
      auto& faces = chunkFaces[begin / kSeedsPerChunk];
      auto& corners = chunkCorners[begin / kSeedsPerChunk];
      std::vector<ParallelDelaunay::Cell_handle> around;
      std::vector<Other> others;
      std::vector<FaceCorner> ring;
      for (std::int64_t s = begin; s < end; ++s) {
        const auto u = seedVertex[s];
        around.assign(1, u->cell());
        for (std::size_t k = 0; k < around.size(); ++k) {
          const auto c = around[k];
          const int iu = c->index(u);
          for (int i = 0; i < 4; ++i) {
            if (i == iu) continue;
            const auto n = c->neighbor(i);
            if (std::find(around.begin(), around.end(), n) == around.end()) around.push_back(n);
          }
        }
        others.clear();
        for (const auto& c : around) {
          if (t.is_infinite(c)) continue;
          const int iu = c->index(u);
          for (int i = 0; i < 4; ++i) {
            const std::uint64_t name = names[c->vertex(i)->info()];
            if (i == iu || seedOfName(name) <= static_cast<std::uint32_t>(s)) continue;
            if (std::none_of(others.begin(), others.end(), [&](const Other& o) { return o.name == name; }))
              others.push_back({name, c, iu, i});
          }
        }
        std::sort(others.begin(), others.end(),
                  [](const Other& a, const Other& b) { return a.name < b.name; });
        for (const Other& other : others) {
          ring.clear();
          auto circulator = t.incident_cells(other.cell, other.u, other.v), start = circulator;
          do ring.push_back(vertexAt(circulator));
          while (++circulator != start);
          const auto least = std::min_element(ring.begin(), ring.end(), [](const auto& a, const auto& b) {
            return imageName(a.vertex, a.shift) < imageName(b.vertex, b.shift);
          });
          std::rotate(ring.begin(), least, ring.end());
          faces.push_back({{static_cast<std::uint32_t>(s), seedOfName(other.name)},
                           shiftOfName(other.name),
                           static_cast<std::uint32_t>(corners.size()),
                           static_cast<std::uint32_t>(ring.size())});
          corners.insert(corners.end(), ring.begin(), ring.end());
        }
      }
    }, layFaces);
    clock.mark("faces: each seed's star walked");

    // The edges: each vertex's triangles towards greater vertices, in the
    // order of the far seed's name.
    constexpr std::int64_t kVerticesPerChunk = 4096;
    const std::int64_t vertexChunks =
        (static_cast<std::int64_t>(vertexCount) + kVerticesPerChunk - 1) / kVerticesPerChunk;
    std::vector<std::vector<ComplexEdge>> chunkEdges(vertexChunks);
    std::vector<std::vector<std::uint32_t>> chunkEdgeCells(vertexChunks);
    // Each tetrahedron has four facets, each shared by two.
    complex.edges.reserve(2 * vertexCount);
    complex.edgeCells.reserve(6 * vertexCount);
    const auto layEdges = [&](std::int64_t from, std::int64_t to) {
      layChunks(from, to, &ComplexEdge::firstCell, chunkEdges, chunkEdgeCells, complex.edges,
                complex.edgeCells);
    };
    forEachChunkInBatches(threads, static_cast<std::int64_t>(vertexCount), kVerticesPerChunk,
                          [&](std::int64_t begin, std::int64_t end) {
      auto& edges = chunkEdges[begin / kVerticesPerChunk];
      auto& edgeCells = chunkEdgeCells[begin / kVerticesPerChunk];
      std::array<std::pair<std::uint64_t, int>, 4> facets;
      for (std::int64_t v = begin; v < end; ++v) {
        const auto c = vertexCell[v];
        for (int i = 0; i < 4; ++i) facets[i] = {names[c->vertex(i)->info()], i};
        std::sort(facets.begin(), facets.end());
        for (const auto& [far, i] : facets) {
          const FaceCorner other = vertexAt(c->neighbor(i));
          if (other.vertex == v && !beyondMargin) fatal(kTooFewSeeds, 1);
          if (other.vertex < v) continue;
          edges.push_back({{static_cast<std::uint32_t>(v), other.vertex},
                           other.shift,
                           static_cast<std::uint32_t>(edgeCells.size()),
                           3});
          // The cells in the order of their seeds, not of the tetrahedron's vertices.
          std::array<std::uint32_t, 3> around;
          for (int m = 1; m <= 3; ++m) around[m - 1] = seedOfName(names[c->vertex((i + m) & 3)->info()]);
          std::sort(around.begin(), around.end());
          edgeCells.insert(edgeCells.end(), around.begin(), around.end());
        }
      }
    }, layEdges);
    clock.mark("edges: each vertex's facets");
    if (beyondMargin) continue;
    complex.cellBounded.assign(count, 1);
    complex.cellInBulk.assign(count, 1);
    return complex;
  }
  return std::nullopt;
}

// The build, each phase timed where `phases` is given.
CellComplex buildTimed(const TessellationSeeds& seeds, TessellationBox box, int threads,
                       std::vector<BuildPhase>* phases) {
  checkInBox(seeds);
  PhaseClock clock(phases);
  const double side = seeds.side;
  const bool periodic = box == TessellationBox::kPeriodic;
  if (seeds.weights.empty() && periodic && seeds.positions.size() >= kParallelBuildSeeds)
    if (std::optional<CellComplex> complex = parallelPeriodicVoronoi(seeds, threads, clock)) {
      listCellFaces(*complex);
      clock.mark("each cell's faces listed");
      countCellVertices(*complex, threads);
      clock.mark("each cell's vertices and edges counted");
      return *std::move(complex);
    }
  if (seeds.weights.empty()) {
    std::vector<Kernel::Point_3> points;
    points.reserve(seeds.positions.size());
    for (const Point3& p : seeds.positions) points.emplace_back(p.x, p.y, p.z);
    const auto bare = [](const Kernel::Point_3& p) { return p; };
    if (!periodic) {
      FreeDelaunay t(points.begin(), points.end());
      if (t.number_of_vertices() != points.size()) fatal(kSeedsAtOnePlace, 1);
      const auto circumcentre = [&](FreeDelaunay::Cell_handle c) {
        return freeCentreOf(c, t.geom_traits().construct_circumcenter_3_object());
      };
      const auto onSphere = [&](FreeDelaunay::Cell_handle c, const Kernel::Point_3& q, ImageShift) {
        return freeSideOf(c, t.geom_traits().side_of_oriented_sphere_3_object(), q) ==
               CGAL::ON_ORIENTED_BOUNDARY;
      };
      return extract(FreeAccess<FreeDelaunay>{t}, false, seeds, circumcentre, bare, onSphere);
    }
    PeriodicDelaunay t(PeriodicDelaunay::Iso_cuboid(0, 0, 0, side, side, side));
    t.insert(points.begin(), points.end(), true);
    if (!t.is_1_cover()) fatal(kTooFewSeeds, 1);
    if (t.number_of_vertices() != points.size()) fatal(kSeedsAtOnePlace, 1);
    const auto circumcentre = [&](PeriodicDelaunay::Cell_handle c) {
      return centreOf(t, c, t.geom_traits().construct_circumcenter_3_object());
    };
    const auto onSphere = [&](PeriodicDelaunay::Cell_handle c, const Kernel::Point_3& q,
                              ImageShift o) {
      return sideOf(t, c, t.geom_traits().side_of_oriented_sphere_3_object(), q,
                    PeriodicDelaunay::Offset(o.x, o.y, o.z)) == CGAL::ON_ORIENTED_BOUNDARY;
    };
    return extract(PeriodicAccess<PeriodicDelaunay>{t}, true, seeds, circumcentre, bare, onSphere);
  }
  std::vector<Kernel::Weighted_point_3> points;
  points.reserve(seeds.positions.size());
  for (std::size_t s = 0; s < seeds.positions.size(); ++s) {
    const double w = seeds.weights[s];
    if (!(w >= 0.0 && (w < side * side / 64.0 || !periodic))) fatal(kWeightTooLarge, 1);
    const Point3& p = seeds.positions[s];
    points.emplace_back(Kernel::Point_3(p.x, p.y, p.z), w);
  }
  const auto bare = [](const Kernel::Weighted_point_3& p) { return p.point(); };
  if (!periodic) {
    FreeRegular t(points.begin(), points.end());
    const auto powerCentre = [&](FreeRegular::Cell_handle c) {
      return freeCentreOf(c, t.geom_traits().construct_weighted_circumcenter_3_object());
    };
    const auto onSphere = [&](FreeRegular::Cell_handle c, const Kernel::Weighted_point_3& q,
                              ImageShift) {
      return freeSideOf(c, t.geom_traits().power_side_of_oriented_power_sphere_3_object(), q) ==
             CGAL::ON_ORIENTED_BOUNDARY;
    };
    return extract(FreeAccess<FreeRegular>{t}, false, seeds, powerCentre, bare, onSphere);
  }
  PeriodicRegular t(PeriodicRegular::Iso_cuboid(0, 0, 0, side, side, side));
  t.insert(points.begin(), points.end(), true);
  if (!t.is_1_cover()) fatal(kTooFewSeeds, 1);
  const auto powerCentre = [&](PeriodicRegular::Cell_handle c) {
    return centreOf(t, c, t.geom_traits().construct_weighted_circumcenter_3_object());
  };
  const auto onSphere = [&](PeriodicRegular::Cell_handle c, const Kernel::Weighted_point_3& q,
                            ImageShift o) {
    return sideOf(t, c, t.geom_traits().power_side_of_oriented_power_sphere_3_object(), q,
                  PeriodicRegular::Offset(o.x, o.y, o.z)) == CGAL::ON_ORIENTED_BOUNDARY;
  };
  return extract(PeriodicAccess<PeriodicRegular>{t}, true, seeds, powerCentre, bare, onSphere);
}

}  // namespace

CellComplex buildCellComplex(const TessellationSeeds& seeds, TessellationBox box, int threads) {
  return buildTimed(seeds, box, threads, nullptr);
}

CellComplex buildCellComplex(const TessellationSeeds& seeds, TessellationBox box, int threads,
                             std::vector<BuildPhase>& phases) {
  return buildTimed(seeds, box, threads, &phases);
}

}  // namespace tetrastereo
