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

#include <algorithm>
#include <bit>
#include <iterator>
#include <type_traits>
#include <unordered_map>

#include <tetrastereo/board/fatal.h>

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

// Each seed's vertex holds its cell's index, each tetrahedron its vertex's
// index in the complex.
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
template <class Traits, class VertexBase, class CellBase>
using IndexedTds = CGAL::Triangulation_data_structure_3<
    CGAL::Triangulation_vertex_base_with_info_3<std::uint32_t, Traits, VertexBase>,
    CGAL::Triangulation_cell_base_with_info_3<std::uint32_t, Traits, CellBase>>;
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
// each of its edges bounds two of its faces.
void countCellVertices(CellComplex& complex) {
  const std::size_t cells = complex.seeds.size();
  complex.cellVertexCount.resize(cells);
  complex.cellEdgeCount.resize(cells);
  std::vector<std::uint64_t> distinct;
  for (std::size_t c = 0; c < cells; ++c) {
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
    complex.cellVertexCount[c] =
        static_cast<std::uint32_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    complex.cellEdgeCount[c] = cornerUses / 2;
  }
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
  countCellVertices(complex);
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

}  // namespace

CellComplex buildCellComplex(const TessellationSeeds& seeds, TessellationBox box) {
  checkInBox(seeds);
  const double side = seeds.side;
  const bool periodic = box == TessellationBox::kPeriodic;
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

}  // namespace tetrastereo
