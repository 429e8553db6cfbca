// tessellation-laguerre: the Laguerre cells of a random packing of spheres
// with log-normal radii in a periodic box: the cells' equivalent diameters
// beside the spheres' diameters (the requested law) and beside those scaled
// by (box volume / spheres' volume)^(1/3), the size a cell would have if each
// took its sphere's share of the box: the first two moments of each, and the
// three histograms side by side.
//
//   tessellation-laguerre [--smoke] [--mean R] [--sd S] [--fraction F] [--spheres N]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/seeds.h>

namespace {

using namespace tetrastereo;

struct Moments {
  double mean, deviation;
};

Moments momentsOf(const std::vector<double>& values) {
  double mean = 0.0, square = 0.0;
  for (double v : values) mean += v;
  mean /= values.size();
  for (double v : values) square += (v - mean) * (v - mean);
  return {mean, std::sqrt(square / (values.size() - 1))};
}

}  // namespace

int main(int argc, char** argv) {
  double mean = 0.5, deviation = 0.15, fraction = 0.35;
  double spheres = 100000;
  for (int a = 1; a < argc; ++a) {
    const auto value = [&] { return a + 1 < argc ? std::atof(argv[++a]) : -1.0; };
    if (std::strcmp(argv[a], "--smoke") == 0) spheres = 2000;
    else if (std::strcmp(argv[a], "--mean") == 0) mean = value();
    else if (std::strcmp(argv[a], "--sd") == 0) deviation = value();
    else if (std::strcmp(argv[a], "--fraction") == 0) fraction = value();
    else if (std::strcmp(argv[a], "--spheres") == 0) spheres = value();
    else {
      std::fprintf(stderr, "usage: tessellation-laguerre [--smoke] [--mean R] [--sd S] "
                           "[--fraction F] [--spheres N]\n");
      return 2;
    }
  }
  useThreadPool();
  // A box that the spheres' expected volume fills to the fraction.
  const double meanCube = std::pow(mean, 3) * std::pow(1 + (deviation / mean) * (deviation / mean), 3);
  const double side = std::cbrt(spheres * 4.0 / 3 * std::numbers::pi * meanCube / fraction);
  const SpherePacking packing = lognormalPacking(mean, deviation, fraction, side, 2027u, 0u, 10000);
  const CellComplex complex = buildCellComplex(packing.seeds);
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, usableCpus());

  std::vector<double> cellDiameters, sphereDiameters, scaledDiameters;
  double sphereVolume = 0.0;
  for (double w : packing.seeds.weights) sphereVolume += 4.0 / 3 * std::numbers::pi * std::pow(w, 1.5);
  const double scale = std::cbrt(m.volume / sphereVolume);
  for (const CellStatistics& cell : m.cells) cellDiameters.push_back(cell.equivalentDiameter);
  for (double w : packing.seeds.weights) {
    sphereDiameters.push_back(2 * std::sqrt(w));
    scaledDiameters.push_back(2 * std::sqrt(w) * scale);
  }
  const Moments cells = momentsOf(cellDiameters), requested = momentsOf(sphereDiameters),
                scaled = momentsOf(scaledDiameters);
  std::printf("Laguerre cells of log-normal spheres: radius mean %g sd %g, %zu drawn, %zu placed, "
              "packing fraction %.4f, %zu cells\n",
              mean, deviation, packing.drawn, packing.seeds.positions.size(),
              packing.packingFraction, complex.cellCount());
  std::printf("  %-36s %10s %10s %8s\n", "diameters", "mean", "sd", "sd/mean");
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "requested law (2 x radius)", 2 * mean, 2 * deviation,
              deviation / mean);
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "spheres placed", requested.mean, requested.deviation,
              requested.deviation / requested.mean);
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "spheres scaled to fill the box", scaled.mean,
              scaled.deviation, scaled.deviation / scaled.mean);
  std::printf("  %-36s %10.5f %10.5f %8.4f\n", "cells' equivalent diameters", cells.mean,
              cells.deviation, cells.deviation / cells.mean);
  std::printf("  histogram, diameter / mean scaled sphere diameter: fraction of cells | of scaled spheres\n");
  constexpr int kBins = 16;
  constexpr double kTop = 2.0;
  std::vector<int> cellCounts(kBins, 0), sphereCounts(kBins, 0);
  for (std::size_t i = 0; i < cellDiameters.size(); ++i) {
    const auto bin = [&](double d) {
      return std::min(kBins - 1, static_cast<int>(d / scaled.mean / kTop * kBins));
    };
    ++cellCounts[bin(cellDiameters[i])];
    ++sphereCounts[bin(scaledDiameters[i])];
  }
  for (int b = 0; b < kBins; ++b)
    std::printf("  %4.3f-%4.3f %8.4f %8.4f\n", b * kTop / kBins, (b + 1) * kTop / kBins,
                double(cellCounts[b]) / cellDiameters.size(),
                double(sphereCounts[b]) / scaledDiameters.size());
  return 0;
}
