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
#include "deform/strain_matrix.h"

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

// The owners of the points of one row of cells along z: for each point of a
// cell and each of its owners in walk order, what stays the same along the
// row. Along the row an owner's index k, its walk position and its centre's
// z step with the cell, so that the point's moves are those of scaleTetras
// without a search.
class RowOwners {
 public:
  RowOwners(const TetraBoard& board, int cx, int cy) : board_(board) {
    const auto even = [](int n) -> std::int64_t { return (n + 1) / 2; };
    const auto odd = [](int n) -> std::int64_t { return n / 2; };
    for (int p = 0; p < kPointsPerCell; ++p)
      for (int o = 0; o < kOwnersPerPoint; ++o) {
        const PointOwner& owner = kOwnersInWalkOrder[p][o];
        Owner& row = owners_[p][o];
        const int offset = owner.odd ? 1 : 0;
        const int i = 2 * (cx - owner.cell[0]) + offset;
        const int j = 2 * (cy - owner.cell[1]) + offset;
        row.onBoard = i >= 0 && i < board.nx && j >= 0 && j < board.ny;
        row.cellBelow = owner.cell[2];
        row.odd = owner.odd;
        if (!row.onBoard) continue;
        // regularCenter: (i/2 + 0.5)·d for an even index, (i/2 + 1)·d for an odd one.
        const double half = owner.odd ? 1.0 : 0.5;
        row.x = (i / 2 + half) * board.grainSize;
        row.y = (j / 2 + half) * board.grainSize;
        row.half = half;
        // walkPosition at k = offset: the slabs before i, the rows before j.
        const std::int64_t before =
            even(i) * even(board.ny) * even(board.nz) + odd(i) * odd(board.ny) * odd(board.nz);
        row.firstPosition = before + (owner.odd ? (j - 1) / 2 * odd(board.nz) : j / 2 * even(board.nz));
      }
  }

  // Point p of the row's cell cz, moved towards the centre of each grain it
  // belongs to, in walk order, by that grain's factor.
  Point3 scaled(int cz, int p, Point3 point) const {
    const double* const factors = board_.grainFactors.get();
    for (const Owner& owner : owners_[p]) {
      if (!owner.onBoard) continue;
      const int step = cz - owner.cellBelow;  // k / 2
      const int k = 2 * step + (owner.odd ? 1 : 0);
      if (k < 0 || k >= board_.nz) continue;
      const Point3 center{owner.x, owner.y, (step + owner.half) * board_.grainSize};
      point = scaledTowards(point, center, factors[owner.firstPosition + step]);
    }
    return point;
  }

 private:
  struct Owner {
    bool onBoard = false;
    bool odd = false;
    int cellBelow = 0;
    double x = 0.0, y = 0.0, half = 0.0;
    std::int64_t firstPosition = 0;
  };
  const TetraBoard& board_;
  std::array<std::array<Owner, kOwnersPerPoint>, kPointsPerCell> owners_;
};

// Deviates are drawn for this many points of a row at once.
constexpr int kPointsPerDraw = 128;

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
    const RowOwners owners(board, cx, cy);
    for (int cz = 0; cz < rowCells; ++cz)
      for (int p = 0; p < kPointsPerCell; ++p, ++n) {
        const Point3 scaled = owners.scaled(cz, p, {x[n], y[n], z[n]});
        x[n] = scaled.x;
        y[n] = scaled.y;
        z[n] = scaled.z;
      }
  });
  const std::uint64_t grains = grainCount(board);
  board.lastDeviate = start.ahead(grains - 1).nextDeviate();
  board.randomSource.skip(grains);
}

void prepareLattice(TetraBoard& board, double randomIntensity, int scalingType, bool strained) {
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
    const RowOwners owners(board, cx, cy);
    const auto xs = quarterSteps(cx, board.grainSize, board.quarterGrain);
    const auto ys = quarterSteps(cy, board.grainSize, board.quarterGrain);
    std::array<double, 3 * kPointsPerDraw> deviates;
    const int rowPoints = rowCells * kPointsPerCell;
    for (int first = 0; first < rowPoints; first += kPointsPerDraw) {
      const int last = std::min(rowPoints, first + kPointsPerDraw);
      source.fill(deviates.data(), static_cast<std::size_t>(3 * (last - first)));
      const double* u = deviates.data();
      for (int r = first; r < last; ++r, ++n, u += 3) {
        const int cz = r / kPointsPerCell, p = r % kPointsPerCell;
        const auto zs = quarterSteps(cz, board.grainSize, board.quarterGrain);
        const CellPoint& offset = kCellPoints[p];
        Point3 point = fluctuated({xs[offset.x], ys[offset.y], zs[offset.z]}, u,
                                  board.quarterGrain, randomIntensity);
        if (scales) point = owners.scaled(cz, p, point);
        if (strained) point = tetrastereo::strained(board.strainMatrix, point);
        x[n] = point.x;
        y[n] = point.y;
        z[n] = point.z;
      }
    }
  });
  board.lattice.restartFromRegularPositions();
  board.lattice.recordFluctuation(start, randomIntensity);
  if (strained) board.lattice.recordStrain(board.strainMatrix);
  const std::uint64_t draws = fluctuationDraws + grainCount(board);
  board.lastDeviate = start.ahead(draws - 1).nextDeviate();
  board.randomSource.skip(draws);
}

}  // namespace tetrastereo
