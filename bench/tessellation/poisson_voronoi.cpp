// tessellation-poisson-voronoi: periodic Poisson–Voronoi aggregates of 10^5
// cells, 8 replicates, against the tessellation's exact means
// (tessellation/poisson_voronoi.h): each mean over the replicates with its
// standard error from their spread, its distance from the exact value in
// standard errors and in per cent, and whether it is within 3 SE and 0.5%.
// N_A and the profile's six edges follow from P_A by Euler's relation and
// are not measured apart. Also the time to build and to measure a replicate.
//
// --first F takes the replicates from F on, a set of its own.
//
//   tessellation-poisson-voronoi [--smoke] [--cells N] [--replicates R] [--first F]
//
// Exit status 1 when a mean is not within 3 SE and 0.5%, except with --smoke.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/poisson_voronoi.h>
#include <tetrastereo/tessellation/seeds.h>

#include "replicate_spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tetrastereo;

double secondsSince(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t cells = 100000;
  int replicates = 8;
  int first = 0;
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
    } else if (std::strcmp(argv[a], "--first") == 0 && a + 1 < argc) {
      first = std::atoi(argv[++a]);
    } else {
      std::fprintf(stderr,
                   "usage: tessellation-poisson-voronoi [--smoke] [--cells N] [--replicates R] "
                   "[--first F]\n");
      return 2;
    }
  }
  useThreadPool();
  const int threads = usableCpus();
  // Unit intensity: the box holds one seed per unit volume.
  const double side = std::cbrt(static_cast<double>(cells));
  const PoissonVoronoiMeans exact = poissonVoronoiMeans(cells / (side * side * side));
  std::vector<PoissonVoronoiMeans> values;
  double buildSeconds = 0.0, measureSeconds = 0.0;
  for (int r = first; r < first + replicates; ++r) {
    Clock::time_point start = Clock::now();
    const CellComplex complex = buildCellComplex(uniformSeeds(cells, side, 20270103u, r),
                                                 TessellationBox::kPeriodic, threads);
    buildSeconds += secondsSince(start);
    start = Clock::now();
    const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, threads);
    measureSeconds += secondsSince(start);
    values.push_back(measuredMeans(m));
  }
  std::printf("Poisson-Voronoi, periodic box, %zu cells x %d replicates (%d to %d), unit intensity\n",
              cells, replicates, first, first + replicates - 1);
  std::printf("  build %.3f s a replicate, measures %.3f s (%d threads)\n",
              buildSeconds / replicates, measureSeconds / replicates, threads);
  std::printf("  %-18s %12s %10s %12s %8s %8s  %s\n", "mean", "measured", "SE", "exact", "in SE",
              "in %", "within 3 SE and 0.5%");
  bool all = true;
  double pa = 0.0;
  for (const PoissonVoronoiMeanField& field : kMeasuredMeans) {
    const auto [mean, se] = replicateSpread(static_cast<int>(values.size()), [&](int r) {
      return values[static_cast<std::size_t>(r)].*field.value;
    });
    const double expected = exact.*field.value;
    const double inSe = (mean - expected) / se, inPercent = 100 * (mean - expected) / expected;
    const bool within = std::fabs(inSe) <= 3 && std::fabs(inPercent) <= 0.5;
    all = all && within;
    if (field.value == &PoissonVoronoiMeans::pa) pa = mean;
    std::printf("  %-18s %12.6f %10.6f %12.6f %8.2f %8.3f  %s\n", field.name, mean, se, expected,
                inSe, inPercent, within ? "yes" : "NO");
  }
  std::printf("  N_A = P_A/2 (derived) %.6f, exact %.6f\n", pa / 2, exact.na);
  std::printf("%s\n", all ? "all within 3 SE and 0.5%" : "NOT all within 3 SE and 0.5%");
  // A smoke run only shows that the program builds and runs.
  return all || smoke ? 0 : 1;
}
