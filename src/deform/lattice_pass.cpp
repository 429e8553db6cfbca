#include "deform/lattice_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <utility>

#include "board/lattice_rows.h"
#include "board/parallel_chunks.h"
#include "board/tetra_index.h"
#include "board/vertex_table.h"
#include "deform/fluctuation.h"
#include "deform/grain_scaling.h"

namespace tetrastereo {
namespace {

constexpr std::int64_t kGrainsPerChunk = 1 << 12;

// The four grains that own each point of a cell, read backwards from the
// vertex table, in walk order: the owner whose base cell lies `cell` below
// the point's cell has the index 2 × (point's cell - cell) + (1 if odd).
// The order of the indices does not depend on the point's cell.
constexpr std::array<std::array<PointOwner, kOwnersPerPoint>, kPointsPerCell> ownersInWalkOrder() {
  auto owners = kPointOwners;
  const auto key = [](const PointOwner& o) {
    const int offset = o.odd ? 1 : 0;
    return std::make_tuple(offset - 2 * o.cell[0], offset - 2 * o.cell[1], offset - 2 * o.cell[2]);
  };
  for (auto& point : owners)
    for (int a = 1; a < kOwnersPerPoint; ++a)
      for (int b = a; b > 0 && key(point[b]) < key(point[b - 1]); --b)
        std::swap(point[b], point[b - 1]);
  return owners;
}

constexpr auto kOwnersInWalkOrder = ownersInWalkOrder();

// One factor per grain, in walk order, from the deviates at `start`.
void drawFactors(TetraBoard& board, const RandomSource& start, int type) {
  double* const factors = board.grainFactors.get();
  const std::int64_t grains = tetraCountOf(board.nx, board.ny, board.nz);
  forEachChunk(board.threadCount, grains, kGrainsPerChunk,
               [&](std::int64_t begin, std::int64_t end) {
                 RandomSource source = start.ahead(static_cast<std::uint64_t>(begin));
                 for (std::int64_t g = begin; g < end; ++g)
                   factors[g] = scalingFactor(type, source.nextDeviate());
               });
}

// The point moved towards the centre of each grain it belongs to, in walk
// order, by that grain's factor.
Point3 scaledAtPoint(const TetraBoard& board, const CellIndex& cell, int p, Point3 point) {
  const double* const factors = board.grainFactors.get();
  for (const PointOwner& owner : kOwnersInWalkOrder[p]) {
    const int offset = owner.odd ? 1 : 0;
    const int i = 2 * (cell.x - owner.cell[0]) + offset;
    const int j = 2 * (cell.y - owner.cell[1]) + offset;
    const int k = 2 * (cell.z - owner.cell[2]) + offset;
    if (i < 0 || i >= board.nx || j < 0 || j >= board.ny || k < 0 || k >= board.nz) continue;
    point = scaledTowards(point, *board.regularCenter(i, j, k),
                          factors[walkPosition(board.ny, board.nz, i, j, k)]);
  }
  return point;
}

std::uint64_t grainCount(const TetraBoard& board) {
  return static_cast<std::uint64_t>(tetraCountOf(board.nx, board.ny, board.nz));
}

}  // namespace

void scaleTetrasAtPoints(TetraBoard& board, int type) {
  checkScalingType(type);
  const RandomSource start = board.randomSource;
  drawFactors(board, start, type);
  const int rowCells = board.lattice.storedCells().z;
  double* const x = board.lattice.x();
  double* const y = board.lattice.y();
  double* const z = board.lattice.z();
  forEachStoredRow(board, [&](int cx, int cy, std::int64_t, std::int64_t n) {
    for (int cz = 0; cz < rowCells; ++cz)
      for (int p = 0; p < kPointsPerCell; ++p, ++n) {
        const Point3 scaled = scaledAtPoint(board, {cx, cy, cz}, p, {x[n], y[n], z[n]});
        x[n] = scaled.x;
        y[n] = scaled.y;
        z[n] = scaled.z;
      }
  });
  const std::uint64_t grains = grainCount(board);
  board.lastDeviate = start.ahead(grains - 1).nextDeviate();
  board.randomSource.skip(grains);
}

void prepareLattice(TetraBoard& board, double randomIntensity, int scalingType) {
  checkIntensity(randomIntensity);
  const bool scales = scalingType != kKeepGrainSize;
  if (scales) checkScalingType(scalingType);
  const RandomSource start = board.randomSource;
  const std::uint64_t fluctuationDraws = 3 * static_cast<std::uint64_t>(board.pointCount);
  if (scales) drawFactors(board, start.ahead(fluctuationDraws), scalingType);

  const int rowCells = board.lattice.storedCells().z;
  double* const x = board.lattice.x();
  double* const y = board.lattice.y();
  double* const z = board.lattice.z();
  forEachStoredRow(board, [&](int cx, int cy, std::int64_t defined, std::int64_t n) {
    RandomSource source = start.ahead(3 * static_cast<std::uint64_t>(defined));
    const auto xs = quarterSteps(cx, board.grainSize, board.quarterGrain);
    const auto ys = quarterSteps(cy, board.grainSize, board.quarterGrain);
    for (int cz = 0; cz < rowCells; ++cz) {
      const auto zs = quarterSteps(cz, board.grainSize, board.quarterGrain);
      for (int p = 0; p < kPointsPerCell; ++p, ++n) {
        const CellPoint& offset = kCellPoints[p];
        Point3 point = fluctuated({xs[offset.x], ys[offset.y], zs[offset.z]}, source,
                                  board.quarterGrain, randomIntensity);
        if (scales) point = scaledAtPoint(board, {cx, cy, cz}, p, point);
        x[n] = point.x;
        y[n] = point.y;
        z[n] = point.z;
      }
    }
  });
  board.lattice.restartFromRegularPositions();
  board.lattice.recordFluctuation(start, randomIntensity);
  const std::uint64_t draws = fluctuationDraws + grainCount(board);
  board.lastDeviate = start.ahead(draws - 1).nextDeviate();
  board.randomSource.skip(draws);
}

}  // namespace tetrastereo
