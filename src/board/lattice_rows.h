#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {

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
inline std::array<double, 4> quarterSteps(int cell, double grainSize, double quarterGrain) {
  std::array<double, 4> steps{};
  steps[0] = cell * grainSize;
  for (int m = 1; m < 4; ++m) steps[m] = steps[m - 1] + quarterGrain;
  return steps;
}

// The regular position of point p of a cell.
Point3 regularPoint(const TetraBoard& board, const CellIndex& cell, int p);

// Visits every point of the defined lattice in storage order, as point(n)
// gives it, walking the record once for all of them.
void forEachDefinedPoint(const TetraBoard& board, const std::function<void(const Point3&)>& visit);

// About this many points make one piece of work for a thread.
inline constexpr std::int64_t kPointsPerChunk = 1 << 14;

// Runs body(cx, cy, definedFirst, storedFirst) for every row of stored cells
// along z, on the board's threads. A row's points are consecutive both in
// the store, from storedFirst, and in the defined lattice, from
// definedFirst. Each row is written by one call, so the results are the same
// bits for any number of threads.
template <typename Body>
void forEachStoredRow(const TetraBoard& board, Body body) {
  const LatticeStore& lattice = board.lattice;
  const CellIndex stored = lattice.storedCells();
  const std::int64_t rows = std::int64_t{stored.x} * stored.y;
  const std::int64_t rowPoints = std::int64_t{stored.z} * kPointsPerCell;
  const std::int64_t rowsPerChunk = std::max<std::int64_t>(1, kPointsPerChunk / rowPoints);
  forEachChunk(board.threadCount, rows, rowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t row = begin; row < end; ++row) {
      const CellIndex first{static_cast<int>(row / stored.y), static_cast<int>(row % stored.y), 0};
      body(first.x, first.y, lattice.definedIndex(first, 0), lattice.storedIndex(first, 0));
    }
  });
}

}  // namespace tetrastereo
