// The fixed experiment: it reads no arguments, files or environment.
#include <cstdio>

#include "board/tetra_board.h"
#include "driver/run_configuration.h"
#include "driver/step_pipeline.h"

int main() {
  using namespace tetrastereo;
  const RunConfiguration& run = kFixedRun;
  {
    TetraBoard board(run.nx, run.ny, run.nz, run.grainSize);
    std::printf("para     Sv/Sv0       L/L0       aSv/aSv0      aL/aL0");
    std::printf("para     aSv/aSv0      aL/aL0");
    for (double randomIntensity = run.intensityFirst; run.intensityBound > randomIntensity;
         randomIntensity += run.intensityStep) {
      std::printf("\n\nflunctuation = %f\n", randomIntensity);
      for (int sweepIndex = run.sweepFirst; sweepIndex <= run.sweepLast; ++sweepIndex)
        runStep(board, run, randomIntensity, sweepIndex);
    }
  }
  // A complete run ends with status 1.
  return 1;
}
