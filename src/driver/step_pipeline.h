#pragma once

#include "board/tetra_board.h"
#include "driver/run_configuration.h"

namespace tetrastereo {

// One inner step of the sweep: one complete experiment on the board.
void runStep(TetraBoard& board, const RunConfiguration& run, double randomIntensity,
             int sweepIndex);

}  // namespace tetrastereo
