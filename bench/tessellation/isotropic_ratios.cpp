// tessellation-isotropic-ratios: the sweep's periodic Poisson–Voronoi
// aggregates (--structure voronoi) deformed in modes 1 to 4, each
// replicate's one tessellation along every para, against the closed forms
// of an isotropic structure, the rows' isotropic_boundary_ratio and
// isotropic_line_ratio. A Poisson–Voronoi tessellation is isotropic, so the
// mean over the replicates of boundary_ratio and line_ratio must lie within
// 3 standard errors (from the replicates' spread) of them. Prints, for every
// mode and para, each ratio's mean, its closed form, the standard error,
// the distance in standard errors, the replicates and the cells, and the
// time of each mode's run.
//
//   tessellation-isotropic-ratios [--smoke] [--cells N] [--replicates R]
//
// Exit status 1 when a ratio is not within 3 SE, except with --smoke.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/driver/analytic_values.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/sweep_runner.h>

#include "replicate_spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tetrastereo;

// The modes and their paras: plane strain, the two stretches and the shear,
// up to the sizes of the library's own check.
struct ModeCase {
  const char* mode;
  const char* paras;
};
constexpr ModeCase kModes[] = {
    {"1", "1.25,1.5,2"}, {"2", "1.25,1.5,2"}, {"3", "1.25,1.5,2"}, {"4", "0.25,0.5,1"}};

// A ratio's values over the replicates at one step.
struct Tally {
  std::vector<double> values;
  ReplicateSpread spread() const {
    return replicateSpread(static_cast<int>(values.size()),
                           [&](int r) { return values[static_cast<std::size_t>(r)]; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned long long cells = 100000;
  int replicates = 8;
  bool smoke = false;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--smoke") == 0) {
      smoke = true;
      cells = 2000;
      replicates = 3;
    } else if (std::strcmp(argv[a], "--cells") == 0 && a + 1 < argc) {
      cells = std::strtoull(argv[++a], nullptr, 10);
    } else if (std::strcmp(argv[a], "--replicates") == 0 && a + 1 < argc) {
      replicates = std::atoi(argv[++a]);
    } else {
      std::fprintf(stderr,
                   "usage: tessellation-isotropic-ratios [--smoke] [--cells N] [--replicates R]\n");
      return 2;
    }
  }
  useThreadPool();
  setFatalHandler(throwFatalError);
  bool within = true;
  std::printf("%-4s %-5s %-9s %-10s %-9s %-6s | %-9s %-10s %-9s %-6s | %-4s %s\n", "mode",
              "para", "boundary", "isotropic", "SE", "in SE", "line", "isotropic", "SE", "in SE",
              "R", "cells");
  for (const ModeCase& c : kModes) {
    const GivenOptions given{{"--structure", "voronoi"}, {"--cells", std::to_string(cells)},
                             {"--replicates", std::to_string(replicates)}, {"--mode", c.mode},
                             {"--para", c.paras}};
    Experiment experiment;
    if (const auto refusal = validate(given, {}, experiment)) {
      std::fprintf(stderr, "tessellation-isotropic-ratios: %s\n", refusal->c_str());
      return 2;
    }
    std::vector<Tally> boundary(experiment.paras.size()), line(experiment.paras.size());
    std::vector<double> boundaryClosed(experiment.paras.size()), lineClosed(experiment.paras.size());
    long long cellCount = 0;
    SweepListener listener;
    listener.row = [&](const SweepRow& row, const StepAggregate&) {
      const auto p = static_cast<std::size_t>(row.paraIndex);
      boundary[p].values.push_back(row.boundaryRatio);
      line[p].values.push_back(row.lineRatio);
      boundaryClosed[p] = isotropicBoundaryRatio(row.principal.stretches);
      lineClosed[p] = isotropicLineRatio(row.principal.stretches);
      cellCount = row.cells;
    };
    const Clock::time_point start = Clock::now();
    runSweep(experiment, listener);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::size_t p = 0; p < experiment.paras.size(); ++p) {
      const ReplicateSpread b = boundary[p].spread(), l = line[p].spread();
      const double boundaryDistance = (b.mean - boundaryClosed[p]) / b.standardError;
      const double lineDistance = (l.mean - lineClosed[p]) / l.standardError;
      within = within && std::abs(boundaryDistance) <= 3 && std::abs(lineDistance) <= 3;
      std::printf("%-4s %-5g %-9.6f %-10.6f %-9.2e %+-6.2f | %-9.6f %-10.6f %-9.2e %+-6.2f | "
                  "%-4d %lld\n",
                  c.mode, experiment.paras[p], b.mean, boundaryClosed[p], b.standardError,
                  boundaryDistance, l.mean, lineClosed[p], l.standardError, lineDistance, static_cast<int>(boundary[p].values.size()),
                  cellCount);
    }
    std::printf("     mode %s: %d replicates of %lld cells built, deformed and measured in %.1f s "
                "on %d threads\n",
                c.mode, experiment.replicates, cellCount, seconds, experiment.threads);
  }
  std::printf("%s\n", within ? "every ratio within 3 SE of its isotropic closed form"
                             : "a ratio lies beyond 3 SE of its isotropic closed form");
  return within || smoke ? 0 : 1;
}
