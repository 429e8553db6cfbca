// tetrastereo-bench: the board's whole-board operations, timed per lattice
// point or per grain, on boards from the fixed three-grain one up to 10^6
// grains: the plain walks of the fixed experiment on one thread, and the
// batched forms that the sweep runs, the same bits, on one thread and on
// every core.
//
//   tetrastereo-bench [--smoke] [Google Benchmark options]
//
// --smoke runs every benchmark once on tiny boards, so that the suite keeps
// building and running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "board/parallel_chunks.h"
#include "board/tetra_board.h"
#include "board/tetra_index.h"
#include "board/thread_pool.h"
#include "deform/lattice_pass.h"
#include "driver/run_configuration.h"
#include "driver/step_pipeline.h"
#include "measures/aggregate_measures.h"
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
    tetrastereo::prepareLattice(board, 0.5, 4);
    benchmark::ClobberMemory();
  }
  countItems(state, grainsOf(size), "per_grain");
}

void benchScaleAtPoints(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  board.generateLattice();
  for (auto _ : state) {
    tetrastereo::scaleTetrasAtPoints(board, 1);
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

// A step of the sweep that is not a reference step: the lattice pass, the
// stretch along z, the measures, with the scaling 4 and the intensity 0.25
// that keep every grain upright on large boards.
void benchSweepStep(benchmark::State& state, BoardSize size, int threads) {
  TetraBoard& board = movableBoard(size, threads);
  tetrastereo::AggregateMeter& meter = *cachedBoard(size).meter;
  for (auto _ : state) {
    tetrastereo::prepareLattice(board, 0.25, 4);
    board.setUniaxialZ(2.0);
    board.applyStrain();
    benchmark::DoNotOptimize(meter.measure(board));
  }
  countItems(state, grainsOf(size), "per_grain");
}

// The machine's memory bandwidth, beside which the per-point passes are
// read: a copy of one array of the lattice's size into another, the way a
// pass over the lattice is split into chunks, in bytes read and written.
void benchMemoryCopy(benchmark::State& state, BoardSize size, int threads) {
  const std::int64_t count = 3 * cachedBoard(size).board->lattice.storedCount();
  static std::vector<double> from, to;
  from.assign(static_cast<std::size_t>(count), 1.0);
  to.assign(static_cast<std::size_t>(count), 0.0);
  for (auto _ : state) {
    tetrastereo::forEachChunk(threads, count, 1 << 16, [&](std::int64_t begin, std::int64_t end) {
      std::memcpy(to.data() + begin, from.data() + begin,
                  static_cast<std::size_t>(end - begin) * sizeof(double));
    });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * count * 2 * static_cast<std::int64_t>(sizeof(double)));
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
      registerBenchmark("batched/sweepStep", size, threads, smoke, benchSweepStep);
      registerBenchmark("memory/copyOfTheLattice", size, threads, smoke, benchMemoryCopy);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = takeSmokeFlag(argc, argv);

  tetrastereo::useThreadPool();
  registerAll(smoke ? kSmokeSizes : kFullSizes, smoke);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("grain size", std::to_string(kGrainSize));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
