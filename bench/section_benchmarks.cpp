// tetrastereo-section-bench: virtual sections of a deformed board of up to
// 10^6 grains, with one thread and with every core: the cut alone, the cut
// measured in its counting window, and the micrograph written as SVG.
//
//   tetrastereo-section-bench [--smoke] [Google Benchmark options]
//
// --smoke runs every benchmark once on a tiny board, so that the suite keeps
// building and running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/outputs/section_output.h>
#include <tetrastereo/stereology/plane_section.h>
#include "smoke_flag.h"

namespace {

using tetrastereo::TetraBoard;

constexpr double kGrainSize = 5.0;

// A step of the default sweep at para 2: perturbed at intensity 0.5, grains
// shrunk by law 4 (which keeps every grain upright on such boards) and
// stretched along z.
std::unique_ptr<TetraBoard> stepBoard(int n) {
  auto board = std::make_unique<TetraBoard>(n, n, n, kGrainSize, tetrastereo::BoardSetup{nullptr});
  board->setThreadCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  board->generateLattice();
  board->fluctuate(0.5);
  board->scaleTetras(4);
  board->setUniaxialZ(2.0);
  board->applyStrain();
  return board;
}

tetrastereo::SectionPlane middlePlane(const TetraBoard& board, int axis) {
  return {axis, tetrastereo::middlePosition(board.strainMatrix, board.nx, board.ny, board.nz,
                                            board.grainSize, axis)};
}

// Counts what is written and keeps none of it.
class CountingBuffer : public std::streambuf {
 public:
  std::streamsize written = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    written += count;
    return count;
  }
  int_type overflow(int_type c) override {
    ++written;
    return c;
  }
};

void countProfiles(benchmark::State& state, const TetraBoard& board,
                   const tetrastereo::PlaneSection& section) {
  state.counters["profiles"] = static_cast<double>(section.profiles.size());
  state.counters["grains"] =
      static_cast<double>(tetrastereo::tetraCountOf(board.nx, board.ny, board.nz));
}

void benchCut(benchmark::State& state, TetraBoard& board, int axis, int threads) {
  board.setThreadCount(threads);
  const tetrastereo::SectionPlane plane = middlePlane(board, axis);
  for (auto _ : state) benchmark::DoNotOptimize(tetrastereo::cutBoard(board, plane));
  countProfiles(state, board, tetrastereo::cutBoard(board, plane));
}

void benchMeasure(benchmark::State& state, TetraBoard& board, int axis, int threads) {
  board.setThreadCount(threads);
  const tetrastereo::SectionPlane plane = middlePlane(board, axis);
  for (auto _ : state) benchmark::DoNotOptimize(tetrastereo::measureSection(board, plane, 0.0));
  countProfiles(state, board, tetrastereo::cutBoard(board, plane));
}

void benchPicture(benchmark::State& state, TetraBoard& board, int axis, int) {
  const tetrastereo::MeasuredSection measured =
      tetrastereo::measureSection(board, middlePlane(board, axis), 0.0);
  const std::vector<std::string> caption{"configuration", "step", "plane", "counts"};
  CountingBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) tetrastereo::writeSectionSvg(out, measured, caption);
  countProfiles(state, board, measured.section);
  state.counters["bytes"] =
      static_cast<double>(buffer.written) / static_cast<double>(state.iterations());
}

using Bench = void (*)(benchmark::State&, TetraBoard&, int, int);

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = takeSmokeFlag(argc, argv);
  // Without the pool a board's threads run their chunks one after another.
  tetrastereo::useThreadPool();

  // About 10^6 grains, built once, or a tiny board for the smoke run.
  const int n = smoke ? 4 : 160;
  const std::unique_ptr<TetraBoard> board = stepBoard(n);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<int> threads = cores == 1 ? std::vector<int>{1} : std::vector<int>{1, cores};
  const std::pair<const char*, Bench> operations[] = {
      {"cutBoard", benchCut}, {"measureSection", benchMeasure}, {"writeSectionSvg", benchPicture}};
  for (const auto& [operation, run] : operations)
    for (int axis = 0; axis < 3; ++axis)
      for (const int t : threads) {
        if (run == benchPicture && t != threads.front()) continue;  // one thread writes
        const std::string name = std::string(operation) + "/" + "xyz"[axis] + "/" +
                                 std::to_string(n) + "x" + std::to_string(n) + "x" +
                                 std::to_string(n) + "/threads=" + std::to_string(t);
        auto* benchmark = benchmark::RegisterBenchmark(
            name.c_str(),
            [&board, run = run, axis, t](benchmark::State& state) { run(state, *board, axis, t); });
        benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
        if (smoke) benchmark->Iterations(1);
      }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("grain size", std::to_string(kGrainSize));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
