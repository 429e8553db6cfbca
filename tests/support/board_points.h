#pragma once

#include <cstdint>
#include <vector>

#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo::testing {

// x, y and z of every point of the defined lattice, in storage order.
inline std::vector<double> coordinates(const TetraBoard& board) {
  std::vector<double> all;
  for (std::int64_t n = 0; n < board.pointCount; ++n) {
    const Point3 p = board.point(n);
    all.insert(all.end(), {p.x, p.y, p.z});
  }
  return all;
}

}  // namespace tetrastereo::testing
