/*
 * Strains a cell complex and sums its areas, edge lengths and directional projections over the
 * bulk, then derives cell volumes, densities and mean counts from them. The order is fixed: the
 * vertices are strained first, the face loop reads them and leaves a vector area and a scalar area
 * per face in the scratch, and the cell loop builds volumes and surfaces from those without
 * walking the fans again. Threads write to slots of their own, and the slots are added serially
 * afterwards. Densities and means work from a finished ComplexMeasures, while the listing of one
 * cell's faces strains its vertices anew and needs no earlier measure.
 */
#include <tetrastereo/measures/cell_complex_measures.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <tetrastereo/board/parallel_chunks.h>

namespace tetrastereo {
namespace {

// The chunk sizes do not depend on the number of threads, because they decide which terms are
// added together first: floating-point sums change with the grouping, so another size may change
// the last bits of the results.
constexpr std::int64_t kFacesPerChunk = 4096;
constexpr std::int64_t kEdgesPerChunk = 4096;
constexpr std::int64_t kCellsPerChunk = 1024;

// The faces, edges and cells reach their vertices and faces' sums in no
// order that the cache follows: each loop asks for those of the item this
// many ahead, which leaves every value as it was.
constexpr std::int64_t kPrefetchAhead = 8;

// The deformed box's sides: the images of the cube's three edges.
using BoxSides = std::array<Point3, 3>;

Point3 minus(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// For two sides of a triangle drawn from one corner, the result is normal to it and as long as
// twice its area, which is why halvings follow later.
Point3 cross(const Point3& u, const Point3& w) {
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

// The image of a deformed vertex `shift` sides away; a shift of zero adds
// zeros, which leaves the position as it is.
Point3 imageOf(const Point3& q, ImageShift s, const BoxSides& b) {
  // Whole numbers of sides are counted along the strained box: a shift of (1, 0, -1) gives q +
  // b[0] - b[2].
  const double x = s.x, y = s.y, z = s.z;
  return {q.x + (x * b[0].x + y * b[1].x + z * b[2].x), q.y + (x * b[0].y + y * b[1].y + z * b[2].y),
          q.z + (x * b[0].z + y * b[1].z + z * b[2].z)};
}

// The running sums of a chunk added to those of the chunks before it.
void addTerms(BulkTerms& total, const BulkTerms& part) {
  total.surfaceArea = part.surfaceArea + total.surfaceArea;
  for (int u = 0; u < 3; ++u) {
    total.pl[u] = part.pl[u] + total.pl[u];
    total.la[u] = part.la[u] + total.la[u];
    total.along[u] = part.along[u] + total.along[u];
    total.edgeProjection[u] = part.edgeProjection[u] + total.edgeProjection[u];
  }
  for (int e = 0; e < kTensorEntryCount; ++e) total.fabric[e] = part.fabric[e] + total.fabric[e];
  total.edgeLength = part.edgeLength + total.edgeLength;
}

// A cell's volume is the sum over its faces of the cone from its first
// corner, (apex - origin)·areaVector/6, the face being plane, the apex the
// face's first corner as the faces' loop forms it; its area half the sum of
// its faces' twice-areas, in the cell's order of faces.
CellStatistics cellStatistics(const CellComplex& complex, const std::vector<Point3>& deformed,
                              const std::vector<FaceSums>& sums, const BoxSides& sides,
                              std::uint32_t cell) {
  double sixVolume = 0.0, twiceArea = 0.0;
  Point3 origin{};
  // The faces of a cell are the run of cellFaces between two neighbouring starts: starts of 14 and
  // 20 give the six uses 14 to 19.
  const std::uint32_t begin = complex.cellFaceStart[cell], end = complex.cellFaceStart[cell + 1];
  // This is the length of the whole list, not of this cell's run, so the look-ahead goes on into
  // the faces of the cells that follow.
  const std::uint32_t uses = static_cast<std::uint32_t>(complex.cellFaces.size());
  for (std::uint32_t k = begin; k < end; ++k) {
    // A face's sums and place, its first corner, that corner's vertex: each
    // asked for once the one before it has come.
    if (k + 3 * kPrefetchAhead < uses) {
      // The chain is taken 24, 16 and 8 uses ahead, so that a lookup finds the data fetched by the
      // stage before it.
      const std::uint32_t ahead = complex.cellFaces[k + 3 * kPrefetchAhead].face;
      __builtin_prefetch(&sums[ahead]);
      __builtin_prefetch(&complex.faces[ahead]);
    }
    if (k + 2 * kPrefetchAhead < uses)
      __builtin_prefetch(&complex.corners[complex.faces[complex.cellFaces[k + 2 * kPrefetchAhead].face].firstCorner]);
    if (k + kPrefetchAhead < uses) {
      const ComplexFace& ahead = complex.faces[complex.cellFaces[k + kPrefetchAhead].face];
      __builtin_prefetch(&deformed[complex.corners[ahead.firstCorner].vertex]);
    }
    const CellFace use = complex.cellFaces[k];
    const FaceSums& face = sums[use.face];
    const ComplexFace& shape = complex.faces[use.face];
    const FaceCorner& first = complex.corners[shape.firstCorner];
    const Point3 faceApex = imageOf(deformed[first.vertex], first.shift, sides);
    // The face is stored as its first cell meets it. The second cell meets it `across` away, so
    // the apex is moved back by that much to lie beside this cell's other faces.
    const Point3 apex =
        use.second ? imageOf(faceApex, ImageShift{} - shape.across, sides) : faceApex;
    // The origin is taken from the first face, whose own cone is therefore zero. It must be an
    // apex already shifted for this cell, or the cones would span different images.
    if (k == begin) origin = apex;
    const Point3 a = minus(apex, origin);
    // In a unit cube the three faces through the origin give 0 and the three opposite ones give 1
    // · 2 = 2 each, so the sum is 6 and the volume 6/6 = 1.
    const double cone = a.x * face.areaVector.x + a.y * face.areaVector.y + a.z * face.areaVector.z;
    // The area vector points out of the first cell, hence into the second, for which the sign is
    // turned.
    sixVolume = (use.second ? -cone : cone) + sixVolume;
    twiceArea = face.twiceArea + twiceArea;
  }
  CellStatistics s{};
  // An unbounded cell still reports its counts; the sums formed above are dropped.
  if (complex.cellBounded[cell] == 0) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none, static_cast<int>(end - begin), static_cast<int>(complex.cellEdgeCount[cell]),
            static_cast<int>(complex.cellVertexCount[cell]), none, none};
  }
  s.volume = sixVolume / 6.0;
  s.surfaceArea = 0.5 * twiceArea;
  s.faces = static_cast<int>(end - begin);
  s.edges = static_cast<int>(complex.cellEdgeCount[cell]);
  s.vertices = static_cast<int>(complex.cellVertexCount[cell]);
  // The sum is already 6V, so no factor is needed: a unit cube gives cbrt(6/π), about 1.241, and a
  // sphericity of about 0.806.
  s.equivalentDiameter = std::cbrt(sixVolume / std::numbers::pi);
  const double root = std::cbrt(sixVolume);
  s.sphericity = std::cbrt(std::numbers::pi) * (root * root) / s.surfaceArea;
  return s;
}

}  // namespace

void measureComplex(const CellComplex& complex, const StrainMatrix& strain, const AxisFrame& frame,
                    int threads, ComplexScratch& scratch, ComplexMeasures& m) {
  const double side = complex.side;
  // The sides go through the same matrix as the vertices, so shifting a strained vertex by
  // strained sides matches straining the shifted vertex.
  const BoxSides sides{strained(strain, {side, 0.0, 0.0}), strained(strain, {0.0, side, 0.0}),
                       strained(strain, {0.0, 0.0, side})};
  std::vector<Point3>& deformed = scratch.deformed;
  deformed.resize(complex.vertices.size());
  // The edges' chunk size serves here too: a vertex is written once and nothing is summed, so the
  // split cannot change a value.
  forEachChunk(threads, static_cast<std::int64_t>(deformed.size()), kEdgesPerChunk,
               [&](std::int64_t begin, std::int64_t end) {
                 for (std::int64_t v = begin; v < end; ++v)
                   deformed[v] = strained(strain, complex.vertices[v]);
               });

  const std::int64_t faceCount = static_cast<std::int64_t>(complex.faces.size());
  const std::int64_t edgeCount = static_cast<std::int64_t>(complex.edges.size());
  // Rounded up, so that a last, partly filled chunk has its slot: 4097 faces need 2 slots, and no
  // faces need none.
  const std::int64_t faceChunks = (faceCount + kFacesPerChunk - 1) / kFacesPerChunk;
  const std::int64_t edgeChunks = (edgeCount + kEdgesPerChunk - 1) / kEdgesPerChunk;
  // A face of two bulk cells counts whole, one of a single bulk cell half;
  // an edge by the share of its cells in the bulk. In a periodic box every
  // cell is, and the half and partial sums stay zero.
  const std::vector<std::uint8_t>& bulk = complex.cellInBulk;
  std::vector<BulkTerms> faceParts(faceChunks), halfFaceParts(faceChunks), edgeParts(edgeChunks),
      partialEdgeParts(edgeChunks);
  std::vector<FaceSums>& sums = scratch.faceSums;
  sums.resize(complex.faces.size());
  // A chunk finds its slots from its first index, so chunks must begin at multiples of the chunk
  // size; two threads then never add to the same slot.
  forEachChunk(threads, faceCount, kFacesPerChunk, [&](std::int64_t begin, std::int64_t end) {
    BulkTerms& whole = faceParts[begin / kFacesPerChunk];
    BulkTerms& half = halfFaceParts[begin / kFacesPerChunk];
    std::vector<Point3> corners;
    for (std::int64_t f = begin; f < end; ++f) {
      if (f + kPrefetchAhead < faceCount) {
        const ComplexFace& ahead = complex.faces[f + kPrefetchAhead];
        for (std::uint32_t n = 0; n < ahead.cornerCount; ++n)
          __builtin_prefetch(&deformed[complex.corners[ahead.firstCorner + n].vertex]);
      }
      const ComplexFace& face = complex.faces[f];
      // The flags are added as 0 or 1. A face with no bulk cell adds nothing to the terms, but its
      // FaceSums are still formed, since cells outside the bulk are measured from them too.
      const int inBulk = bulk[face.cells[0]] + bulk[face.cells[1]];
      corners.clear();
      for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
        const FaceCorner& corner = complex.corners[face.firstCorner + n];
        corners.push_back(imageOf(deformed[corner.vertex], corner.shift, sides));
      }
      FaceSums& own = sums[f];
      own = {{}, 0.0};
      // Five corners give the triangles (0,1,2), (0,2,3) and (0,3,4); fewer than three give none
      // and leave the sums at zero.
      for (std::size_t n = 1; n + 1 < corners.size(); ++n) {
        const Point3 c = cross(minus(corners[n], corners[0]), minus(corners[n + 1], corners[0]));
        if (inBulk == 2) addTriangleTerms(whole, c, frame);
        if (inBulk == 1) addTriangleTerms(half, c, frame);
        own.areaVector = {c.x + own.areaVector.x, c.y + own.areaVector.y,
                                c.z + own.areaVector.z};
        own.twiceArea = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) + own.twiceArea;
      }
    }
  });
  forEachChunk(threads, edgeCount, kEdgesPerChunk, [&](std::int64_t begin, std::int64_t end) {
    BulkTerms& whole = edgeParts[begin / kEdgesPerChunk];
    BulkTerms& partial = partialEdgeParts[begin / kEdgesPerChunk];
    for (std::int64_t e = begin; e < end; ++e) {
      if (e + kPrefetchAhead < edgeCount) {
        const ComplexEdge& ahead = complex.edges[e + kPrefetchAhead];
        __builtin_prefetch(&deformed[ahead.vertices[0]]);
        __builtin_prefetch(&deformed[ahead.vertices[1]]);
      }
      const ComplexEdge& edge = complex.edges[e];
      // Counts the bulk cells around the edge, from 0 to cellCount; the share below is this count
      // over cellCount.
      std::uint32_t inBulk = 0;
      for (std::uint32_t k = 0; k < edge.cellCount; ++k)
        inBulk += bulk[complex.edgeCells[edge.firstCell + k]];
      if (inBulk == 0) continue;
      const Point3 from = deformed[edge.vertices[0]];
      const Point3 to = imageOf(deformed[edge.vertices[1]], edge.shift, sides);
      if (inBulk == edge.cellCount) {
        addEdgeTerms(whole, from, to);
        continue;
      }
      // The edge is measured on its own first, as its terms must be scaled before they join the
      // sum: with two of three cells in the bulk, 2/3 of its length is added.
      BulkTerms own{};
      addEdgeTerms(own, from, to);
      const double share = static_cast<double>(inBulk) / edge.cellCount;
      partial.edgeLength = share * own.edgeLength + partial.edgeLength;
      for (int u = 0; u < 3; ++u)
        partial.edgeProjection[u] = share * own.edgeProjection[u] + partial.edgeProjection[u];
    }
  });

  // `m` may still hold an earlier step's results, so the totals are cleared before the slots are
  // added.
  m.volume = 0.0;
  m.terms = {};
  for (const BulkTerms& part : faceParts) addTerms(m.terms, part);
  BulkTerms halves{};
  for (const BulkTerms& part : halfFaceParts) addTerms(halves, part);
  // The triangle terms come from cross products, twice the areas. Faces beside one bulk cell are
  // halved here and again with the rest, so a face of area 3 goes from 6 to 3 to 1.5, while one
  // between two bulk cells goes from 6 to 3. The edges' sums join after the last halving.
  halveTriangleSums(halves);
  addTerms(m.terms, halves);
  halveTriangleSums(m.terms);
  for (const BulkTerms& part : edgeParts) addTerms(m.terms, part);
  for (const BulkTerms& part : partialEdgeParts) addTerms(m.terms, part);

  const std::int64_t cellCount = static_cast<std::int64_t>(complex.cellCount());
  m.cells.resize(cellCount);
  // This must follow the face loop, whose sums it reads. A cell writes its own entry alone, so the
  // chunks need no slots.
  forEachChunk(threads, cellCount, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t c = begin; c < end; ++c)
      m.cells[c] = cellStatistics(complex, deformed, sums, sides, static_cast<std::uint32_t>(c));
  });
  m.bulkCells = 0;
  // Added serially in cell order. A bulk cell must be bounded, for a single NaN volume would make
  // the total NaN.
  for (std::int64_t c = 0; c < cellCount; ++c)
    if (bulk[c] != 0) {
      m.volume = m.cells[c].volume + m.volume;
      ++m.bulkCells;
    }
}

// Both outputs are cleared and refilled, and are read together: sizes 4 and 3 mean that the first
// four corners form one face and the next three another.
void deformedCellFaces(const CellComplex& complex, const StrainMatrix& strain, std::uint32_t cell,
                       std::vector<Point3>& corners, std::vector<std::uint32_t>& faceSizes) {
  const double side = complex.side;
  const BoxSides sides{strained(strain, {side, 0.0, 0.0}), strained(strain, {0.0, side, 0.0}),
                       strained(strain, {0.0, 0.0, side})};
  corners.clear();
  faceSizes.clear();
  for (std::uint32_t k = complex.cellFaceStart[cell]; k < complex.cellFaceStart[cell + 1]; ++k) {
    const CellFace use = complex.cellFaces[k];
    const ComplexFace& face = complex.faces[use.face];
    // The corners turn counterclockwise seen from outside the first cell;
    // the second takes them the other way round, each at its shift less
    // `across`.
    for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
      // For the second cell a face of four corners is read 3, 2, 1, 0, which keeps it turning
      // counterclockwise from that cell's outside.
      const std::uint32_t at = use.second ? face.cornerCount - 1 - n : n;
      const FaceCorner& corner = complex.corners[face.firstCorner + at];
      const ImageShift shift = use.second ? corner.shift - face.across : corner.shift;
      corners.push_back(imageOf(strained(strain, complex.vertices[corner.vertex]), shift, sides));
    }
    faceSizes.push_back(face.cornerCount);
  }
}

// Uses a scratch of its own that is freed on return; a caller going through many steps saves the
// allocations by passing one in.
ComplexMeasures measureComplex(const CellComplex& complex, const StrainMatrix& strain,
                               const AxisFrame& frame, int threads) {
  ComplexScratch scratch;
  ComplexMeasures m;
  measureComplex(complex, strain, frame, threads, scratch, m);
  return m;
}

// Divides the bulk's sums by the bulk's volume, so both cover the same cells. With no bulk cell
// this is 0/0, and the densities are NaN.
ComplexDensities complexDensities(const ComplexMeasures& m) {
  ComplexDensities d{};
  d.sv = m.terms.surfaceArea / m.volume;
  d.lv = m.terms.edgeLength / m.volume;
  for (int u = 0; u < 3; ++u) {
    d.pl[u] = m.terms.pl[u] / m.volume;
    d.la[u] = m.terms.la[u] / m.volume;
    d.pa[u] = m.terms.edgeProjection[u] / m.volume;
  }
  return d;
}

// Averages over the whole list of cells, in the bulk or not, unlike the densities; unbounded cells
// count with the faces they have. An empty list gives NaN.
CellCountMeans cellCountMeans(const ComplexMeasures& m) {
  double faces = 0.0, edges = 0.0, vertices = 0.0;
  for (const CellStatistics& cell : m.cells) {
    faces = cell.faces + faces;
    edges = cell.edges + edges;
    vertices = cell.vertices + vertices;
  }
  const double count = static_cast<double>(m.cells.size());
  return {faces / count, edges / count, vertices / count};
}

// Joins counts averaged over the whole list of cells with densities of the bulk, so the two
// describe the same cells when the whole complex is bulk.
PoissonVoronoiMeans measuredMeans(const ComplexMeasures& m) {
  const CellCountMeans counts = cellCountMeans(m);
  const ComplexDensities d = complexDensities(m);
  const auto axesMean = [](const std::array<double, 3>& a) { return (a[0] + a[1] + a[2]) / 3; };
  PoissonVoronoiMeans means{};
  means.faces = counts.faces;
  means.edges = counts.edges;
  means.vertices = counts.vertices;
  means.sv = d.sv;
  means.lv = d.lv;
  means.pl = axesMean(d.pl);
  means.la = axesMean(d.la);
  means.pa = axesMean(d.pa);
  means.na = means.pa / 2;
  means.profileEdges = std::numeric_limits<double>::quiet_NaN();
  return means;
}

}  // namespace tetrastereo
