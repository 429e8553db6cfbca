// compare-voro: every grain of the regular body-centred-cubic packing of
// truncated octahedra measured twice, by voro++ from the packing's points and
// by tetrastereo from its board, one thread each. Prints the time per grain of
// both, their ratio, whether both give the regular cell's closed forms, the
// whole processes side by side (voro++'s pass as a program of its own, and
// one step of tetrastereo-sweep), and the board's batched measures with one
// thread and with every core against its plain totals.
//
//   compare-voro [--smoke] [--repeats R]
//
// Each time is the median of R runs (default 5). --smoke runs once on a tiny
// packing, so that the program keeps building and running.
#include <voro++.hh>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/geometry/grain_measures.h>
#include <tetrastereo/measures/aggregate_measures.h>

namespace {

using Clock = std::chrono::steady_clock;
using tetrastereo::Point3;
using tetrastereo::TetraBoard;
using tetrastereo::TetraVertices;

// d: the cube edge of the packing, and tetrastereo's grain size.
constexpr double kGrain = 1.0;
constexpr double kRelativeTolerance = 1e-9;

// Cubes per edge of the packing: 2 m^3 grains, about 10^4, 10^5 and 10^6.
const std::vector<int> kFullCubes{17, 37, 80};
const std::vector<int> kSmokeCubes{3};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// What each side measured, one entry per grain. voro++ has no folded
// diagonals: its cells' faces are plane.
struct GrainValues {
  explicit GrainValues(std::size_t n) : volume(n), area(n), edges(n), diagonals(n) {}
  std::vector<double> volume, area, edges, diagonals;
};

// Building the structure from nothing, then measuring every grain, in seconds.
struct Timing {
  double build;
  double measure;
};

// A periodic box of m^3 cubes with a point at every cube's corner and centre,
// so that every cell is a whole truncated octahedron. The blocks hold
// voro++'s recommended number of points on average.
Timing voroPass(int m, GrainValues& out) {
  const Clock::time_point start = Clock::now();
  const double side = m * kGrain;
  const int blocks =
      std::max(1, static_cast<int>(std::lround(m / std::cbrt(voro::optimal_particles / 2.0))));
  voro::container container(0.0, side, 0.0, side, 0.0, side, blocks, blocks, blocks, true, true,
                            true, 8);
  int id = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < m; ++k) {
        container.put(id++, i * kGrain, j * kGrain, k * kGrain);
        container.put(id++, (i + 0.5) * kGrain, (j + 0.5) * kGrain, (k + 0.5) * kGrain);
      }
  const Clock::time_point built = Clock::now();

  voro::c_loop_all loop(container);
  voro::voronoicell cell;
  int computed = 0;
  if (loop.start()) do {
      if (container.compute_cell(cell, loop)) {
        const int n = loop.pid();
        out.volume[n] = cell.volume();
        out.area[n] = cell.surface_area();
        out.edges[n] = cell.total_edge_distance();
        ++computed;
      }
    } while (loop.inc());
  const Clock::time_point done = Clock::now();
  if (computed != id) {
    std::fprintf(stderr, "voro++ computed %d of %d cells\n", computed, id);
    std::exit(1);
  }
  return {secondsBetween(start, built), secondsBetween(built, done)};
}

// One step at intensity 0 on a board of 2m index positions per edge, which
// holds the same 2 m^3 grains, every grain measured in walk order, a batch
// of grains at a time as the multi-threaded totals do.
Timing tetrastereoPass(int m, GrainValues& out) {
  const Clock::time_point start = Clock::now();
  TetraBoard board(2 * m, 2 * m, 2 * m, kGrain, tetrastereo::BoardSetup{nullptr});
  tetrastereo::prepareLattice(board, 0.0, tetrastereo::kKeepGrainSize,
                             tetrastereo::GrainScalingRule::kMeanPull);
  const Clock::time_point built = Clock::now();

  constexpr std::size_t kBatch = 64;
  std::array<TetraVertices, kBatch> grains;
  std::array<Point3, kBatch> centers;
  std::array<tetrastereo::GrainMeasures, kBatch> measures;
  std::size_t filled = 0, n = 0;
  const auto measureBatch = [&] {
    tetrastereo::measureGrains(std::span(grains.data(), filled), std::span(centers.data(), filled),
                               board.coplanarTolerance, std::span(measures.data(), filled),
                               std::span(out.volume).subspan(n, filled));
    for (std::size_t g = 0; g < filled; ++g, ++n) {
      out.area[n] = measures[g].surfaceArea;
      out.edges[n] = measures[g].creaseLength;
      out.diagonals[n] = measures[g].diagonalLength;
    }
    filled = 0;
  };
  tetrastereo::forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    board.gatherTetra(i, j, k, grains[filled]);
    // Under the identity the deformed centre is the regular one.
    centers[filled] = *board.regularCenter(i, j, k);
    if (++filled == kBatch) measureBatch();
  });
  if (filled > 0) measureBatch();
  const Clock::time_point done = Clock::now();
  return {secondsBetween(start, built), secondsBetween(built, done)};
}

struct Totals {
  double area, crease, diagonal, volume;
  bool operator==(const Totals&) const = default;
};

// The same step through the board's batched measures on a board allocated
// beforehand.
double meterPass(TetraBoard& board, tetrastereo::AggregateMeter& meter, int threads,
                 Totals& totals) {
  board.setThreadCount(threads);
  const Clock::time_point start = Clock::now();
  tetrastereo::prepareLattice(board, 0.0, tetrastereo::kKeepGrainSize,
                             tetrastereo::GrainScalingRule::kMeanPull);
  const tetrastereo::AggregateMeasures m = meter.measure(board);
  const double seconds = secondsBetween(start, Clock::now());
  // The sweep's volume is the one the surfaces enclose; the plain walks'
  // is the fixed experiment's, which the same kernel gives under its rules.
  totals = {m.boundaryArea, m.creaseLength, m.diagonalLength,
            meter.measureFixedExperiment(board).volume};
  return seconds;
}

// The plain walks of the fixed experiment, for their bits.
Totals plainTotals(TetraBoard& board) {
  board.generateLattice();
  board.fluctuate(0.0);
  board.keepTetraSizes();
  return {board.totalBoundaryArea(), board.totalCreaseLength(), board.totalDiagonalLength(),
          board.totalVolume()};
}

// The totals as the board weights and adds them, from the grains' values.
Totals totalsOf(const GrainValues& values) {
  Totals sum{0.0, 0.0, 0.0, 0.0};
  for (std::size_t n = 0; n < values.area.size(); ++n) {
    sum.area = sum.area + values.area[n];
    sum.crease = sum.crease + values.edges[n] / 3.0;
    sum.diagonal = sum.diagonal + values.diagonals[n] / 2.0;
    sum.volume = sum.volume + values.volume[n];
  }
  sum.area = 0.5 * sum.area;
  return sum;
}

// A program run from its start to its end, in seconds.
double processSeconds(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double seconds = secondsBetween(start, Clock::now());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
    std::exit(1);
  }
  return seconds;
}

double largestDifference(const std::vector<double>& values, double expected) {
  double largest = 0.0;
  for (const double value : values) largest = std::max(largest, std::abs(value - expected));
  return largest;
}

struct Deviations {
  double volume, area, edges, diagonals;
  bool within() const {
    return volume <= kRelativeTolerance && area <= kRelativeTolerance &&
           edges <= kRelativeTolerance && diagonals <= kRelativeTolerance;
  }
};

// Against the regular cell: volume d^3/2, area (6 + 12 sqrt 3) d^2 / 8, 36
// edges of d sqrt 2 / 4, and no folded diagonal (relative to the edges).
Deviations deviations(const GrainValues& values, bool withDiagonals) {
  const double volume = kGrain * kGrain * kGrain / 2.0;
  const double area = (6.0 + 12.0 * std::sqrt(3.0)) * kGrain * kGrain / 8.0;
  const double edges = 9.0 * std::sqrt(2.0) * kGrain;
  return {largestDifference(values.volume, volume) / volume,
          largestDifference(values.area, area) / area,
          largestDifference(values.edges, edges) / edges,
          withDiagonals ? largestDifference(values.diagonals, 0.0) / edges : 0.0};
}

std::string microseconds(double seconds, long long grains) {
  char text[32];
  std::snprintf(text, sizeof text, "%8.3f", 1e6 * seconds / static_cast<double>(grains));
  return text;
}

struct Options {
  bool smoke = false;
  int repeats = 5;
  int voroCells = 0;  // run only voro++'s pass on this many cubes, as a process of its own
};

Options parse(int argc, char** argv) {
  Options options;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--smoke") == 0) {
      options.smoke = true;
    } else if (std::strcmp(argv[a], "--voro-cells") == 0 && a + 1 < argc) {
      options.voroCells = std::atoi(argv[++a]);
    } else if (std::strcmp(argv[a], "--repeats") == 0 && a + 1 < argc) {
      options.repeats = std::atoi(argv[++a]);
      if (options.repeats < 1) {
        std::fprintf(stderr, "--repeats needs a count of at least 1\n");
        std::exit(2);
      }
    } else {
      std::fprintf(stderr, "usage: compare-voro [--smoke] [--repeats R]\n");
      std::exit(2);
    }
  }
  if (options.smoke) options.repeats = 1;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.voroCells > 0) {
    GrainValues values(2LL * options.voroCells * options.voroCells * options.voroCells);
    voroPass(options.voroCells, values);
    return 0;
  }
  tetrastereo::useThreadPool();
  namespace fs = std::filesystem;
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path sweepProgram = self.parent_path() / "tetrastereo-sweep";
  const fs::path work = fs::temp_directory_path() / ("compare-voro-" + std::to_string(getpid()));
  fs::create_directories(work);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("Regular body-centred-cubic packing, d = %g; microseconds per grain, median of %d "
              "run%s; one thread unless said.\n"
              "build: from nothing, voro++ makes its container and inserts the points, "
              "tetrastereo makes\n  the board (allocation, lattice, fluctuation 0).\n"
              "measure: every grain's volume, area and edge length (tetrastereo also its folded "
              "diagonals).\n"
              "check: the largest relative deviation of every grain's volume, area, edge length "
              "(and folded\n  diagonals, against the edge length) from d^3/2, (6 + 12 sqrt 3) d^2/8, "
              "9 sqrt 2 d (and 0); agree within %g.\n"
              "processes: voro++'s pass as a program of its own, and tetrastereo-sweep --threads 1 "
              "for one step at\n  intensity 0 with no scaling, each from its start to its end.\n"
              "board measures: on a board allocated beforehand, the lattice pass and the batched "
              "measures; same\n  bits: for both thread counts, as the plain totals, and as the "
              "sums of the grains' measures.\n\n",
              kGrain, options.repeats, options.repeats == 1 ? "" : "s", kRelativeTolerance);
  std::printf("%9s | %-26s | %-26s | voro++/tetrastereo\n", "", "voro++", "tetrastereo");
  std::printf("%9s | %8s %8s %8s | %8s %8s %8s | %8s %8s\n", "grains", "build", "measure",
              "total", "build", "measure", "total", "measure", "total");

  bool agreed = true;
  for (const int m : options.smoke ? kSmokeCubes : kFullCubes) {
    const long long grains = 2LL * m * m * m;
    GrainValues voroValues(grains);
    GrainValues tetraValues(grains);
    std::vector<double> voroBuild, voroMeasure, voroTotal, tetraBuild, tetraMeasure, tetraTotal;
    for (int r = 0; r < options.repeats; ++r) {
      const Timing voro = voroPass(m, voroValues);
      voroBuild.push_back(voro.build);
      voroMeasure.push_back(voro.measure);
      voroTotal.push_back(voro.build + voro.measure);
      const Timing tetra = tetrastereoPass(m, tetraValues);
      tetraBuild.push_back(tetra.build);
      tetraMeasure.push_back(tetra.measure);
      tetraTotal.push_back(tetra.build + tetra.measure);
    }
    std::printf("%9lld | %s %s %s | %s %s %s | %8.2f %8.2f\n", grains,
                microseconds(median(voroBuild), grains).c_str(),
                microseconds(median(voroMeasure), grains).c_str(),
                microseconds(median(voroTotal), grains).c_str(),
                microseconds(median(tetraBuild), grains).c_str(),
                microseconds(median(tetraMeasure), grains).c_str(),
                microseconds(median(tetraTotal), grains).c_str(),
                median(voroMeasure) / median(tetraMeasure), median(voroTotal) / median(tetraTotal));

    const Deviations voro = deviations(voroValues, false);
    const Deviations tetra = deviations(tetraValues, true);
    const bool regular = voro.within() && tetra.within();
    std::printf("%9s   check: voro++ %.1e %.1e %.1e, tetrastereo %.1e %.1e %.1e %.1e: %s\n", "",
                voro.volume, voro.area, voro.edges, tetra.volume, tetra.area, tetra.edges,
                tetra.diagonals, regular ? "agree" : "DISAGREE");

    // Whole processes: voro++'s, and the sweep's one step on one thread.
    std::vector<double> voroProcess, sweepProcess;
    const std::string boardSizes = std::to_string(2 * m) + "," + std::to_string(2 * m) + "," +
                              std::to_string(2 * m);
    for (int r = 0; r < options.repeats; ++r) {
      voroProcess.push_back(processSeconds({self.string(), "--voro-cells", std::to_string(m)}));
      sweepProcess.push_back(processSeconds(
          {sweepProgram.string(), "--board", boardSizes, "--grain", "1", "--threads", "1",
           "--intensities", "0", "--scaling", "none", "--para", "1", "--quiet", "--output",
           (work / "rows.csv").string()}));
    }
    std::printf("%9s   processes: voro++ %s, tetrastereo-sweep %s, ratio %.2f\n", "",
                microseconds(median(voroProcess), grains).c_str(),
                microseconds(median(sweepProcess), grains).c_str(),
                median(voroProcess) / median(sweepProcess));

    // The batched measures, once with one thread and once with every core.
    TetraBoard board(2 * m, 2 * m, 2 * m, kGrain, tetrastereo::BoardSetup{nullptr});
    tetrastereo::AggregateMeter meter(board);
    std::vector<double> single, parallel;
    Totals singleTotals{}, parallelTotals{};
    for (int r = 0; r < options.repeats; ++r) {
      single.push_back(meterPass(board, meter, 1, singleTotals));
      parallel.push_back(meterPass(board, meter, cores, parallelTotals));
    }
    const Totals plain = plainTotals(board);
    const bool sameBits = singleTotals == parallelTotals && singleTotals == plain &&
                          singleTotals == totalsOf(tetraValues);
    std::printf("%9s   board measures: 1 thread %s, %d threads %s, speed-up %.2f, same bits: %s\n",
                "", microseconds(median(single), grains).c_str(), cores,
                microseconds(median(parallel), grains).c_str(), median(single) / median(parallel),
                sameBits ? "yes" : "NO");
    agreed = agreed && regular && sameBits;
  }
  fs::remove_all(work);
  return agreed ? 0 : 1;
}
