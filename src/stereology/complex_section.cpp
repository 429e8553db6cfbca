/*
 * Cuts a strained complex of cells, periodic or not, with a plane and turns the cut into profiles,
 * boundaries, an outline and triple points; it also sums the exact densities of the bulk. An index
 * built once from the unstrained complex serves the cuts. The cut runs in two passes over chunks
 * of cells: the first finds the cell images the plane crosses, the second joins their pieces into
 * rings, and needs the first one's full list to know which neighbours were taken. Both passes
 * match vertices and cells by integer names, never by comparing coordinates. The measuring
 * functions pass the finished section on for counting.
 */
#include <tetrastereo/stereology/complex_section.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/parallel_chunks.h>

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Marks a side of a face that matches no edge of the complex; such a side never gives a triple
// point.
constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();
// Also the chunk for the faces and edges in the directional sums. Those are rounded chunk by
// chunk, so another size can change their last bits.
constexpr std::int64_t kCellsPerChunk = 512;
constexpr std::int64_t kVerticesPerChunk = 4096;
// The images a shift can name, along each axis.
constexpr int kMostImage = 120;

// The limit of 120 stays below the 127 a signed byte can hold, which leaves room to add the small
// shifts of corners and neighbours.
constexpr const char* kRegionTooLarge =
    "a section's region spans more box images than a cut can name, mission aborted\n";

// The deformed box's sides: the images of the cube's three edges.
using BoxSides = std::array<Point3, 3>;

// The strain is linear, so a vertex moved by whole box sides lands at its strained place plus
// whole multiples of these three vectors. Each vertex therefore needs straining only once.
BoxSides boxSides(const CellComplex& complex, const StrainMatrix& strain) {
  const double side = complex.side;
  return {strained(strain, {side, 0.0, 0.0}), strained(strain, {0.0, side, 0.0}),
          strained(strain, {0.0, 0.0, side})};
}

// Indexed like the complex's vertices. Each chunk writes only its own range, so the threads share
// no element.
std::vector<Point3> deformedVertices(const CellComplex& complex, const StrainMatrix& strain,
                                     int threads) {
  std::vector<Point3> deformed(complex.vertices.size());
  forEachChunk(threads, static_cast<std::int64_t>(deformed.size()), kVerticesPerChunk,
               [&](std::int64_t begin, std::int64_t end) {
                 for (std::int64_t v = begin; v < end; ++v)
                   deformed[v] = strained(strain, complex.vertices[v]);
               });
  return deformed;
}

double dot(const Point3& a, const Point3& p) { return a.x * p.x + a.y * p.y + a.z * p.z; }

// The image of a deformed vertex `shift` sides away, as the complex's
// measures place it.
Point3 imageOf(const Point3& q, ImageShift s, const BoxSides& b) {
  // The result depends only on the vertex and the image, so each face and cell that names the same
  // pair gets the same bits. The cut relies on this: neighbours must agree on which side of the
  // plane a corner lies.
  const double x = s.x, y = s.y, z = s.z;
  return {q.x + (x * b[0].x + y * b[1].x + z * b[2].x), q.y + (x * b[0].y + y * b[1].y + z * b[2].y),
          q.z + (x * b[0].z + y * b[1].z + z * b[2].z)};
}

// A vertex at an image, or a cell at one, as one ordered number: by the
// index, then the image's x, y and z.
std::uint64_t nameOf(std::uint32_t index, ImageShift s) {
  // The index takes 32 bits above three bytes, 56 in all. Adding 128 makes the bytes unsigned, so
  // that image -1 (127) sorts before 0 (128) and 1 (129).
  return (std::uint64_t{index} << 24) | (std::uint64_t{static_cast<std::uint8_t>(s.x + 128)} << 16) |
         (std::uint64_t{static_cast<std::uint8_t>(s.y + 128)} << 8) |
         std::uint64_t{static_cast<std::uint8_t>(s.z + 128)};
}

// Here 0 is across, 1 is up and 2 is the normal.
Point3 axisVector(const SectionPlane& plane, int which) {
  if (plane.axis == kObliquePlane) return which == 0 ? plane.across : which == 1 ? plane.up : plane.normal;
  const auto axes = inPlaneAxes(plane.axis);
  const int axis = which == 2 ? plane.axis : axes[which];
  return {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
}

// Whether (across, up, normal) turns the other way from (x, y, z): then a
// ring that turns counter-clockwise about the normal turns clockwise in
// (u, v).
bool reversedPlane(const SectionPlane& plane) {
  // Tests the sign of (across × up)·normal. With across x, up z and normal y, x × z is -y, so the
  // result is true.
  const Point3 a = axisVector(plane, 0), b = axisVector(plane, 1), n = axisVector(plane, 2);
  return dot(n, {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}) < 0;
}

// Calls visit(vertex, image) for each corner of each of the cell's faces,
// its image in the cell's own frame.
template <typename Visit>
void forEachCellCorner(const CellComplex& complex, std::uint32_t cell, Visit&& visit) {
  // A cell's face uses are the range between two neighbouring starts. A vertex is visited once for
  // each face of the cell it belongs to, so this suits minima and maxima but not sums over
  // vertices.
  for (std::uint32_t k = complex.cellFaceStart[cell]; k < complex.cellFaceStart[cell + 1]; ++k) {
    const CellFace use = complex.cellFaces[k];
    const ComplexFace& face = complex.faces[use.face];
    for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
      const FaceCorner& corner = complex.corners[face.firstCorner + n];
      visit(corner.vertex, use.second ? corner.shift - face.across : corner.shift);
    }
  }
}

// A corner of a cell image as the cut sees it.
struct CutCorner {
  std::uint64_t name;  // its vertex at its image
  Point3 position;
  double height;
  // Whether height is at or over the plane's position.
  bool above;
};

// The piece of a face's trace from where the cell's surface goes down
// through the plane to where it comes up: counter-clockwise about the
// normal on the outward face.
struct Piece {
  std::uint32_t cellFace;                   // index into complex.cellFaces
  std::array<std::uint64_t, 2> downSide;    // the sides' ends' names, the smaller first
  std::array<std::uint64_t, 2> upSide;
  std::uint32_t downCorner;                 // the down side's corner in complex.corners
  // Where the two sides cross the plane. The up point of one piece is the down point of the piece
  // that follows it on the ring.
  PlanePoint down, up;
};

// One cell image that the plane crosses, in a chunk's lists.
struct CutCell {
  CellImage image;
  // A half-open range into the pieces of the same chunk.
  std::uint32_t firstPiece, endPiece;
  PlanePoint low, high;  // its profile's bounding box
};

// The pieces of the last cell are the last in the list, so that cell can be taken back by cutting
// the list short at its first piece.
struct ChunkCut {
  std::vector<CutCell> cells;
  std::vector<Piece> pieces;
};

// Cuts one cell image at a time. It keeps references to the complex, the deformed vertices and the
// sides, which must outlive it, and reuses one corner list between calls, so each chunk makes its
// own cutter.
class ComplexCutter {
 public:
  ComplexCutter(const CellComplex& complex, const std::vector<Point3>& deformed,
                const BoxSides& sides, SectionPlane plane)
      : complex_(complex), deformed_(deformed), sides_(sides), plane_(plane) {}

  // The cell at `shift`, cut into pieces; false when the plane misses it.
  bool cut(std::uint32_t cell, ImageShift shift, ChunkCut& out) {
    // Walks the cell's faces in their outward turn, sorts the corners into above and below, and
    // adds one piece for each stretch of a face below the plane. The pieces are linked into rings
    // later, by the names of their sides.
    const std::uint32_t begin = complex_.cellFaceStart[cell], end = complex_.cellFaceStart[cell + 1];
    bool anyAbove = false, anyBelow = false;
    const auto firstPiece = static_cast<std::uint32_t>(out.pieces.size());
    for (std::uint32_t k = begin; k < end; ++k) {
      const CellFace use = complex_.cellFaces[k];
      const ComplexFace& face = complex_.faces[use.face];
      corners_.clear();
      for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
        // Outward: the stored turn for the first cell, the other way for the second.
        const std::uint32_t at = use.second ? face.cornerCount - 1 - n : n;
        const FaceCorner& corner = complex_.corners[face.firstCorner + at];
        // Corner shifts are stored in the frame of the face's first cell. For the second cell,
        // taking off across puts them in its own frame, and shift then moves the cell to its
        // image.
        const ImageShift image = shift + (use.second ? corner.shift - face.across : corner.shift);
        const Point3 p = imageOf(deformed_[corner.vertex], image, sides_);
        const double h = planeHeight(plane_, p);
        // A corner exactly on the plane counts as above. With no third case, every crossing side
        // has one end strictly below, and a plane through a vertex needs no special handling.
        const bool above = h >= plane_.position;
        anyAbove = anyAbove || above;
        anyBelow = anyBelow || !above;
        corners_.push_back({nameOf(corner.vertex, image), p, h, above});
      }
      // Each side that goes down through the plane pairs with the next that
      // comes up, in the outward turn.
      const auto count = static_cast<std::uint32_t>(corners_.size());
      for (std::uint32_t n = 0; n < count; ++n) {
        const CutCorner &from = corners_[n], &to = corners_[(n + 1) % count];
        if (!(from.above && !to.above)) continue;
        // Ends because the face has a corner above, so the turn must come up again. For corners
        // above, above, below, below the side from 1 to 2 goes down, m moves from 2 to 3, and the
        // side from 3 to 0 comes up.
        std::uint32_t m = (n + 1) % count;
        while (!(!corners_[m].above && corners_[(m + 1) % count].above)) m = (m + 1) % count;
        const CutCorner &upFrom = corners_[m], &upTo = corners_[(m + 1) % count];
        // The side from outward corner n to n + 1 is stored side n, or for
        // the second cell stored side count - 2 - n (mod count).
        const std::uint32_t stored =
            use.second ? (2 * count - 2 - n) % count : n;
        // For the second cell and five corners, outward side 0 joins stored corners 4 and 3, which
        // is stored side 3: (10 - 2 - 0) mod 5. The number must be the stored one because the
        // index's side tables are laid out by stored corners.
        out.pieces.push_back({k, sideName(from, to), sideName(upFrom, upTo),
                              face.firstCorner + stored, crossing(from, to),
                              crossing(upFrom, upTo)});
      }
    }
    // With all corners on one side there is no profile. The piece list goes back to its length on
    // entry, so the next cell's range starts where the last kept one ended.
    if (!(anyAbove && anyBelow)) {
      out.pieces.resize(firstPiece);
      return false;
    }
    // The down points are enough for the bounds, as each up point is the down point of another
    // piece of the cell.
    PlanePoint low{kInfinity, kInfinity}, high{-kInfinity, -kInfinity};
    for (std::size_t p = firstPiece; p < out.pieces.size(); ++p) {
      const PlanePoint q = out.pieces[p].down;
      low = {std::min(low.u, q.u), std::min(low.v, q.v)};
      high = {std::max(high.u, q.u), std::max(high.v, q.v)};
    }
    out.cells.push_back({{cell, shift}, firstPiece, static_cast<std::uint32_t>(out.pieces.size()),
                         low, high});
    return true;
  }

 private:
  const CellComplex& complex_;
  const std::vector<Point3>& deformed_;
  const BoxSides& sides_;
  SectionPlane plane_;
  std::vector<CutCorner> corners_;

  static std::array<std::uint64_t, 2> sideName(const CutCorner& a, const CutCorner& b) {
    // The two faces of a cell that meet at a side run along it in opposite directions. Putting the
    // smaller name first gives both the same key, by which the rings are joined.
    return a.name < b.name ? std::array{a.name, b.name} : std::array{b.name, a.name};
  }

  // From the lower end to the upper one, as the packing's cut does.
  PlanePoint crossing(const CutCorner& a, const CutCorner& b) const {
    // Ordering the ends by height, not by the direction of the walk, gives the same point to the
    // last bit from each face at this side.
    const CutCorner& below = a.above ? b : a;
    const CutCorner& upper = a.above ? a : b;
    // The lower end is strictly below the plane and the upper one at or above it, so the divisor
    // is positive. Heights 1 and 3 with the plane at 1.5 give t = 0.25.
    const double t = (plane_.position - below.height) / (upper.height - below.height);
    const PlanePoint from = inPlane(plane_, below.position), to = inPlane(plane_, upper.position);
    return {from.u + t * (to.u - from.u), from.v + t * (to.v - from.v)};
  }
};

// The range of one interval's reach along a linear form: centre ± half
// extent, widened by a relative margin so that rounding never drops a cell
// the exact test would keep.
struct Reach {
  double low, high;
};
// The range of a linear form over a box. For the row (1, -2, 0) and a box from 0 to 2 on each
// axis, the centre gives -1 and the half extent is 1 + 2 = 3, so the range is -4 to 2 before the
// margin.
Reach reachOf(const SamplingBox& box, const Point3& row) {
  const Point3 centre{(box.low.x + box.high.x) / 2, (box.low.y + box.high.y) / 2,
                      (box.low.z + box.high.z) / 2};
  const Point3 half{(box.high.x - box.low.x) / 2, (box.high.y - box.low.y) / 2,
                    (box.high.z - box.low.z) / 2};
  const double c = dot(row, centre);
  const double r = std::abs(row.x) * half.x + std::abs(row.y) * half.y + std::abs(row.z) * half.z;
  // The small constant keeps the margin above zero when both the centre and the extent are zero.
  const double margin = 1e-9 * (std::abs(c) + r) + 1e-300;
  return {c - r - margin, c + r + margin};
}

// A linear form of the deformed position as one of the position before the
// strain: the row vector w^T F.
Point3 pulledBack(const StrainMatrix& s, const Point3& w) {
  // Lets a box of unstrained coordinates be tested against the plane without straining its
  // corners. For w = (1, 0, 0) the result is the first row of the matrix.
  return {w.x * s[0] + w.y * s[3] + w.z * s[6], w.x * s[1] + w.y * s[4] + w.z * s[7],
          w.x * s[2] + w.y * s[5] + w.z * s[8]};
}

// Compares bounding boxes, and touching counts. A profile can therefore be kept although none of
// its rings enters the region.
bool meets(const CutCell& c, const SectionWindow& region) {
  return c.low.u <= region.u1 && c.high.u >= region.u0 && c.low.v <= region.v1 &&
         c.high.v >= region.v0;
}

}  // namespace

// Builds, for each side of each face, the edge it runs along and, for each edge, the cell images
// around it, then the bounds of each cell. No strain or plane enters, so one index serves many
// cuts of the same complex.
ComplexCutIndex indexComplexForCuts(const CellComplex& complex) {
  ComplexCutIndex index;
  // Each edge by its ends' names at the images it joins, its first end at
  // image 0, in order.
  using EdgeName = std::array<std::uint64_t, 2>;
  std::vector<std::pair<EdgeName, std::uint32_t>> edgeNames;
  edgeNames.reserve(complex.edges.size());
  for (std::uint32_t e = 0; e < complex.edges.size(); ++e) {
    const ComplexEdge& edge = complex.edges[e];
    // An edge has no image of its own, so fixing its first end at image 0 gives it one name that
    // each of its copies can be brought to.
    edgeNames.push_back({{nameOf(edge.vertices[0], {}), nameOf(edge.vertices[1], edge.shift)}, e});
  }
  std::sort(edgeNames.begin(), edgeNames.end());
  const auto edgeAt = [&](const FaceCorner& from, const FaceCorner& to) {
    // Takes off the first corner's shift, so that it lies at image 0 as in the edge names.
    const EdgeName name{nameOf(from.vertex, {}), nameOf(to.vertex, to.shift - from.shift)};
    // Pairs are ordered by name and then by number, so searching with number 0 finds the first
    // entry that bears the name.
    const auto at = std::lower_bound(edgeNames.begin(), edgeNames.end(),
                                     std::pair<EdgeName, std::uint32_t>{name, 0});
    return at != edgeNames.end() && at->first == name ? at->second : kNoEdge;
  };
  index.sideEdge.assign(complex.corners.size(), kNoEdge);
  index.sideOrigin.assign(complex.corners.size(), ImageShift{});
  // (edge, cell at its image in the edge's frame), each side of each face's
  // two cells.
  std::vector<std::pair<std::uint32_t, CellImage>> cellsOfEdges;
  cellsOfEdges.reserve(2 * complex.corners.size());
  for (const ComplexFace& face : complex.faces)
    for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
      const FaceCorner& a = complex.corners[face.firstCorner + n];
      const FaceCorner& b = complex.corners[face.firstCorner + (n + 1) % face.cornerCount];
      // A face can run along the edge either way. If the edge starts at b, it is b's image, not
      // a's, that places the edge in the face's frame.
      std::uint32_t edge = edgeAt(a, b);
      ImageShift origin = a.shift;
      if (edge == kNoEdge) {
        edge = edgeAt(b, a);
        origin = b.shift;
      }
      if (edge == kNoEdge) continue;
      index.sideEdge[face.firstCorner + n] = edge;
      index.sideOrigin[face.firstCorner + n] = origin;
      // The face's first cell is at image 0 and the second at across, both in the face's frame.
      // Taking off the origin moves them to the edge's frame: with origin (1, 0, 0), the first
      // cell lies at (-1, 0, 0).
      cellsOfEdges.push_back({edge, {face.cells[0], ImageShift{} - origin}});
      cellsOfEdges.push_back({edge, {face.cells[1], face.across - origin}});
    }
  // Brings equal entries together for the removal below. A cell is entered once for each of its
  // faces at the edge, so three faces meeting there give six entries and three different cells.
  std::sort(cellsOfEdges.begin(), cellsOfEdges.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first
                              : nameOf(x.second.cell, x.second.shift) <
                                    nameOf(y.second.cell, y.second.shift);
  });
  cellsOfEdges.erase(std::unique(cellsOfEdges.begin(), cellsOfEdges.end()), cellsOfEdges.end());
  // Counts go one place up and are then summed, so that edge e owns the entries from start e up to
  // start e + 1. Counts of 3, 0 and 2 become 0, 3, 3, 5.
  index.edgeCellStart.assign(complex.edges.size() + 1, 0);
  for (const auto& [edge, image] : cellsOfEdges) ++index.edgeCellStart[edge + 1];
  for (std::size_t e = 0; e < complex.edges.size(); ++e)
    index.edgeCellStart[e + 1] += index.edgeCellStart[e];
  index.edgeCells.reserve(cellsOfEdges.size());
  for (const auto& entry : cellsOfEdges) index.edgeCells.push_back(entry.second);

  const double side = complex.side;
  // The bounds of each cell in its own frame before the strain, from which a cut works out the
  // images worth trying.
  index.cellBounds.resize(complex.cellCount());
  for (std::size_t c = 0; c < complex.cellCount(); ++c) {
    SamplingBox box{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
    forEachCellCorner(complex, static_cast<std::uint32_t>(c), [&](std::uint32_t v, ImageShift s) {
      const Point3& q = complex.vertices[v];
      const Point3 p{q.x + s.x * side, q.y + s.y * side, q.z + s.z * side};
      box.low = {std::min(box.low.x, p.x), std::min(box.low.y, p.y), std::min(box.low.z, p.z)};
      box.high = {std::max(box.high.x, p.x), std::max(box.high.y, p.y), std::max(box.high.z, p.z)};
    });
    index.cellBounds[c] = box;
  }
  return index;
}

// The first pass cuts the cell images and drops those outside the region; the second turns the
// rest into rings and segments, in one part per chunk. The region matters only for a periodic
// complex. Otherwise each bulk cell is tried once, wherever its profile lies.
PlaneSection cutComplex(const CellComplex& complex, const ComplexCutIndex& index,
                        const StrainMatrix& strain, SectionPlane plane,
                        const SectionWindow& region, int threads) {
  const bool periodic = complex.periodic;
  const double side = complex.side;
  // The region's corners before the strain bound the images to try.
  const StrainMatrix undo = inverseStrain(strain);
  SamplingBox reach{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
  // The four corners are enough: the inverse strain is linear, so the rest of the region lies
  // between their images. Only the periodic branch below reads this box.
  for (int n = 0; n < 4; ++n) {
    const Point3 p = strained(undo, spacePoint(plane, (n & 1) ? region.u1 : region.u0,
                                               (n & 2) ? region.v1 : region.v0));
    reach.low = {std::min(reach.low.x, p.x), std::min(reach.low.y, p.y), std::min(reach.low.z, p.z)};
    reach.high = {std::max(reach.high.x, p.x), std::max(reach.high.y, p.y),
                  std::max(reach.high.z, p.z)};
  }
  // With these rows, the height, u and v of a strained point are plain dot products with its
  // unstrained position.
  const Point3 heightRow = pulledBack(strain, axisVector(plane, 2));
  const Point3 acrossRow = pulledBack(strain, axisVector(plane, 0));
  const Point3 upRow = pulledBack(strain, axisVector(plane, 1));

  const BoxSides sides = boxSides(complex, strain);
  const std::vector<Point3> deformed = deformedVertices(complex, strain, threads);

  const auto cells = static_cast<std::int64_t>(complex.cellCount());
  const std::int64_t chunkCount = (cells + kCellsPerChunk - 1) / kCellsPerChunk;
  std::vector<ChunkCut> chunks(static_cast<std::size_t>(chunkCount));
  forEachChunk(threads, cells, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    ChunkCut& out = chunks[static_cast<std::size_t>(begin / kCellsPerChunk)];
    ComplexCutter cutter(complex, deformed, sides, plane);
    for (std::int64_t c = begin; c < end; ++c) {
      const auto cell = static_cast<std::uint32_t>(c);
      // Without periodic images a cell exists only at image 0, and cells not in the bulk are left
      // out of the section.
      if (!periodic) {
        if (complex.cellInBulk[cell] != 0) cutter.cut(cell, {}, out);
        continue;
      }
      const SamplingBox& bounds = index.cellBounds[cell];
      // Rounds outwards, so an image too many may be tried but none that reaches the box is lost.
      // With side 10, a reach of 12 to 27 and a cell from 3 to 8, the images run from 0 to 3; only
      // 1 and 2 overlap the reach.
      const auto range = [&](double low, double high, double cellLow, double cellHigh) {
        const double first = std::floor((low - cellHigh) / side);
        const double last = std::ceil((high - cellLow) / side);
        // Written as a negation so that a range that is not a number is refused as well. It has to
        // come before the casts to int and to signed bytes.
        if (!(first >= -kMostImage && last <= kMostImage)) fatal(kRegionTooLarge, 1);
        return std::array<int, 2>{static_cast<int>(first), static_cast<int>(last)};
      };
      const auto xs = range(reach.low.x, reach.high.x, bounds.low.x, bounds.high.x);
      const auto ys = range(reach.low.y, reach.high.y, bounds.low.y, bounds.high.y);
      const auto zs = range(reach.low.z, reach.high.z, bounds.low.z, bounds.high.z);
      for (int x = xs[0]; x <= xs[1]; ++x)
        for (int y = ys[0]; y <= ys[1]; ++y)
          for (int z = zs[0]; z <= zs[1]; ++z) {
            const SamplingBox moved{
                {bounds.low.x + x * side, bounds.low.y + y * side, bounds.low.z + z * side},
                {bounds.high.x + x * side, bounds.high.y + y * side, bounds.high.z + z * side}};
            // Two tests on the bounds come before the full cut, which visits each corner of the
            // cell. They can keep too many images, since the box is larger than the cell.
            const Reach h = reachOf(moved, heightRow);
            if (!(h.low <= plane.position && plane.position <= h.high)) continue;
            const Reach u = reachOf(moved, acrossRow), v = reachOf(moved, upRow);
            if (u.high < region.u0 || u.low > region.u1 || v.high < region.v0 || v.low > region.v1)
              continue;
            const ImageShift shift{static_cast<std::int8_t>(x), static_cast<std::int8_t>(y),
                                   static_cast<std::int8_t>(z)};
            // The exact profile may still miss the region. The pieces must go first, because their
            // start is read from the cell that is then removed.
            if (cutter.cut(cell, shift, out) && !meets(out.cells.back(), region)) {
              out.pieces.resize(out.cells.back().firstPiece);
              out.cells.pop_back();
            }
          }
    }
  });

  // The cell images the cut takes, in order.
  std::vector<std::uint64_t> taken;
  // The binary search below needs these names in rising order. They are, without a sort, because
  // the chunks go by cell and the loops by x, then y, then z, which is the order of the names.
  for (const ChunkCut& chunk : chunks)
    for (const CutCell& c : chunk.cells) taken.push_back(nameOf(c.image.cell, c.image.shift));
  const auto isTaken = [&](std::uint32_t cell, ImageShift shift) {
    return std::binary_search(taken.begin(), taken.end(), nameOf(cell, shift));
  };

  const bool reversed = reversedPlane(plane);
  std::vector<PlaneSection> parts(chunks.size());
  // Starts only after the first pass has ended for all chunks, since a cell's neighbours may lie
  // in another chunk.
  forEachChunk(threads, chunkCount, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) {
      const ChunkCut& chunk = chunks[static_cast<std::size_t>(k)];
      PlaneSection& out = parts[static_cast<std::size_t>(k)];
      std::vector<bool> used;
      for (const CutCell& c : chunk.cells) {
        const std::uint64_t name = nameOf(c.image.cell, c.image.shift);
        const std::uint32_t count = c.endPiece - c.firstPiece;
        const Piece* pieces = chunk.pieces.data() + c.firstPiece;
        // A corner is a triple point when the cut takes every cell of its
        // edge; the first of them in the cut's order gives the point.
        const auto tripleAt = [&](const Piece& p, bool& first) {
          const std::uint32_t edge = index.sideEdge[p.downCorner];
          first = false;
          if (edge == kNoEdge) return false;
          const CellFace use = complex.cellFaces[p.cellFace];
          const ComplexFace& face = complex.faces[use.face];
          // The image of the face's first cell, in whose frame the side's origin is stored.
          const ImageShift faceFrame = use.second ? c.image.shift - face.across : c.image.shift;
          // The image at which the edge's first end lies; adding the indexed shifts gives the real
          // images of the cells around it.
          const ImageShift origin = faceFrame + index.sideOrigin[p.downCorner];
          std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
          for (std::uint32_t n = index.edgeCellStart[edge]; n < index.edgeCellStart[edge + 1]; ++n) {
            const CellImage around{index.edgeCells[n].cell, origin + index.edgeCells[n].shift};
            if (!isTaken(around.cell, around.shift)) return false;
            least = std::min(least, nameOf(around.cell, around.shift));
          }
          // Each cell around the edge finds the same triple point. Only the one with the least
          // name reports it, so it enters the list once, while each cell's ring still counts it.
          first = least == name;
          return true;
        };
        used.assign(count, false);
        const auto firstRing = static_cast<std::int32_t>(out.ringEnds.size());
        // One profile can have several rings, so each piece not yet used starts another one.
        for (std::uint32_t start = 0; start < count; ++start) {
          if (used[start]) continue;
          const std::size_t ringStart = out.points.size();
          std::int32_t triple = 0;
          for (std::uint32_t p = start; !used[p];) {
            used[p] = true;
            out.points.push_back(pieces[p].down);
            bool first = false;
            if (tripleAt(pieces[p], first)) {
              ++triple;
              if (first) out.triplePoints.push_back(pieces[p].down);
            }
            // The surface comes up through one side and goes down again through the same side on
            // the neighbouring face. The search is linear over the pieces of this one cell.
            std::uint32_t next = 0;
            while (next < count && pieces[next].downSide != pieces[p].upSide) ++next;
            // No piece follows, so the walk stops and the ring ends with the points found so far.
            if (next == count) break;
            p = next;
          }
          // Only this ring's points are turned round, so that it runs counter-clockwise in (u, v)
          // too; the rings before it stay as they are.
          if (reversed) std::reverse(out.points.begin() + static_cast<std::ptrdiff_t>(ringStart), out.points.end());
          // Ring ends are running totals of points within this part. They become positions in the
          // whole section only when the parts are joined.
          out.ringEnds.push_back(static_cast<std::int32_t>(out.points.size()));
          out.ringTriplePoints.push_back(triple);
        }
        out.profiles.push_back({c.image.cell, firstRing, static_cast<std::int32_t>(out.ringEnds.size()),
                                complex.cellInBulk[c.image.cell] != 0});
        for (std::uint32_t p = 0; p < count; ++p) {
          const CellFace use = complex.cellFaces[pieces[p].cellFace];
          const ComplexFace& face = complex.faces[use.face];
          // The cell image across the face: the second cell lies across further on from the first,
          // so from the second the way back is minus across.
          const CellImage other =
              use.second ? CellImage{face.cells[0], c.image.shift - face.across}
                         : CellImage{face.cells[1], c.image.shift + face.across};
          const PlaneSegment segment{pieces[p].down, pieces[p].up};
          // A face with a taken cell on one side only belongs to the outline. One between two
          // taken cells is met from both, and only the cell with the smaller name writes it, so
          // that no boundary is doubled.
          if (!isTaken(other.cell, other.shift))
            out.outline.push_back(segment);
          else if (name < nameOf(other.cell, other.shift))
            out.boundaries.push_back(segment);
        }
      }
    }
  });

  PlaneSection section{plane, {}, {}, {}, {}, {}, {}, {}};
  // Joins the parts in chunk order, so the section does not depend on which thread finished first.
  for (const PlaneSection& part : parts) {
    // Both offsets are read before this part adds anything; read later, they would already include
    // its own rings and points.
    const auto ringOffset = static_cast<std::int32_t>(section.ringEnds.size());
    const auto pointOffset = static_cast<std::int32_t>(section.points.size());
    for (const GrainProfile& p : part.profiles)
      section.profiles.push_back({p.grain, p.firstRing + ringOffset, p.endRing + ringOffset, p.bulk});
    for (const std::int32_t end : part.ringEnds) section.ringEnds.push_back(end + pointOffset);
    section.ringTriplePoints.insert(section.ringTriplePoints.end(), part.ringTriplePoints.begin(),
                                    part.ringTriplePoints.end());
    section.points.insert(section.points.end(), part.points.begin(), part.points.end());
    section.boundaries.insert(section.boundaries.end(), part.boundaries.begin(),
                              part.boundaries.end());
    section.outline.insert(section.outline.end(), part.outline.begin(), part.outline.end());
    section.triplePoints.insert(section.triplePoints.end(), part.triplePoints.begin(),
                                part.triplePoints.end());
  }
  return section;
}

// Gives a periodic complex, which has no end of its own, a bounded region: the bounding rectangle
// of the plane's cut through one strained box.
SectionWindow fixedPlaneRegion(const CellComplex& complex, const StrainMatrix& strain,
                               const SectionPlane& plane) {
  const double side = complex.side;
  const Point3 centre = strained(strain, {side / 2, side / 2, side / 2});
  const Point3 normal = axisVector(plane, 2);
  // The box is moved along the normal until its centre lies in the plane, so that its size and
  // shape decide the region and the plane's position does not. This needs a normal of length 1.
  const double lift = plane.position - planeHeight(plane, centre);
  const Point3 move{lift * normal.x, lift * normal.y, lift * normal.z};
  std::array<Point3, 8> corners;
  for (int n = 0; n < 8; ++n) {
    // The bits of n choose the side along x, y and z: n = 5 is the corner (side, 0, side).
    const Point3 p = strained(strain, {(n & 1) ? side : 0.0, (n & 2) ? side : 0.0, (n & 4) ? side : 0.0});
    corners[n] = {p.x + move.x, p.y + move.y, p.z + move.z};
  }
  SectionWindow region{kInfinity, kInfinity, -kInfinity, -kInfinity};
  for (const PlanePoint& q : cutPoints(corners, plane))
    region = {std::min(region.u0, q.u), std::min(region.v0, q.v), std::max(region.u1, q.u),
              std::max(region.v1, q.v)};
  return region;
}

SampledSection measureComplexInWindow(const CellComplex& complex, const ComplexCutIndex& index,
                                      const StrainMatrix& strain, SectionPlane plane,
                                      double spacing, int threads) {
  // A complex that is not periodic is cut whole, so its region has no bounds.
  const SectionWindow region = complex.periodic ? fixedPlaneRegion(complex, strain, plane)
                                                : SectionWindow{-kInfinity, -kInfinity, kInfinity, kInfinity};
  MeasuredSection measured{cutComplex(complex, index, strain, plane, region, threads), {}, {}};
  // The window is found from the section and the counts need the window, so the order is fixed. A
  // spacing of zero or less asks for the default, which also depends on the window.
  measured.window = countingWindow(measured.section);
  measured.counts = countSection(measured.section, measured.window,
                                 spacing > 0 ? spacing : defaultTestLineSpacing(measured.window));
  return countedSection(std::move(measured));
}

SampledSection measureComplexInFrame(const CellComplex& complex, const ComplexCutIndex& index,
                                     const StrainMatrix& strain, const SampledPlane& sampled,
                                     double spacing, bool cycloids, int threads) {
  // The frame is both the region of the cut and the window that is measured, so profiles reaching
  // out of it are still cut whole.
  return measureCutInFrame(cutComplex(complex, index, strain, sampled.plane, sampled.frame, threads),
                           sampled.frame, spacing, cycloids);
}

SampledPlane sampleComplexPlane(const PlaneFamily& family, int number, const StepKey& step,
                                const CellComplex& complex, const StrainMatrix& strain,
                                const FrameChoice& frame) {
  // The draws come from one stream in a fixed order, the orientation first and then x, y and z.
  // Another order would give other planes for the same step and number.
  SectionStream stream(step, family, number);
  SectionPlane plane = drawnOrientation(family, stream);
  const double side = complex.side;
  const SamplingBox box{{0.0, 0.0, 0.0}, {side, side, side}};
  // Needs the orientation just drawn, but not yet the plane's position.
  const auto size = frameSize(frame, box, strain, plane);
  const double x = side * stream.next(), y = side * stream.next(), z = side * stream.next();
  // The drawn point of the box is strained like the cells. The plane passes through it, and it
  // becomes the corner of the frame with the least u and v.
  const Point3 corner = strained(strain, {x, y, z});
  plane.position = planeHeight(plane, corner);
  const PlanePoint at = inPlane(plane, corner);
  return {plane, {at.u, at.v, at.u + size[0], at.v + size[1]}, 1};
}

namespace {

Point3 minus(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Point3 crossOf(const Point3& u, const Point3& w) {
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

double norm(const Point3& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// Both lists must hold one entry per orientation, in the same order.
void addAll(std::vector<BulkDirectionalSums>& total, const std::vector<BulkDirectionalSums>& part) {
  for (std::size_t d = 0; d < total.size(); ++d) addSums(total[d], part[d]);
}

}  // namespace

// Three passes, over faces, edges and cells, each fill different fields and leave the others at
// zero, so adding the results loses and doubles nothing. Each face and edge is visited once and
// weighted by the bulk cells that own it.
std::vector<BulkDirectionalSums> complexDirectionalSums(const CellComplex& complex,
                                                        const StrainMatrix& strain,
                                                        const std::vector<PlaneDirections>& planes,
                                                        int threads) {
  const BoxSides sides = boxSides(complex, strain);
  const std::vector<Point3> deformed = deformedVertices(complex, strain, threads);
  const std::vector<std::uint8_t>& bulk = complex.cellInBulk;
  // Each chunk sums into its own list and the lists are added in order, so the rounding does not
  // depend on the number of threads.
  const auto sumInChunks = [&](std::int64_t count, const auto& add) {
    const std::int64_t chunkCount = (count + kCellsPerChunk - 1) / kCellsPerChunk;
    std::vector<std::vector<BulkDirectionalSums>> parts(
        static_cast<std::size_t>(chunkCount), std::vector<BulkDirectionalSums>(planes.size()));
    forEachChunk(threads, count, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end) {
      auto& part = parts[static_cast<std::size_t>(begin / kCellsPerChunk)];
      for (std::int64_t n = begin; n < end; ++n) add(static_cast<std::uint32_t>(n), part);
    });
    std::vector<BulkDirectionalSums> total(planes.size());
    for (const auto& part : parts) addAll(total, part);
    return total;
  };

  const auto faces = sumInChunks(
      static_cast<std::int64_t>(complex.faces.size()),
      [&](std::uint32_t f, std::vector<BulkDirectionalSums>& part) {
        const ComplexFace& face = complex.faces[f];
        // Adds the flags themselves, so they have to be 0 or 1.
        const int inBulk = bulk[face.cells[0]] + bulk[face.cells[1]];
        if (inBulk == 0) return;
        // Each of the two cells owns half of the face, so a face on the rim of the bulk counts
        // half.
        const double weight = inBulk == 2 ? 1.0 : 0.5;
        const auto corner = [&](std::uint32_t n) {
          const FaceCorner& c = complex.corners[face.firstCorner + n];
          return imageOf(deformed[c.vertex], c.shift, sides);
        };
        // The fan's vectors are added before any length is taken, which treats the face as flat. A
        // corner shift keeps the face in one piece where it crosses the box's side.
        const Point3 apex = corner(0);
        Point3 area{};
        for (std::uint32_t n = 1; n + 1 < face.cornerCount; ++n) {
          const Point3 c = crossOf(minus(corner(n), apex), minus(corner(n + 1), apex));
          area = {area.x + c.x, area.y + c.y, area.z + c.z};
        }
        // |area| is twice the face's area.
        for (std::size_t d = 0; d < planes.size(); ++d) {
          const PlaneDirections& p = planes[d];
          // For the area vector (0, 0, 4), a face of area 2, a normal along x gives 2 and a normal
          // along z gives 0: a plane parallel to the face leaves no trace of it.
          part[d].la += weight * (norm(crossOf(area, p.normal)) / 2);
          part[d].plAcross += weight * (std::fabs(dot(area, p.across)) / 2);
          part[d].plUp += weight * (std::fabs(dot(area, p.up)) / 2);
          part[d].surface += weight * (norm(area) / 2);
        }
      });
  const auto edges = sumInChunks(
      static_cast<std::int64_t>(complex.edges.size()),
      [&](std::uint32_t e, std::vector<BulkDirectionalSums>& part) {
        const ComplexEdge& edge = complex.edges[e];
        int inBulk = 0;
        for (std::uint32_t n = 0; n < edge.cellCount; ++n)
          inBulk += bulk[complex.edgeCells[edge.firstCell + n]];
        if (inBulk == 0) return;
        // An edge with two of its three cells in the bulk counts two thirds.
        const double share = static_cast<double>(inBulk) / edge.cellCount;
        // Not brought to unit length, so the product with the normal already holds the edge's
        // length. The second end is taken at the edge's shift, or an edge across the box's side
        // would come out far too long.
        const Point3 tangent = minus(imageOf(deformed[edge.vertices[1]], edge.shift, sides),
                                     deformed[edge.vertices[0]]);
        for (std::size_t d = 0; d < planes.size(); ++d)
          part[d].pa += share * std::fabs(dot(tangent, planes[d].normal));
      });
  const auto calipers = sumInChunks(
      static_cast<std::int64_t>(complex.cellCount()),
      [&](std::uint32_t c, std::vector<BulkDirectionalSums>& part) {
        if (bulk[c] == 0) return;
        for (std::size_t d = 0; d < planes.size(); ++d) {
          double low = kInfinity, high = -kInfinity;
          // The corners are taken in the cell's own frame, so a cell that crosses the box's side
          // is measured in one piece.
          forEachCellCorner(complex, c, [&](std::uint32_t v, ImageShift s) {
            const double h = dot(planes[d].normal, imageOf(deformed[v], s, sides));
            low = std::min(low, h);
            high = std::max(high, h);
          });
          part[d].calipers += high - low;
        }
      });
  std::vector<BulkDirectionalSums> total = faces;
  addAll(total, edges);
  addAll(total, calipers);
  return total;
}

}  // namespace tetrastereo
