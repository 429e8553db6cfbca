#pragma once

#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo::testing {

// A board whose scratch holds the regular Tetra (0, 0, 0) with its centre.
inline void fetchRegularTetra(TetraBoard& board) {
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  board.computeCenter(0, 0, 0);
}

}  // namespace tetrastereo::testing
