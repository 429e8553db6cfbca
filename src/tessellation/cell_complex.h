#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo {

// A periodic image: how many box sides along each axis a position is moved.
struct ImageShift {
  std::int8_t x = 0, y = 0, z = 0;
  bool operator==(const ImageShift&) const = default;
};

inline ImageShift operator+(ImageShift a, ImageShift b) {
  return {static_cast<std::int8_t>(a.x + b.x), static_cast<std::int8_t>(a.y + b.y),
          static_cast<std::int8_t>(a.z + b.z)};
}

inline ImageShift operator-(ImageShift a, ImageShift b) {
  return {static_cast<std::int8_t>(a.x - b.x), static_cast<std::int8_t>(a.y - b.y),
          static_cast<std::int8_t>(a.z - b.z)};
}

// One corner of a face: a vertex of the complex and the image of it that
// the face's first cell meets.
struct FaceCorner {
  std::uint32_t vertex;
  ImageShift shift;
  bool operator==(const FaceCorner&) const = default;
};

// A face between two cells, stored once. Its corners turn counterclockwise
// seen from the second cell, so that the right-hand normal points out of the
// first. `across` is the image of the second cell's seed that the first
// meets; the second cell sees each corner at shift - across.
struct ComplexFace {
  std::array<std::uint32_t, 2> cells;
  ImageShift across;
  std::uint32_t firstCorner;
  std::uint32_t cornerCount;
};

// An edge between two vertices, stored once, with the cells that meet along
// it (three where the seeds lie in general position); `shift` is the image
// of the second vertex that the first meets.
struct ComplexEdge {
  std::array<std::uint32_t, 2> vertices;
  ImageShift shift;
  std::uint32_t firstCell;
  std::uint32_t cellCount;
};

// A face as one cell has it: `second` when the cell is the face's second.
struct CellFace {
  std::uint32_t face;
  bool second;
};

// The cells of a tessellation as one conforming complex: every vertex, edge
// and face once, shared by the cells that meet there. A vertex is a
// tetrahedron of the library's triangulation, its position the centre of
// that tetrahedron's (power) sphere, computed once; where seeds lie five or
// more on one empty sphere, the tetrahedra of that sphere are one vertex,
// and faces of no area and edges of no length are left out. The box is periodic: a
// position belongs to every image of itself, and each reference to a vertex
// says which image it means.
struct CellComplex {
  double side = 0.0;
  bool periodic = true;
  std::vector<Point3> seeds;             // per cell, in [0, side)^3
  std::vector<std::uint32_t> cellSeed;   // per cell, its index among the input seeds
  std::vector<Point3> vertices;
  std::vector<ComplexFace> faces;
  std::vector<FaceCorner> corners;
  std::vector<ComplexEdge> edges;
  std::vector<std::uint32_t> edgeCells;
  std::vector<std::uint32_t> cellFaceStart;  // cell c's faces: [start[c], start[c + 1])
  std::vector<CellFace> cellFaces;
  std::vector<std::uint32_t> cellVertexCount;  // per cell, its vertices (each image once)
  std::vector<std::uint32_t> cellEdgeCount;    // per cell, its edges
  std::vector<std::uint8_t> cellBounded;       // per cell, 1 unless its seed is on a free box's hull
  std::vector<std::uint8_t> cellInBulk;        // per cell, 1 where it is in the bulk

  std::size_t cellCount() const { return seeds.size(); }
};

// The box of a tessellation: periodic, every cell in the bulk; or free, the
// seeds alone, a cell in the bulk when it is bounded and inside the box.
enum class TessellationBox { kPeriodic, kFree };

// The Voronoi cells of unweighted seeds, the Laguerre cells of weighted ones
// (a seed whose weight leaves it no cell has none), in the box of the seeds.
// Fatal: a seed outside the box, fewer seeds than a periodic box needs for
// every cell to meet only other seeds' images, two seeds at one place, a
// weight in a periodic box beyond a sixty-fourth of the squared side.
//
// From kParallelBuildSeeds unweighted seeds on in a periodic box, the cells
// come from a triangulation inserted on up to `threads` threads, its
// simplices in an order of their own: the same bits on any number of
// threads, and to rounding the periodic triangulation's cells.
inline constexpr std::size_t kParallelBuildSeeds = 50000;
CellComplex buildCellComplex(const TessellationSeeds& seeds,
                             TessellationBox box = TessellationBox::kPeriodic, int threads = 1);

// The wall-clock time of one phase of a build and the process's resident
// memory at its end (0 where the system does not say), for the benchmarks.
struct BuildPhase {
  const char* name;
  double seconds;
  double residentBytes;
};

// The same, with each phase's time appended to `phases`.
CellComplex buildCellComplex(const TessellationSeeds& seeds, TessellationBox box, int threads,
                             std::vector<BuildPhase>& phases);

}  // namespace tetrastereo
