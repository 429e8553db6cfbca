#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/deform/principal_stretches.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/measures/orientation.h>
#include <tetrastereo/tessellation/cell_complex.h>

namespace tetrastereo {

// Per unit volume of the bulk, from its grains' faces and triple lines,
// along (pl) or normal to (la, pa) each axis x, y, z.
struct DirectionalDensities {
  std::array<double, 3> pl;  // boundary intersections per unit length of a test line
  std::array<double, 3> la;  // boundary trace length per unit area of a section plane
  std::array<double, 3> pa;  // triple-line points per unit area of a section plane
};

// One step of a configured sweep with what it measured.
struct SweepRow {
  int replicate;       // from 0
  int intensityIndex;  // position in the intensity list
  int paraIndex;       // position in the para list; 0 is the reference step
  double intensity;
  StepMeasures step;
  double lineRatio;           // L / aL0, a full double quotient
  double boundaryRatio;       // Sv / aSv0
  double idealLineRatio;      // the perfect packing's crease ratio under the same matrices
  double idealBoundaryRatio;  // and its boundary area ratio
  double vonMisesStrain;      // logarithmic equivalent strain of the step's matrix
  double volume;              // the aggregate's volume, the sum of the grain volumes
  double tripleLineLength;    // every triple line once, the free surface's by thirds
  double tripleLineRatio;     // over the reference's
  std::int64_t bulkGrains;    // the grains whose 14 faces are all shared
  double bulkVolume;          // their volume
  double sv;                  // the bulk's boundary area per unit of its volume
  double lv;                  // the bulk's triple-line length per unit of its volume
  DirectionalDensities densities;
  PrincipalStretches principal;     // of the step's matrix, the axes of `orientation`
  BoundaryOrientation orientation;  // of the bulk's boundaries about those axes
  std::int64_t nonstarGrains;  // grains not star-shaped about their centre
  std::int64_t brokenGrains;   // grains whose surface bounds no solid
  std::int64_t degenerateGrains;  // grains of no volume that cross nothing
  std::int64_t cells;             // the aggregate's grains: the board's Tetras, the tessellation's cells
};

// The number of random deviates one replicate draws (one preparation of
// the lattice per para, or per intensity along the path), and the position
// the random sequence reaches by the end of the run.
std::uint64_t drawsPerReplicate(const Experiment& options);
double sweepDraws(const Experiment& options);

// The coplanarity tolerance of a sweep's board, 1e-9 at the fixed grain
// size 5 and scaled with the cube of the grain size, as the triple products
// it bounds are: so whether a face folds does not depend on the unit.
double sweepCoplanarTolerance(double grainSize);

// A step of a tessellation as the outputs see it: the complex, the step's
// matrix that deforms it, and what the step measured of it.
struct TessellationStep {
  const CellComplex& complex;
  const StrainMatrix& strain;
  const ComplexMeasures& measures;
  double packingFraction;  // the spheres' share of the box built; nan unless packed from --radii
};

// What a step's row was measured on: the Kelvin packing's board as that step
// left it (deformed), or a tessellation's step; the other is null.
struct StepAggregate {
  const TetraBoard* board = nullptr;
  const TessellationStep* tessellation = nullptr;
};

// What a run tells its caller as it goes: the start of each intensity,
// before any of its steps can end the process, each row as soon as it is
// measured, with the aggregate that step measured, and the end of each
// replicate, once all its rows are out. A caller leaves empty what it does
// not need.
struct SweepListener {
  std::function<void(int replicate, double intensity)> beginIntensity;
  std::function<void(const SweepRow&, const StepAggregate&)> row;
  std::function<void(int replicate)> endReplicate;
};

// A fatal condition of the experiment met at one step of a sweep, raised
// when the library's fatal conditions are thrown (throwFatalError).
struct ExperimentFailure {
  int replicate;
  double intensity;
  double para;
  FatalCondition condition;
  std::string detail;  // what the condition found, where it says more than its message
  std::string remedy;  // what the command line may change to go on, or nothing
};

// The condition's message without its line end, and the detail after it.
std::string failureText(const ExperimentFailure& failure);

// The conditions a run of CSV results meets in the measures themselves.
inline constexpr FatalCondition kBrokenGrain{"found a broken grain\n", 1};
inline constexpr FatalCondition kNotFinite{"found a measure that is not a finite number\n", 1};

// Runs every replicate, intensity and para in order on one board. A fatal
// condition at a step, thrown as FatalError, leaves as ExperimentFailure;
// one while the board is built leaves as the FatalError itself. A
// tessellation is built once a replicate, from its own seeds, and every para
// deforms it; a condition while it is built leaves as ExperimentFailure at
// the replicate's first para.
void runSweep(const Experiment& options, const SweepListener& listener);

}  // namespace tetrastereo
