#include "surface_check.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <utility>

#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/measures/grain_validity.h>

namespace tetrastereo::agreement {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using ExactKernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Point = Kernel::Point_3;
using ExactPoint = ExactKernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using FaceIndex = Mesh::Face_index;

// Both passes of checkSurfaces find their chunk's slot as begin / kGrainsPerChunk, so the same
// value has to be given to forEachChunk and used to size the slots. A chunk that begins at grain
// 64 writes slot 2.
constexpr int kGrainsPerChunk = 32;

// The face across which each face's neighbour sees this grain.
constexpr std::array<int, kFaceCount> oppositeFaces() {
  std::array<int, kFaceCount> opposite{};
  for (int f = 0; f < kFaceCount; ++f) {
    opposite[f] = -1;
    for (int g = 0; g < kFaceCount; ++g)
      if (kFaceNeighbours[g][0] == -kFaceNeighbours[f][0] &&
          kFaceNeighbours[g][1] == -kFaceNeighbours[f][1] &&
          kFaceNeighbours[g][2] == -kFaceNeighbours[f][2])
        opposite[f] = g;
    // The function is evaluated at compile time for kOppositeFaces, where reaching a throw is an
    // error: a neighbour table without an opposite for some face does not build.
    if (opposite[f] < 0) throw "a face has no opposite";
  }
  return opposite;
}

inline constexpr auto kOppositeFaces = oppositeFaces();

// What names a point of the surfaces across grains: a vertex by the lattice
// point it is stored as, {n, -1, -1}; a face's centroid by the three smallest
// stored indices of the face's corners, sorted, which no other face has (two
// faces share at most an edge), so the two grains across a face name its
// centroid alike.
using PointKey = std::array<std::int64_t, 3>;

// A grain's surface points (its vertices, then its faces' centroids): the
// name of each, and its position.
struct GrainPoints {
  std::array<PointKey, kSurfacePointCount> key;
  std::array<Point, kSurfacePointCount> position;
};

GrainPoints grainPoints(const TetraBoard& board, int i, int j, int k) {
  GrainPoints g;
  const std::int64_t base = board.lattice.storedIndex({i / 2, j / 2, k / 2}, 0);
  const std::int64_t* offsets = board.lattice.tetraOffsets(i % 2 == 1);
  const double *x = board.lattice.x(), *y = board.lattice.y(), *z = board.lattice.z();
  TetraVertices gathered;
  board.gatherTetra(i, j, k, gathered);
  std::array<std::int64_t, kTetraVertexCount> stored;
  for (int v = 0; v < kTetraVertexCount; ++v) {
    const std::int64_t n = base + offsets[v];
    stored[v] = n;
    g.key[v] = {n, -1, -1};
    g.position[v] = Point(x[n], y[n], z[n]);
    // The board's own gathering reads the same lattice points.
    if (gathered[v].x != x[n] || gathered[v].y != y[n] || gathered[v].z != z[n])
      throw std::logic_error("a vertex is not the lattice point it is taken for");
  }
  // The centroids' positions are the library's, inputs as the vertices are.
  const SurfacePoints surface = surfacePoints(gathered);
  for (int f = 0; f < kFaceCount; ++f) {
    const Face& face = kFaces[f];
    std::vector<std::int64_t> corners;
    for (int n = 0; n < face.count; ++n) corners.push_back(stored[face.vertices[n]]);
    std::sort(corners.begin(), corners.end());
    const int c = centroidPoint(f);
    g.key[c] = {corners[0], corners[1], corners[2]};
    g.position[c] = Point(surface[c].x, surface[c].y, surface[c].z);
  }
  return g;
}

// A triangle of a mesh: its three mesh vertices and their positions.
struct MeshTriangle {
  std::array<PointKey, 3> vertex;
  std::array<Point, 3> point;
};

MeshTriangle meshTriangle(const Mesh& mesh, FaceIndex f) {
  MeshTriangle t;
  int n = 0;
  for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
    t.vertex[n] = {static_cast<std::int64_t>(v), -1, -1};
    t.point[n] = mesh.point(v);
    ++n;
  }
  return t;
}

bool sharesMeshVertex(const MeshTriangle& t, const MeshTriangle& u) {
  for (const auto& a : t.vertex)
    for (const auto& b : u.vertex)
      if (a == b) return true;
  return false;
}

// Every double converts to the exact kernel without rounding, so equality here means the very same
// point, even for one constructed by an intersection.
bool isVertexOfBoth(const ExactPoint& p, const MeshTriangle& t, const MeshTriangle& u) {
  const auto isVertex = [&](const MeshTriangle& s) {
    return std::any_of(s.point.begin(), s.point.end(),
                       [&](const Point& q) { return ExactPoint(q.x(), q.y(), q.z()) == p; });
  };
  return isVertex(t) && isVertex(u);
}

// A vertex in the plane counts for neither side: {POSITIVE, ZERO, NEGATIVE} straddles, {POSITIVE,
// ZERO, ZERO} only touches.
bool straddles(const std::array<CGAL::Orientation, 3>& sides) {
  const bool above = std::find(sides.begin(), sides.end(), CGAL::POSITIVE) != sides.end();
  const bool below = std::find(sides.begin(), sides.end(), CGAL::NEGATIVE) != sides.end();
  return above && below;
}

// An intersection constructs new points, which the inexact kernel would round. The exact triangle
// keeps them exact, so that they can be compared with vertices afterwards.
ExactKernel::Triangle_3 exactTriangle(const MeshTriangle& t) {
  const auto exact = [](const Point& p) { return ExactPoint(p.x(), p.y(), p.z()); };
  return {exact(t.point[0]), exact(t.point[1]), exact(t.point[2])};
}

// Two triangles that are not degenerate and that CGAL reports as meeting
// beyond the mesh vertices and edges they share. They pass through each
// other when each has vertices strictly on both sides of the other's plane
// and their intersection is a segment of positive length: the segment then
// lies inside both.
Meeting classify(const MeshTriangle& t, const MeshTriangle& u) {
  std::array<CGAL::Orientation, 3> sidesOfU{}, sidesOfT{};
  for (int n = 0; n < 3; ++n) {
    sidesOfU[n] = CGAL::orientation(t.point[0], t.point[1], t.point[2], u.point[n]);
    sidesOfT[n] = CGAL::orientation(u.point[0], u.point[1], u.point[2], t.point[n]);
  }
  // Testing one triangle is enough, since neither is degenerate and lying in a common plane is
  // mutual. Deciding it first also means that the intersection below is at most a segment, not a
  // polygon.
  if (std::all_of(sidesOfU.begin(), sidesOfU.end(), [](auto s) { return s == CGAL::ZERO; }))
    return Meeting::kCoplanarContact;
  const auto meet = CGAL::intersection(exactTriangle(t), exactTriangle(u));
  if (!meet) return Meeting::kOtherTouch;
  if (const auto* segment = boost::get<ExactKernel::Segment_3>(&*meet)) {
    // All three conditions are needed. If an edge of u lies in t's plane, the sides are {ZERO,
    // ZERO, POSITIVE}: the intersection may be a long segment, yet u stays on one side of t.
    if (straddles(sidesOfU) && straddles(sidesOfT) && !segment->is_degenerate())
      return Meeting::kCrossing;
    // Both ends being vertices of both triangles makes the segment an edge of each by position.
    // Two triangles alone cannot tell whether the surfaces pass through each other there, so
    // refined looks at the triangles beside them.
    if (isVertexOfBoth(segment->source(), t, u) && isVertexOfBoth(segment->target(), t, u))
      return Meeting::kEdgeContact;
    return Meeting::kOtherTouch;
  }
  if (const auto* point = boost::get<ExactPoint>(&*meet))
    return isVertexOfBoth(*point, t, u) ? Meeting::kVertexContact : Meeting::kOtherTouch;
  return Meeting::kOtherTouch;
}

// The surface triangle across the edge a-b of triangle t, and the point of
// a triangle that is neither a nor b.
int rowAcross(int t, int a, int b) {
  const auto has = [](int r, int v) {
    return std::find(kSurfaceTriangles[r].begin(), kSurfaceTriangles[r].end(), v) !=
           kSurfaceTriangles[r].end();
  };
  for (int r = 0; r < kSurfaceTriangleCount; ++r)
    if (r != t && has(r, a) && has(r, b)) return r;
  throw std::logic_error("an edge of the surface lies on one triangle");
}

int thirdVertex(int t, int a, int b) {
  for (const int v : kSurfaceTriangles[t])
    if (v != a && v != b) return v;
  throw std::logic_error("a triangle of the surface repeats a point");
}

// A grain's surface beside a segment of its edges: the two triangles on the
// edge, by the vertex of each off the segment.
struct Sheet {
  Point first, second;
};

std::optional<Sheet> sheetAlong(const GrainPoints& g, int t, const Point& from, const Point& to) {
  int a = -1, b = -1;
  for (const int v : kSurfaceTriangles[t]) {
    if (g.position[v] == from) a = v;
    if (g.position[v] == to) b = v;
  }
  if (a < 0 || b < 0 || a == b) return std::nullopt;
  return Sheet{g.position[thirdVertex(t, a, b)], g.position[thirdVertex(rowAcross(t, a, b), a, b)]};
}

// Two sheets through one segment pass through each other when their
// half-planes alternate about it; they touch when they do not, or when two
// half-planes coincide. Exact: the directions about the axis in rational
// coordinates. None where a half-plane is not one (its vertex on the axis).
std::optional<bool> sheetsAlternate(const Point& from, const Point& to, const Sheet& x,
                                    const Sheet& y) {
  // A vertex on the axis spans no half-plane and has no angle about it, so the question has no
  // answer here.
  for (const Point& p : {x.first, x.second, y.first, y.second})
    if (CGAL::collinear(from, to, p)) return std::nullopt;
  using Vector = ExactKernel::Vector_3;
  using FT = ExactKernel::FT;
  const ExactPoint origin(from.x(), from.y(), from.z());
  const Vector axis = ExactPoint(to.x(), to.y(), to.z()) - origin;
  // The part of p's offset perpendicular to the axis, times the axis's squared length, which
  // avoids a division and a root. With axis (0, 0, 2) and offset (1, 2, 3): (4, 8, 12) - (0, 0,
  // 12) = (4, 8, 0).
  const auto across = [&](const Point& p) {
    const Vector w = ExactPoint(p.x(), p.y(), p.z()) - origin;
    return w * (axis * axis) - axis * (w * axis);
  };
  // e2 is longer than e1 by the axis's length, so v is stretched against u. A positive stretch
  // changes neither the half a direction lies in nor the sign of a cross product, and the order by
  // angle needs only those.
  const Vector e1 = across(x.first), e2 = CGAL::cross_product(axis, e1);
  struct Direction {
    FT u, v;
  };
  const auto direction = [&](const Point& p) {
    const Vector w = across(p);
    return Direction{w * e1, w * e2};
  };
  // The angle from x.first, in [0, 2 pi): the upper half first, then the cross product.
  const auto half = [](const Direction& d) { return d.v > 0 || (d.v == 0 && d.u > 0) ? 0 : 1; };
  // Within one half two angles differ by less than pi, so a positive cross product means that d
  // comes first. Across the halves that sign would mislead, hence the test of the halves before
  // it.
  const auto before = [&](const Direction& d, const Direction& e) {
    if (half(d) != half(e)) return half(d) < half(e);
    return d.u * e.v - d.v * e.u > 0;
  };
  // The cross product is also zero for opposite directions; the second condition leaves those out:
  // (1, 0) and (-1, 0) give a sum of -1.
  const auto same = [](const Direction& d, const Direction& e) {
    return d.u * e.v - d.v * e.u == 0 && d.u * e.u + d.v * e.v > 0;
  };
  // x.first defines e1, so its direction is a positive multiple of (1, 0), and only the ratio of u
  // to v matters.
  const Direction first{1, 0}, second = direction(x.second), y1 = direction(y.first),
                               y2 = direction(y.second);
  // Has to come before the order test, which is strict and would put a half-plane lying on one of
  // x's to one side of it.
  for (const Direction& d : {y1, y2})
    if (same(d, first) || same(d, second)) return false;
  // From x.first at angle 0, x.second cuts the circle into two arcs, and the sheets alternate when
  // y has one half-plane in each. With second (-1, 0), y1 (0, 1) comes before it and y2 (0, -1)
  // does not, so they alternate.
  return before(y1, second) != before(y2, second);
}

// An edge contact of triangle tx of grain x with ty of grain y (the same or
// another) passes through when the two surfaces' sheets about the segment
// alternate.
Meeting refined(Meeting meeting, const GrainPoints& x, int tx, const GrainPoints& y, int ty) {
  if (meeting != Meeting::kEdgeContact) return meeting;
  std::vector<Point> ends;
  for (const int v : kSurfaceTriangles[tx])
    for (const int w : kSurfaceTriangles[ty])
      if (x.position[v] == y.position[w] &&
          std::find(ends.begin(), ends.end(), x.position[v]) == ends.end())
        ends.push_back(x.position[v]);
  if (ends.size() != 2) return Meeting::kUndecided;
  const auto sx = sheetAlong(x, tx, ends[0], ends[1]), sy = sheetAlong(y, ty, ends[0], ends[1]);
  if (!sx || !sy) return Meeting::kUndecided;
  const auto alternate = sheetsAlternate(ends[0], ends[1], *sx, *sy);
  if (!alternate) return Meeting::kUndecided;
  return *alternate ? Meeting::kCrossing : Meeting::kEdgeContact;
}

// A triangle whose vertices are collinear, as the segment or point it is.
struct Degenerate {
  Point from, to;  // equal for a point
};

// Expects collinear points and returns the first side that contains the third point. For points at
// 0, 1 and 3 on a line, sides 0-1 and 1-3 fail and 3-0 holds 1. With two equal points the side
// between them is skipped and another one spans the triangle.
Degenerate degenerateHull(const MeshTriangle& t) {
  for (int n = 0; n < 3; ++n) {
    const Point &a = t.point[n], &b = t.point[(n + 1) % 3], &c = t.point[(n + 2) % 3];
    if (a == b) continue;
    if (Kernel::Segment_3(a, b).has_on(c)) return {a, b};
  }
  // Reached when all sides were skipped because the three points are equal: the hull is that
  // point.
  return {t.point[0], t.point[0]};
}

// The segment from-to passes through the inside of a triangle that is not
// degenerate: its ends strictly on the two sides of the plane, and the line
// strictly inside the three edges.
bool pierces(const Degenerate& s, const MeshTriangle& u) {
  // A touch at an end, or a line through an edge or corner, gives a ZERO orientation and is not
  // piercing; classifyDegenerate then takes it for a contact.
  const Point &a = u.point[0], &b = u.point[1], &c = u.point[2];
  const auto from = CGAL::orientation(a, b, c, s.from), to = CGAL::orientation(a, b, c, s.to);
  if (from == CGAL::ZERO || to == CGAL::ZERO || from == to) return false;
  // The line passes on the same side of all three directed edges only when it goes through the
  // inside. Which sign that is depends on the triangle's winding, so the signs are compared with
  // each other and not with a fixed one.
  const auto ab = CGAL::orientation(s.from, s.to, a, b), bc = CGAL::orientation(s.from, s.to, b, c),
             ca = CGAL::orientation(s.from, s.to, c, a);
  return ab != CGAL::ZERO && ab == bc && bc == ca;
}

// Points are tested with has_on, so that do_intersect is given only segments of positive length.
bool meets(const Degenerate& s, const Degenerate& r) {
  const bool sPoint = s.from == s.to, rPoint = r.from == r.to;
  if (sPoint && rPoint) return s.from == r.from;
  if (sPoint) return Kernel::Segment_3(r.from, r.to).has_on(s.from);
  if (rPoint) return Kernel::Segment_3(s.from, s.to).has_on(r.from);
  return CGAL::do_intersect(Kernel::Segment_3(s.from, s.to), Kernel::Segment_3(r.from, r.to));
}

// The triangle must not be degenerate; classifyDegenerate sends degenerate ones to the overload
// above.
bool meets(const Degenerate& s, const MeshTriangle& u) {
  const Kernel::Triangle_3 triangle(u.point[0], u.point[1], u.point[2]);
  if (s.from == s.to) return triangle.has_on(s.from);
  return CGAL::do_intersect(Kernel::Segment_3(s.from, s.to), triangle);
}

// A degenerate triangle against another triangle of the mesh that shares no
// mesh vertex with it: CGAL reports degenerate triangles alone and tests
// them against nothing, so this is done here.
std::optional<Meeting> classifyDegenerate(const MeshTriangle& t, const MeshTriangle& u,
                                          bool uDegenerate) {
  // Triangles joined at a mesh vertex meet there by construction, which says nothing about the
  // surface.
  if (sharesMeshVertex(t, u)) return std::nullopt;
  const Degenerate s = degenerateHull(t);
  // Neither triangle has an inside to pass through, so two degenerate ones can be in contact but
  // cannot cross.
  if (uDegenerate) {
    if (meets(s, degenerateHull(u))) return Meeting::kDegenerateContact;
    return std::nullopt;
  }
  // Asked before the contact, because a segment that pierces the triangle also meets it and would
  // be filed as a mere contact.
  if (s.from != s.to && pierces(s, u)) return Meeting::kCrossing;
  if (meets(s, u)) return Meeting::kDegenerateContact;
  return std::nullopt;
}

// Every meeting of two triangles of a mesh, with `owner` naming each face's
// grain: across grains only where `acrossOnly`.
template <typename Report>
std::int64_t forEachMeeting(const Mesh& mesh, const std::vector<int>& owner, bool acrossOnly,
                            Report&& report) {
  // Degenerate faces are held back while the reported pairs are classified, since classify relies
  // on each triangle having a plane. They are then tested against the other faces in a second
  // round. `report` is called once for each meeting found.
  std::vector<std::pair<FaceIndex, FaceIndex>> pairs;
  CGAL::Polygon_mesh_processing::self_intersections<CGAL::Sequential_tag>(
      mesh, std::back_inserter(pairs));
  std::vector<FaceIndex> degenerate;
  for (const auto& [f, g] : pairs) {
    // self_intersections reports a degenerate face as a pair of the face with itself.
    if (f == g) {
      degenerate.push_back(f);
      continue;
    }
    if (acrossOnly && owner[f] == owner[g]) continue;
    report(f, g, classify(meshTriangle(mesh, f), meshTriangle(mesh, g)));
  }
  std::vector<bool> isDegenerate(mesh.number_of_faces(), false);
  for (const FaceIndex f : degenerate) isDegenerate[f] = true;
  for (const FaceIndex f : degenerate) {
    const MeshTriangle t = meshTriangle(mesh, f);
    // A scan over all the faces is affordable: the mesh holds one or two grains.
    for (const FaceIndex g : mesh.faces()) {
      if (g == f || (acrossOnly && owner[f] == owner[g])) continue;
      if (isDegenerate[g] && g < f) continue;  // the pair was met from g
      if (const auto m = classifyDegenerate(t, meshTriangle(mesh, g), isDegenerate[g]))
        report(f, g, *m);
    }
  }
  // The number of degenerate faces. checkOwn adds it to the counts; checkAdjacent ignores it, as
  // its triangles were already counted with their own grains.
  return static_cast<std::int64_t>(degenerate.size());
}

// A meeting of a triangle of one grain with one of another grain, or of
// the same, each triangle by its index in its grain's surface triangles. A
// triangle of a shared face belongs to both grains across it.
struct Met {
  std::int64_t grain;
  // -1 in the one record that checkOwn makes for a grain with degenerate triangles, where no
  // single pair is meant.
  int triangle;
  std::int64_t other;
  int otherTriangle;
  Meeting meeting;
};

// What one chunk of grains found, merged in chunk order afterwards.
struct ChunkResult {
  std::vector<Met> met;
  PairCounts pairs;
};

std::array<PointKey, 3> sortedTriple(const GrainPoints& g, int triangle) {
  std::array<PointKey, 3> t{};
  for (int n = 0; n < 3; ++n) t[n] = g.key[kSurfaceTriangles[triangle][n]];
  std::sort(t.begin(), t.end());
  return t;
}

// The triangles of a face of the grain, as sets of point names.
std::vector<std::array<PointKey, 3>> faceTriangles(const GrainPoints& g, int face) {
  std::vector<std::array<PointKey, 3>> triangles;
  for (int t = 0; t < kSurfaceTriangleCount; ++t)
    if (kSurfaceTriangleFaces[t] == face) triangles.push_back(sortedTriple(g, t));
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

// A grain as the check sees it.
struct GrainView {
  // The grain's position in the walk, which is also its index in BoardCheck::grains and decides
  // which grain of a pair does the testing.
  std::int64_t walk;
  int i, j, k;
  GrainPoints points;
  std::array<std::int64_t, kFaceCount> across;  // the grain across each face, or -1
};

GrainView grainView(const TetraBoard& board, int i, int j, int k) {
  GrainView g{walkPosition(board.ny, board.nz, i, j, k), i, j, k, grainPoints(board, i, j, k), {}};
  for (int f = 0; f < kFaceCount; ++f) {
    const int ni = i + kFaceNeighbours[f][0], nj = j + kFaceNeighbours[f][1],
              nk = k + kFaceNeighbours[f][2];
    const bool on =
        0 <= ni && ni < board.nx && 0 <= nj && nj < board.ny && 0 <= nk && nk < board.nz;
    // On the free surface -1 keeps a neighbour off the board from being numbered, and also fails
    // the `across > grain` test in checkSurfaces.
    g.across[f] = on ? walkPosition(board.ny, board.nz, ni, nj, nk) : -1;
  }
  return g;
}

// The grains a triangle of g belongs to, with its row in each one's table.
std::vector<std::pair<std::int64_t, int>> ownersOf(const TetraBoard& board, const GrainView& g,
                                                   int triangle) {
  std::vector<std::pair<std::int64_t, int>> owners{{g.walk, triangle}};
  const int face = kSurfaceTriangleFaces[triangle];
  if (g.across[face] < 0) return owners;
  const int ni = g.i + kFaceNeighbours[face][0], nj = g.j + kFaceNeighbours[face][1],
            nk = g.k + kFaceNeighbours[face][2];
  const GrainPoints other = grainPoints(board, ni, nj, nk);
  const auto triple = sortedTriple(g.points, triangle);
  for (int t = 0; t < kSurfaceTriangleCount; ++t)
    if (kSurfaceTriangleFaces[t] == kOppositeFaces[face] && sortedTriple(other, t) == triple)
      owners.push_back({g.across[face], t});
  return owners;
}

void recordMeeting(const TetraBoard& board, const GrainView& a, int ta, const GrainView& b, int tb,
                   Meeting m, ChunkResult& result) {
  // Up to two owners on each side give up to four records. Where both triangles also belong to one
  // third grain, that grain gets a record against itself, which marks it as meeting its own
  // surface.
  for (const auto& [x, tx] : ownersOf(board, a, ta))
    for (const auto& [y, ty] : ownersOf(board, b, tb)) result.met.push_back({x, tx, y, ty, m});
}

// Meshes of one grain, or of two: the vertices by point name, each triangle
// with its grain (0 or 1) and its index in that grain's surface triangles.
struct GrainMesh {
  using Vertices = std::array<Mesh::Vertex_index, kSurfacePointCount>;

  Mesh mesh;
  std::vector<int> owner, triangle;
  bool surface = true;  // every triangle joined the mesh
  // Every point named alike by the two grains lies at one position in both:
  // a shared face's centroid is the same bits from either side.
  bool samePositions = true;

  Vertices addVertices(const GrainPoints& g, const GrainPoints* earlier) {
    Vertices vertex;
    for (int v = 0; v < kSurfacePointCount; ++v) {
      const auto shared = earlier == nullptr
                              ? g.key.end()
                              : std::find(earlier->key.begin(), earlier->key.end(), g.key[v]);
      if (earlier == nullptr || shared == earlier->key.end()) {
        vertex[v] = mesh.add_vertex(g.position[v]);
        continue;
      }
      const auto n = shared - earlier->key.begin();
      vertex[v] = earlierVertices[n];
      if (earlier->position[n] != g.position[v]) samePositions = false;
    }
    earlierVertices = vertex;
    return vertex;
  }

  void addTriangles(const Vertices& vertex,
                    int skippedFace, int which) {
    for (int t = 0; t < kSurfaceTriangleCount; ++t) {
      if (kSurfaceTriangleFaces[t] == skippedFace) continue;
      const auto& r = kSurfaceTriangles[t];
      if (mesh.add_face(vertex[r[0]], vertex[r[1]], vertex[r[2]]) == Mesh::null_face())
        surface = false;
      owner.push_back(which);
      triangle.push_back(t);
    }
  }

  Vertices earlierVertices{};
};

// Tests a grain against itself. All its vertices are new to the mesh, so whether the triangles
// join depends on the table alone, and a failure is thrown rather than counted.
void checkOwn(const TetraBoard& board, const GrainView& g, ChunkResult& result) {
  GrainMesh m;
  m.addTriangles(m.addVertices(g.points, nullptr), -1, 0);
  if (!m.surface) throw std::logic_error("a grain's triangles do not make a surface");
  const std::int64_t degenerate =
      forEachMeeting(m.mesh, m.owner, false, [&](FaceIndex f, FaceIndex h, Meeting found) {
        const Meeting meeting = refined(found, g.points, m.triangle[f], g.points, m.triangle[h]);
        ++result.pairs.ownPairs[static_cast<int>(meeting)];
        recordMeeting(board, g, m.triangle[f], g, m.triangle[h], meeting, result);
      });
  // Vertices that coincide or line up touch the surface to itself.
  result.pairs.degenerateTriangles += degenerate;
  // Pushed directly, because recordMeeting would look up row -1 in the table. As a contact it
  // stays out of the crossings, whose rows are looked up again for the messages.
  if (degenerate > 0) result.met.push_back({g.walk, -1, g.walk, -1, Meeting::kDegenerateContact});
}

// The union of face-adjacent grains without the face they share (`face` of
// a), which is a closed surface when both sides triangulate that face alike.
void checkAdjacent(const TetraBoard& board, const GrainView& a, int face, const GrainView& b,
                   ChunkResult& result) {
  const int otherFace = kOppositeFaces[face];
  ++result.pairs.sharedFaces;
  if (faceTriangles(a.points, face) != faceTriangles(b.points, otherFace)) {
    ++result.pairs.unmatchedFaces;
    return;
  }
  GrainMesh m;
  m.addTriangles(m.addVertices(a.points, nullptr), face, 0);
  m.addTriangles(m.addVertices(b.points, &a.points), otherFace, 1);
  if (!m.surface || !m.samePositions || !CGAL::is_closed(m.mesh)) {
    ++result.pairs.unmatchedFaces;
    return;
  }
  forEachMeeting(m.mesh, m.owner, true, [&](FaceIndex f, FaceIndex h, Meeting found) {
    const bool fromA = m.owner[f] == 0;
    const int ta = m.triangle[fromA ? f : h], tb = m.triangle[fromA ? h : f];
    const Meeting meeting = refined(found, a.points, ta, b.points, tb);
    ++result.pairs.neighbourPairs[static_cast<int>(meeting)];
    recordMeeting(board, a, ta, b, tb, meeting, result);
  });
}

struct Box {
  std::array<double, 3> low, high;
};

Box boxOf(const GrainPoints& g) {
  Box box{{g.position[0].x(), g.position[0].y(), g.position[0].z()},
          {g.position[0].x(), g.position[0].y(), g.position[0].z()}};
  for (const Point& p : g.position)
    for (int a = 0; a < 3; ++a) {
      box.low[a] = std::min(box.low[a], p[a]);
      box.high[a] = std::max(box.high[a], p[a]);
    }
  return box;
}

// Boxes that only touch count as overlapping, so contacts are not lost: for [0, 1] and [1, 2] the
// test 1 < 1 fails.
bool overlap(const Box& a, const Box& b) {
  for (int n = 0; n < 3; ++n)
    if (a.high[n] < b.low[n] || b.high[n] < a.low[n]) return false;
  return true;
}

std::array<Box, kSurfaceTriangleCount> triangleBoxes(const GrainPoints& g) {
  std::array<Box, kSurfaceTriangleCount> boxes;
  for (int t = 0; t < kSurfaceTriangleCount; ++t) {
    Box& box = boxes[t];
    for (int n = 0; n < 3; ++n) {
      const Point& p = g.position[kSurfaceTriangles[t][n]];
      for (int c = 0; c < 3; ++c) {
        box.low[c] = n == 0 ? p[c] : std::min(box.low[c], p[c]);
        box.high[c] = n == 0 ? p[c] : std::max(box.high[c], p[c]);
      }
    }
  }
  return boxes;
}

MeshTriangle latticeTriangle(const GrainPoints& g, int t) {
  MeshTriangle triangle;
  for (int n = 0; n < 3; ++n) {
    triangle.vertex[n] = g.key[kSurfaceTriangles[t][n]];
    triangle.point[n] = g.position[kSurfaceTriangles[t][n]];
  }
  return triangle;
}

bool isDegenerate(const MeshTriangle& t) {
  return CGAL::collinear(t.point[0], t.point[1], t.point[2]);
}

// Two grains that share no face, so no lattice point: every pair of their
// triangles whose boxes meet, by CGAL's exact test of two triangles (the
// union's self-intersections would test each grain's own pairs again).
void checkDistant(const TetraBoard& board, const GrainView& a, const GrainView& b,
                  ChunkResult& result) {
  ++result.pairs.distantGrains;
  const auto boxesA = triangleBoxes(a.points), boxesB = triangleBoxes(b.points);
  for (int s = 0; s < kSurfaceTriangleCount; ++s)
    for (int t = 0; t < kSurfaceTriangleCount; ++t) {
      if (!overlap(boxesA[s], boxesB[t])) continue;
      const MeshTriangle ts = latticeTriangle(a.points, s), tt = latticeTriangle(b.points, t);
      const bool sDegenerate = isDegenerate(ts), tDegenerate = isDegenerate(tt);
      std::optional<Meeting> meeting;
      if (sDegenerate)
        meeting = classifyDegenerate(ts, tt, tDegenerate);
      else if (tDegenerate)
        meeting = classifyDegenerate(tt, ts, false);
      else if (CGAL::do_intersect(Kernel::Triangle_3(ts.point[0], ts.point[1], ts.point[2]),
                                  Kernel::Triangle_3(tt.point[0], tt.point[1], tt.point[2])))
        meeting = refined(classify(ts, tt), a.points, s, b.points, t);
      if (!meeting) continue;
      ++result.pairs.distantPairs[static_cast<int>(*meeting)];
      recordMeeting(board, a, s, b, t, *meeting, result);
    }
}

bool isFaceOffset(int di, int dj, int dk) {
  return std::any_of(kFaceNeighbours.begin(), kFaceNeighbours.end(),
                     [&](const auto& o) { return o[0] == di && o[1] == dj && o[2] == dk; });
}

}  // namespace

// Two passes over the grains: the first finds the boxes and how far they reach, the second tests
// each grain against those within that distance. The second needs the reach of the whole board, so
// the passes cannot be merged.
BoardCheck checkSurfaces(const TetraBoard& board, int threads) {
  const std::int64_t grains = tetraCountOf(board.nx, board.ny, board.nz);
  // Rounded up, so that a last partial chunk has its slot: 1980 grains give 2011 / 32 = 62 chunks.
  const std::int64_t chunks = (grains + kGrainsPerChunk - 1) / kGrainsPerChunk;
  // Every grain's box, and how far index positions apart two grains can be
  // whose boxes meet: the farthest a box reaches from its regular centre,
  // twice, in half grain sizes.
  std::vector<Box> boxes(static_cast<std::size_t>(grains));
  // One maximum per chunk, so that no two threads write the same element; the maximum over the
  // chunks is taken after the pass.
  std::vector<double> reach(static_cast<std::size_t>(chunks), 0.0);
  forEachChunk(threads, grains, kGrainsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    WalkCursor cursor(board.nx, board.ny, board.nz, begin);
    for (std::int64_t grain = begin; grain < end; ++grain, cursor.next()) {
      const Box box = boxOf(grainPoints(board, cursor.i(), cursor.j(), cursor.k()));
      const Point3 c = *board.regularCenter(cursor.i(), cursor.j(), cursor.k());
      const std::array<double, 3> centre{c.x, c.y, c.z};
      double& r = reach[static_cast<std::size_t>(begin / kGrainsPerChunk)];
      for (int a = 0; a < 3; ++a)
        r = std::max({r, box.high[a] - centre[a], centre[a] - box.low[a]});
      boxes[static_cast<std::size_t>(grain)] = box;
    }
  });
  // Rounded up so that no pair is missed: with a reach of 3.0 and halfGrain 2.5, 6.0 / 2.5 = 2.4
  // gives 3 positions.
  const int range = static_cast<int>(
      std::ceil(2 * *std::max_element(reach.begin(), reach.end()) / board.halfGrain));

  std::vector<ChunkResult> results(static_cast<std::size_t>(chunks));
  forEachChunk(threads, grains, kGrainsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    ChunkResult& result = results[static_cast<std::size_t>(begin / kGrainsPerChunk)];
    WalkCursor cursor(board.nx, board.ny, board.nz, begin);
    for (std::int64_t grain = begin; grain < end; ++grain, cursor.next()) {
      const GrainView g = grainView(board, cursor.i(), cursor.j(), cursor.k());
      // Also counts the grain's degenerate triangles, once per grain since each grain comes here
      // once.
      checkOwn(board, g, result);
      // Each pair of grains once, from the one that comes first in the walk.
      for (int f = 0; f < kFaceCount; ++f)
        if (g.across[f] > grain)
          checkAdjacent(board, g, f,
                        grainView(board, g.i + kFaceNeighbours[f][0], g.j + kFaceNeighbours[f][1],
                                  g.k + kFaceNeighbours[f][2]),
                        result);
      // A range of 3 tries 7 x 7 x 7 = 343 offsets. Most of the work is avoided by the tests
      // below, cheapest first, before a neighbour's points are gathered.
      for (int di = -range; di <= range; ++di)
        for (int dj = -range; dj <= range; ++dj)
          for (int dk = -range; dk <= range; ++dk) {
            const int ni = g.i + di, nj = g.j + dj, nk = g.k + dk;
            // The bounds have to be tested before walkPosition numbers the grain, as that number
            // indexes `boxes`.
            if (ni < 0 || ni >= board.nx || nj < 0 || nj >= board.ny || nk < 0 || nk >= board.nz ||
                !isTetra(ni, nj, nk) || isFaceOffset(di, dj, dk))
              continue;
            const std::int64_t other = walkPosition(board.ny, board.nz, ni, nj, nk);
            // `other <= grain` drops the pairs that the other grain tests, and also the offset (0,
            // 0, 0), the grain itself.
            if (other <= grain || !overlap(boxes[static_cast<std::size_t>(grain)],
                                           boxes[static_cast<std::size_t>(other)]))
              continue;
            checkDistant(board, g, grainView(board, ni, nj, nk), result);
          }
    }
  });

  BoardCheck check;
  check.grains.assign(static_cast<std::size_t>(grains), {});
  // Merging in chunk order keeps the list of crossings in the same order whatever the number of
  // threads.
  for (const ChunkResult& result : results) {
    for (const Met& m : result.met) {
      GrainFinding& a = check.grains[static_cast<std::size_t>(m.grain)];
      GrainFinding& b = check.grains[static_cast<std::size_t>(m.other)];
      // Every other kind sets a contact flag, kUndecided included, so an undecided meeting keeps a
      // grain from being counted as whole.
      const bool crossing = m.meeting == Meeting::kCrossing;
      if (m.grain == m.other) {
        (crossing ? a.ownCrossing : a.ownContact) = true;
      } else {
        (crossing ? a.neighbourCrossing : a.neighbourContact) = true;
        (crossing ? b.neighbourCrossing : b.neighbourContact) = true;
      }
      // One crossing can appear several times, once for each pair of owners that recordMeeting
      // found.
      if (crossing) check.crossings.push_back({m.grain, m.triangle, m.other, m.otherTriangle});
    }
    check.pairs += result.pairs;
  }
  return check;
}

std::string describe(const Sample& sample) {
  char text[200];
  std::snprintf(text, sizeof text, "%s seed %u, scaling %s, intensity %g, board %d,%d,%d",
                sample.generator == RandomGenerator::kLcg15 ? "lcg15" : "philox", sample.seed,
                sample.scaling == kKeepGrainSize ? "none" : std::to_string(sample.scaling).c_str(),
                sample.intensity, sample.board[0], sample.board[1], sample.board[2]);
  return text;
}

Tally& Tally::operator+=(const Tally& o) {
  grainSteps += o.grainSteps;
  nonstar += o.nonstar;
  whole += o.whole;
  contactOnly += o.contactOnly;
  crossing += o.crossing;
  ownCrossing += o.ownCrossing;
  neighbourCrossing += o.neighbourCrossing;
  libraryNegativeVolume += o.libraryNegativeVolume;
  libraryCrossesItself += o.libraryCrossesItself;
  libraryCrossesAnother += o.libraryCrossesAnother;
  libraryDegenerate += o.libraryDegenerate;
  brokenCrossing += o.brokenCrossing;
  brokenNoCrossing += o.brokenNoCrossing;
  brokenNoCrossingNegativeVolume += o.brokenNoCrossingNegativeVolume;
  passedCrossing += o.passedCrossing;
  passedNoCrossing += o.passedNoCrossing;
  pairs += o.pairs;
  return *this;
}

PairCounts& PairCounts::operator+=(const PairCounts& o) {
  for (int m = 0; m < kMeetingCount; ++m) {
    ownPairs[m] += o.ownPairs[m];
    neighbourPairs[m] += o.neighbourPairs[m];
    distantPairs[m] += o.distantPairs[m];
  }
  degenerateTriangles += o.degenerateTriangles;
  sharedFaces += o.sharedFaces;
  unmatchedFaces += o.unmatchedFaces;
  distantGrains += o.distantGrains;
  return *this;
}

std::string markdownHeader() {
  return "| configuration | grain-steps | nonstar | CGAL whole | contact only | crossing itself / "
         "another | library broken: negative volume / itself / another | library degenerate | "
         "broken, crossing | broken, no crossing (negative volume) | passed, crossing | passed, no "
         "crossing |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
}

std::string markdownRow(const std::string& label, const Tally& t) {
  char row[400];
  std::snprintf(
      row, sizeof row,
      "| %s | %lld | %lld | %lld | %lld | %lld / %lld | %lld / %lld / %lld | %lld | %lld | "
      "%lld (%lld) | %lld | %lld |\n",
      label.c_str(), static_cast<long long>(t.grainSteps), static_cast<long long>(t.nonstar),
      static_cast<long long>(t.whole), static_cast<long long>(t.contactOnly),
      static_cast<long long>(t.ownCrossing), static_cast<long long>(t.neighbourCrossing),
      static_cast<long long>(t.libraryNegativeVolume),
      static_cast<long long>(t.libraryCrossesItself),
      static_cast<long long>(t.libraryCrossesAnother), static_cast<long long>(t.libraryDegenerate),
      static_cast<long long>(t.brokenCrossing),
      static_cast<long long>(t.brokenNoCrossing),
      static_cast<long long>(t.brokenNoCrossingNegativeVolume),
      static_cast<long long>(t.passedCrossing),
      static_cast<long long>(t.passedNoCrossing));
  return row;
}

std::string markdownPairs(const Tally& t) {
  std::string text =
      "| triangle pairs | of one grain | of face-adjacent grains | of grains sharing no face |\n"
      "|---|---|---|---|\n";
  for (int m = 0; m < kMeetingCount; ++m) {
    char row[200];
    std::snprintf(row, sizeof row, "| %s | %lld | %lld | %lld |\n", kMeetingNames[m],
                  static_cast<long long>(t.pairs.ownPairs[m]),
                  static_cast<long long>(t.pairs.neighbourPairs[m]),
                  static_cast<long long>(t.pairs.distantPairs[m]));
    text += row;
  }
  char counts[300];
  std::snprintf(counts, sizeof counts,
                "\n%lld degenerate triangles; %lld shared faces, %lld of them triangulated "
                "differently or at other points from the two sides or not closing the pair's "
                "surface; %lld pairs of grains sharing no face whose boxes meet\n",
                static_cast<long long>(t.pairs.degenerateTriangles),
                static_cast<long long>(t.pairs.sharedFaces), static_cast<long long>(t.pairs.unmatchedFaces),
                static_cast<long long>(t.pairs.distantGrains));
  return text + counts;
}

namespace {

// Every lattice point moved once more by (u - 0.5) · beyond · d/4 along
// each axis, u uniform in [0, 1) from the check's own generator: an
// aggregate past the model's largest fluctuation, whose grains do cross.
void fluctuateBeyondModel(TetraBoard& board, double beyond, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  const auto uniform = [&] { return static_cast<double>(engine() >> 11) * 0x1p-53; };
  double* const coordinates[3] = {board.lattice.x(), board.lattice.y(), board.lattice.z()};
  for (std::int64_t n = 0; n < board.lattice.storedCount(); ++n)
    for (double* const axis : coordinates) axis[n] += (uniform() - 0.5) * beyond * board.quarterGrain;
}

std::string grainName(const TetraBoard& board, std::int64_t grain) {
  const WalkCursor at(board.nx, board.ny, board.nz, grain);
  char text[100];
  std::snprintf(text, sizeof text, "grain %lld (%d, %d, %d)", static_cast<long long>(grain), at.i(),
                at.j(), at.k());
  return text;
}

std::string triangleText(const TetraBoard& board, std::int64_t grain, int triangle) {
  const WalkCursor at(board.nx, board.ny, board.nz, grain);
  TetraVertices v;
  board.gatherTetra(at.i(), at.j(), at.k(), v);
  const SurfacePoints s = surfacePoints(v);
  std::string text = "triangle " + std::to_string(triangle) + " (" +
                     kFaceNames[kSurfaceTriangleFaces[triangle]] + ")";
  for (const int n : kSurfaceTriangles[triangle]) {
    char point[120];
    std::snprintf(point, sizeof point, " p%d (%.17g, %.17g, %.17g)", n, s[n].x, s[n].y, s[n].z);
    text += point;
  }
  return text;
}

}  // namespace

Tally runSample(const Sample& sample, int threads, std::vector<std::string>& passedCrossing,
                std::vector<std::string>& listedWhole) {
  TetraBoard board(sample.board[0], sample.board[1], sample.board[2], 5.0, BoardSetup{nullptr});
  board.setThreadCount(threads);
  board.randomSource = RandomSource(sample.generator, sample.seed);
  Tally tally;
  for (int step = 0; step < sample.steps; ++step) {
    const double model = std::min(sample.intensity, kModelIntensityLimit);
    prepareLattice(board, model, sample.scaling, GrainScalingRule::kMeanPull);
    if (sample.intensity > model)
      fluctuateBeyondModel(board, sample.intensity - model,
                           std::uint64_t{sample.seed} << 32 | static_cast<std::uint32_t>(step));
    const BoardCheck check = checkSurfaces(board, threads);
    const GrainFaults faults = grainFaultsOf(board);
    std::map<std::int64_t, BrokenGrain> broken;
    for (const BrokenGrain& b : faults.broken) broken[b.grain] = b;
    tally.libraryDegenerate += static_cast<std::int64_t>(faults.degenerate.size());
    const std::string where = describe(sample) + ", step " + std::to_string(step + 1);
    std::int64_t grain = 0;
    forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
      const GrainFinding& f = check.grains[static_cast<std::size_t>(grain)];
      TetraVertices v;
      board.gatherTetra(i, j, k, v);
      if (!grainShape(v, *board.regularCenter(i, j, k)).starShaped) ++tally.nonstar;
      const bool crossing = f.ownCrossing || f.neighbourCrossing;
      const bool contact = f.ownContact || f.neighbourContact;
      ++(crossing ? tally.crossing : contact ? tally.contactOnly : tally.whole);
      if (f.ownCrossing) ++tally.ownCrossing;
      if (f.neighbourCrossing) ++tally.neighbourCrossing;
      const auto listed = broken.find(grain);
      if (listed != broken.end()) {
        const Fault fault = listed->second.fault;
        ++(fault == Fault::kNegativeVolume        ? tally.libraryNegativeVolume
           : fault == Fault::kCrossesItself ? tally.libraryCrossesItself
                                            : tally.libraryCrossesAnother);
        if (crossing) {
          ++tally.brokenCrossing;
        } else {
          ++tally.brokenNoCrossing;
          if (fault == Fault::kNegativeVolume)
            ++tally.brokenNoCrossingNegativeVolume;
          else
            listedWhole.push_back(
                where + ", " + grainName(board, grain) +
                (fault == Fault::kCrossesItself
                     ? std::string(", listed as crossing itself")
                     : ", listed as crossing " + grainName(board, listed->second.other)));
        }
      } else {
        ++(crossing ? tally.passedCrossing : tally.passedNoCrossing);
        if (crossing)
          for (const Crossing& c : check.crossings)
            if (c.grain == grain || c.other == grain)
              passedCrossing.push_back(where + ", " + grainName(board, c.grain) + " " +
                                       triangleText(board, c.grain, c.triangle) + " crosses " +
                                       grainName(board, c.other) + " " +
                                       triangleText(board, c.other, c.otherTriangle));
      }
      ++grain;
    });
    tally.grainSteps += grain;
    tally.pairs += check.pairs;
  }
  return tally;
}

}  // namespace tetrastereo::agreement
