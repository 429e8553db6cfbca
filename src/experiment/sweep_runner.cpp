#include <tetrastereo/experiment/sweep_runner.h>

#include <cmath>
#include <limits>
#include <string>

#include <tetrastereo/board/random_source.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/deform/equivalent_strain.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/measures/aggregate_measures.h>
#include <tetrastereo/measures/ideal_packing.h>
#include <tetrastereo/measures/orientation.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/tessellation/dense_packing.h>
#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo {
namespace {

// The positions a sphere of a laguerre packing tries before it is left out,
// as the library's benchmark of the packing tries them.
constexpr int kPlacementAttempts = 10000;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A step's measures that end a run of CSV results.
struct BrokenGrainFound {
  std::string detail;
};
struct NotFinite {};

// The reference totals that the ratios of an intensity divide by.
struct Reference {
  double lineLength;
  double boundaryArea;
  double tripleLineLength;
};

// What is broken about a grain, in words.
std::string brokenGrainText(const TetraBoard& board, const BrokenGrain& broken) {
  const auto name = [&](std::int64_t grain) {
    const WalkCursor at(board.nx, board.ny, board.nz, grain);
    return "grain " + std::to_string(grain) + " at (" + std::to_string(at.i()) + ", " +
           std::to_string(at.j()) + ", " + std::to_string(at.k()) + ")";
  };
  switch (broken.fault) {
    case Fault::kNegativeVolume:
      return name(broken.grain) + ": its surface encloses a negative volume";
    case Fault::kCrossesItself:
      return name(broken.grain) + ": its surface crosses itself";
    case Fault::kCrossesAnother:
      break;
  }
  return name(broken.grain) + ": its surface crosses that of " + name(broken.other);
}

// What a user can do about a run that stopped at a broken grain.
std::string brokenGrainRemedy(const Experiment& options) {
  std::string remedy = "--broken-grains count measures it as it is and goes on";
  if (options.generator == RandomGenerator::kLcg15)
    remedy += "; --rng philox draws the aggregate from finer deviates";
  return remedy;
}

// The bulk's sums are zero on a board without a bulk, and its densities
// not-a-number by definition, not by a failure.
bool allFinite(const AggregateMeasures& m) {
  const double totals[] = {m.boundaryArea,     m.creaseLength, m.diagonalLength, m.lineLength,
                           m.volume,           m.tripleLineLength, m.bulkVolume, m.bulkArea,
                           m.bulkLineLength};
  for (const double t : totals)
    if (!std::isfinite(t)) return false;
  for (int u = 0; u < 3; ++u)
    if (!std::isfinite(m.pl[u]) || !std::isfinite(m.la[u]) || !std::isfinite(m.pa[u]) ||
        !std::isfinite(m.along[u]))
      return false;
  for (const double entry : m.fabric)
    if (!std::isfinite(entry)) return false;
  return true;
}

// Per unit volume of the bulk; not-a-number where the board has none.
void fillDensities(SweepRow& row, const AggregateMeasures& m) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const auto perVolume = [&](double sum) { return m.bulkGrains > 0 ? sum / m.bulkVolume : kNan; };
  row.volume = m.volume;
  row.bulkGrains = m.bulkGrains;
  row.bulkVolume = m.bulkVolume;
  row.sv = perVolume(m.bulkArea);
  row.lv = perVolume(m.bulkLineLength);
  for (int u = 0; u < 3; ++u) {
    row.densities.pl[u] = perVolume(m.pl[u]);
    row.densities.la[u] = perVolume(m.la[u]);
    row.densities.pa[u] = perVolume(m.pa[u]);
  }
  row.principal = m.principal;
  row.orientation = boundaryOrientation(m);
}

// The row's measures of a step from the aggregate's totals and sums, for
// either kind of aggregate.
void fillMeasures(SweepRow& row, const Experiment& options, double para,
                  const AggregateMeasures& m, const Reference& reference,
                  const StrainMatrix& strain) {
  StepMeasures& step = row.step;
  step.para = para;
  step.analytic = analyticValues(options.deformationMode, para);
  step.lineLength = m.lineLength;
  step.creaseLength = m.creaseLength;
  step.diagonalLength = m.diagonalLength;
  step.boundaryArea = m.boundaryArea;
  step.lineRatio = narrowed(m.lineLength) / reference.lineLength;
  step.boundaryRatio = narrowed(m.boundaryArea) / reference.boundaryArea;
  row.lineRatio = m.lineLength / reference.lineLength;
  row.boundaryRatio = m.boundaryArea / reference.boundaryArea;
  row.tripleLineLength = m.tripleLineLength;
  row.tripleLineRatio = m.tripleLineLength / reference.tripleLineLength;
  row.vonMisesStrain = vonMisesStrain(strain);
  fillDensities(row, m);
  row.nonstarGrains = m.nonstarGrains;
  row.brokenGrains = m.brokenGrains;
  row.degenerateGrains = m.degenerateGrains;
}

// A tessellation's sums as the packing's measures hold them, so that the
// row, the orientation and the three-part analysis are the packing's own.
// Its edges are its triple lines, every one once; it has no fold
// bookkeeping (zero here, NaN in the row). Its cells are convex under an
// affine map: none is broken, degenerate or not star-shaped about its centre.
AggregateMeasures tessellationMeasures(const ComplexMeasures& c, const StrainMatrix& strain) {
  AggregateMeasures m{};
  m.boundaryArea = c.terms.surfaceArea;
  m.surfaceArea = c.terms.surfaceArea;
  m.lineLength = c.terms.edgeLength;
  m.tripleLineLength = c.terms.edgeLength;
  m.volume = 0.0;
  for (const CellStatistics& cell : c.cells)
    if (!std::isnan(cell.volume)) m.volume = cell.volume + m.volume;
  m.firstBroken.grain = -1;
  m.bulkGrains = c.bulkCells;
  m.bulkVolume = c.volume;
  m.bulkArea = c.terms.surfaceArea;
  m.bulkLineLength = c.terms.edgeLength;
  m.pl = c.terms.pl;
  m.la = c.terms.la;
  m.pa = c.terms.edgeProjection;
  m.principal = principalStretches(strain);
  m.along = c.terms.along;
  m.fabric = c.terms.fabric;
  return m;
}

// The seeds of a replicate's tessellation in its box: uniform (voronoi),
// the spheres of a packing (laguerre), or the file's scaled to the box; the
// fraction is nan but for a packing.
SpherePacking replicateSeeds(const Experiment& options, int replicate) {
  const TessellationOptions& t = options.tessellation;
  const double side = tessellationSide(options);
  const auto index = static_cast<std::uint32_t>(replicate);
  if (!t.seedsFile.empty()) {
    TessellationSeeds seeds = t.givenSeeds;
    seeds.side = side;
    // A fraction just below 1 may round to the side, which is 0 again.
    const auto scaled = [&](double fraction) {
      const double x = fraction * side;
      return x < side ? x : 0.0;
    };
    for (Point3& p : seeds.positions) p = {scaled(p.x), scaled(p.y), scaled(p.z)};
    for (double& w : seeds.weights) w = w * (side * side);
    return {std::move(seeds), t.givenSeeds.positions.size(), kNan};
  }
  if (t.structure == Structure::kVoronoi)
    return {uniformSeeds(static_cast<std::size_t>(t.cells), side, options.seed, index),
            static_cast<std::size_t>(t.cells), kNan};
  if (t.packing == Packing::kDense)
    return denseLognormalPacking(t.radiusMean, t.radiusDeviation, t.packingFraction, side,
                                 options.seed, index, options.threads);
  return lognormalPacking(t.radiusMean, t.radiusDeviation, t.packingFraction, side, options.seed,
                          index, kPlacementAttempts);
}

// One tessellation a replicate, built from its seeds, its reference the
// undeformed complex; every para deforms that complex by its matrix.
void runTessellationSweep(const Experiment& options, const SweepListener& listener) {
  const StepSettings settings{options.deformationMode, options.scalingType,
                              kFixedRun.step.mode5Shear};
  ComplexScratch scratch;
  ComplexMeasures measures;
  const auto measure = [&](const CellComplex& complex, const StrainMatrix& strain) {
    measureComplex(complex, strain, principalStretches(strain).axes, options.threads, scratch,
                   measures);
    return tessellationMeasures(measures, strain);
  };
  for (int replicate = options.firstReplicate; replicate < options.endReplicate; ++replicate) {
    if (listener.beginIntensity) listener.beginIntensity(replicate, 0.0);
    CellComplex complex;
    double packingFraction = kNan;
    try {
      SpherePacking packing = replicateSeeds(options, replicate);
      packingFraction = packing.packingFraction;
      complex = buildCellComplex(packing.seeds, options.tessellation.box,
                                 options.threads);
    } catch (const FatalError& e) {
      throw ExperimentFailure{replicate, 0.0, options.paras.front(), e.condition(), {}, {}};
    }
    const AggregateMeasures undeformed = measure(complex, kIdentityStrain);
    const Reference reference{undeformed.lineLength, undeformed.boundaryArea,
                              undeformed.tripleLineLength};
    for (std::size_t p = 0; p < options.paras.size(); ++p) {
      const double para = options.paras[p];
      SweepRow row{};
      row.replicate = replicate;
      row.intensityIndex = 0;
      row.paraIndex = static_cast<int>(p);
      row.intensity = 0.0;
      const StrainMatrix strain = stepDeformation(settings, para);
      const AggregateMeasures m = measure(complex, strain);
      if (!allFinite(m)) throw ExperimentFailure{replicate, 0.0, para, kNotFinite, {}, {}};
      fillMeasures(row, options, para, m, reference, strain);
      row.step.creaseLength = row.step.diagonalLength = kNan;
      row.idealLineRatio = row.idealBoundaryRatio = kNan;
      row.cells = static_cast<std::int64_t>(complex.cellCount());
      const TessellationStep step{complex, strain, measures, packingFraction};
      if (listener.row) listener.row(row, StepAggregate{nullptr, &step});
    }
    if (listener.endReplicate) listener.endReplicate(replicate);
  }
}

}  // namespace

std::string failureText(const ExperimentFailure& failure) {
  std::string text = failure.condition.message;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return failure.detail.empty() ? text : text + ": " + failure.detail;
}

// Each preparation of the lattice draws three deviates per point of the
// defined lattice and one per grain. By default every para prepares its
// own; along the path the paras of an intensity replay one preparation's
// draws, and the sequence goes on from where those end.
std::uint64_t drawsPerReplicate(const Experiment& options) {
  const auto points = static_cast<std::uint64_t>(options.nx + 1) * (options.ny + 1) *
                      (options.nz + 1) * kPointsPerCell;
  const auto perPreparation =
      3 * points + static_cast<std::uint64_t>(tetraCountOf(options.nx, options.ny, options.nz));
  const std::uint64_t preparations = options.deformationPath ? 1 : options.paras.size();
  return perPreparation * preparations * options.intensities.size();
}

double sweepDraws(const Experiment& options) {
  return static_cast<double>(drawsPerReplicate(options)) * options.endReplicate;
}

double sweepCoplanarTolerance(double grainSize) {
  const double scale = grainSize / 5;
  return kCoplanarTolerance * (scale * scale * scale);
}

// Each intensity takes its reference on its first step, after the grain
// scaling and before any deformation: the identity matrix, so that the
// grains' centres are not taken through an earlier step's deformation, and
// the volume check on that board. Every step's deformed board is measured
// in one batched pass, whose volume check ends the run on an inverted grain.
// Along the path, every later step starts the random source again where the
// intensity's first preparation started it: the same deviates make the same
// undeformed aggregate, which the one lattice pass maps by the step's own
// matrix, without a second copy of the lattice.
void runSweep(const Experiment& options, const SweepListener& listener) {
  if (options.tessellation.isTessellation()) {
    runTessellationSweep(options, listener);
    return;
  }
  BoardSetup setup;
  setup.distributionFileName = nullptr;
  setup.coplanarTolerance = sweepCoplanarTolerance(options.grainSize);
  setup.wideCounts = true;
  TetraBoard board(options.nx, options.ny, options.nz, options.grainSize, setup);
  board.setThreadCount(options.threads);
  // The replicates before the range drew their deviates; start where they ended.
  board.randomSource = RandomSource(options.generator, options.seed)
                           .ahead(drawsPerReplicate(options) *
                                  static_cast<std::uint64_t>(options.firstReplicate));
  AggregateMeter meter(board);
  // The regular Tetra (0, 0, 0) has the same vertices on any board of this
  // grain size; a board of one cell's worth gives it without touching the
  // large one, whose first touch is its first step, on its threads.
  TetraBoard single(1, 1, 1, options.grainSize, setup);
  single.generateLattice();
  single.fetchTetra(0, 0, 0);
  const TetraVertices regular = single.tetraVertices;
  const TetraShape undeformed =
      deformedTetraShape(regular, kIdentityStrain, board.coplanarTolerance);
  const StepSettings settings{options.deformationMode, options.scalingType,
                              kFixedRun.step.mode5Shear};
  // The report keeps the fixed experiment's pyramid test; CSV results
  // measure every grain whose surface bounds a solid.
  const bool fixedRules = options.format == OutputFormat::kReport;
  const auto measured = [&](bool densities) {
    if (fixedRules) return meter.measureFixedExperiment(board);
    AggregateMeasures m = meter.measure(board, densities);
    // The fixed fans split every warped face along a diagonal that the face
    // table chose, which tilts the area towards it: a stretch along x then
    // changes it otherwise than one along z. Under the mean pull the boundary
    // is the surface of the densities; the walk order keeps the fixed
    // experiment's measure with its aggregate.
    if (options.scalingRule == GrainScalingRule::kMeanPull) m.boundaryArea = m.surfaceArea;
    if (m.brokenGrains > 0 && options.brokenGrains == BrokenGrains::kStop)
      throw BrokenGrainFound{brokenGrainText(board, m.firstBroken)};
    if (!allFinite(m)) throw NotFinite{};
    return m;
  };

  for (int replicate = options.firstReplicate; replicate < options.endReplicate; ++replicate) {
    for (std::size_t i = 0; i < options.intensities.size(); ++i) {
      const double intensity = options.intensities[i];
      if (listener.beginIntensity) listener.beginIntensity(replicate, intensity);
      const RandomSource aggregateStart = board.randomSource;
      Reference reference{};
      for (std::size_t p = 0; p < options.paras.size(); ++p) {
        const double para = options.paras[p];
        SweepRow row{};
        row.replicate = replicate;
        row.intensityIndex = static_cast<int>(i);
        row.paraIndex = static_cast<int>(p);
        row.intensity = intensity;
        AggregateMeasures m;
        try {
          // A reference step measures its board before the deformation; any
          // other is deformed in the same pass that makes its lattice.
          if (p == 0) {
            prepareLattice(board, intensity, options.scalingType, options.scalingRule);
            setDeformation(board, settings, para);
            const StrainMatrix deformation = board.strainMatrix;
            // The identity leaves every point as it is, so the board measured
            // as the reference is the step's own; otherwise the reference
            // needs the totals and the volume check only.
            const bool identity = deformation == kIdentityStrain;
            board.setStrainMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
            const AggregateMeasures unstrained = measured(identity);
            reference = {unstrained.lineLength, unstrained.boundaryArea,
                         unstrained.tripleLineLength};
            board.strainMatrix = deformation;
            if (identity) {
              m = unstrained;
            } else {
              board.applyStrain();
              m = measured(true);
            }
          } else {
            setDeformation(board, settings, para);
            if (options.deformationPath) board.randomSource = aggregateStart;
            prepareLattice(board, intensity, options.scalingType, options.scalingRule, true);
            m = measured(true);
          }
        } catch (const FatalError& e) {
          throw ExperimentFailure{replicate, intensity, para, e.condition(), {}, {}};
        } catch (const BrokenGrainFound& e) {
          throw ExperimentFailure{replicate, intensity, para, kBrokenGrain, e.detail,
                                  brokenGrainRemedy(options)};
        } catch (const NotFinite&) {
          throw ExperimentFailure{replicate, intensity, para, kNotFinite, {}, {}};
        }
        fillMeasures(row, options, para, m, reference, board.strainMatrix);
        const TetraShape ideal =
            deformedTetraShape(regular, board.strainMatrix, board.coplanarTolerance);
        row.idealLineRatio = ideal.creaseLength / undeformed.creaseLength;
        row.idealBoundaryRatio = ideal.surfaceArea / undeformed.surfaceArea;
        row.cells = tetraCountOf(board.nx, board.ny, board.nz);
        if (listener.row) listener.row(row, StepAggregate{&board, nullptr});
      }
    }
    if (listener.endReplicate) listener.endReplicate(replicate);
  }
}

}  // namespace tetrastereo
