#include <tetrastereo/tessellation/cell_complex.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Periodic_3_Delaunay_triangulation_3.h>
#include <CGAL/Periodic_3_Delaunay_triangulation_traits_3.h>
#include <CGAL/Periodic_3_regular_triangulation_3.h>
#include <CGAL/Periodic_3_regular_triangulation_traits_3.h>
#include <CGAL/Triangulation_cell_base_with_info_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <algorithm>
#include <bit>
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
using DelaunayTraits = CGAL::Periodic_3_Delaunay_triangulation_traits_3<Kernel>;
using PeriodicDelaunay = CGAL::Periodic_3_Delaunay_triangulation_3<
    DelaunayTraits,
    CGAL::Triangulation_data_structure_3<
        CGAL::Triangulation_vertex_base_with_info_3<
            std::uint32_t, DelaunayTraits,
            CGAL::Triangulation_vertex_base_3<DelaunayTraits,
                                              CGAL::Periodic_3_triangulation_ds_vertex_base_3<>>>,
        CGAL::Triangulation_cell_base_with_info_3<
            std::uint32_t, DelaunayTraits,
            CGAL::Triangulation_cell_base_3<DelaunayTraits,
                                            CGAL::Periodic_3_triangulation_ds_cell_base_3<>>>>>;
using RegularTraits = CGAL::Periodic_3_regular_triangulation_traits_3<Kernel>;
using PeriodicRegular = CGAL::Periodic_3_regular_triangulation_3<
    RegularTraits,
    CGAL::Triangulation_data_structure_3<
        CGAL::Triangulation_vertex_base_with_info_3<
            std::uint32_t, RegularTraits,
            CGAL::Regular_triangulation_vertex_base_3<
                RegularTraits, CGAL::Periodic_3_triangulation_ds_vertex_base_3<>>>,
        CGAL::Triangulation_cell_base_with_info_3<
            std::uint32_t, RegularTraits,
            CGAL::Regular_triangulation_cell_base_3<
                RegularTraits, CGAL::Periodic_3_triangulation_ds_cell_base_3<>>>>>;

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

// The complex from a periodic triangulation of the seeds: each tetrahedron
// a vertex at its sphere's centre, each edge a face around which the
// tetrahedra turn, each triangle an edge between its two tetrahedra.
// `centre(t, c)` is the centre of tetrahedron c's sphere in c's own frame;
// `bare(point)` a stored point's position.
template <class Triangulation, class Centre, class Bare>
CellComplex extract(Triangulation& t, const TessellationSeeds& input, Centre centre,
                    Bare bare) {
  if (!t.is_1_cover()) fatal(kTooFewSeeds, 1);
  CellComplex complex;
  complex.side = input.side;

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
  for (auto v = t.vertices_begin(); v != t.vertices_end(); ++v) {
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

  complex.vertices.reserve(t.number_of_cells());
  for (auto c = t.cells_begin(); c != t.cells_end(); ++c) {
    c->info() = static_cast<std::uint32_t>(complex.vertices.size());
    const auto p = centre(t, c);
    complex.vertices.push_back({p.x(), p.y(), p.z()});
  }

  complex.faces.reserve(t.number_of_edges());
  for (auto e = t.edges_begin(); e != t.edges_end(); ++e) {
    auto [c, i, j] = *e;
    std::uint32_t first = c->vertex(i)->info(), second = c->vertex(j)->info();
    if (first > second) {
      std::swap(first, second);
      std::swap(i, j);
    }
    const VertexHandle u = c->vertex(i), v = c->vertex(j);
    const ImageShift across = shiftOf(t.get_offset(c, j)) - shiftOf(t.get_offset(c, i));
    ComplexFace face{{first, second}, across, static_cast<std::uint32_t>(complex.corners.size()), 0};
    auto around = t.incident_cells(c, i, j), start = around;
    do {
      const int iu = around->index(u), iv = around->index(v);
      if (shiftOf(t.get_offset(around, iv)) - shiftOf(t.get_offset(around, iu)) != across)
        fatal(kUnsharedEdge, 1);
      complex.corners.push_back({around->info(), negatedShiftOf(t.get_offset(around, iu))});
      ++face.cornerCount;
    } while (++around != start);
    complex.faces.push_back(face);
  }

  complex.edges.reserve(t.number_of_facets());
  complex.edgeCells.reserve(3 * t.number_of_facets());
  for (auto f = t.facets_begin(); f != t.facets_end(); ++f) {
    const auto [c, i] = *f;
    const auto n = c->neighbor(i);
    // The translation that takes the neighbour's frame into c's, the same
    // for the three seeds the two tetrahedra share.
    const int k = (i + 1) & 3;
    const ImageShift shift =
        shiftOf(t.get_offset(c, k)) - shiftOf(t.get_offset(n, n->index(c->vertex(k))));
    complex.edges.push_back({{c->info(), n->info()},
                             shift,
                             static_cast<std::uint32_t>(complex.edgeCells.size()),
                             3});
    for (int m = 1; m <= 3; ++m) complex.edgeCells.push_back(c->vertex((i + m) & 3)->info());
  }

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
  countCellVertices(complex);
  return complex;
}

void checkInBox(const TessellationSeeds& seeds) {
  for (const Point3& p : seeds.positions)
    if (!(p.x >= 0.0 && p.x < seeds.side && p.y >= 0.0 && p.y < seeds.side && p.z >= 0.0 &&
          p.z < seeds.side))
      fatal(kSeedOutsideBox, 1);
}

}  // namespace

CellComplex buildCellComplex(const TessellationSeeds& seeds) {
  checkInBox(seeds);
  const double side = seeds.side;
  if (seeds.weights.empty()) {
    std::vector<PeriodicDelaunay::Point> points;
    points.reserve(seeds.positions.size());
    for (const Point3& p : seeds.positions) points.emplace_back(p.x, p.y, p.z);
    PeriodicDelaunay t(PeriodicDelaunay::Iso_cuboid(0, 0, 0, side, side, side));
    t.insert(points.begin(), points.end(), true);
    if (t.number_of_vertices() != points.size()) fatal(kSeedsAtOnePlace, 1);
    const auto circumcentre = [](PeriodicDelaunay& tr, PeriodicDelaunay::Cell_handle c) {
      return tr.geom_traits().construct_circumcenter_3_object()(
          c->vertex(0)->point(), c->vertex(1)->point(), c->vertex(2)->point(),
          c->vertex(3)->point(), tr.get_offset(c, 0), tr.get_offset(c, 1), tr.get_offset(c, 2),
          tr.get_offset(c, 3));
    };
    return extract(t, seeds, circumcentre, [](const PeriodicDelaunay::Point& p) { return p; });
  }
  const double largestWeight = side * side / 64.0;
  std::vector<PeriodicRegular::Weighted_point> points;
  points.reserve(seeds.positions.size());
  for (std::size_t s = 0; s < seeds.positions.size(); ++s) {
    const double w = seeds.weights[s];
    if (!(w >= 0.0 && w < largestWeight)) fatal(kWeightTooLarge, 1);
    const Point3& p = seeds.positions[s];
    points.emplace_back(PeriodicRegular::Bare_point(p.x, p.y, p.z), w);
  }
  PeriodicRegular t(PeriodicRegular::Iso_cuboid(0, 0, 0, side, side, side));
  t.insert(points.begin(), points.end(), true);
  const auto powerCentre = [](PeriodicRegular& tr, PeriodicRegular::Cell_handle c) {
    return tr.geom_traits().construct_weighted_circumcenter_3_object()(
        c->vertex(0)->point(), c->vertex(1)->point(), c->vertex(2)->point(),
        c->vertex(3)->point(), tr.get_offset(c, 0), tr.get_offset(c, 1), tr.get_offset(c, 2),
        tr.get_offset(c, 3));
  };
  return extract(t, seeds, powerCentre,
                 [](const PeriodicRegular::Weighted_point& p) { return p.point(); });
}

}  // namespace tetrastereo
