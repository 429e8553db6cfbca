#include <array>
#include <cstdint>

#include "board/parallel_chunks.h"
#include "board/tetra_board.h"

namespace tetrastereo {
namespace {

// The 12 points that each cubic cell owns, as offsets from its origin corner
// in quarters of the grain size. Four points lie in each of the three cell
// faces through the origin corner, circling the face centre at d/4.
struct CellPoint {
  int x, y, z;
};

inline constexpr std::array<CellPoint, kPointsPerCell> kCellPoints{{
    {2, 3, 0}, {1, 2, 0}, {2, 1, 0}, {3, 2, 0},  // in the face z = Z·d
    {2, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 2},  // in the face y = Y·d
    {0, 3, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 1},  // in the face x = X·d
}};

// Repeated addition of the stored quarter, not X·d + m·d/4: the positions
// depend on it for grain sizes that are not exact in binary.
std::array<double, 4> quarterSteps(int cell, double grainSize, double quarterGrain) {
  std::array<double, 4> steps{};
  steps[0] = cell * grainSize;
  for (int m = 1; m < 4; ++m) steps[m] = steps[m - 1] + quarterGrain;
  return steps;
}

}  // namespace

// Slabs of cells along x are written at once, each from its own first index.
void TetraBoard::generateLattice() {
  const int pointsPerSlab = cellsY * cellsZ * kPointsPerCell;
  forEachChunk(threadCount, cellsX, 1, [&](std::int64_t slab, std::int64_t) {
    const int cx = static_cast<int>(slab);
    int n = cx * pointsPerSlab;
    const auto xs = quarterSteps(cx, grainSize, quarterGrain);
    for (int cy = 0; cy < cellsY; ++cy) {
      const auto ys = quarterSteps(cy, grainSize, quarterGrain);
      for (int cz = 0; cz < cellsZ; ++cz) {
        const auto zs = quarterSteps(cz, grainSize, quarterGrain);
        for (const CellPoint& p : kCellPoints) {
          pointX[n] = xs[p.x];
          pointY[n] = ys[p.y];
          pointZ[n] = zs[p.z];
          ++n;
        }
      }
    }
  });
  ++latticeVersion;
}

}  // namespace tetrastereo
