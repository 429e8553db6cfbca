#include "sweep/sweep_runner.h"

#include "board/tetra_board.h"
#include "board/tetra_index.h"
#include "driver/run_configuration.h"
#include "measures/ideal_packing.h"

namespace tetrastereo {

std::uint64_t drawsPerReplicate(const SweepOptions& options) {
  const auto points = static_cast<std::uint64_t>(options.nx + 1) * (options.ny + 1) *
                      (options.nz + 1) * kPointsPerCell;
  const auto perStep =
      3 * points + static_cast<std::uint64_t>(tetraCountOf(options.nx, options.ny, options.nz));
  return perStep * options.paras.size() * options.intensities.size();
}

double sweepDraws(const SweepOptions& options) {
  return static_cast<double>(drawsPerReplicate(options)) * options.endReplicate;
}

void runSweep(const SweepOptions& options, const SweepListener& listener) {
  TetraBoard board(options.nx, options.ny, options.nz, options.grainSize, nullptr);
  board.setThreadCount(options.threads);
  // The replicates before the range drew their deviates; start where they ended.
  board.randomSource = RandomSource(options.generator, options.seed)
                           .ahead(drawsPerReplicate(options) *
                                  static_cast<std::uint64_t>(options.firstReplicate));
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  const TetraVertices regular = board.tetraVertices;
  // The shear mode's reference board is unsheared.
  const TetraShape unstrained =
      deformedTetraShape(regular, kIdentityStrain, board.coplanarTolerance);
  const StepSettings settings{options.deformationMode, options.scalingType,
                              kFixedRun.step.mode5Shear};

  for (int replicate = options.firstReplicate; replicate < options.endReplicate; ++replicate) {
    for (std::size_t i = 0; i < options.intensities.size(); ++i) {
      listener.beginIntensity(replicate, options.intensities[i]);
      ReferenceTotals reference;
      TetraShape idealReference{};
      for (std::size_t p = 0; p < options.paras.size(); ++p) {
        SweepRow row{replicate, static_cast<int>(i), static_cast<int>(p), options.intensities[i],
                     {}, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, {}, 0.0, 0.0};
        const bool referenceStep = p == 0;
        try {
          row.step = measureStep(board, settings, reference, row.intensity, options.paras[p],
                                 referenceStep);
        } catch (const FatalError& e) {
          throw ExperimentFailure{replicate, row.intensity, options.paras[p], e.condition()};
        }
        row.lineRatio = row.step.lineLength / reference.aL0;
        row.boundaryRatio = row.step.boundaryArea / reference.aSv0;
        const TetraShape ideal =
            deformedTetraShape(regular, board.strainMatrix, board.coplanarTolerance);
        if (referenceStep)
          idealReference = options.deformationMode == kShearMode ? unstrained : ideal;
        row.idealLineRatio = ideal.creaseLength / idealReference.creaseLength;
        row.idealBoundaryRatio = ideal.surfaceArea / idealReference.surfaceArea;
        listener.row(row, board);
      }
    }
    if (listener.endReplicate) listener.endReplicate(replicate);
  }
}

}  // namespace tetrastereo
