#pragma once

#include <cstdint>
#include <vector>

namespace tetrastereo {

struct TetraIndex {
  int i, j, k;
};

// What the multi-threaded operations keep per grain, built once before a
// run so that no step obtains storage: the Tetras in walk order and one slot
// per grain for its scaling factor and its measures.
struct ParallelWork {
  std::vector<TetraIndex> walk;
  std::vector<double> scalingFactor;
  std::vector<double> surfaceArea;
  std::vector<double> creaseLength;
  std::vector<double> diagonalLength;
  std::vector<double> volume;
  // The lattice version the surface slots were measured at.
  std::uint64_t measuredVersion = ~std::uint64_t{0};
};

ParallelWork buildParallelWork(int nx, int ny, int nz);

}  // namespace tetrastereo
