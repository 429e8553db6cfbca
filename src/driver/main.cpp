// The fixed experiment: it reads no arguments, files or environment.
#include <iostream>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/driver/console_frame.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>

int main() {
  using namespace tetrastereo;
  const RunConfiguration& run = kFixedRun;
  {
    TetraBoard board(run.nx, run.ny, run.nz, run.grainSize);
    ReferenceTotals reference;
    writeHeader(std::cout);
    for (double randomIntensity = run.intensityFirst; run.intensityBound > randomIntensity;
         randomIntensity += run.intensityStep) {
      writeFluctuationLine(std::cout, randomIntensity);
      for (int sweepIndex = run.sweepFirst; sweepIndex <= run.sweepLast; ++sweepIndex)
        runStep(board, run, reference, randomIntensity, sweepIndex);
    }
  }
  // A complete run ends with status 1.
  return 1;
}
