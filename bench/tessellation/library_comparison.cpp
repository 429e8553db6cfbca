// tessellation-library-comparison: the two libraries that could compute the
// cells of the random tessellations, side by side on the same periodic
// Poisson seeds in a unit cube. For each number of seeds it prints
//   - voro++ (container_periodic, every cell with its neighbours and
//     vertices, one thread), and how far apart the copies of one vertex lie
//     in the cells that share it (each cell computes its own copy), and how
//     many vertices the cells do not agree on;
//   - CGAL's periodic Delaunay triangulation (one thread: the periodic
//     triangulations insert serially), then one circumcentre per tetrahedron,
//     which is the one position of a vertex that every cell shares;
//   - CGAL's Delaunay triangulation with parallel insertion (TBB, every
//     core) of the seeds and their periodic images in a margin, for scale;
// and, for robustness, the same on a body-centred-cubic seed set (every cell
// a truncated octahedron, 24 vertices, 14 faces) and a simple cubic one
// (every vertex shared by eight cells: a degenerate input).
//
//   tessellation-library-comparison [--smoke] [--repeats R]
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Periodic_3_Delaunay_triangulation_3.h>
#include <CGAL/Periodic_3_Delaunay_triangulation_traits_3.h>
#include <voro++.hh>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <tetrastereo/board/random_source.h>

namespace {

using Clock = std::chrono::steady_clock;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using PeriodicTraits = CGAL::Periodic_3_Delaunay_triangulation_traits_3<Kernel>;
using PeriodicDelaunay = CGAL::Periodic_3_Delaunay_triangulation_3<PeriodicTraits>;
using ParallelTds = CGAL::Triangulation_data_structure_3<
    CGAL::Triangulation_vertex_base_3<Kernel>,
    CGAL::Delaunay_triangulation_cell_base_3<Kernel>, CGAL::Parallel_tag>;
using ParallelDelaunay = CGAL::Delaunay_triangulation_3<Kernel, ParallelTds>;

struct Seed {
  double x, y, z;
};

double secondsSince(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Uniform in [0, 1)^3: a deviate of exactly 1 wraps to 0.
std::vector<Seed> poissonSeeds(std::size_t count, std::uint32_t seed) {
  tetrastereo::RandomSource source(tetrastereo::RandomGenerator::kPhilox, seed);
  const auto wrapped = [&] {
    const double u = source.nextDeviate();
    return u == 1.0 ? 0.0 : u;
  };
  std::vector<Seed> seeds(count);
  for (Seed& s : seeds) s = {wrapped(), wrapped(), wrapped()};
  return seeds;
}

// m^3 cubes of edge 1/m with a seed at each corner, and at each centre when
// bodyCentred.
std::vector<Seed> latticeSeeds(int m, bool bodyCentred) {
  std::vector<Seed> seeds;
  const double step = 1.0 / m;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < m; ++k) {
        seeds.push_back({i * step, j * step, k * step});
        if (bodyCentred) seeds.push_back({(i + 0.5) * step, (j + 0.5) * step, (k + 0.5) * step});
      }
  return seeds;
}

// The difference of two positions in the unit torus, to the nearest image.
double torusDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    double d = a[k] - b[k];
    d -= std::nearbyint(d);
    sum += d * d;
  }
  return std::sqrt(sum);
}

struct VoroResult {
  double seconds = 0.0;
  std::size_t cells = 0, faces = 0, vertexUses = 0;
  std::size_t sharedVertices = 0;      // distinct keys of four seeds
  std::size_t unsharedVertices = 0;    // keys not seen by exactly four cells
  std::size_t degenerateVertexUses = 0;  // a cell's vertex on other than three faces
  double largestSpread = 0.0;          // copies of one vertex, furthest apart
  std::size_t minFaces = 1000, maxFaces = 0, minVertices = 1000, maxVertices = 0;
};

// A vertex by its four generating seeds, smallest first.
struct VertexKey {
  std::array<int, 4> seeds;
  bool operator==(const VertexKey&) const = default;
};
struct VertexKeyHash {
  std::size_t operator()(const VertexKey& k) const {
    std::uint64_t h = 1469598103934665603u;
    for (int s : k.seeds) h = (h ^ static_cast<std::uint32_t>(s)) * 1099511628211u;
    return h;
  }
};

VoroResult voroPass(const std::vector<Seed>& seeds, bool checkSharing) {
  VoroResult r;
  const Clock::time_point start = Clock::now();
  const int blocks = std::max(
      1, static_cast<int>(std::lround(std::cbrt(seeds.size() / voro::optimal_particles))));
  voro::container_periodic container(1.0, 0.0, 1.0, 0.0, 0.0, 1.0, blocks, blocks, blocks, 8);
  for (std::size_t n = 0; n < seeds.size(); ++n)
    container.put(static_cast<int>(n), seeds[n].x, seeds[n].y, seeds[n].z);
  voro::c_loop_all_periodic loop(container);
  voro::voronoicell_neighbor cell;
  std::vector<int> neighbours, faceVertices;
  std::vector<double> positions;
  struct Copies {
    std::array<double, 3> first;
    int count;
  };
  std::unordered_map<VertexKey, Copies, VertexKeyHash> copies;
  std::vector<std::array<int, 4>> vertexFaces;
  if (loop.start()) do {
      if (!container.compute_cell(cell, loop)) continue;
      double x, y, z;
      loop.pos(x, y, z);
      cell.neighbors(neighbours);
      cell.face_vertices(faceVertices);
      cell.vertices(x, y, z, positions);
      ++r.cells;
      const std::size_t faceCount = neighbours.size(), vertexCount = positions.size() / 3;
      r.faces += faceCount;
      r.vertexUses += vertexCount;
      r.minFaces = std::min(r.minFaces, faceCount);
      r.maxFaces = std::max(r.maxFaces, faceCount);
      r.minVertices = std::min(r.minVertices, vertexCount);
      r.maxVertices = std::max(r.maxVertices, vertexCount);
      if (!checkSharing) continue;
      vertexFaces.assign(vertexCount, {-1, -1, -1, 0});
      for (std::size_t f = 0, at = 0; f < faceCount; ++f) {
        const int order = faceVertices[at];
        for (int k = 1; k <= order; ++k) {
          auto& v = vertexFaces[faceVertices[at + k]];
          if (v[3] < 3) v[v[3]] = neighbours[f];
          ++v[3];
        }
        at += order + 1;
      }
      for (std::size_t v = 0; v < vertexCount; ++v) {
        if (vertexFaces[v][3] != 3) {
          ++r.degenerateVertexUses;
          continue;
        }
        VertexKey key{{loop.pid(), vertexFaces[v][0], vertexFaces[v][1], vertexFaces[v][2]}};
        std::sort(key.seeds.begin(), key.seeds.end());
        const std::array<double, 3> p{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
        auto [it, inserted] = copies.try_emplace(key, Copies{p, 0});
        ++it->second.count;
        if (!inserted) r.largestSpread = std::max(r.largestSpread, torusDistance(p, it->second.first));
      }
    } while (loop.inc());
  r.seconds = secondsSince(start);
  r.sharedVertices = copies.size();
  for (const auto& [key, c] : copies)
    if (c.count != 4) ++r.unsharedVertices;
  return r;
}

struct CgalResult {
  double insertSeconds = 0.0, circumcentreSeconds = 0.0;
  std::size_t vertices = 0, tetrahedra = 0, edges = 0;
  bool oneSheet = false;
  std::size_t cosphericalFacets = 0;  // two tetrahedra with one empty sphere: a degenerate vertex
  double checksum = 0.0;
};

CgalResult cgalPeriodicPass(const std::vector<Seed>& seeds, bool countCospherical) {
  CgalResult r;
  std::vector<PeriodicDelaunay::Point> points;
  points.reserve(seeds.size());
  for (const Seed& s : seeds) points.emplace_back(s.x, s.y, s.z);
  Clock::time_point start = Clock::now();
  PeriodicDelaunay triangulation(PeriodicDelaunay::Iso_cuboid(0, 0, 0, 1, 1, 1));
  triangulation.insert(points.begin(), points.end(), true);
  r.insertSeconds = secondsSince(start);
  r.oneSheet = triangulation.is_1_cover();
  r.vertices = triangulation.number_of_vertices();
  r.tetrahedra = triangulation.number_of_cells();
  r.edges = triangulation.number_of_edges();
  start = Clock::now();
  for (auto c = triangulation.cells_begin(); c != triangulation.cells_end(); ++c) {
    r.checksum += triangulation.dual(c).x();
  }
  r.circumcentreSeconds = secondsSince(start);
  if (countCospherical) {
    for (auto c = triangulation.cells_begin(); c != triangulation.cells_end(); ++c)
      for (int i = 0; i < 4; ++i) {
        const auto other = c->neighbor(i);
        if (other < c) continue;
        const int j = other->index(c);
        const auto opposite = triangulation.periodic_point(other, j);
        // The opposite point's image as it lies beside c, whichever way the
        // offset between the two tetrahedra's frames is taken.
        const auto between = triangulation.neighbor_offset(other, j, c);
        const bool onSphere =
            triangulation.side_of_sphere(c, opposite.first, opposite.second + between) ==
                CGAL::ON_BOUNDARY ||
            triangulation.side_of_sphere(c, opposite.first, opposite.second - between) ==
                CGAL::ON_BOUNDARY;
        if (onSphere) ++r.cosphericalFacets;
      }
  }
  return r;
}

// The seeds and their images within `margin` of the cube's faces, inserted
// in parallel; the time only.
double cgalParallelPass(const std::vector<Seed>& seeds, double margin) {
  std::vector<Kernel::Point_3> points;
  points.reserve(seeds.size() * 3 / 2);
  for (const Seed& s : seeds)
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int c = -1; c <= 1; ++c) {
          const double x = s.x + a, y = s.y + b, z = s.z + c;
          if (x >= -margin && x < 1 + margin && y >= -margin && y < 1 + margin && z >= -margin &&
              z < 1 + margin)
            points.emplace_back(x, y, z);
        }
  const Clock::time_point start = Clock::now();
  ParallelDelaunay::Lock_data_structure locking(
      CGAL::Bbox_3(-margin, -margin, -margin, 1 + margin, 1 + margin, 1 + margin), 50);
  ParallelDelaunay triangulation(points.begin(), points.end(), &locking);
  const double seconds = secondsSince(start);
  if (!triangulation.is_valid(false)) std::printf("  parallel triangulation invalid\n");
  return seconds;
}

void compareOnPoisson(std::size_t count, int repeats) {
  const std::vector<Seed> seeds = poissonSeeds(count, 2027);
  std::vector<double> voroTimes, insertTimes, circumTimes, parallelTimes;
  VoroResult sharing = voroPass(seeds, true);
  CgalResult periodic;
  for (int r = 0; r < repeats; ++r) {
    voroTimes.push_back(voroPass(seeds, false).seconds);
    periodic = cgalPeriodicPass(seeds, false);
    insertTimes.push_back(periodic.insertSeconds);
    circumTimes.push_back(periodic.circumcentreSeconds);
    // Four mean spacings of margin.
    parallelTimes.push_back(cgalParallelPass(seeds, 4.0 / std::cbrt(double(count))));
  }
  std::printf("Poisson, %zu seeds, periodic unit cube, median of %d\n", count, repeats);
  std::printf("  voro++ cells, neighbours, vertices (1 thread)       %8.3f s  %6.2f us/cell\n",
              median(voroTimes), 1e6 * median(voroTimes) / count);
  std::printf("  CGAL periodic Delaunay insertion (1 thread)         %8.3f s  %6.2f us/cell\n",
              median(insertTimes), 1e6 * median(insertTimes) / count);
  std::printf("  CGAL circumcentres, one per vertex (1 thread)       %8.3f s  %6.2f us/cell\n",
              median(circumTimes), 1e6 * median(circumTimes) / count);
  std::printf("  CGAL Delaunay, parallel insertion with images (%2u)  %8.3f s  %6.2f us/cell\n",
              std::thread::hardware_concurrency(), median(parallelTimes),
              1e6 * median(parallelTimes) / count);
  std::printf("  voro++: %zu cells, %.4f faces and %.4f vertices a cell\n", sharing.cells,
              double(sharing.faces) / sharing.cells, double(sharing.vertexUses) / sharing.cells);
  std::printf("  voro++: %zu vertices by their four seeds, %zu not in exactly four cells, "
              "%zu uses on other than three faces\n",
              sharing.sharedVertices, sharing.unsharedVertices, sharing.degenerateVertexUses);
  std::printf("  voro++: copies of one vertex up to %.3g apart (mean spacing %.3g)\n",
              sharing.largestSpread, 1.0 / std::cbrt(double(count)));
  std::printf("  CGAL: %zu vertices, %zu tetrahedra = vertices of the cells (%.4f a cell), "
              "%zu edges = faces (%.4f a cell), one sheet %s\n",
              periodic.vertices, periodic.tetrahedra, double(periodic.tetrahedra) / count,
              periodic.edges, 2.0 * periodic.edges / count, periodic.oneSheet ? "yes" : "no");
}

void compareOnLattice(int m, bool bodyCentred) {
  const std::vector<Seed> seeds = latticeSeeds(m, bodyCentred);
  const VoroResult v = voroPass(seeds, true);
  const CgalResult c = cgalPeriodicPass(seeds, true);
  std::printf("%s lattice, %zu seeds\n", bodyCentred ? "Body-centred cubic" : "Simple cubic",
              seeds.size());
  std::printf("  voro++: faces a cell %zu to %zu, vertices a cell %zu to %zu, %zu vertex uses "
              "on other than three faces, %zu vertices not in four cells, spread %.3g\n",
              v.minFaces, v.maxFaces, v.minVertices, v.maxVertices, v.degenerateVertexUses,
              v.unsharedVertices, v.largestSpread);
  std::printf("  CGAL: %zu tetrahedra, %zu facets between two tetrahedra of one empty sphere "
              "(found by the exact predicate), one sheet %s\n",
              c.tetrahedra, c.cosphericalFacets, c.oneSheet ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int repeats = 3;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[a], "--repeats") == 0 && a + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++a]));
    } else {
      std::fprintf(stderr, "usage: tessellation-library-comparison [--smoke] [--repeats R]\n");
      return 2;
    }
  }
  const std::vector<std::size_t> counts =
      smoke ? std::vector<std::size_t>{2000} : std::vector<std::size_t>{100000, 1000000};
  for (std::size_t count : counts) compareOnPoisson(count, smoke ? 1 : repeats);
  compareOnLattice(smoke ? 6 : 20, true);
  compareOnLattice(smoke ? 6 : 20, false);
  return 0;
}
