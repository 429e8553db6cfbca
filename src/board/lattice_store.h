#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/random_source.h>
#include <tetrastereo/board/strain_matrix.h>

namespace tetrastereo {

// Each cubic lattice cell owns 12 lattice points.
inline constexpr int kPointsPerCell = 12;

// A cell of the lattice by its position along x, y and z.
struct CellIndex {
  int x, y, z;
};

// The number of cells along an axis of n Tetra index positions that hold a
// vertex of some Tetra: a Tetra's vertices lie in its base cell and the next
// one along each axis, and the base cells run up to (n - 1) / 2. Counted in
// 64 bits: n + 1 overflows an int at its largest value.
constexpr int cellsWithGrains(int n) {
  const std::int64_t withGrains = (std::int64_t{n} - 1) / 2 + 2, defined = std::int64_t{n} + 1;
  return static_cast<int>(withGrains < defined ? withGrains : defined);
}

// Doubles from the system, zeroed: a large block comes as untouched pages,
// so nothing is written when it is obtained and each page is first touched
// by the thread whose part of the work it holds. A block of a huge page (2
// MiB) or more is mapped on its own, aligned to huge pages and asking for
// them, so that its first touch takes one fault per 2 MiB instead of one per
// 4 KiB and reading it misses the translation buffer far less. Null when not
// obtained.
struct ReleaseBlock {
  std::size_t mappedBytes = 0;  // 0: from the allocator
  void operator()(double* block) const;
};
using ZeroedBlock = std::unique_ptr<double[], ReleaseBlock>;
ZeroedBlock obtainZeroed(std::int64_t count);

// What the whole-lattice operations did to the points since the lattice was
// last put at its regular positions, in order, so that a point the store
// does not hold can be produced as those operations would have left it.
struct LatticeOperation {
  enum class Kind { kFluctuation, kStrain } kind;
  RandomSource start;  // a fluctuation's random source at its first draw
  double intensity;    // a fluctuation's intensity
  StrainMatrix strain;  // a strain's matrix
};

// The lattice points of a board. The defined lattice has cellsX × cellsY ×
// cellsZ cells of 12 points, numbered as the index rule says; only the cells
// that hold Tetra vertices are stored, about one in eight on a large board.
// A point of the other cells belongs to no Tetra: every operation that
// touches it (generation, fluctuation, strain) is recorded instead, and the
// point is produced from its regular position and that record when asked
// for. The coordinates are stored axis by axis in one block, x of every
// stored point, then y, then z, so that a view with strides can show them as
// an n × 3 table.
class LatticeStore {
 public:
  LatticeStore() = default;
  // Obtains the storage without filling it; false when it cannot be had.
  bool allocate(CellIndex defined, CellIndex stored);

  CellIndex definedCells() const { return defined_; }
  CellIndex storedCells() const { return stored_; }
  std::int64_t storedCount() const { return storedCount_; }

  double* x() { return coordinates_.get(); }
  double* y() { return coordinates_.get() + storedCount_; }
  double* z() { return coordinates_.get() + 2 * storedCount_; }
  const double* x() const { return coordinates_.get(); }
  const double* y() const { return coordinates_.get() + storedCount_; }
  const double* z() const { return coordinates_.get() + 2 * storedCount_; }

  bool isStored(const CellIndex& cell) const {
    return cell.x < stored_.x && cell.y < stored_.y && cell.z < stored_.z;
  }
  // Point p of a stored cell.
  std::int64_t storedIndex(const CellIndex& cell, int p) const {
    return ((std::int64_t{cell.x} * stored_.y + cell.y) * stored_.z + cell.z) * kPointsPerCell + p;
  }
  // Point p of any cell, by the index rule of the defined lattice.
  std::int64_t definedIndex(const CellIndex& cell, int p) const {
    return ((std::int64_t{cell.x} * defined_.y + cell.y) * defined_.z + cell.z) * kPointsPerCell +
           p;
  }

  // Where the vertices of a Tetra are stored: vertex v at the stored index
  // of its base cell's first point plus tetraOffsets(odd)[v].
  const std::int64_t* tetraOffsets(bool odd) const { return tetraOffsets_[odd ? 1 : 0].data(); }

  // The record of operations since the lattice was last put at its regular
  // positions, or since it was obtained, all zero.
  bool fromRegularPositions() const { return regular_; }
  const std::vector<LatticeOperation>& history() const { return history_; }
  void restartFromRegularPositions() {
    regular_ = true;
    history_.clear();
  }
  void recordFluctuation(const RandomSource& start, double intensity) {
    history_.push_back({LatticeOperation::Kind::kFluctuation, start, intensity, {}});
  }
  void recordStrain(const StrainMatrix& strain) {
    history_.push_back({LatticeOperation::Kind::kStrain, {}, 0.0, strain});
  }

 private:
  CellIndex defined_{0, 0, 0};
  CellIndex stored_{0, 0, 0};
  std::int64_t storedCount_ = 0;
  ZeroedBlock coordinates_;
  std::array<std::array<std::int64_t, kTetraVertexCount>, 2> tetraOffsets_{};
  bool regular_ = false;
  std::vector<LatticeOperation> history_;
};

}  // namespace tetrastereo
