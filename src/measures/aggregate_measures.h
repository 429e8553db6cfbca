#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/tetra_board.h"
#include "geometry/grain_measures.h"

namespace tetrastereo {

// The totals and densities of the whole aggregate. The first five are the
// board's totals, bit for bit; the others count every shared face and every
// triple line inside the aggregate once, as sums over the grains before any
// division by the volume.
struct AggregateMeasures {
  double boundaryArea;    // totalBoundaryArea()
  double creaseLength;    // totalCreaseLength()
  double diagonalLength;  // totalDiagonalLength()
  double lineLength;      // totalLineLength()
  double volume;          // totalVolume()
  double sharedArea;       // the faces two grains share
  double innerLineLength;  // the crease edges three grains share and the folded diagonals of shared faces
  std::array<double, 3> pl;  // Σ A·|n·u| over the shared faces' triangles, for each axis u
  std::array<double, 3> la;  // Σ A·sqrt(1 - (n·u)²)
  std::array<double, 3> pa;  // Σ ℓ·|t·u| over the inner lines
};

// Measures the aggregate with the batched kernel on the board's threads:
// each grain is gathered and measured once, in blocks of grains, and every
// sum adds its grains' terms in walk order, as the plain totals do. An
// inverted grain ends the run as totalVolume does, with the same message.
// The storage for the grains' records is obtained once, with the meter.
class AggregateMeter {
 public:
  explicit AggregateMeter(const TetraBoard& board);
  // The bytes a meter of a board of `grains` grains obtains.
  static std::uint64_t storageBytes(std::int64_t grains);
  // With `densities` false, the shared area, the inner lines and the
  // directional sums are left at zero, and not measured.
  AggregateMeasures measure(const TetraBoard& board, bool densities = true);

 private:
  // One wave's terms, axis by axis: term t of grain g at t × wave_ + g.
  struct Wave {
    std::vector<double> terms;
    std::vector<char> inverted;
  };
  void measureChunk(const TetraBoard& board, std::int64_t first, std::size_t count, Wave& wave,
                    std::size_t offset, bool densities);

  std::size_t wave_;
  std::array<Wave, 2> waves_;
};

}  // namespace tetrastereo
