// tessellation-scale: a periodic Poisson–Voronoi aggregate built (CGAL's
// parallel insertion), deformed over 24 steps of plane strain and measured
// on every core, beside voro++
// computing the same cells (volume, area, neighbours) once on one thread, in
// one run; and the peak memory of the process per cell.
//
// With --check, only the estimate of the peak memory against what the
// process may use (status 0 when it fits, 2 when not); a run that would not
// fit ends so before it starts.
//
//   tessellation-scale [--smoke] [--cells N] [--steps S] [--check]
#include <voro++.hh>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <tetrastereo/board/memory_allowance.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/seeds.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tetrastereo;

double secondsSince(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The processor time of the process so far, every thread's, user and system.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

template <class Item>
double bytesOf(const std::vector<Item>& items) {
  return static_cast<double>(items.capacity() * sizeof(Item));
}

// The storage the complex holds, every array's capacity.
double complexBytes(const CellComplex& c) {
  return bytesOf(c.seeds) + bytesOf(c.cellSeed) + bytesOf(c.vertices) + bytesOf(c.faces) +
         bytesOf(c.corners) + bytesOf(c.edges) + bytesOf(c.edgeCells) + bytesOf(c.cellFaceStart) +
         bytesOf(c.cellFaces) + bytesOf(c.cellVertexCount) + bytesOf(c.cellEdgeCount) +
         bytesOf(c.cellBounded) + bytesOf(c.cellInBulk);
}

// The system's load average over the last minute, or NaN where it is not known.
double loadAverage() {
  double load[1];
  return getloadavg(load, 1) == 1 ? load[0] : std::nan("");
}

double voroSeconds(const TessellationSeeds& seeds, double& volume) {
  const Clock::time_point start = Clock::now();
  const double side = seeds.side;
  const int blocks = std::max(1, static_cast<int>(std::lround(
                                     std::cbrt(seeds.positions.size() / voro::optimal_particles))));
  voro::container_periodic container(side, 0.0, side, 0.0, 0.0, side, blocks, blocks, blocks, 8);
  for (std::size_t n = 0; n < seeds.positions.size(); ++n)
    container.put(static_cast<int>(n), seeds.positions[n].x, seeds.positions[n].y,
                  seeds.positions[n].z);
  voro::c_loop_all_periodic loop(container);
  voro::voronoicell_neighbor cell;
  std::vector<int> neighbours;
  volume = 0.0;
  if (loop.start()) do {
      if (container.compute_cell(cell, loop)) {
        cell.neighbors(neighbours);
        volume += cell.volume() + 0.0 * cell.surface_area();
      }
    } while (loop.inc());
  return secondsSince(start);
}

}  // namespace

// The peak bytes of a run of `cells` cells, from its parts as measured on
// 10^6 cells (the phases' resident memory): the triangulation and the
// tetrahedra's names, which grow with the seeds and their images within the
// margin of five mean spacings, (1 + 10/L)^3 of the seeds for a box of L
// spacings; the complex and what the build keeps beside it; and what the
// allocator keeps of the chunks of the build's last batches.
double estimatedPeakBytes(std::size_t cells) {
  constexpr double kBytesPerInsertedSeed = 640.0;
  constexpr double kBytesPerCell = 1200.0;
  constexpr double kBatchBytes = 300e6;
  const double spacings = std::cbrt(static_cast<double>(cells));
  const double images = std::pow(1.0 + 10.0 / spacings, 3);
  return static_cast<double>(cells) * (kBytesPerInsertedSeed * images + kBytesPerCell) + kBatchBytes;
}

int main(int argc, char** argv) {
  std::size_t cells = 1000000;
  int steps = 24;
  bool check = false;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--smoke") == 0) {
      cells = 3000;
      steps = 3;
    } else if (std::strcmp(argv[a], "--cells") == 0 && a + 1 < argc) {
      cells = std::strtoull(argv[++a], nullptr, 10);
    } else if (std::strcmp(argv[a], "--steps") == 0 && a + 1 < argc) {
      steps = std::atoi(argv[++a]);
    } else if (std::strcmp(argv[a], "--check") == 0) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: tessellation-scale [--smoke] [--cells N] [--steps S] [--check]\n");
      return 2;
    }
  }
  const double estimate = estimatedPeakBytes(cells);
  const std::optional<std::string> shortfall =
      memoryShortfall(static_cast<std::uint64_t>(estimate));
  std::printf("Estimated peak memory for %zu cells: %s (%.0f bytes a cell)%s%s\n", cells,
              byteText(static_cast<std::uint64_t>(estimate)).c_str(), estimate / cells,
              shortfall ? ": " : ", it fits", shortfall ? shortfall->c_str() : "");
  if (check || shortfall) return shortfall ? 2 : 0;

  useThreadPool();
  const int threads = usableCpus();
  const double side = std::cbrt(static_cast<double>(cells));
  double build = 0.0, measure = 0.0, checksum = 0.0, complexHeld = 0.0, scratchHeld = 0.0;
  const double processorBefore = processorSeconds();
  std::vector<BuildPhase> phases;
  {
    const TessellationSeeds seeds = uniformSeeds(cells, side, 20270103u, 0u);
    Clock::time_point start = Clock::now();
    const CellComplex complex = buildCellComplex(seeds, TessellationBox::kPeriodic, threads, phases);
    build = secondsSince(start);
    start = Clock::now();
    ComplexScratch scratch;
    ComplexMeasures m;
    for (int step = 1; step <= steps; ++step) {
      // Plane strain up to a stretch of 2 in equal steps of the stretch.
      const StrainMatrix strain = planeStrainMatrix(1.0 + step * (1.0 / steps));
      measureComplex(complex, strain, kCoordinateAxes, threads, scratch, m);
      checksum += complexDensities(m).sv;
    }
    measure = secondsSince(start);
    complexHeld = complexBytes(complex);
    scratchHeld = bytesOf(scratch.deformed) + bytesOf(scratch.faceSums) + bytesOf(m.cells);
  }
  const double ourProcessor = processorSeconds() - processorBefore;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakBytes = usage.ru_maxrss * 1024.0;

  // The seeds again, the complex gone, so that voro++ runs beside nothing of ours.
  const TessellationSeeds seeds = uniformSeeds(cells, side, 20270103u, 0u);
  double voroVolume = 0.0;
  const double voroProcessorBefore = processorSeconds();
  const double voro = voroSeconds(seeds, voroVolume);
  const double voroProcessor = processorSeconds() - voroProcessorBefore;
  std::printf("Periodic Poisson-Voronoi, %zu cells (mean Sv over the steps %.6f)\n", cells,
              checksum / steps);
  std::printf("  tessellation build (CGAL, %2d threads)          %8.3f s\n", threads, build);
  for (const BuildPhase& phase : phases)
    std::printf("    %-44s %8.3f s, then %5.0f bytes a cell resident\n", phase.name, phase.seconds,
                phase.residentBytes / cells);
  std::printf("  %2d steps deformed and measured (%2d threads)    %8.3f s\n", steps, threads,
              measure);
  std::printf("  together                                       %8.3f s\n", build + measure);
  std::printf("  voro++ alone, the same cells (1 thread)        %8.3f s (volume %.6g of %.6g)\n",
              voro, voroVolume, side * side * side);
  std::printf("  ratio, voro++ alone / ours                     %8.3f\n", voro / (build + measure));
  // On a machine shared with other work the wall-clock ratio follows the
  // load, which slows our threads more than voro++'s one.
  std::printf("  processor time, ours (all threads) %.1f s, voro++ %.1f s; load average %.1f\n",
              ourProcessor, voroProcessor, loadAverage());
  std::printf("  the complex holds %.0f bytes a cell, the measures' scratch %.0f\n",
              complexHeld / cells, scratchHeld / cells);
  std::printf("  peak memory before voro++ ran: %.0f bytes a cell (%s)\n", peakBytes / cells,
              byteText(static_cast<std::uint64_t>(peakBytes)).c_str());
  return 0;
}
