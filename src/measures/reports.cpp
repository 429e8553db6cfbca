// The two file reports: the histogram of grain volumes and the dump of every
// lattice point. A file that cannot be written is named on standard error,
// and the run goes on.
#include <array>
#include <iostream>
#include <vector>

#include <tetrastereo/board/lattice_rows.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>

namespace tetrastereo {
namespace {

constexpr int kVolumeBins = 20;
constexpr double kLowestVolume = 0.0;
constexpr double kHighestVolume = 120.0;

void reportUnwritable(const char* fileName) {
  std::cerr << "tetrastereo: cannot write " << fileName << ", its report is lost\n";
}

}  // namespace

// Twenty open bins over 0 to 120: a volume on a bin edge, outside the range
// or not a number is counted nowhere. Each call appends its 20 lines.
void TetraBoard::writeVolumeDistribution() {
  std::vector<double> volumes(static_cast<std::size_t>(tetraCapacity()));
  std::int64_t n = 0;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    computeCenter(i, j, k);
    volumes[n] = tetraVolume();
    ++n;
  });
  std::cout << tetraCapacity() << " " << n << " " << kHighestVolume << " " << kLowestVolume
            << std::endl;

  const double width = (kHighestVolume - kLowestVolume) / 20.0;
  std::array<int, kVolumeBins> numg{};
  for (std::int64_t t = 0; t < n; ++t)
    for (int b = 0; b < kVolumeBins; ++b)
      if (b * width + kLowestVolume < volumes[t] && volumes[t] < (b + 1) * width + kLowestVolume)
        ++numg[b];
  for (int b = 0; b < kVolumeBins; ++b)
    distributionFile << (2 * b + 1) * 0.5 * width + kLowestVolume << " " << numg[b] << std::endl;
  if (!distributionFile) reportUnwritable(kDistributionFileName);
}

// One line of fields, each followed by a blank: the largest extent of the
// region the Tetras cover, the sizes, the point count, the grain size, then
// every point's coordinates narrowed to single precision.
void TetraBoard::dumpVertices(const char* fileName) {
  dumpFile.open(fileName, std::ios::out | std::ios::trunc);
  const double extentX = static_cast<double>(nx + 1) * halfGrain;
  const double extentY = static_cast<double>(ny + 1) * halfGrain;
  const double extentZ = static_cast<double>(nz + 1) * halfGrain;
  double largest = extentX;
  if (!(extentY < extentX)) largest = extentY;
  if (extentZ > largest) largest = extentZ;
  dumpExtent = static_cast<float>(largest);

  dumpFile << dumpExtent << " " << nx << " " << ny << " " << nz << " " << pointCount << " "
           << grainSize << " ";
  forEachDefinedPoint(*this, [&](const Point3& point) {
    dumpFile << static_cast<float>(point.x) << " " << static_cast<float>(point.y) << " "
             << static_cast<float>(point.z) << " ";
  });
  dumpFile.close();
  if (!dumpFile) reportUnwritable(fileName);
  dumpFile.clear();
}

}  // namespace tetrastereo
