#pragma once

#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {

// The randomisation point by point, for large boards and many threads: the
// same bits as the board's plain walks, in one pass over the stored points.
//
// The plain grain scaling moves each shared vertex towards the centres of
// its grains in walk order, each grain's move from where the grains before
// it left the vertex. A vertex's moves depend on nothing but its own value,
// so every point can take the moves of its own grains, in walk order, on
// its own: the same arithmetic in the same order. The factors are drawn
// first, one per grain in walk order, each block of grains starting the
// random sequence at its own place.

// scaleTetras(type).
void scaleTetrasAtPoints(TetraBoard& board, int type);

// generateLattice(), fluctuate(randomIntensity) and scaleTetras(type), or
// keepTetraSizes() for kKeepGrainSize, and then with `strained` the board's
// applyStrain(): each stored point is put at its regular position, moved by
// its three deviates, scaled and mapped, and written once.
void prepareLattice(TetraBoard& board, double randomIntensity, int scalingType,
                    bool strained = false);

}  // namespace tetrastereo
