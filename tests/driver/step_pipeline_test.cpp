#include <tetrastereo/driver/step_pipeline.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {
namespace {

std::string reportLine(const StepMeasures& step) {
  std::ostringstream out;
  writeReportLine(out, step);
  return out.str();
}

TEST(ReportLine, DefaultStreamFormatAfterNarrowing) {
  StepMeasures step{};
  step.analytic = {1.2345649999, 1.0, std::numeric_limits<double>::quiet_NaN()};
  step.lineRatio = 0.0;
  step.diagonalLength = 1e-5;
  step.creaseLength = 1234567.0;
  step.boundaryRatio = 0.00012345;
  // 1.2345649999 narrows to 1.23456502: six digits then read 1.23457.
  EXPECT_EQ(reportLine(step), "1.23457 1 0 1e-05 1.23457e+06 nan 0.00012345\n");

  step.analytic = {0.8489284545, 1.4714, 1.17215};
  step.lineRatio = 1.0000000001;  // printed as a double, not narrowed again
  EXPECT_EQ(reportLine(step), "0.848928 1.4714 1 1e-05 1.23457e+06 1.17215 0.00012345\n");
}

// A board of the run's shape with its random source where a run's first
// step would find it.
struct Experiment {
  TetraBoard board{3, 2, 2, 5.0};
  ReferenceTotals reference;
  StepMeasures step(int mode, double randomIntensity, double para, bool referenceStep) {
    return measureStep(board, {mode, 1, 16.0}, reference, randomIntensity, para, referenceStep);
  }
};

TEST(StepPipeline, ReferenceStepReadsOne) {
  for (const int mode : {1, 2, 3, 5}) {
    Experiment run;
    const StepMeasures first = run.step(mode, 0.5, 1.0, true);
    std::ostringstream line;
    writeReportLine(line, first);
    std::istringstream columns(line.str());
    std::string epsplain, edgtheory, lineRatio, diagonals, creases, surftheory, boundaryRatio;
    columns >> epsplain >> edgtheory >> lineRatio >> diagonals >> creases >> surftheory >>
        boundaryRatio;
    EXPECT_EQ(epsplain, "0") << mode;
    EXPECT_EQ(lineRatio, "1") << mode;
    EXPECT_EQ(boundaryRatio, "1") << mode;
    EXPECT_EQ(mode == 5 ? "nan" : "1", edgtheory) << mode;
    EXPECT_EQ(mode == 5 ? "nan" : "1", surftheory) << mode;
  }
}

TEST(StepPipeline, ModeFiveReferenceBoardIsSheared) {
  Experiment run;
  run.step(5, 0.0, 1.0, true);
  EXPECT_EQ(run.board.strainMatrix, (StrainMatrix{1, 0, 16, 0, 1, 0, 0, 0, 1}));
}

// The shear mode's reference is the unsheared board of its first step.
TEST(StepPipeline, ShearReferenceIsTakenBeforeTheShear) {
  Experiment run;
  TetraBoard copy(3, 2, 2, 5.0);
  copy.generateLattice();
  copy.fluctuate(0.5);
  copy.scaleTetras(1);
  const double unshearedLine = copy.totalLineLength();
  const double unshearedArea = copy.totalBoundaryArea();

  const StepMeasures first = run.step(4, 0.5, 1.0, true);
  EXPECT_EQ(run.reference.aL0, unshearedLine);
  EXPECT_EQ(run.reference.aSv0, unshearedArea);
  EXPECT_TRUE(std::isfinite(first.lineRatio));
  EXPECT_GT(first.boundaryRatio, 1.0);  // a shear of 1 enlarges the boundaries
  EXPECT_EQ(run.board.strainMatrix, (StrainMatrix{1, 0, 1, 0, 1, 0, 0, 0, 1}));

  const StepMeasures later = run.step(4, 0.5, 2.0, false);
  EXPECT_EQ(run.reference.aL0, unshearedLine);
  EXPECT_EQ(later.lineRatio, static_cast<float>(later.lineLength) / unshearedLine);
}

TEST(StepPipeline, EachStepDrawsForEveryPointAndEveryTetra) {
  Experiment run;
  run.step(3, 0.0, 1.0, true);
  run.step(3, 0.5, 2.0, false);
  Lcg15 mirror;
  for (int n = 0; n < 2 * (1296 + 3); ++n) mirror.next();
  EXPECT_EQ(run.board.randomSource.lcg().state, mirror.state);
}

TEST(StepPipeline, UnperturbedRegularBoardMeasuresTheDeformedTetras) {
  Experiment run;
  run.board.generateLattice();
  const StepMeasures step = measureStep(run.board, {3, 4, 16.0}, run.reference, 0.0, 4.0, true);
  EXPECT_GT(step.lineLength, 0.0);
  EXPECT_EQ(step.lineLength, run.reference.aL0);
  EXPECT_EQ(step.boundaryArea, run.reference.aSv0);
}

}  // namespace
}  // namespace tetrastereo
