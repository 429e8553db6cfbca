// Totals over the board. Each Tetra's share is weighted by the number of
// Tetras that meet at it: two at a face, three at a crease edge, two at a
// face diagonal, which lies within a face. The weight is applied to each
// Tetra's term before it is added, and the terms are added in walk order.
//
// With one thread every total walks the board on the scratch Tetra. With
// more, every grain is measured once per lattice version into its own slot,
// at once, and the slots are added in walk order: the same terms in the
// same order, so the same bits.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "board/parallel_chunks.h"
#include "board/tetra_board.h"
#include "board/tetra_index.h"
#include "geometry/grain_measures.h"

namespace tetrastereo {
namespace {

constexpr std::int64_t kGrainsPerBlock = 256;
constexpr std::int64_t kGrainsPerBatch = 64;

}  // namespace

// Gathers the grains of [begin, end) of the walk in batches and hands each
// batch, with its first walk position, to `measure`.
template <typename Measure>
void gatherInBatches(const TetraBoard& board, std::int64_t begin, std::int64_t end,
                     Measure measure) {
  std::array<TetraVertices, kGrainsPerBatch> grains;
  for (std::int64_t first = begin; first < end; first += kGrainsPerBatch) {
    const std::size_t count = static_cast<std::size_t>(std::min(end - first, kGrainsPerBatch));
    for (std::size_t g = 0; g < count; ++g) {
      const TetraIndex& t = board.parallelWork.walk[first + g];
      board.gatherTetra(t.i, t.j, t.k, grains[g]);
    }
    measure(first, std::span<const TetraVertices>(grains.data(), count));
  }
}

void TetraBoard::measureSurfacesInParallel() {
  ParallelWork& work = parallelWork;
  if (work.measuredVersion == latticeVersion) return;
  forEachChunk(threadCount, static_cast<std::int64_t>(work.walk.size()), kGrainsPerBlock,
               [&](std::int64_t begin, std::int64_t end) {
                 gatherInBatches(*this, begin, end, [&](std::int64_t first, auto grains) {
                   std::array<GrainMeasures, kGrainsPerBatch> measures;
                   measureGrains(grains, {}, coplanarTolerance,
                                 std::span(measures.data(), grains.size()), {});
                   for (std::size_t g = 0; g < grains.size(); ++g) {
                     work.surfaceArea[first + g] = measures[g].surfaceArea;
                     work.creaseLength[first + g] = measures[g].creaseLength;
                     work.diagonalLength[first + g] = measures[g].diagonalLength;
                   }
                 });
               });
  work.measuredVersion = latticeVersion;
}

// One Tetra's surface measures during a walk: computed on the scratch Tetra
// with one thread, read from its grain slot with more.
class TetraSurface {
 public:
  TetraSurface(const TetraBoard& board, const ParallelWork* slots, std::size_t position)
      : board_(board), slots_(slots), position_(position) {}
  double area() const {
    return slots_ ? slots_->surfaceArea[position_] : board_.tetraSurfaceArea();
  }
  double crease() const {
    return slots_ ? slots_->creaseLength[position_] : board_.tetraCreaseLength();
  }
  double diagonal() const {
    return slots_ ? slots_->diagonalLength[position_] : board_.tetraDiagonalLength();
  }

 private:
  const TetraBoard& board_;
  const ParallelWork* slots_;
  std::size_t position_;
};

template <typename Add>
void TetraBoard::forEachTetraSurface(Add add) {
  if (threadCount > 1) {
    measureSurfacesInParallel();
    for (std::size_t n = 0; n < parallelWork.walk.size(); ++n)
      add(TetraSurface(*this, &parallelWork, n));
    return;
  }
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    add(TetraSurface(*this, nullptr, 0));
  });
}

double TetraBoard::totalBoundaryArea() {
  double sum = 0.0;
  forEachTetraSurface([&](const TetraSurface& tetra) { sum = sum + tetra.area(); });
  return 0.5 * sum;
}

double TetraBoard::totalCreaseLength() {
  double sum = 0.0;
  forEachTetraSurface([&](const TetraSurface& tetra) { sum = sum + tetra.crease() / 3.0; });
  return sum;
}

double TetraBoard::totalDiagonalLength() {
  double sum = 0.0;
  forEachTetraSurface([&](const TetraSurface& tetra) { sum = sum + tetra.diagonal() / 2.0; });
  return sum;
}

double TetraBoard::totalLineLength() {
  double sum = 0.0;
  forEachTetraSurface([&](const TetraSurface& tetra) {
    sum = sum + tetra.crease() / 3.0;
    sum = sum + tetra.diagonal() / 2.0;
  });
  return sum;
}

// The centre is set afresh before each volume, which maps it by the strain.
double TetraBoard::totalVolume() {
  double sum = 0.0;
  if (threadCount > 1) {
    ParallelWork& work = parallelWork;
    forEachChunk(threadCount, static_cast<std::int64_t>(work.walk.size()), kGrainsPerBlock,
                 [&](std::int64_t begin, std::int64_t end) {
                   gatherInBatches(*this, begin, end, [&](std::int64_t first, auto grains) {
                     std::array<Point3, kGrainsPerBatch> centers;
                     std::array<GrainMeasures, kGrainsPerBatch> measures;
                     for (std::size_t g = 0; g < grains.size(); ++g) {
                       const TetraIndex& t = work.walk[first + g];
                       centers[g] = strained(strainMatrix, *regularCenter(t.i, t.j, t.k));
                     }
                     measureGrains(grains, std::span(centers.data(), grains.size()),
                                   coplanarTolerance, std::span(measures.data(), grains.size()),
                                   std::span(work.volume).subspan(first, grains.size()));
                   });
                 });
    for (const double volume : work.volume) sum = sum + volume;
    return sum;
  }
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    computeCenter(i, j, k);
    sum = sum + tetraVolume();
  });
  return sum;
}

}  // namespace tetrastereo
