#include "board/lattice_store.h"

#include "board/vertex_table.h"

#include <cstdlib>
#include <limits>

namespace tetrastereo {

void ReleaseBlock::operator()(double* block) const { std::free(block); }

ZeroedBlock obtainZeroed(std::int64_t count) {
  if (count < 0 ||
      static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(double))
    return nullptr;
  return ZeroedBlock(static_cast<double*>(
      std::calloc(count == 0 ? 1 : static_cast<std::size_t>(count), sizeof(double))));
}

bool LatticeStore::allocate(CellIndex defined, CellIndex stored) {
  std::int64_t count = 0, coordinates = 0;
  if (__builtin_mul_overflow(std::int64_t{stored.x}, std::int64_t{stored.y}, &count) ||
      __builtin_mul_overflow(count, std::int64_t{stored.z}, &count) ||
      __builtin_mul_overflow(count, std::int64_t{kPointsPerCell}, &count) ||
      __builtin_mul_overflow(count, std::int64_t{3}, &coordinates))
    return false;
  coordinates_ = obtainZeroed(coordinates);
  if (!coordinates_) return false;
  defined_ = defined;
  stored_ = stored;
  storedCount_ = count;
  for (int v = 0; v < kTetraVertexCount; ++v) {
    const VertexSource& even = kVertexTable[v].even;
    const VertexSource& odd = kVertexTable[v].odd;
    tetraOffsets_[0][v] = storedIndex({even.cell[0], even.cell[1], even.cell[2]}, even.point);
    tetraOffsets_[1][v] = storedIndex({odd.cell[0], odd.cell[1], odd.cell[2]}, odd.point);
  }
  // A regeneration, a fluctuation and a strain per step, twice at a
  // reference step: reserved once, so that no step obtains storage.
  history_.reserve(8);
  return true;
}

}  // namespace tetrastereo
