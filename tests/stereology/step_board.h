#pragma once

#include <memory>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo::testing {

// The grain size of the sections' test boards.
inline constexpr double kGrain = 5.0;

// A board as a step of the experiment leaves it: regular lattice,
// fluctuation, grain scaling (type 0 for none), strain.
inline std::unique_ptr<TetraBoard> stepBoard(int n, double intensity, int scaling,
                                             const StrainMatrix& strain, int threads = 1) {
  auto board = std::make_unique<TetraBoard>(n, n, n, kGrain, BoardSetup{nullptr});
  board->setThreadCount(threads);
  board->generateLattice();
  board->fluctuate(intensity);
  if (scaling != 0) board->scaleTetras(scaling);
  board->strainMatrix = strain;
  board->applyStrain();
  return board;
}

}  // namespace tetrastereo::testing
