// Totals over the board. Each Tetra's share is weighted by the number of
// Tetras that meet at it: two at a face, three at a crease edge, two at a
// face diagonal, which lies within a face. The weight is applied to each
// Tetra's term before it is added, and the terms are added in walk order.
//
// With one thread every total walks the board on the scratch Tetra. With
// more, every grain is measured once per lattice version into its own slot,
// at once, and the slots are added in walk order: the same terms in the
// same order, so the same bits.
#include <cstdint>

#include "board/parallel_chunks.h"
#include "board/tetra_board.h"
#include "board/tetra_index.h"
#include "geometry/grain_measures.h"

namespace tetrastereo {
namespace {

constexpr std::int64_t kGrainsPerBlock = 256;

}  // namespace

void TetraBoard::measureSurfacesInParallel() {
  ParallelWork& work = parallelWork;
  if (work.measuredVersion == latticeVersion) return;
  forEachChunk(threadCount, static_cast<std::int64_t>(work.walk.size()), kGrainsPerBlock,
               [&](std::int64_t begin, std::int64_t end) {
                 TetraVertices vertices;
                 for (std::int64_t n = begin; n < end; ++n) {
                   const TetraIndex& t = work.walk[n];
                   gatherTetra(t.i, t.j, t.k, vertices);
                   const GrainMeasures grain = measureGrain(vertices, coplanarTolerance);
                   work.surfaceArea[n] = grain.surfaceArea;
                   work.creaseLength[n] = grain.creaseLength;
                   work.diagonalLength[n] = grain.diagonalLength;
                 }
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
                   TetraVertices vertices;
                   for (std::int64_t n = begin; n < end; ++n) {
                     const TetraIndex& t = work.walk[n];
                     gatherTetra(t.i, t.j, t.k, vertices);
                     const Point3 center = strained(strainMatrix, *regularCenter(t.i, t.j, t.k));
                     work.volume[n] = grainVolume(vertices, center);
                   }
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
