// tetrastereo-bench: the board's whole-board operations, timed per lattice
// point or per grain, on boards from the fixed three-grain one up to 10^6
// grains: the plain walks of the fixed experiment on one thread, and the
// batched forms that the sweep runs, the same bits, on one thread and on
// every core. Beside them, the floors of the same run: the grain kernel's
// divider work alone on each kernel path, and a copy of the lattice's size;
// the kernel and the sweep step are then printed as ratios to those floors,
// with the sweep step's efficiency on every core and the peak memory per
// grain of a whole sweep of about 10^8 grains and the efficiency of the whole
// sweep on the largest board (tetrastereo-sweep as a child process: some 15
// GB and a few minutes; --benchmark_filter without process/ leaves them
// out). The ratio of voro++ to the one-step process is compare-voro's.
//
//   tetrastereo-bench [--smoke] [Google Benchmark options]
//
// --smoke runs every benchmark once on tiny boards, so that the suite keeps
// building and running.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/deform/principal_stretches.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/geometry/grain_measures.h>
#include "kernel_floors.h"
#include <tetrastereo/measures/aggregate_measures.h>
#include "smoke_flag.h"

namespace {

using tetrastereo::TetraBoard;

// The default sweep's grain size.
constexpr double kGrainSize = 5.0;

struct BoardSize {
  int nx, ny, nz;
  bool operator<(const BoardSize& other) const {
    return std::tie(nx, ny, nz) < std::tie(other.nx, other.ny, other.nz);
  }
};

// The fixed board, then about 10^3, 10^4, 10^5 and 10^6 grains.
const std::vector<BoardSize> kFullSizes{
    {3, 2, 2}, {16, 16, 16}, {34, 34, 34}, {74, 74, 74}, {160, 160, 160}};
const std::vector<BoardSize> kSmokeSizes{{3, 2, 2}, {4, 4, 4}};

// The board of a whole sweep's peak memory: about 10^8 grains, and a small
// one for the smoke run.
constexpr BoardSize kPeakMemoryBoard{737, 737, 737};
constexpr BoardSize kSmokePeakMemoryBoard{40, 40, 40};

long long grainsOf(const BoardSize& size) {
  return tetrastereo::tetraCountOf(size.nx, size.ny, size.nz);
}

// One board per size, kept between benchmarks because building the largest
// takes a second. `measurable` says that it holds the board the totals are
// timed on; every benchmark that moves its points clears it.
struct CachedBoard {
  std::unique_ptr<TetraBoard> board;
  std::unique_ptr<tetrastereo::AggregateMeter> meter;
  bool measurable = false;
};

CachedBoard& cachedBoard(const BoardSize& size) {
  static std::map<BoardSize, CachedBoard> boards;
  CachedBoard& entry = boards[size];
  if (!entry.board) {
    tetrastereo::BoardSetup setup;
    setup.distributionFileName = nullptr;
    setup.wideCounts = true;
    entry.board = std::make_unique<TetraBoard>(size.nx, size.ny, size.nz, kGrainSize, setup);
    entry.meter = std::make_unique<tetrastereo::AggregateMeter>(*entry.board);
  }
  return entry;
}

TetraBoard& movableBoard(const BoardSize& size, int threads) {
  CachedBoard& entry = cachedBoard(size);
  entry.measurable = false;
  entry.board->setThreadCount(threads);
  return *entry.board;
}

// Perturbed and stretched, every line folded as in an experiment. The
// intensity is 0.25 rather than the sweep's 0.5, and no grain is shrunk: on
// boards of some 10^4 grains and more, either of those turns some fan
// triangle over, and totalVolume then ends the process. At 0.25 a point moves
// at most d/32 along each axis, too little to turn any.
TetraBoard& measurableBoard(const BoardSize& size, int threads) {
  CachedBoard& entry = cachedBoard(size);
  TetraBoard& board = *entry.board;
  board.setThreadCount(threads);
  if (!entry.measurable) {
    board.generateLattice();
    board.fluctuate(0.25);
    board.setUniaxialZ(2.0);
    board.applyStrain();
    entry.measurable = true;
  }
  return board;
}

// Items per second, and the time per item as `per_point` or `per_grain`.
void countItems(benchmark::State& state, long long items, const char* perItem) {
  state.SetItemsProcessed(state.iterations() * items);
  state.counters[perItem] = benchmark::Counter(
      static_cast<double>(items),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void benchGenerateLattice(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  for (auto _ : state) {
    board.generateLattice();
    benchmark::ClobberMemory();
  }
  countItems(state, board.pointCount, "per_point");
}

// Repeated fluctuation is a random walk of every point: the work per call
// does not depend on where the points are.
void benchFluctuate(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  board.generateLattice();
  for (auto _ : state) {
    board.fluctuate(0.5);
    benchmark::ClobberMemory();
  }
  countItems(state, board.pointCount, "per_point");
}

// A rotation about z (cos, sin of 0.1): applied again and again, a stretch
// would grow the coordinates without bound, a rotation keeps them.
void benchApplyStrain(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  board.generateLattice();
  constexpr double c = 0.99500416527802582;
  constexpr double s = 0.099833416646828155;
  board.setStrainMatrix(c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0);
  for (auto _ : state) {
    board.applyStrain();
    benchmark::ClobberMemory();
  }
  countItems(state, board.pointCount, "per_point");
}

// Every call shrinks each grain again; the work per grain stays the same.
void benchScaleTetras(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  board.generateLattice();
  for (auto _ : state) {
    board.scaleTetras(1);
    benchmark::ClobberMemory();
  }
  countItems(state, grainsOf(size), "per_grain");
}

using Total = double (TetraBoard::*)();

// Nothing is kept between calls: each measures the lattice afresh.
void benchTotal(benchmark::State& state, BoardSize size, int threads, Total total) {
  TetraBoard& board = measurableBoard(size, threads);
  for (auto _ : state) benchmark::DoNotOptimize((board.*total)());
  countItems(state, grainsOf(size), "per_grain");
}

// A step of the default sweep (stretch along z, uniform grain shrink,
// intensity 0.5) through the plain walks, that is not a reference step: the
// reference step also measures the volume, which on large boards finds an
// inverted grain and ends the process.
void benchStep(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  tetrastereo::ReferenceTotals reference;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        tetrastereo::measureStep(board, tetrastereo::kFixedRun.step, reference, 0.5, 2.0, false));
  countItems(state, grainsOf(size), "per_grain");
}

// The batched forms. prepareLattice is generateLattice, fluctuate and
// scaleTetras in one pass over the stored points.
void benchPrepareLattice(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  for (auto _ : state) {
    tetrastereo::prepareLattice(board, 0.5, 4, tetrastereo::GrainScalingRule::kMeanPull);
    benchmark::ClobberMemory();
  }
  countItems(state, grainsOf(size), "per_grain");
}

void benchScaleAtPoints(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  board.generateLattice();
  for (auto _ : state) {
    tetrastereo::scaleTetrasAtPoints(board, 1, tetrastereo::GrainScalingRule::kMeanPull);
    benchmark::ClobberMemory();
  }
  countItems(state, grainsOf(size), "per_grain");
}

// Every grain's totals, volume and, with `densities`, the densities of the
// stereology columns in one pass: the two side by side give those columns'
// cost.
void benchMeasure(benchmark::State& state, BoardSize size, int threads, bool densities) {
  TetraBoard& board = measurableBoard(size, threads);
  tetrastereo::AggregateMeter& meter = *cachedBoard(size).meter;
  for (auto _ : state) benchmark::DoNotOptimize(meter.measure(board, densities));
  countItems(state, grainsOf(size), "per_grain");
}

// A step of the sweep that is not a reference step, as the sweep runs it:
// the lattice pass with the stretch along z in it, then the measures, with
// the scaling 4 and the intensity 0.25 that keep every grain upright on
// large boards.
void benchSweepStep(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  tetrastereo::AggregateMeter& meter = *cachedBoard(size).meter;
  for (auto _ : state) {
    board.setUniaxialZ(2.0);
    tetrastereo::prepareLattice(board, 0.25, 4, tetrastereo::GrainScalingRule::kMeanPull, true);
    benchmark::DoNotOptimize(meter.measure(board));
  }
  countItems(state, grainsOf(size), "per_grain");
}

// The memory floor: a copy of one array of the lattice's size into another,
// both in the lattice's kind of memory and first touched before the timing,
// split into chunks the way a pass over the lattice is, in bytes read and
// written. A step writes the lattice once and the kernel reads it once.
void benchMemoryCopy(benchmark::State& state, BoardSize size, int threads) {
  const std::int64_t count = 3 * cachedBoard(size).board->lattice.storedCount();
  const tetrastereo::ZeroedBlock from = tetrastereo::obtainZeroed(count);
  const tetrastereo::ZeroedBlock to = tetrastereo::obtainZeroed(count);
  if (!from || !to) {
    state.SkipWithError("no memory for the copy");
    return;
  }
  const auto copy = [&] {
    tetrastereo::forEachChunk(threads, count, 1 << 16, [&](std::int64_t begin, std::int64_t end) {
      std::memcpy(to.get() + begin, from.get() + begin,
                  static_cast<std::size_t>(end - begin) * sizeof(double));
    });
  };
  std::fill(from.get(), from.get() + count, 1.0);
  copy();
  for (auto _ : state) {
    copy();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * count * 2 * static_cast<std::int64_t>(sizeof(double)));
  state.counters["per_grain"] = benchmark::Counter(
      static_cast<double>(grainsOf(size)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The divider floor: the kernel's square roots and divisions for every grain
// of the board at the path's width, and nothing else.
void benchDividerFloor(benchmark::State& state, BoardSize size, int threads,
                       tetrastereo::KernelPath path) {
  for (auto _ : state) tetrastereo::bench::issueDividerWork(path, grainsOf(size), threads);
  countItems(state, grainsOf(size), "per_grain");
}

// The divider floor with arithmetic beside each square root: where the time
// leaves the floor shows how much other work the divider hides.
void benchDividerWithArithmetic(benchmark::State& state, BoardSize size, int threads,
                                tetrastereo::KernelPath path, int operations) {
  for (auto _ : state)
    tetrastereo::bench::issueDividerWorkWithArithmetic(path, grainsOf(size), threads, operations);
  countItems(state, grainsOf(size), "per_grain");
}

// Where the kernel reads each grain, gathered once before the timing as the
// measure gathers it for each chunk.
struct KernelInput {
  std::vector<std::int64_t> first;
  std::vector<std::uint8_t> odd;
  std::vector<tetrastereo::Point3> centers;
};

const KernelInput& kernelInput(const BoardSize& size, const TetraBoard& board) {
  static std::map<BoardSize, KernelInput> inputs;
  KernelInput& input = inputs[size];
  if (!input.first.empty()) return input;
  tetrastereo::forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    input.first.push_back(board.lattice.storedIndex({i / 2, j / 2, k / 2}, 0));
    input.odd.push_back(static_cast<std::uint8_t>(i % 2));
    input.centers.push_back(
        tetrastereo::strained(board.strainMatrix, *board.regularCenter(i, j, k)));
  });
  return input;
}

// The grain kernel alone on a path: every grain's record with the densities,
// in the measure's chunks of 64 grains, without the sums.
void benchKernel(benchmark::State& state, BoardSize size, int threads,
                 tetrastereo::KernelPath path) {
  TetraBoard& board = measurableBoard(size, threads);
  const KernelInput& input = kernelInput(size, board);
  const tetrastereo::LatticeStore& lattice = board.lattice;
  const tetrastereo::LatticeGrains points{
      lattice.x(), lattice.y(), lattice.z(), {lattice.tetraOffsets(false), lattice.tetraOffsets(true)}};
  const tetrastereo::KernelPath before = tetrastereo::kernelPath();
  tetrastereo::useKernelPath(path);
  // The densities along the deformation's principal axes, as the measure takes them.
  const tetrastereo::AxisFrame frame = tetrastereo::principalStretches(board.strainMatrix).axes;
  constexpr std::int64_t kChunk = 64;
  for (auto _ : state)
    tetrastereo::forEachChunk(threads, grainsOf(size), kChunk,
                              [&](std::int64_t begin, std::int64_t end) {
                                std::array<tetrastereo::GrainRecord, kChunk> records;
                                const auto count = static_cast<std::size_t>(end - begin);
                                const auto at = static_cast<std::size_t>(begin);
                                tetrastereo::measureLatticeGrainRecords(
                                    points, std::span(input.first).subspan(at, count),
                                    std::span(input.odd).subspan(at, count),
                                    std::span(input.centers).subspan(at, count),
                                    board.coplanarTolerance, &frame,
                                    std::span(records.data(), count));
                                benchmark::DoNotOptimize(records);
                              });
  tetrastereo::useKernelPath(before);
  countItems(state, grainsOf(size), "per_grain");
}

// A whole sweep as a user runs it (the default shape's 24 steps, --scaling 4
// --rng philox), as a child process from its start to its end, on `threads`
// threads or, with none, on every core as the program chooses: the largest
// resident set the system reports of the child, in bytes per grain.
void benchSweepProcess(benchmark::State& state, BoardSize size, std::optional<int> threads) {
  namespace fs = std::filesystem;
  const fs::path sweep = fs::canonical("/proc/self/exe").parent_path() / "tetrastereo-sweep";
  const fs::path rows =
      fs::temp_directory_path() / ("tetrastereo-bench-" + std::to_string(getpid()) + ".csv");
  const std::string board =
      std::to_string(size.nx) + "," + std::to_string(size.ny) + "," + std::to_string(size.nz);
  std::vector<std::string> arguments{sweep.string(), "--board", board, "--scaling", "4",
                                     "--rng", "philox", "--quiet", "--output", rows.string()};
  if (threads) arguments.insert(arguments.end(), {"--threads", std::to_string(*threads)});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  long peakKiB = 0;
  for (auto _ : state) {
    pid_t child = 0;
    int status = 0;
    rusage usage{};
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("the sweep did not run to its end");
      break;
    }
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  fs::remove(rows);
  state.counters["bytes_per_grain"] =
      1024.0 * static_cast<double>(peakKiB) / static_cast<double>(grainsOf(size));
}

// The kernel paths this processor runs, each of which is timed.
std::vector<tetrastereo::KernelPathRow> runnablePaths() {
  std::vector<tetrastereo::KernelPathRow> paths;
  for (const tetrastereo::KernelPathRow& path : tetrastereo::kKernelPaths)
    if (tetrastereo::processorRuns(path.path)) paths.push_back(path);
  return paths;
}

std::vector<int> threadCounts() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return cores == 1 ? std::vector<int>{1} : std::vector<int>{1, cores};
}

template <typename Run>
void registerBenchmark(const std::string& operation, BoardSize size, int threads, bool smoke,
                       Run run) {
  const std::string name = operation + "/" + std::to_string(size.nx) + "x" +
                           std::to_string(size.ny) + "x" + std::to_string(size.nz) +
                           "/threads=" + std::to_string(threads);
  auto* benchmark = benchmark::RegisterBenchmark(
      name.c_str(), [=](benchmark::State& state) { run(state, size, threads); });
  // Wall-clock time: the library's own threads do not count in this
  // thread's processor time.
  benchmark->UseRealTime()->Unit(grainsOf(size) >= 100000 ? benchmark::kMillisecond
                                                          : benchmark::kMicrosecond);
  if (smoke) benchmark->Iterations(1);
}

// Grouped by board, so that each board is built once and the totals share
// one measurable state. The plain walks run on one thread, as the fixed
// experiment runs them; the batched forms on one thread and on every core.
void registerAll(const std::vector<BoardSize>& sizes, bool smoke) {
  registerBenchmark("process/peakMemory", smoke ? kSmokePeakMemoryBoard : kPeakMemoryBoard,
                    threadCounts().back(), true,
                    [](benchmark::State& state, BoardSize s, int) {
                      benchSweepProcess(state, s, std::nullopt);
                    });
  // The largest board's whole sweep on one thread and on every core, for the
  // sweep's efficiency.
  for (const int threads : threadCounts())
    registerBenchmark("process/sweep", sizes.back(), threads, smoke,
                      [](benchmark::State& state, BoardSize s, int t) {
                        benchSweepProcess(state, s, t);
                      });
  const std::vector<std::pair<const char*, Total>> totals{
      {"totalBoundaryArea", &TetraBoard::totalBoundaryArea},
      {"totalCreaseLength", &TetraBoard::totalCreaseLength},
      {"totalDiagonalLength", &TetraBoard::totalDiagonalLength},
      {"totalLineLength", &TetraBoard::totalLineLength},
      {"totalVolume", &TetraBoard::totalVolume},
  };
  for (const BoardSize& size : sizes) {
    registerBenchmark("plain/generateLattice", size, 1, smoke, benchGenerateLattice);
    registerBenchmark("plain/fluctuate", size, 1, smoke, benchFluctuate);
    registerBenchmark("plain/applyStrain", size, 1, smoke, benchApplyStrain);
    registerBenchmark("plain/scaleTetras", size, 1, smoke, benchScaleTetras);
    for (const auto& [name, total] : totals)
      registerBenchmark(std::string("plain/") + name, size, 1, smoke,
                        [total](benchmark::State& state, BoardSize s, int t) {
                          benchTotal(state, s, t, total);
                        });
    registerBenchmark("plain/measureStep", size, 1, smoke, benchStep);
    for (const int threads : threadCounts()) {
      registerBenchmark("batched/prepareLattice", size, threads, smoke, benchPrepareLattice);
      registerBenchmark("batched/scaleTetrasAtPoints", size, threads, smoke, benchScaleAtPoints);
      registerBenchmark("batched/applyStrain", size, threads, smoke, benchApplyStrain);
      registerBenchmark("batched/measure", size, threads, smoke,
                        [](benchmark::State& state, BoardSize s, int t) {
                          benchMeasure(state, s, t, true);
                        });
      registerBenchmark("batched/measureWithoutDensities", size, threads, smoke,
                        [](benchmark::State& state, BoardSize s, int t) {
                          benchMeasure(state, s, t, false);
                        });
      for (const tetrastereo::KernelPathRow& path : runnablePaths()) {
        registerBenchmark(std::string("floor/divider/") + path.name, size, threads, smoke,
                          [p = path.path](benchmark::State& state, BoardSize s, int t) {
                            benchDividerFloor(state, s, t, p);
                          });
        registerBenchmark(std::string("kernel/") + path.name, size, threads, smoke,
                          [p = path.path](benchmark::State& state, BoardSize s, int t) {
                            benchKernel(state, s, t, p);
                          });
      }
      // On the sweep's path, one thread: the arithmetic beside the divider.
      if (threads == 1)
        for (const int operations : {0, 8, 16, 20, 24})
          registerBenchmark(
              std::string("floor/dividerWithArithmetic/") +
                  tetrastereo::kernelPathRow(tetrastereo::automaticKernelPath()).name +
                  "/operations=" + std::to_string(operations),
              size, threads, smoke, [operations](benchmark::State& state, BoardSize s, int t) {
                benchDividerWithArithmetic(state, s, t, tetrastereo::automaticKernelPath(),
                                           operations);
              });
      registerBenchmark("floor/memory", size, threads, smoke, benchMemoryCopy);
      registerBenchmark("batched/sweepStep", size, threads, smoke, benchSweepStep);
    }
  }
}

// Keeps the wall-clock time per iteration of every run beside printing it,
// so that the ratios of the run can be printed at its end; the median of
// repetitions.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                               static_cast<double>(run.iterations));
        if (const auto bytes = run.counters.find("bytes_per_grain"); bytes != run.counters.end())
          bytesPerGrain_[run.run_name.function_name] = bytes->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> bytesPerGrain(const std::string& name) const {
    const auto found = bytesPerGrain_.find(name);
    if (found == bytesPerGrain_.end()) return std::nullopt;
    return found->second;
  }

  // The median time of a benchmark, or none when it did not run.
  std::optional<double> seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    if (found == seconds_.end()) return std::nullopt;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : 0.5 * (times[middle - 1] + times[middle]);
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> bytesPerGrain_;
};

std::string nameOf(const std::string& operation, BoardSize size, int threads) {
  return operation + "/" + std::to_string(size.nx) + "x" + std::to_string(size.ny) + "x" +
         std::to_string(size.nz) + "/threads=" + std::to_string(threads);
}

// The kernel against its divider floor on each path, and the sweep step
// against the floors it cannot go below, each pair measured in this run.
void printRatios(const RecordingReporter& times, const std::vector<BoardSize>& sizes,
                 BoardSize peakMemoryBoard) {
  const std::vector<int> threads = threadCounts();
  const int cores = threads.back();
  const tetrastereo::KernelPathRow& automatic =
      tetrastereo::kernelPathRow(tetrastereo::automaticKernelPath());
  std::printf("\nRatios to the floors of this run (the divider floor: %d square roots and %d "
              "division%s per grain at the path's width, nothing else; the memory floor: a copy "
              "of the lattice's size):\n",
              tetrastereo::bench::kFloorWork.squareRoots, tetrastereo::bench::kFloorWork.divisions,
              tetrastereo::bench::kFloorWork.divisions == 1 ? "" : "s");
  for (const BoardSize& size : sizes) {
    const auto time = [&](const std::string& operation, int t) {
      return times.seconds(nameOf(operation, size, t));
    };
    bool header = false;
    const auto line = [&](const std::string& text) {
      if (!header)
        std::printf("  %dx%dx%d, %lld grains:\n", size.nx, size.ny, size.nz, grainsOf(size));
      header = true;
      std::printf("    %s\n", text.c_str());
    };
    char text[256];
    for (const tetrastereo::KernelPathRow& path : runnablePaths())
      for (const int t : threads) {
        const auto kernel = time(std::string("kernel/") + path.name, t);
        const auto floor = time(std::string("floor/divider/") + path.name, t);
        if (!kernel || !floor) continue;
        std::snprintf(text, sizeof text,
                      "kernel %-6s on %2d thread%s: %.3f of its divider floor (%.1f ns per grain, "
                      "floor %.1f ns)",
                      path.name, t, t == 1 ? " " : "s", *kernel / *floor,
                      1e9 * *kernel / static_cast<double>(grainsOf(size)),
                      1e9 * *floor / static_cast<double>(grainsOf(size)));
        line(text);
      }
    for (const int t : threads) {
      const auto step = time("batched/sweepStep", t);
      const auto divider = time(std::string("floor/divider/") + automatic.name, t);
      const auto memory = time("floor/memory", t);
      if (!step || !divider || !memory) continue;
      std::snprintf(text, sizeof text,
                    "sweep step on %2d thread%s: %.3f of the divider floor (%s) and the memory "
                    "floor (%.2f + %.2f ms; the step %.2f ms)",
                    t, t == 1 ? " " : "s", *step / (*divider + *memory), automatic.name,
                    1e3 * *divider, 1e3 * *memory, 1e3 * *step);
      line(text);
    }
    const auto one = time("batched/sweepStep", 1), all = time("batched/sweepStep", cores);
    if (cores > 1 && one && all) {
      std::snprintf(text, sizeof text, "sweep step's efficiency on %d threads against 1: %.1f%%",
                    cores, 100.0 * *one / (cores * *all));
      line(text);
    }
  }
  const BoardSize& largest = sizes.back();
  const auto oneSweep = times.seconds(nameOf("process/sweep", largest, 1));
  const auto allSweep = times.seconds(nameOf("process/sweep", largest, cores));
  if (cores > 1 && oneSweep && allSweep)
    std::printf("  the whole sweep on %dx%dx%d (%.2f s on 1 thread, %.2f s on %d): its efficiency "
                "on %d threads against 1: %.1f%%\n",
                largest.nx, largest.ny, largest.nz, *oneSweep, *allSweep, cores, cores,
                100.0 * *oneSweep / (cores * *allSweep));
  const auto bytes =
      times.bytesPerGrain(nameOf("process/peakMemory", peakMemoryBoard, cores));
  if (bytes)
    std::printf("  the whole sweep's peak memory on %dx%dx%d, %lld grains: %.1f bytes per grain\n",
                peakMemoryBoard.nx, peakMemoryBoard.ny, peakMemoryBoard.nz,
                grainsOf(peakMemoryBoard), *bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = takeSmokeFlag(argc, argv);

  tetrastereo::useThreadPool();
  registerAll(smoke ? kSmokeSizes : kFullSizes, smoke);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("grain size", std::to_string(kGrainSize));
  benchmark::AddCustomContext(
      "kernel paths",
      [] {
        std::string paths;
        for (const tetrastereo::KernelPathRow& path : tetrastereo::kKernelPaths)
          paths += std::string(paths.empty() ? "" : ", ") + path.name +
                   (tetrastereo::processorRuns(path.path) ? "" : " (not on this processor)");
        return paths + "; the sweep takes " +
               tetrastereo::kernelPathRow(tetrastereo::automaticKernelPath()).name;
      }());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter, smoke ? kSmokeSizes : kFullSizes,
              smoke ? kSmokePeakMemoryBoard : kPeakMemoryBoard);
  benchmark::Shutdown();
  return 0;
}
