#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "board/fatal.h"
#include "board/parallel_chunks.h"
#include "board/tetra_board.h"
#include "board/tetra_index.h"
#include "board/vertex_table.h"
#include "deform/grain_scaling.h"

namespace tetrastereo {
namespace {

constexpr const char* kIntensityOutOfRange =
    "randomIntensity too large, should be within -1 and 1, aborted\n";
constexpr const char* kUndefinedScaling = "the case has not beed defined, aborted\n";

constexpr std::int64_t kPointsPerBlock = 1 << 14;
constexpr std::int64_t kCellsPerBlock = 512;
constexpr std::int64_t kGrainsPerBlock = 1 << 12;

bool walksBefore(const TetraIndex& a, const TetraIndex& b) {
  return std::tie(a.i, a.j, a.k) < std::tie(b.i, b.j, b.k);
}

bool isScalingType(int type) { return type >= 1 && type <= 4; }

// The shrink factor in [0, 1] that each type makes of a uniform deviate u.
double scalingFactor(int type, double u) {
  switch (type) {
    case 1:
      return u;
    case 2:
      return std::sqrt(u);
    case 3:
      return std::sqrt(std::sqrt(u));
    default:  // 4: exp(-2 (u - 1)^2), from e^-2 up to 1
      return 1 / std::exp((u - 1.0) * 2.0 * (u - 1.0));
  }
}

}  // namespace

double TetraBoard::randomDeviate() {
  lastDeviate = randomSource.nextDeviate();
  return lastDeviate;
}

// Each lattice point is shared by the Tetras that meet there, so moving it
// warps their faces and keeps them joined. Three deviates are drawn per point
// whatever the intensity. With several threads each block of points starts
// the random sequence at its own place, three draws per point on.
void TetraBoard::fluctuate(double randomIntensity) {
  if (randomIntensity < -1 || randomIntensity > 1) fatal(kIntensityOutOfRange, 1);
  const RandomSource start = randomSource;
  const std::int64_t block = threadCount > 1 ? kPointsPerBlock : std::max(pointCount, 1);
  forEachChunk(threadCount, pointCount, block, [&](std::int64_t begin, std::int64_t end) {
    RandomSource source = start.ahead(3 * static_cast<std::uint64_t>(begin));
    double deviate = 0.0;
    double* const coordinates[] = {pointX.get(), pointY.get(), pointZ.get()};
    for (std::int64_t n = begin; n < end; ++n)
      for (double* axis : coordinates) {
        deviate = source.nextDeviate();
        axis[n] = (deviate - 0.5) * quarterGrain * randomIntensity + axis[n];
      }
    if (end == pointCount) lastDeviate = deviate;
  });
  randomSource.skip(3 * static_cast<std::uint64_t>(pointCount));
  ++latticeVersion;
}

// Each Tetra is stored back before the next is gathered, so a shared vertex
// moves towards each of its Tetras' centres in turn, in walk order. Each
// point moves on its own, so with several threads the factors are drawn in
// walk order first and then every point takes the moves of the Tetras it
// belongs to, in walk order: the same arithmetic in the same order.
void TetraBoard::scaleTetras(int type) {
  if (threadCount == 1) {
    forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
      fetchTetra(i, j, k);
      if (!isScalingType(type)) fatal(kUndefinedScaling, 1);
      scaleTetra(i, j, k, scalingFactor(type, randomDeviate()));
    });
    return;
  }
  fetchTetra(0, 0, 0);
  if (!isScalingType(type)) fatal(kUndefinedScaling, 1);
  std::vector<double>& factors = parallelWork.scalingFactor;
  const RandomSource start = randomSource;
  const auto grains = static_cast<std::int64_t>(factors.size());
  forEachChunk(threadCount, grains, kGrainsPerBlock, [&](std::int64_t begin, std::int64_t end) {
    RandomSource source = start.ahead(static_cast<std::uint64_t>(begin));
    for (std::int64_t t = begin; t < end; ++t) {
      const double deviate = source.nextDeviate();
      factors[t] = scalingFactor(type, deviate);
      if (t + 1 == grains) lastDeviate = deviate;
    }
  });
  randomSource.skip(static_cast<std::uint64_t>(grains));
  // A Tetra's vertices lie in its base cell and the next one along each
  // axis, so the points of higher cells belong to no Tetra and stay put.
  const int ownedX = std::min(cellsX, (nx - 1) / 2 + 2);
  const int ownedY = std::min(cellsY, (ny - 1) / 2 + 2);
  const int ownedZ = std::min(cellsZ, (nz - 1) / 2 + 2);
  forEachChunk(threadCount, std::int64_t{ownedX} * ownedY * ownedZ, kCellsPerBlock,
               [&](std::int64_t begin, std::int64_t end) {
                 for (std::int64_t c = begin; c < end; ++c) {
                   const int cz = static_cast<int>(c % ownedZ);
                   const int cy = static_cast<int>(c / ownedZ % ownedY);
                   const int cx = static_cast<int>(c / ownedZ / ownedY);
                   scalePointsOfCell(cx, cy, cz);
                 }
               });
  ++latticeVersion;
}

void TetraBoard::scalePointsOfCell(int cx, int cy, int cz) {
  const std::int64_t cell = (std::int64_t{cx} * cellsY + cy) * cellsZ + cz;
  for (int p = 0; p < kPointsPerCell; ++p) {
    // The Tetras that own the point, in walk order.
    std::array<TetraIndex, kOwnersPerPoint> owners;
    int count = 0;
    for (const PointOwner& owner : kPointOwners[p]) {
      const int offset = owner.odd ? 1 : 0;
      const TetraIndex t{2 * (cx - owner.cell[0]) + offset, 2 * (cy - owner.cell[1]) + offset,
                         2 * (cz - owner.cell[2]) + offset};
      if (t.i < 0 || t.i >= nx || t.j < 0 || t.j >= ny || t.k < 0 || t.k >= nz) continue;
      owners[count++] = t;
    }
    for (int a = 1; a < count; ++a)
      for (int b = a; b > 0 && walksBefore(owners[b], owners[b - 1]); --b)
        std::swap(owners[b], owners[b - 1]);
    const std::int64_t n = cell * kPointsPerCell + p;
    Point3 point{pointX[n], pointY[n], pointZ[n]};
    for (int o = 0; o < count; ++o) {
      const TetraIndex& t = owners[o];
      point = scaledTowards(point, *regularCenter(t.i, t.j, t.k),
                            parallelWork.scalingFactor[walkPosition(ny, nz, t.i, t.j, t.k)]);
    }
    pointX[n] = point.x;
    pointY[n] = point.y;
    pointZ[n] = point.z;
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
