#pragma once

#include <iosfwd>
#include <limits>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/driver/analytic_values.h>
#include <tetrastereo/driver/run_configuration.h>

namespace tetrastereo {

// The reference totals that later steps are divided by. They hold from one
// reference step to the next; before the first they are not-a-number.
struct ReferenceTotals {
  double aL0 = std::numeric_limits<double>::quiet_NaN();
  double aSv0 = std::numeric_limits<double>::quiet_NaN();
};

// What one step measured, beside its closed-form values.
struct StepMeasures {
  double para;
  AnalyticValues analytic;
  double lineLength;      // L, crease edges and folded diagonals
  double creaseLength;
  double diagonalLength;
  double boundaryArea;    // Sv
  double lineRatio;       // L / aL0, with L narrowed to single precision
  double boundaryRatio;   // Sv / aSv0, with Sv narrowed to single precision
};

// The matrix of the step's deformation in its mode, as setDeformation sets
// it, for callers without a board (the mode setters' zero checks aside).
StrainMatrix stepDeformation(const StepSettings& settings, double para);

// Sets the board's strain matrix to the step's deformation of the mode.
void setDeformation(TetraBoard& board, const StepSettings& settings, double para);

// The value rounded to single precision and widened back, as the report
// line narrows its lengths before it divides them.
double narrowed(double value);

// One complete experiment on the board: regenerate, perturb, scale, deform,
// take the reference when asked, measure. The reference of the shear mode is
// taken on the unsheared board, right after scaling.
StepMeasures measureStep(TetraBoard& board, const StepSettings& settings,
                         ReferenceTotals& reference, double randomIntensity, double para,
                         bool referenceStep);

// The fixed sweep's step: para is sweepIndex × 1.0 and the first inner step
// of each outer step is the reference. Prints one report line.
void runStep(TetraBoard& board, const RunConfiguration& run, ReferenceTotals& reference,
             double randomIntensity, int sweepIndex);

// Seven numbers separated by single blanks, in the stream's default format;
// the strain, the predictions and the two lengths narrowed to single precision.
void writeReportLine(std::ostream& out, const StepMeasures& step);

}  // namespace tetrastereo
