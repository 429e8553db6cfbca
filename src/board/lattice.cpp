/*
 * Writes the regular positions of the stored cells and works out the points of all other cells on
 * demand, by replaying the recorded strains and fluctuations from their starting position.
 * TetraBoard::point jumps straight to one point's deviates, while forEachDefinedPoint walks the
 * whole lattice with running sources. Both must use the same deviates for a point, so they depend
 * on one numbering of points and on three deviates per point.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <tetrastereo/board/fluctuation.h>
#include <tetrastereo/board/lattice_rows.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {

Point3 regularPoint(const TetraBoard& board, const CellIndex& cell, int p) {
  const CellPoint& offset = kCellPoints[p];
  return {quarterSteps(cell.x, board.grainSize, board.quarterGrain)[offset.x],
          quarterSteps(cell.y, board.grainSize, board.quarterGrain)[offset.y],
          quarterSteps(cell.z, board.grainSize, board.quarterGrain)[offset.z]};
}

// Rows of stored cells along z are written at once, each from its own cell.
void TetraBoard::generateLattice() {
  const CellIndex stored = lattice.storedCells();
  double* const x = lattice.x();
  double* const y = lattice.y();
  double* const z = lattice.z();
  forEachStoredRow(*this, [&](int cx, int cy, std::int64_t, std::int64_t n) {
    const auto xs = quarterSteps(cx, grainSize, quarterGrain);
    const auto ys = quarterSteps(cy, grainSize, quarterGrain);
    for (int cz = 0; cz < stored.z; ++cz) {
      const auto zs = quarterSteps(cz, grainSize, quarterGrain);
      for (const CellPoint& p : kCellPoints) {
        x[n] = xs[p.x];
        y[n] = ys[p.y];
        z[n] = zs[p.z];
        ++n;
      }
    }
  });
  lattice.restartFromRegularPositions();
}

// A point of a cell that is not stored is where the recorded operations
// left it: each fluctuation drew its three deviates at the point's own place
// in the sequence, three per point of the defined lattice before it.
Point3 TetraBoard::point(std::int64_t n) const {
  // Undoes n = ((x × cellsY + y) × cellsZ + z) × kPointsPerCell + p. With cellsY = 3 and cellsZ =
  // 4, cell number 17 gives z = 17 % 4 = 1, then 17 / 4 = 4, so y = 4 % 3 = 1 and x = 4 / 3 = 1.
  const int p = static_cast<int>(n % kPointsPerCell);
  const std::int64_t cellNumber = n / kPointsPerCell;
  const CellIndex cell{static_cast<int>(cellNumber / cellsZ / cellsY),
                       static_cast<int>(cellNumber / cellsZ % cellsY),
                       static_cast<int>(cellNumber % cellsZ)};
  if (lattice.isStored(cell)) {
    const std::int64_t s = lattice.storedIndex(cell, p);
    return {lattice.x()[s], lattice.y()[s], lattice.z()[s]};
  }
  Point3 point = lattice.fromRegularPositions() ? regularPoint(*this, cell, p) : Point3{};
  // Replayed in recorded order, since a strain before a fluctuation gives another point than one
  // after it.
  for (const LatticeOperation& operation : lattice.history()) {
    if (operation.kind == LatticeOperation::Kind::kStrain) {
      point = strained(operation.strain, point);
      continue;
    }
    RandomSource source = operation.start.ahead(3 * static_cast<std::uint64_t>(n));
    point = fluctuated(point, source, quarterGrain, operation.intensity);
  }
  return point;
}


void forEachDefinedPoint(const TetraBoard& board, const std::function<void(const Point3&)>& visit) {
  const LatticeStore& lattice = board.lattice;
  std::vector<RandomSource> sources;
  // Strains get a source too, though none is drawn from it, so that index o means the same
  // operation in `sources` and in the history.
  for (const LatticeOperation& operation : lattice.history()) sources.push_back(operation.start);
  // x outermost, z and then p innermost is the order in which point(n) numbers the points. Another
  // nesting would hand the running sources' deviates to the wrong points.
  for (int cx = 0; cx < board.cellsX; ++cx)
    for (int cy = 0; cy < board.cellsY; ++cy)
      for (int cz = 0; cz < board.cellsZ; ++cz) {
        const CellIndex cell{cx, cy, cz};
        const bool stored = lattice.isStored(cell);
        for (int p = 0; p < kPointsPerCell; ++p) {
          if (stored) {
            const std::int64_t s = lattice.storedIndex(cell, p);
            // A stored point already contains its moves, but its three deviates must still be
            // passed over. If points 0 and 1 are stored, point 2 then starts at deviate 6, as it
            // does in point(2).
            for (RandomSource& source : sources) source.skip(3);
            visit({lattice.x()[s], lattice.y()[s], lattice.z()[s]});
            continue;
          }
          Point3 point =
              lattice.fromRegularPositions() ? regularPoint(board, cell, p) : Point3{};
          for (std::size_t o = 0; o < sources.size(); ++o) {
            const LatticeOperation& operation = lattice.history()[o];
            if (operation.kind == LatticeOperation::Kind::kStrain)
              point = strained(operation.strain, point);
            else
              point = fluctuated(point, sources[o], board.quarterGrain, operation.intensity);
          }
          visit(point);
        }
      }
}

}  // namespace tetrastereo
