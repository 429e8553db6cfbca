#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/fluctuation.h>
#include <tetrastereo/board/lattice_rows.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/deform/grain_scaling.h>

namespace tetrastereo {

double TetraBoard::randomDeviate() {
  lastDeviate = randomSource.nextDeviate();
  return lastDeviate;
}

// Each lattice point is shared by the Tetras that meet there, so moving it
// warps their faces and keeps them joined. Three deviates are drawn per point
// of the defined lattice whatever the intensity; each row of stored points
// starts the sequence at its own place, three draws per point before it, and
// the points that are not stored keep the record of the draws they were
// given.
void TetraBoard::fluctuate(double randomIntensity) {
  checkIntensity(randomIntensity);
  const RandomSource start = randomSource;
  const CellIndex stored = lattice.storedCells();
  double* const x = lattice.x();
  double* const y = lattice.y();
  double* const z = lattice.z();
  forEachStoredRow(*this, [&](int, int, std::int64_t defined, std::int64_t n) {
    RandomSource source = start.ahead(3 * static_cast<std::uint64_t>(defined));
    const std::int64_t end = n + std::int64_t{stored.z} * kPointsPerCell;
    for (; n < end; ++n) {
      const Point3 moved = fluctuated({x[n], y[n], z[n]}, source, quarterGrain, randomIntensity);
      x[n] = moved.x;
      y[n] = moved.y;
      z[n] = moved.z;
    }
  });
  lattice.recordFluctuation(start, randomIntensity);
  const std::uint64_t draws = 3 * static_cast<std::uint64_t>(pointCount);
  lastDeviate = start.ahead(draws - 1).nextDeviate();
  randomSource.skip(draws);
}

// Each Tetra is stored back before the next is gathered, so a shared vertex
// moves towards each of its Tetras' centres in turn, in walk order.
void TetraBoard::scaleTetras(int type) {
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    checkScalingType(type);
    scaleTetra(i, j, k, scalingFactor(type, randomDeviate()));
  });
}

// Every grain's pull is taken from the unscaled lattice, and each vertex then
// moves to the mean of the points that its grains alone would move it to:
// the stored points first count their grains, then sum the pulled points,
// the grains visited in walk order, and the sums become means.
void TetraBoard::scaleTetrasByMeanPull(int type) {
  std::vector<TetraVertices> pulled;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    checkScalingType(type);
    const double factor = scalingFactor(type, randomDeviate());
    computeCenter(i, j, k);
    scaleTowards(tetraVertices, tetraCenter, factor);
    pulled.push_back(tetraVertices);
  });
  const std::int64_t stored = lattice.storedCount();
  double* const x = lattice.x();
  const std::vector<double> unscaled(x, x + 3 * stored);
  const auto sumOverGrains = [&](auto&& add) {
    std::fill(x, x + 3 * stored, 0.0);
    std::size_t g = 0;
    forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
      gatherTetra(i, j, k, tetraVertices);
      for (int v = 0; v < kTetraVertexCount; ++v) add(tetraVertices[v], pulled[g][v]);
      scatterTetra(i, j, k, tetraVertices);
      ++g;
    });
  };
  sumOverGrains([](Point3& sum, const Point3&) { sum.x = sum.x + 1.0; });
  const std::vector<double> pulls(x, x + stored);
  sumOverGrains([](Point3& sum, const Point3& point) {
    sum = {sum.x + point.x, sum.y + point.y, sum.z + point.z};
  });
  // The coordinates are stored axis after axis: entry a * stored + n is axis a of point n.
  for (std::int64_t n = 0; n < stored; ++n) {
    const double count = pulls[static_cast<std::size_t>(n)];
    for (std::int64_t at = n; at < 3 * stored; at += stored)
      x[at] = count != 0.0 ? x[at] / count : unscaled[static_cast<std::size_t>(at)];
  }
}

// A scaling factor of 1 for every grain: one deviate drawn per Tetra, as the
// scaling laws draw, and no vertex moved.
void TetraBoard::keepTetraSizes() {
  forEachTetra(nx, ny, nz, [&](int, int, int) { randomDeviate(); });
}

void TetraBoard::scaleTetra(int i, int j, int k, double factor) {
  computeCenter(i, j, k);
  scaleTowards(tetraVertices, tetraCenter, factor);
  storeTetra(i, j, k);
}

}  // namespace tetrastereo
