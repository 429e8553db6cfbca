#include <tetrastereo/board/lattice_store.h>

#include <tetrastereo/board/vertex_table.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tetrastereo {

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

}  // namespace

void ReleaseBlock::operator()(double* block) const {
  if (mappedBytes == 0)
    std::free(block);
  else
    munmap(block, mappedBytes);
}

ZeroedBlock obtainZeroed(std::int64_t count) {
  if (count < 0 ||
      static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(double))
    return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
  if (bytes < kHugePage)
    return ZeroedBlock(static_cast<double*>(std::calloc(count == 0 ? 1 : bytes, 1)));
  // Whole huge pages, and room to move the start to the next boundary.
  const std::size_t mapped = (bytes + (kHugePage - 1)) / kHugePage * kHugePage;
  if (mapped < bytes || mapped > std::numeric_limits<std::size_t>::max() - kHugePage)
    return nullptr;
  void* const area = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t start = (first + (kHugePage - 1)) / kHugePage * kHugePage;
  if (start > first) munmap(area, start - first);
  if (const std::uintptr_t end = first + mapped + kHugePage; end > start + mapped)
    munmap(reinterpret_cast<void*>(start + mapped), end - (start + mapped));
  // Advice, which a system without huge pages may decline.
  madvise(reinterpret_cast<void*>(start), mapped, MADV_HUGEPAGE);
  return ZeroedBlock(reinterpret_cast<double*>(start), ReleaseBlock{mapped});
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
