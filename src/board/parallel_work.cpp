#include "board/parallel_work.h"

#include "board/tetra_index.h"

namespace tetrastereo {

ParallelWork buildParallelWork(int nx, int ny, int nz) {
  ParallelWork work;
  const auto grains = static_cast<std::size_t>(tetraCountOf(nx, ny, nz));
  work.walk.reserve(grains);
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) { work.walk.push_back({i, j, k}); });
  for (auto* slots : {&work.scalingFactor, &work.surfaceArea, &work.creaseLength,
                      &work.diagonalLength, &work.volume})
    slots->assign(grains, 0.0);
  return work;
}

}  // namespace tetrastereo
