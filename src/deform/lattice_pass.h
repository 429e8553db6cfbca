#pragma once

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/deform/grain_scaling.h>

namespace tetrastereo {

// The randomisation point by point, for large boards and many threads: the
// same bits as the board's plain walks, in one pass over the stored points.
//
// A vertex's scaling depends on nothing but its own value and its grains'
// factors and centres, under either rule of grain_scaling.h, so every point
// can take the pulls of its own grains, visited in walk order, on its own:
// the same arithmetic in the same order as the plain walks. The factors are
// drawn first, one per grain in walk order, each block of grains starting
// the random sequence at its own place.

// scaleTetras(type) under kWalkOrder, scaleTetrasByMeanPull(type) under
// kMeanPull.
void scaleTetrasAtPoints(TetraBoard& board, int type, GrainScalingRule rule);

// generateLattice(), fluctuate(randomIntensity) and the grain scaling as
// scaleTetrasAtPoints, or keepTetraSizes() for kKeepGrainSize, and then with
// `strained` the board's applyStrain(): each stored point is put at its
// regular position, moved by its three deviates, scaled and mapped, and
// written once.
void prepareLattice(TetraBoard& board, double randomIntensity, int scalingType,
                    GrainScalingRule rule, bool strained = false);

}  // namespace tetrastereo
