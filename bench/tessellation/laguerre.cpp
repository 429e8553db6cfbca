// tessellation-laguerre: the Laguerre cells of a random packing of spheres
// with log-normal radii in a periodic box, packed by collective
// rearrangement (dense, the default) or by random sequential addition: the
// cells' equivalent diameters beside the requested law scaled to the box
// (the spheres' diameters times (box volume / spheres' volume)^(1/3), the
// size a cell would have if each took its sphere's share of the box), their
// first two moments and the histograms side by side; with --figure FILE,
// each cell's equivalent diameter and its sphere's diameter, one cell a
// line, for docs/figures/laguerre_diameters.py.
//
//   tessellation-laguerre [--smoke] [--packing rearranged|sequential] [--mean R] [--sd S]
//                         [--fraction F] [--spheres N] [--figure FILE]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/dense_packing.h>
#include <tetrastereo/tessellation/seeds.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tetrastereo;

// The mean and spread of one list of diameters, in the lengths the packing uses.
struct Moments {
  double mean, deviation;
};

// Takes two passes, since the deviations need the finished mean, and divides by n - 1 for the
// sample deviation: 1, 2, 3 give mean 2, a square sum of 2 and a deviation of 1. It needs at least
// two values, as one value leaves 0 / 0.
Moments momentsOf(const std::vector<double>& values) {
  double mean = 0.0, square = 0.0;
  for (double v : values) mean += v;
  mean /= values.size();
  for (double v : values) square += (v - mean) * (v - mean);
  return {mean, std::sqrt(square / (values.size() - 1))};
}

}  // namespace

// Exits with 2 on a bad option and 1 when the figure file cannot be opened, otherwise with 0
// however far the cells lie from the scaled spheres: the comparison is printed, not judged.
int main(int argc, char** argv) {
  double mean = 0.5, deviation = 0.15, fraction = 0.6;
  // An expected count, not an exact one: it only sets the box side, and neither packing call
  // receives it, so the number placed can differ and is printed later.
  double spheres = 100000;
  bool rearranged = true;
  std::string figure;
  for (int a = 1; a < argc; ++a) {
    // Steps `a` past the number it reads, so the loop does not take that number for an option. An
    // option at the end of the line gets -1.
    const auto value = [&] { return a + 1 < argc ? std::atof(argv[++a]) : -1.0; };
    // Options apply in order, so a later --spheres overrides this count and an earlier one is
    // lost.
    if (std::strcmp(argv[a], "--smoke") == 0) spheres = 2000;
    else if (std::strcmp(argv[a], "--mean") == 0) mean = value();
    else if (std::strcmp(argv[a], "--sd") == 0) deviation = value();
    else if (std::strcmp(argv[a], "--fraction") == 0) fraction = value();
    else if (std::strcmp(argv[a], "--spheres") == 0) spheres = value();
    else if (std::strcmp(argv[a], "--packing") == 0 && a + 1 < argc &&
             (std::strcmp(argv[a + 1], "rearranged") == 0 || std::strcmp(argv[a + 1], "sequential") == 0))
      rearranged = std::strcmp(argv[++a], "rearranged") == 0;
    else if (std::strcmp(argv[a], "--figure") == 0 && a + 1 < argc) figure = argv[++a];
    else {
      // Also reached by --packing with any other word and by --figure without a name.
      std::fprintf(stderr, "usage: tessellation-laguerre [--smoke] [--packing rearranged|sequential] "
                           "[--mean R] [--sd S] [--fraction F] [--spheres N] [--figure FILE]\n");
      return 2;
    }
  }
  useThreadPool();
  const int threads = usableCpus();
  // A box that the spheres' expected volume fills to the fraction.
  const double meanCube = std::pow(mean, 3) * std::pow(1 + (deviation / mean) * (deviation / mean), 3);
  // For a log-normal radius the mean of r^3 is mean^3 (1 + (sd/mean)^2)^3. The defaults give 0.125
  // x 1.09^3 = 0.1619, so 100000 spheres at fraction 0.6 need a side of about 48.35.
  const double side = std::cbrt(spheres * 4.0 / 3 * std::numbers::pi * meanCube / fraction);
  Clock::time_point start = Clock::now();
  // Handed only to the rearranging packer, hence printed only for that packing.
  RearrangementReport report;
  const SpherePacking packing =
      rearranged ? denseLognormalPacking(mean, deviation, fraction, side, 2027u, 0u, threads, &report)
                 : lognormalPacking(mean, deviation, fraction, side, 2027u, 0u, 10000);
  const double packSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  const CellComplex complex = buildCellComplex(packing.seeds);
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, threads);
  const double cellSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> cellDiameters, sphereDiameters, scaledDiameters;
  double sphereVolume = 0.0;
  // A seed's weight is its sphere's squared radius, so w^1.5 is the radius cubed and 2 sqrt(w) the
  // diameter: w = 0.25 is a sphere of diameter 1.
  for (double w : packing.seeds.weights) sphereVolume += 4.0 / 3 * std::numbers::pi * std::pow(w, 1.5);
  // Uses the measured volume rather than the side asked for, because the rearranged packing
  // reports a side of its own. Spheres filling 0.6 of the box are scaled by (1 / 0.6)^(1/3), about
  // 1.186.
  const double scale = std::cbrt(m.volume / sphereVolume);
  for (const CellStatistics& cell : m.cells) cellDiameters.push_back(cell.equivalentDiameter);
  for (double w : packing.seeds.weights) {
    sphereDiameters.push_back(2 * std::sqrt(w));
    scaledDiameters.push_back(2 * std::sqrt(w) * scale);
  }
  // `requested` holds the moments of the spheres actually placed; the law's own moments are
  // printed straight from the options.
  const Moments cells = momentsOf(cellDiameters), requested = momentsOf(sphereDiameters),
                scaled = momentsOf(scaledDiameters);
  std::printf("Laguerre cells of log-normal spheres: radius mean %g sd %g, %s packing, %zu drawn, "
              "%zu placed, packing fraction %.4f (asked %.4f), %zu cells\n",
              mean, deviation, rearranged ? "rearranged" : "sequential", packing.drawn,
              packing.seeds.positions.size(), packing.packingFraction, fraction, complex.cellCount());
  if (rearranged)
    std::printf("  rearrangement: %d sweeps, radii grown to %.6f of the drawn%s, box side %.4f "
                "(asked %.4f)\n",
                report.sweeps, report.growth, report.jammed ? " (jammed)" : "", packing.seeds.side,
                side);
  std::printf("  packing %.2f s, cells and measures %.2f s (%d threads)\n", packSeconds, cellSeconds,
              threads);
  std::printf("  %-36s %10s %10s %8s\n", "diameters", "mean", "sd", "sd/mean");
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "requested law (2 x radius)", 2 * mean, 2 * deviation,
              deviation / mean);
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "spheres placed", requested.mean, requested.deviation,
              requested.deviation / requested.mean);
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "spheres scaled to fill the box", scaled.mean,
              scaled.deviation, scaled.deviation / scaled.mean);
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "cells' equivalent diameters", cells.mean,
              cells.deviation, cells.deviation / cells.mean);
  std::printf("  %-36s %+9.2f%% %+9.2f%%\n", "cells against spheres scaled",
              100 * (cells.mean / scaled.mean - 1), 100 * (cells.deviation / scaled.deviation - 1));
  std::printf("  histogram, diameter / mean scaled sphere diameter: fraction of cells | of scaled spheres\n");
  constexpr int kBins = 16;
  constexpr double kTop = 2.0;
  std::vector<int> cellCounts(kBins, 0), sphereCounts(kBins, 0);
  // Both histograms divide by the same mean, so their bins line up. Each bin is 2 / 16 = 0.125
  // wide: a diameter equal to the mean falls in bin 8, and the last bin also takes everything from
  // 2 upwards.
  const auto bin = [&](double d) {
    return std::min(kBins - 1, static_cast<int>(d / scaled.mean / kTop * kBins));
  };
  for (double d : cellDiameters) ++cellCounts[bin(d)];
  for (double d : scaledDiameters) ++sphereCounts[bin(d)];
  for (int b = 0; b < kBins; ++b)
    std::printf("  %4.3f-%4.3f %8.4f %8.4f\n", b * kTop / kBins, (b + 1) * kTop / kBins,
                double(cellCounts[b]) / cellDiameters.size(),
                double(sphereCounts[b]) / scaledDiameters.size());
  if (!figure.empty()) {
    std::FILE* out = std::fopen(figure.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", figure.c_str());
      return 1;
    }
    // The scale goes into the header because the rows hold unscaled sphere diameters.
    std::fprintf(out, "# packing %s fraction %.6f radius_mean %g radius_sd %g scale %.9f\n",
                 rearranged ? "rearranged" : "sequential", packing.packingFraction, mean, deviation,
                 scale);
    std::fprintf(out, "# cell_equivalent_diameter sphere_diameter\n");
    // Cells and spheres are indexed separately, and a Laguerre seed may own no cell, so each cell
    // finds its sphere through cellSeed, not through its own index.
    for (std::size_t c = 0; c < complex.cellCount(); ++c)
      std::fprintf(out, "%.9g %.9g\n", cellDiameters[c], sphereDiameters[complex.cellSeed[c]]);
    std::fclose(out);
  }
  return 0;
}
