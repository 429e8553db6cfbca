/*
 * Carries one sweep step from a regular lattice to a printed line: randomise, scale, deform,
 * measure, report. The board and the reference totals are shared between steps. The step flagged
 * as reference fills the totals that its own ratios and those of later steps divide by, so it must
 * run first. Each step regenerates the lattice, so strains do not build up from one step to the
 * next.
 */
#include <tetrastereo/driver/step_pipeline.h>

#include <iostream>

namespace tetrastereo {
// Any mode outside 1 to 4 gets the mode 5 matrix here. With mode5Shear = 16 and para = 2, s11 and
// s33 are 2 and s13 is 8.
StrainMatrix stepDeformation(const StepSettings& settings, double para) {
  switch (settings.deformationMode) {
    case 1:
      return planeStrainMatrix(para);
    case 2:
      return uniaxialXMatrix(para);
    case 3:
      return uniaxialZMatrix(para);
    case 4:
      return shearMatrix(para);
    default:
      return {para, 0, settings.mode5Shear / para, 0, 1, 0, 0, 0, para};
  }
}

// Unlike stepDeformation, a mode outside 1 to 5 leaves the board's previous matrix in place.
void setDeformation(TetraBoard& board, const StepSettings& settings, double para) {
  switch (settings.deformationMode) {
    case 1:
      board.setPlaneStrain(para);
      break;
    case 2:
      board.setUniaxialX(para);
      break;
    case 3:
      board.setUniaxialZ(para);
      break;
    case 4:
      board.setShear(para);
      break;
    case 5:
      board.strainMatrix = stepDeformation(settings, para);
      break;
  }
}

namespace {

// The volume is not kept: measuring it checks every pyramid of the
// reference board for an inverted grain.
void takeReference(TetraBoard& board, ReferenceTotals& reference) {
  reference.aL0 = board.totalLineLength();
  reference.aSv0 = board.totalBoundaryArea();
  board.totalVolume();
}

}  // namespace

// Rounds to single precision and widens again, so the ratios are formed from totals of about seven
// significant digits.
double narrowed(double value) { return static_cast<float>(value); }

StepMeasures measureStep(TetraBoard& board, const StepSettings& settings,
                         ReferenceTotals& reference, double randomIntensity, double para,
                         bool referenceStep) {
  board.generateLattice();
  board.fluctuate(randomIntensity);
  if (settings.scalingType == kKeepGrainSize)
    board.keepTetraSizes();
  else
    board.scaleTetras(settings.scalingType);
  const bool shear = settings.deformationMode == kShearMode;
  // The shear reference is measured before applyStrain, on points that are randomised and scaled
  // but not yet strained. setDeformation then replaces the zero shear with this step's own.
  if (referenceStep && shear) {
    board.setShear(0.0);
    takeReference(board, reference);
  }
  setDeformation(board, settings, para);
  board.applyStrain();
  // The other modes measure their reference after straining, so it is the unstrained state only if
  // the first para gives the identity, as para = 1 does for a stretch along z.
  if (referenceStep && !shear) takeReference(board, reference);

  StepMeasures step{};
  step.para = para;
  step.analytic = analyticValues(settings.deformationMode, para);
  step.lineLength = board.totalLineLength();
  step.creaseLength = board.totalCreaseLength();
  step.diagonalLength = board.totalDiagonalLength();
  step.boundaryArea = board.totalBoundaryArea();
  step.lineRatio = narrowed(step.lineLength) / reference.aL0;
  step.boundaryRatio = narrowed(step.boundaryArea) / reference.aSv0;
  return step;
}

void runStep(TetraBoard& board, const RunConfiguration& run, ReferenceTotals& reference,
             double randomIntensity, int sweepIndex) {
  const StepMeasures step = measureStep(board, run.step, reference, randomIntensity,
                                        sweepIndex * 1.0, sweepIndex == run.sweepFirst);
  writeReportLine(std::cout, step);
}

void writeReportLine(std::ostream& out, const StepMeasures& step) {
  out << static_cast<float>(step.analytic.epsplain) << ' '
      << static_cast<float>(step.analytic.edgtheory) << ' ' << step.lineRatio << ' '
      << static_cast<float>(step.diagonalLength) << ' ' << static_cast<float>(step.creaseLength)
      << ' ' << static_cast<float>(step.analytic.surftheory) << ' ' << step.boundaryRatio << '\n';
}

}  // namespace tetrastereo
