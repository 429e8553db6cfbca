/*
 * Checks what a sweep writes when its steps are cut by planes: the rows, bounds, summary tables,
 * profile table and pictures. The first tests call the library directly, on a hand-filled record
 * and on small boards deformed in the test. The others run the sweep with a list of arguments,
 * then read back its status, its output and the files it left, mostly recomputing the expected
 * numbers from the finer table. Those runs share one working directory, so tests keep to output
 * directories of their own, and a file that a second run overwrites must be read before that run.
 */
#include <tetrastereo/outputs/section_output.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include "child_process.h"
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/experiment/section_options.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::directoryListing;
using testing::number;
using testing::parseCsv;
using testing::readFile;
using testing::sweep;

// A row whose exact densities differ on every axis, and a cut whose counts
// give round densities: window 4 × 2, profiles 3 + 2/2, trace 12,
// 4 triple points, 30 crossings over 20 of line along u, 10 over 20 along v.
TEST(SectionRow, TakesTheExactValuesOfItsPlaneAndAxes) {
  // Value-initialized, so fields the test does not set are zero. The values set differ from one
  // another wherever two columns could be confused, so a column filled from the wrong field shows
  // up as a wrong number.
  SweepRow row{};
  row.replicate = 2;
  row.intensityIndex = 1;
  row.paraIndex = 3;
  row.intensity = 0.5;
  row.volume = 100.0;
  row.sv = 10.0;
  row.lv = 11.0;
  row.step.para = 1.5;
  row.step.analytic.epsplain = 0.75;
  row.vonMisesStrain = 0.625;
  // The first triple holds the exact P_L along x, y and z, the second the exact L_A and the third
  // the exact P_A of planes normal to x, y and z. A plane normal to y must therefore give 5 and 8,
  // with P_L 1 along x and 3 along z.
  row.densities = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // One normal axis with what its row must say. The names are the columns axis, position, u_axis
  // and v_axis joined by commas, where u and v are the two remaining axes in the order x, y, z.
  struct Case {
    int axis;
    const char* names;
    double exactLa, exactPa, exactPlU, exactPlV;
  };
  const Case cases[] = {
      {0, "x,0.25,y,z", 4, 7, 2, 3}, {1, "y,0.25,x,z", 5, 8, 1, 3}, {2, "z,0.25,x,y", 6, 9, 1, 2}};
  for (const Case& c : cases) {
    SectionRecord record;
    // The window runs from 1 to 5 and from -1 to 1, so its area is 8. That gives N_A = (3 + 2/2)/8
    // = 0.5, L_A = 12/8 = 1.5, P_A = 4/8 = 0.5 and P_L = 30/20 and 10/20. A profile cut by the
    // window's edge counts half.
    record.sampled.measured = {{{c.axis, 0.25}, {}, {}, {}, {}, {}, {}, {}},
                               {1, -1, 5, 1},
                               {3, 2, 12.0, 4, 0.5, {4, 10}, {20.0, 20.0}, {30, 10}}};
    std::ostringstream out;
    writeSectionRow(out, row, record);
    const auto rows = parseCsv(std::string(kSectionColumns) + "\n" + out.str());
    ASSERT_EQ(rows.size(), 1u);
    const testing::CsvRow& r = rows[0];
    EXPECT_EQ(
        r.at("replicate") + "," + r.at("intensity") + "," + r.at("para") + "," + r.at("epsplain") +
            "," + r.at("von_mises_strain"),
        "2,0.5,1.5,0.75,0.625");
    EXPECT_EQ(r.at("axis") + "," + r.at("position") + "," + r.at("u_axis") + "," + r.at("v_axis"),
              c.names);
    EXPECT_EQ(number(r, "window_width"), 4);
    EXPECT_EQ(number(r, "window_height"), 2);
    EXPECT_EQ(number(r, "window_area"), 8);
    EXPECT_EQ(number(r, "na"), 0.5);
    EXPECT_EQ(number(r, "la"), 1.5);
    EXPECT_EQ(number(r, "pa"), 0.5);
    EXPECT_EQ(number(r, "pl_u"), 1.5);
    EXPECT_EQ(number(r, "pl_v"), 0.5);
    EXPECT_EQ(number(r, "sv_from_pl"), 2);
    // The estimate is 4/π × L_A = 4/π × 1.5. Since π leaves a rounding error, this comparison
    // allows a few units in the last place, while the other values are exact binary fractions and
    // must match to the bit.
    EXPECT_DOUBLE_EQ(number(r, "sv_from_la"), 6 / std::numbers::pi);
    EXPECT_EQ(number(r, "lv_from_pa"), 1);
    EXPECT_EQ(number(r, "sv"), 10);
    EXPECT_EQ(number(r, "lv"), 11);
    EXPECT_EQ(number(r, "exact_la"), c.exactLa) << c.names;
    EXPECT_EQ(number(r, "exact_pa"), c.exactPa) << c.names;
    EXPECT_EQ(number(r, "exact_pl_u"), c.exactPlU) << c.names;
    EXPECT_EQ(number(r, "exact_pl_v"), c.exactPlV) << c.names;
  }
}

// Options for a small board of 6 positions a side, with the remaining options at their defaults.
// The vectors are taken by value and moved, so callers can pass temporaries or braced lists.
Experiment sweepOf(int mode, std::vector<double> paras, std::vector<double> intensities,
                     int scaling) {
  Experiment options;
  options.nx = options.ny = options.nz = 6;
  options.deformationMode = mode;
  options.paras = std::move(paras);
  options.intensities = std::move(intensities);
  options.scalingType = scaling;
  return options;
}

TEST(SectionBounds, StrainMatricesAreThoseOfTheSteps) {
  // Mode 4 is a shear that vanishes at 0 and can go either way, so it gets a negative value and
  // zero. The other modes get one positive value below 1 and one above it.
  for (int mode = 1; mode <= 5; ++mode) {
    const Experiment options =
        sweepOf(mode, mode == 4 ? std::vector<double>{-0.7, 0, 1.3} : std::vector<double>{0.4, 3},
                {0}, kKeepGrainSize);
    int rows = 0;
    // The middle callback receives the finished row together with the aggregate it was measured
    // on, and that is where the comparison happens. The other two callbacks have nothing to do
    // here.
    SweepListener listener{[](int, double) {},
                           [&](const SweepRow& row, const StepAggregate& aggregate) {
                             const TetraBoard& board = *aggregate.board;
                             // Compared with ==, not within a tolerance: the section code derives
                             // the matrix from the options alone, and the planes it places fit the
                             // aggregate only if it reaches the same matrix as the step did.
                             EXPECT_EQ(stepDeformation({mode, kKeepGrainSize, kFixedRun.step.mode5Shear}, row.step.para), board.strainMatrix)
                                 << "mode " << mode << " para " << row.step.para;
                             ++rows;
                           },
                           {}};
    runSweep(options, listener);
    // Without this count the test would pass if the listener were not called, since the comparison
    // sits inside the callback.
    EXPECT_EQ(rows, static_cast<int>(options.paras.size()));
  }
}

// Where the steps put the grains most out of place, at the largest
// fluctuation and with grains shrunk almost to their centres, the deformed
// aggregate stays inside the outer bound along every axis, and every window
// holds the inner rectangle's area, less the window search's height steps.
TEST(SectionBounds, HoldForTheAggregateOfEveryStep) {
  for (int mode = 1; mode <= 5; ++mode)
    for (const double intensity : {0.0, 1.0, -1.0})
      for (const double para : {0.6, 2.5}) {
        // Five modes, three intensities, two paras and three axes make 90 cuts. Both signs of the
        // intensity are tried at full size, as displacements of opposite sign can push different
        // sides of the board outwards.
        const Experiment options = sweepOf(mode, {para}, {intensity}, 1);
        const StrainMatrix strain = stepDeformation({mode, 1, kFixedRun.step.mode5Shear}, para);
        // The board is deformed by hand in the order lattice, fluctuation, scaling, strain. The
        // strain acts on the positions the earlier calls leave behind, and applyStrain takes no
        // argument, so the matrix has to be stored in the board first.
        TetraBoard board(6, 6, 6, options.grainSize, BoardSetup{nullptr});
        board.generateLattice();
        board.fluctuate(intensity);
        board.scaleTetras(1);
        board.strainMatrix = strain;
        board.applyStrain();
        std::array<double, 3> low, high;
        // Starting from the infinities lets the first vertex replace both limits, whatever its
        // sign. Starting from 0 would hide an aggregate that lies wholly on one side of the
        // origin.
        low.fill(std::numeric_limits<double>::infinity());
        high.fill(-std::numeric_limits<double>::infinity());
        // A tetrahedron is convex, so the extremes of its four vertices are the extremes of the
        // whole grain. Taking them over the board gives the aggregate's true extent along x, y and
        // z, against which the predicted bounds are held.
        forEachTetra(6, 6, 6, [&](int i, int j, int k) {
          TetraVertices v;
          board.gatherTetra(i, j, k, v);
          for (const Point3& p : v) {
            const double coordinates[] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
              low[a] = std::min(low[a], coordinates[a]);
              high[a] = std::max(high[a], coordinates[a]);
            }
          }
        });
        for (int axis = 0; axis < 3; ++axis) {
          const std::string where = "mode " + std::to_string(mode) + " intensity " +
                                    std::to_string(intensity) + " para " + std::to_string(para) +
                                    " axis " + std::to_string(axis);
          // The cut goes through the middle of the deformed aggregate, and the bounds are asked
          // for that same position, so the inner rectangle and the measured window below belong to
          // one plane.
          const double middle = middlePosition(strain, 6, 6, 6, options.grainSize, axis);
          const SectionBounds b = sectionBounds(options, strain, intensity, axis, middle);
          EXPECT_LE(b.low, low[axis]) << where;
          EXPECT_GE(b.high, high[axis]) << where;
          // The window comes from a search over discrete heights and may fall a little short of
          // the largest rectangle. The floor is therefore lowered by 4/kWindowHeightSteps of the
          // inner area: with 400 steps, for instance, that would be one percent.
          const MeasuredSection m = measureSection(board, {axis, middle}, 0.0);
          EXPECT_GE(m.window.area(), b.innerWidth * b.innerHeight * (1 - 4.0 / kWindowHeightSteps))
              << where;
        }
      }
}

// The files of a run's sections: the four tables with their metadata, and
// each section's picture unless `drawn` leaves it out.
std::vector<std::string> pictures(const std::vector<std::string>& steps,
                                  const std::vector<std::string>& planes = {"x", "y", "z"},
                                  const std::function<bool(const std::string&)>& drawn = {}) {
  // The tables are expected whatever is drawn, even when the predicate turns down each picture.
  // Comparing the full listing with this one also catches leftovers, such as a temporary file that
  // was not removed.
  std::vector<std::string> names{"profiles.csv",
                                 "profiles.csv.json",
                                 "sections.csv",
                                 "sections.csv.json",
                                 "sections_replicates.csv",
                                 "sections_replicates.csv.json",
                                 "sections_summary.csv",
                                 "sections_summary.csv.json"};
  // The predicate is asked about the plane alone, so a plane it turns down loses its picture at
  // each of the steps. An empty function counts as no predicate and must be tested first, because
  // calling it would throw.
  for (const auto& step : steps)
    for (const auto& plane : planes)
      if (!drawn || drawn(plane)) names.push_back("section-" + step + "-" + plane + ".svg");
  // The comparison with a directory's listing goes by position, so the order matters. In byte
  // order the pictures fall between profiles.csv.json and sections.csv, because '-' sorts before
  // 's'.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the same sweep twice, without and with sections, and demands identical output, error output
// and summary. Cutting must therefore draw nothing from the random numbers the run itself uses and
// print nothing of its own.
TEST(SectionProgram, SectionsChangeNothingInTheRun) {
  const std::vector<std::string> run = {"--quiet", "--board",      "5,4,6",      "--intensities",
                                        "0,0.5",   "--scaling",    "4",          "--para",
                                        "1,2.5",   "--replicates", "2",          "--seed",
                                        "3",       "--summary",    "summary.csv"};
  const ChildResult without = sweep(run);
  ASSERT_EQ(without.status, 0) << without.errorOutput;
  // Both runs write to the same summary.csv, so the first one's text has to be taken before the
  // second run replaces it.
  const std::string summary = readFile("summary.csv");
  auto cut = run;
  cut.insert(cut.end(), {"--sections", "cuts"});
  const ChildResult with = sweep(cut);
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.output, without.output);
  EXPECT_EQ(with.errorOutput, without.errorOutput);
  EXPECT_EQ(readFile("summary.csv"), summary);
  // A step's name is its replicate, intensity and para joined by dashes. Two of each give 8 steps,
  // and with three planes per step the directory holds 24 pictures beside the 8 tables and
  // metadata files.
  EXPECT_EQ(directoryListing("cuts"), pictures({"0-0-1", "0-0-2.5", "0-0.5-1", "0-0.5-2.5", "1-0-1",
                                                "1-0-2.5", "1-0.5-1", "1-0.5-2.5"}));
  const std::string csv = readFile("cuts/sections.csv");
  ASSERT_EQ(csv.substr(0, csv.find('\n')), kSectionColumns);
  const auto rows = parseCsv(csv);
  ASSERT_EQ(rows.size(), 2u * 2 * 2 * 3);
  // In the order of the run, three planes per step, each through the
  // middle of the step's deformed aggregate: (n + 1) d/4 mapped by the step.
  const double stretch = 1 / std::sqrt(2.5);
  // With grain size 5, the 5,4,6 board has its middle at 6 × 5/4 = 7.5, 5 × 5/4 = 6.25 and 7 × 5/4
  // = 8.75. At para 2.5 the z axis is stretched by 2.5 and x and y shrink by 1/√2.5, which keeps
  // the volume.
  const double middles[2][3] = {{7.5, 6.25, 8.75}, {7.5 * stretch, 6.25 * stretch, 8.75 * 2.5}};
  // The index is taken apart with the plane running fastest, then para, intensity and replicate.
  // Row 17, for example, is replicate 17/12 = 1, intensity 0 (17/6 = 2, even), para 2.5 (17/3 = 5,
  // odd) and axis z (17 % 3 = 2), at 8.75 × 2.5 = 21.875.
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const testing::CsvRow& r = rows[n];
    EXPECT_EQ(number(r, "replicate"), static_cast<double>(n / 12));
    EXPECT_EQ(number(r, "intensity"), n / 6 % 2 == 0 ? 0 : 0.5);
    EXPECT_EQ(number(r, "para"), n / 3 % 2 == 0 ? 1 : 2.5);
    EXPECT_EQ(r.at("axis"), std::string(1, "xyz"[n % 3]));
    EXPECT_DOUBLE_EQ(number(r, "position"), middles[n / 3 % 2][n % 3]);
    EXPECT_GT(number(r, "window_area"), 0);
    // The default spacing is a fiftieth of a rectangle sure to lie in the cut, and the window is
    // no smaller than that here, hence at least 50 lines each way.
    EXPECT_GE(number(r, "lines_u"), 50);
    EXPECT_GE(number(r, "lines_v"), 50);
  }
  // The last step's picture, whose name and header must both give replicate 1, intensity 0.5 and
  // para 2.5. A picture filed under the wrong step would fail on the header text.
  const std::string svg = readFile("cuts/section-1-0.5-2.5-y.svg");
  EXPECT_EQ(svg.substr(0, 5), "<?xml");
  EXPECT_NE(svg.find("tetrastereo-sweep board 5,4,6 grain 5 mode 3 scaling 4 seed 3"),
            std::string::npos);
  EXPECT_NE(svg.find("step: replicate 1, intensity 0.5, para 2.5"), std::string::npos);
  // The closing tag and its newline are seven characters. Finding them at the very end shows that
  // the picture was written out in full.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// Steps and planes are given out of their natural order on purpose. The rows follow the run for
// steps, so para 1 comes before para 3, but follow the option for planes: z, x, y. In picture
// names the equals sign is dropped, so z=12.5 becomes z12.5.
TEST(SectionProgram, CutsTheChosenStepsAndPlanes) {
  const ChildResult r = sweep({"--quiet", "--board", "8,8,8", "--intensities", "0", "--scaling",
                               "none", "--para", "1,2,3", "--sections", "chosen/",
                               "--section-steps", "3,1", "--section-planes", "z=12.5,x,y=0.1"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  EXPECT_EQ(directoryListing("chosen"), pictures({"0-0-1", "0-0-3"}, {"z12.5", "x", "y0.1"}));
  const auto rows = parseCsv(readFile("chosen/sections.csv"));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].at("axis") + "=" + rows[0].at("position"), "z=12.5");
  EXPECT_EQ(rows[2].at("axis") + "=" + rows[2].at("position"), "y=0.1");
  EXPECT_EQ(number(rows[3], "para"), 3);
  // The plane at y = 0.1 cuts the outermost grains into small diamonds
  // apart from one another; the middle of the cut lies between them.
  for (const std::size_t n : {2, 5}) {
    // A window without area leaves the counts at 0, but a density would be a division by zero.
    // Such columns must read nan, which later means can skip, rather than 0, which they would
    // average in.
    EXPECT_EQ(number(rows[n], "window_area"), 0);
    EXPECT_EQ(rows[n].at("la"), "nan");
    EXPECT_EQ(number(rows[n], "counted_profiles"), 0);
    EXPECT_EQ(rows[n].at("na_frame"), "nan");
  }
}

TEST(SectionProgram, TestLinesAtTheChosenSpacing) {
  const ChildResult r = sweep({"--quiet", "--board", "8,8,8", "--para", "1,2", "--sections",
                               "spaced", "--test-line-spacing", "0.5"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  const auto rows = parseCsv(readFile("spaced/sections.csv"));
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& row : rows) {
    EXPECT_EQ(number(row, "test_line_spacing"), 0.5);
    // Lines at 0.25, 0.75, ... across the window's height and width.
    EXPECT_EQ(number(row, "lines_u"), std::ceil(number(row, "window_height") / 0.5 - 0.5));
    // Lines along v are spread over the width. A width of 10.2 gives ceil(20.4 - 0.5) = 20 lines,
    // the last at 9.75, as the next at 10.25 falls outside. A line exactly on the far edge does
    // not count: a width of 0.25 gives ceil(0) = 0.
    EXPECT_EQ(number(row, "lines_v"), std::ceil(number(row, "window_width") / 0.5 - 0.5));
  }
}

// A broken grain at the second intensity's reference step ends the run;
// the rows and pictures of the steps before it are complete, and nothing
// partial stays.
TEST(SectionProgram, FatalStepKeepsTheRowsOfTheCompletedSteps) {
  // The seed, the generator and the redrawing at each para together fix the random displacements,
  // and so the step at which a grain breaks. Changing one of them can move the failure or make it
  // vanish, and the expected listing with it.
  const ChildResult r = sweep({"--quiet", "--board", "2,2,2", "--intensities", "0,1", "--scaling",
                               "1", "--para", "1,2", "--seed", "99", "--rng", "lcg15",
                               "--redraw-each-para", "--sections", "fatal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errorOutput.find("found a broken grain"), std::string::npos) << r.errorOutput;
  // The listing must match exactly, so the tables and their metadata have to be finished although
  // the run ends with status 1. Two completed steps with three planes each give the 6 rows checked
  // next.
  EXPECT_EQ(directoryListing("fatal"), pictures({"0-0-1", "0-0-2"}));
  EXPECT_EQ(parseCsv(readFile("fatal/sections.csv")).size(), 6u);
}

TEST(SectionProgram, RefusesBadSectionOptionsBeforeAnyWork) {
  fs::create_directory("refused");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // first run. The file serves as a bad target for --sections, and its contents show afterwards
  // whether a refused run touched it.
  std::ofstream("refused/a-file") << "precious\n";
  // Most cases name this directory, and it must still be absent at the end. That is how the test
  // sees that options are checked before the output directory is made.
  const std::string dir = "refused/new";
  const std::vector<std::string> board = {"--sections", dir,      "--board",
                                          "10,10,10",   "--para", "1,3"};
  // Appends the case's options to a valid set, so that the appended ones are the reason for the
  // refusal. Cases that need a different board, or no --sections at all, spell out their arguments
  // instead.
  const auto with = [&](std::vector<std::string> more) {
    auto arguments = board;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  // Planes must lie inside the aggregate at each step: z=28 fits at para 3 but not at para 1,
  // while x=20 fits at para 1 but not at para 3, where 27.5/√3 = 15.877. The ends are excluded, so
  // z=0 is refused too. Values are compared as numbers, which makes 10 and 1e1 the same plane. The
  // first test line lies half a spacing in, so 35 would put it at 17.5, on the edge of the sure
  // rectangle.
  const testing::BadInput cases[] = {
      {{"--section-planes", "x"}, "--section-planes requires --sections"},
      {{"--section-steps", "1"}, "--section-steps requires --sections"},
      {{"--test-line-spacing", "1"}, "--test-line-spacing requires --sections"},
      {with({"--section-planes", "w=3"}), "'w' is no axis"},
      {with({"--section-planes", "x=1,=3"}), "'' is no axis"},
      {with({"--section-planes", "xy=3"}), "'xy' is no axis"},
      {with({"--section-planes", "x=abc"}), "'abc' is no finite number"},
      {with({"--section-planes", "x="}), "'' is no finite number"},
      {with({"--section-planes", "x=1=2"}), "'1=2' is no finite number"},
      {with({"--section-planes", "x=inf"}), "'inf' is no finite number"},
      {with({"--section-planes", "z=3,"}), "'' is no axis"},
      {with({"--section-planes", "x,y,x"}), "distinct planes"},
      {with({"--section-planes", "z=10,z=1e1"}), "distinct planes"},
      // The board fills 0 to 27.5 along each axis; at para 3 the stretch
      // takes z to 82.5 and x and y to 15.9.
      {with({"--section-planes", "z=28"}), "z=28 lies outside 0 to 27.5 at intensity 0, para 1"},
      {with({"--section-planes", "x=20"}), "x=20 lies outside 0 to 15.877"},
      {with({"--section-planes", "z=0", "--intensities", "0"}), "z=0 lies outside 0 to"},
      {with({"--section-planes", "z=-0.4", "--intensities", "0.5"}), "lies outside -0.3125 to"},
      {with({"--section-steps", "2"}), "2 is not one"},
      {with({"--section-steps", "1,"}), "--section-steps"},
      {with({"--section-steps", "1,1"}), "--section-steps 1,1: expected distinct values"},
      {with({"--section-steps", "3,1,3.0"}), "expected distinct values"},
      {with({"--test-line-spacing", "0"}), "a finite number greater than 0"},
      {with({"--test-line-spacing", "-1"}), "a finite number greater than 0"},
      {with({"--test-line-spacing", "nan"}), "a finite number greater than 0"},
      {with({"--test-line-spacing", "1,5"}), "a finite number greater than 0"},
      // The rectangle sure to lie in every cut is 17.5 across at para 1.
      {with({"--test-line-spacing", "35"}), "a spacing below 35"},
      {with({"--test-line-spacing", "1e-9"}), "at most a million test lines"},
      // Stretched along z by 1000 (mode 3), planes normal to x span
      // 27.5 × 1000 along z, and the rectangle sure to lie in every cut is
      // (27.5 - 2 × 5) / √1000 = 0.5534 across: a fiftieth of it as the
      // spacing leaves 27500 × 50 / 0.5534 = 2.48e6 test lines.
      {{"--sections", dir, "--board", "10,10,10", "--mode", "3", "--para", "1000"},
       "plane x at intensity 0, para 1000 takes 2.48e+06 test lines with the default spacing"},
      {{"--check", "--sections", dir, "--board", "10,10,10", "--mode", "3", "--para", "1000"},
       "takes 2.48e+06 test lines"},
      {{"--sections", dir, "--board", "10,10,10", "--mode", "3", "--para", "1e11"},
       "para 1e+11 takes 2.48e+18 test lines"},
      {{"--sections", dir, "--board", "10,10,10", "--mode", "3", "--para", "1e-20"},
       "test lines with the default spacing"},
      {{"--sections", dir, "--board", "10,10,10", "--mode", "4", "--para", "1e11",
        "--section-planes", "x:2"},
       "--section-planes x:2 at intensity 0, para 1e+11 takes"},
      // With grain scaling the sampling box is 7.5 a side, the frame half of
      // it: 3.75 / 0.0005 = 7500 rows of arcs, 3.75 / (π 0.00025) = 4775
      // columns.
      {with({"--vertical-sections", "z:2", "--test-line-spacing", "0.0005"}),
       "--vertical-sections z:2 at intensity 0, para 1 takes 3.58e+07 cycloid arcs"},
      {{"--sections", dir, "--test-line-spacing", "1"}, "no spacing for plane x at intensity 0"},
      {with({"--section-planes", "x=1", "--test-line-spacing", "1"}), "no spacing for plane x=1"},
      {{"--sections", "refused/a-file"}, "a directory, not a file"},
      {{"--sections", "refused/missing/new"}, "refused/missing/new"},
      {{"--sections", ""}, "--sections"},
      {{"--summarize", "refused/a-file", "--sections", dir}, "--summarize with --sections"},
  };
  for (const testing::BadInput& c : cases) testing::expectRefused(c);
  // With the listing unchanged, neither the new directory nor a partial file was made by one of
  // the refused runs.
  EXPECT_EQ(directoryListing("refused"), std::vector<std::string>{"a-file"});
  EXPECT_EQ(readFile("refused/a-file"), "precious\n");
}

// The random planes and vertical sections come from streams of their own:
// the rows are the same bits with and without them, and the sections the
// same for every thread count.
TEST(SectionProgram, RandomPlanesChangeNothingInTheRunAtAnyThreadCount) {
  const std::vector<std::string> run = {"--quiet", "--board", "9,8,10", "--intensities", "0,0.3",
                                        "--scaling", "none", "--para", "1,2.5", "--replicates",
                                        "2", "--rng", "philox", "--seed", "4"};
  std::string rows, sections, summary;
  // The first pass stores the run's rows, the sections and their summary. The second, with four
  // threads, is compared with them byte for byte, so even a different order of summation would
  // show.
  for (const std::string threads : {"1", "4"}) {
    auto plain = run;
    plain.insert(plain.end(), {"--threads", threads});
    const ChildResult without = sweep(plain);
    ASSERT_EQ(without.status, 0) << without.errorOutput;
    auto cut = plain;
    const std::string directory = "random-" + threads;
    cut.insert(cut.end(), {"--sections", directory, "--section-planes", "x:3,z,y:2",
                           "--vertical-sections", "z:2,x:1", "--section-pictures", "fixed"});
    const ChildResult with = sweep(cut);
    ASSERT_EQ(with.status, 0) << with.errorOutput;
    EXPECT_EQ(with.output, without.output) << threads;
    if (rows.empty()) rows = without.output;
    EXPECT_EQ(without.output, rows) << threads;
    const std::string csv = readFile(directory + "/sections.csv");
    const std::string table = readFile(directory + "/sections_summary.csv");
    if (sections.empty()) {
      sections = csv;
      summary = table;
    }
    EXPECT_EQ(csv, sections) << threads;
    EXPECT_EQ(table, summary) << threads;
  }
  const auto rowsOf = parseCsv(sections);
  // Per step: the fixed plane z, 3 + 2 random planes and 2 + 1 vertical
  // sections, in the order of the options.
  ASSERT_EQ(rowsOf.size(), 2u * 2 * 2 * 9);
  // Within a step the fixed planes come first, then the random families, then the vertical
  // sections, although the option names x:3 before z. With 9 rows per step, n % 9 picks the
  // expected entry from these three arrays.
  const char* families[] = {"fixed",  "random",   "random",   "random", "random",
                            "random", "vertical", "vertical", "vertical"};
  // A vertical section's normal is drawn at random around its vertical axis and is in general no
  // coordinate axis, so its axis column stays empty.
  const char* axes[] = {"z", "x", "x", "x", "y", "y", "", "", ""};
  // For planes normal to an axis, v is the last of the two remaining axes. For a vertical section
  // it is the vertical axis itself, so the sections of x:1 have x here.
  const char* ups[] = {"y", "z", "z", "z", "z", "z", "z", "z", "x"};
  for (std::size_t n = 0; n < rowsOf.size(); ++n) {
    const testing::CsvRow& r = rowsOf[n];
    EXPECT_EQ(r.at("family"), families[n % 9]) << n;
    EXPECT_EQ(r.at("axis"), axes[n % 9]) << n;
    EXPECT_EQ(r.at("v_axis"), ups[n % 9]) << n;
    EXPECT_GT(number(r, "window_area"), 0) << n;
    const double normal[] = {number(r, "normal_x"), number(r, "normal_y"), number(r, "normal_z")};
    EXPECT_NEAR(std::hypot(normal[0], normal[1], normal[2]), 1.0, 1e-15) << n;
    if (r.at("family") == "vertical") {
      // A section is vertical when its plane contains the vertical axis, so the normal's component
      // along it must be exactly 0. Subtracting 'x' turns the letters x, y and z into the indices
      // 0, 1 and 2.
      EXPECT_EQ(normal[ups[n % 9][0] - 'x'], 0.0) << n;
      EXPECT_GT(number(r, "cycloid_arcs"), 100) << n;
      // The surface density is twice the number of crossings per length of cycloid. The comparison
      // is exact, so the table has to carry enough digits for its numbers to read back unchanged.
      EXPECT_EQ(number(r, "sv_cycloid"),
                2 * number(r, "cycloid_intersections") / number(r, "cycloid_length"));
    } else {
      EXPECT_EQ(number(r, "cycloid_arcs"), 0) << n;
      EXPECT_EQ(r.at("sv_cycloid"), "nan") << n;
    }
    // A grain size number needs the mean intercept in millimetres, and this run gives no
    // --length-unit, so the column has no value.
    EXPECT_EQ(r.at("grain_size_number"), "nan") << n;
  }
  // Another seed draws other planes.
  auto other = run;
  // Works only while the seed's value is the last argument of the common list. Arguments added to
  // that list belong before --seed.
  other.back() = "5";
  other.insert(other.end(), {"--sections", "other", "--section-planes", "x:3,z,y:2",
                             "--vertical-sections", "z:2,x:1", "--section-pictures", "none"});
  ASSERT_EQ(sweep(other).status, 0);
  const auto otherRows = parseCsv(readFile("other/sections.csv"));
  EXPECT_NE(otherRows[1].at("position"), rowsOf[1].at("position"));
  EXPECT_EQ(otherRows[0].at("position"), rowsOf[0].at("position"));  // the fixed plane
}

// The summary's means, standard errors and exact values, from the rows of
// sections.csv computed again; the profile tables' counted rings are the
// rows' counted profiles.
TEST(SectionProgram, SummaryAndProfileTablesAgreeWithTheRows) {
  const ChildResult r =
      sweep({"--quiet", "--board", "10,10,10", "--intensities", "0.3", "--scaling", "none",
             "--para", "1,2", "--rng", "philox", "--sections", "summarized", "--section-planes",
             "y,z:5", "--vertical-sections", "z:4", "--length-unit", "um"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  const auto rows = parseCsv(readFile("summarized/sections.csv"));
  const std::string summaryText = readFile("summarized/sections_summary.csv");
  ASSERT_EQ(summaryText.substr(0, summaryText.find('\n')), sectionSummaryHeader());
  const auto summary = parseCsv(summaryText);
  ASSERT_EQ(rows.size(), 2u * 10);
  ASSERT_EQ(summary.size(), 2u * 3);
  // Means of the sections' values against the mean of their exact
  // expectations, those of the planes' orientation for the isotropic
  // formulas; the region's Sv of the cycloids' is not in the rows (a test
  // of the region's sums checks it), the bulk's sv and lv of the step are.
  struct Estimate {
    const char* name;
    // Left empty where the rows do not supply the expected value. The comparison with the
    // summary's exact column is then skipped, while the mean, count and error are still checked.
    std::function<double(const testing::CsvRow&)> exact;
  };
  // Makes a reader for one column. The inner function keeps just the pointer to the name, which
  // stays valid because the names passed are string literals.
  const auto column = [](const char* name) {
    return [name](const testing::CsvRow& r) { return number(r, name); };
  };
  // Pairs a summary quantity with the way to compute its expectation from a row. The formulas for
  // isotropic material get the value they would yield from exact input, for example 4/π times the
  // exact L_A, since a strained aggregate need not satisfy them.
  const Estimate estimates[] = {
      {"la", column("exact_la")},
      {"pa", column("exact_pa")},
      {"pl_u", column("exact_pl_u")},
      {"pl_v", column("exact_pl_v")},
      {"na_frame", column("caliper_na")},
      {"sv_cycloid", {}},
      {"sv_from_pl",
       [](const auto& r) { return number(r, "exact_pl_u") + number(r, "exact_pl_v"); }},
      {"sv_from_la", [](const auto& r) { return 4 / std::numbers::pi * number(r, "exact_la"); }},
      {"lv_from_pa", [](const auto& r) { return 2 * number(r, "exact_pa"); }},
      {"na", {}}};
  // Ratios of sums against the same sums with the intersections the exact
  // P_L expects: line length and intersections along u, v or both.
  struct Ratio {
    const char* name;
    std::vector<std::pair<const char*, const char*>> lines;  // length, intersections
    std::vector<const char*> exact;                           // P_L of each
  };
  // The combined intercept pools the lines of both directions before dividing, so the direction
  // with more line length weighs more. It is not the average of the two separate intercepts.
  const Ratio ratios[] = {
      {"intercept_u", {{"line_length_u", "intersections_u"}}, {"exact_pl_u"}},
      {"intercept_v", {{"line_length_v", "intersections_v"}}, {"exact_pl_v"}},
      {"mean_intercept",
       {{"line_length_u", "intersections_u"}, {"line_length_v", "intersections_v"}},
       {"exact_pl_u", "exact_pl_v"}}};
  // Where each family starts within a step's 10 rows, and how many rows it has: one fixed plane y,
  // five random planes normal to z, four vertical sections. The vertical sections of the second
  // step are thus rows 16 to 19.
  const std::size_t first[] = {0, 1, 6}, count[] = {1, 5, 4};
  for (std::size_t step = 0; step < 2; ++step)
    for (std::size_t family = 0; family < 3; ++family) {
      const testing::CsvRow& s = summary[3 * step + family];
      const char* names[] = {"fixed", "random", "vertical"};
      EXPECT_EQ(s.at("family"), names[family]);
      EXPECT_EQ(number(s, "planes"), static_cast<double>(count[family]));
      EXPECT_EQ(s.count("na_exact"), 0u);
      // Compared as text: the summary repeats the step's bulk value, so it must print the same
      // digits as the rows do.
      EXPECT_EQ(s.at("sv"), rows[10 * step + first[family]].at("sv"));
      EXPECT_EQ(s.at("lv"), rows[10 * step + first[family]].at("lv"));
      for (const Estimate& e : estimates) {
        std::vector<double> values, exact;
        for (std::size_t n = 0; n < count[family]; ++n) {
          const testing::CsvRow& row = rows[10 * step + first[family] + n];
          // Sections without a value are left out of both lists, so the mean and its expectation
          // cover the same sections. Cycloid values, for instance, are nan outside the vertical
          // family, which leaves the list empty there: the count must be 0 and the rest is
          // skipped.
          if (!std::isfinite(number(row, e.name))) continue;
          values.push_back(number(row, e.name));
          if (e.exact) exact.push_back(e.exact(row));
        }
        const std::string where = std::string(e.name) + " of family " + std::to_string(family);
        EXPECT_EQ(number(s, std::string(e.name) + "_count"), static_cast<double>(values.size()))
            << where;
        if (values.empty()) continue;
        double mean = 0;
        for (const double v : values) mean += v;
        mean /= static_cast<double>(values.size());
        EXPECT_NEAR(number(s, std::string(e.name) + "_mean"), mean, 1e-13 * std::abs(mean))
            << where;
        if (values.size() > 1) {
          double squares = 0;
          for (const double v : values) squares += (v - mean) * (v - mean);
          // The sample variance over n - 1, divided by n for the error of the mean. For 1, 2 and 3
          // the squares sum to 2, giving √(2/2/3) = 0.577. With one section n - 1 is 0, hence the
          // condition above.
          const double error = std::sqrt(squares / static_cast<double>(values.size() - 1) /
                                         static_cast<double>(values.size()));
          // The tolerance is looser than the mean's because the deviations are differences of
          // nearly equal numbers and lose digits.
          EXPECT_NEAR(number(s, std::string(e.name) + "_se"), error, 1e-9 * error) << where;
        }
        if (!exact.empty()) {
          double mean = 0;
          for (const double v : exact) mean += v;
          mean /= static_cast<double>(exact.size());
          EXPECT_NEAR(number(s, std::string(e.name) + "_exact"), mean, 1e-13 * mean) << where;
        }
      }
      for (const Ratio& q : ratios) {
        // Per section: L, I, and the expected E; the ratio and its delta
        // method error from the variance of L - R I.
        std::vector<std::array<double, 3>> terms;
        for (std::size_t n = 0; n < count[family]; ++n) {
          const testing::CsvRow& row = rows[10 * step + first[family] + n];
          std::array<double, 3> t{0, 0, 0};
          for (std::size_t k = 0; k < q.lines.size(); ++k) {
            t[0] += number(row, q.lines[k].first);
            t[1] += number(row, q.lines[k].second);
            t[2] += number(row, q.lines[k].first) * number(row, q.exact[k]);
          }
          // A section without test lines says nothing about the intercept. Dropping it also keeps
          // it out of n, which the error and the count below depend on.
          if (t[0] > 0) terms.push_back(t);
        }
        const std::string where = std::string(q.name) + " of family " + std::to_string(family);
        ASSERT_FALSE(terms.empty()) << where;
        double length = 0, crossings = 0, expected = 0;
        for (const auto& t : terms) {
          length += t[0];
          crossings += t[1];
          expected += t[2];
        }
        // A ratio of sums, not a mean of ratios. Lengths 10 and 30 with 5 and 10 crossings give
        // 40/15 = 2.667, while the two separate intercepts would average to 2.5. It also stays
        // defined when one section has no crossings.
        const double ratio = length / crossings, n = static_cast<double>(terms.size());
        EXPECT_NEAR(number(s, std::string(q.name) + "_mean"), ratio, 1e-13 * ratio) << where;
        EXPECT_NEAR(number(s, std::string(q.name) + "_exact"), length / expected,
                    1e-13 * ratio)
            << where;
        EXPECT_EQ(number(s, std::string(q.name) + "_count"), n) << where;
        if (terms.size() > 1) {
          double squares = 0;
          for (const auto& t : terms) squares += (t[0] - ratio * t[1]) * (t[0] - ratio * t[1]);
          const double error = std::sqrt(squares / (n * (n - 1))) / (crossings / n);
          EXPECT_NEAR(number(s, std::string(q.name) + "_se"), error, 1e-9 * error) << where;
          if (std::string(q.name) == "mean_intercept") {
            // G falls with 6.643856 times the decimal logarithm of the intercept, so its error is
            // that factor over ln 10 times the relative error. The unit of length cancels here.
            EXPECT_NEAR(number(s, "grain_size_number_se"),
                        6.643856 / std::log(10.0) * error / ratio, 1e-9)
                << where;
          }
        }
        if (std::string(q.name) == "mean_intercept") {
          // The run's lengths are in micrometres, and the factor 1e-3 turns them into the
          // millimetres that G is defined on.
          EXPECT_NEAR(number(s, "grain_size_number_mean"), grainSizeNumber(ratio * 1e-3), 1e-12)
              << where;
          EXPECT_NEAR(number(s, "grain_size_number_exact"),
                      grainSizeNumber(length / expected * 1e-3), 1e-12)
              << where;
        }
      }
    }
  // E112 from the mean lineal intercept in millimetres, as the standard
  // gives it: 2 µm, say, is G = -6.643856 log10(0.002) - 3.288 = 14.6436;
  // G = 0 is a mean intercept of 0.32 mm.
  EXPECT_NEAR(grainSizeNumber(0.002), 14.6436, 1e-4);
  // The rounded constants give -6.643856 × log10(0.32) - 3.288 = -0.0003, not quite 0, which is
  // why the tolerance is 1e-3.
  EXPECT_NEAR(grainSizeNumber(0.32), 0.0, 1e-3);
  for (const auto& row : rows)
    EXPECT_NEAR(number(row, "grain_size_number"),
                -6.643856 * std::log10(number(row, "mean_intercept") * 1e-3) - 3.288, 1e-12);
  // One profile table for the run: each section's profiles under the key
  // of its row, in the order of the rows.
  const std::string text = readFile("summarized/profiles.csv");
  ASSERT_EQ(text.substr(0, text.find('\n')), kProfileColumns);
  const auto profiles = parseCsv(text);
  // The position in the profile table carries over from one section to the next and is not reset.
  // This works only if the profiles stand in the same order as the rows, which is part of what is
  // tested.
  std::size_t next = 0;
  for (const testing::CsvRow& row : rows) {
    // Vertical sections have an empty axis column in the rows, so the profile table identifies
    // them by their vertical axis, found under v_axis.
    const std::string axis = row.at("family") == "vertical" ? row.at("v_axis") : row.at("axis");
    const std::string key = row.at("replicate") + "," + row.at("intensity") + "," +
                            row.at("para") + "," + row.at("family") + "," + axis + "," +
                            row.at("plane");
    // A frame lies in the bulk, a fixed plane's window in the aggregate.
    const bool framed = row.at("family") != "fixed";
    // The local counter hides the function of the same name, so the function is called with its
    // namespace inside this block.
    double counted = 0, area = 0, number = 0;
    for (; next < profiles.size(); ++next) {
      const testing::CsvRow& profile = profiles[next];
      // Stops at the first profile of another section and leaves the position there for the next
      // row. A section whose profiles are missing or misplaced then ends with a count of 0 and
      // fails below.
      if (profile.at("replicate") + "," + profile.at("intensity") + "," + profile.at("para") +
              "," + profile.at("family") + "," + profile.at("axis") + "," + profile.at("plane") !=
          key)
        break;
      // Profiles are numbered from 0 within their section without gaps.
      EXPECT_EQ(testing::number(profile, "profile"), number++) << key;
      counted += testing::number(profile, "counted");
      if (!framed || testing::number(profile, "bulk") == 1)
        area += testing::number(profile, "area");
      EXPECT_GT(testing::number(profile, "area"), 0) << key;
      EXPECT_GT(testing::number(profile, "perimeter"), 0) << key;
    }
    EXPECT_GT(number, 0) << key;
    EXPECT_EQ(counted, testing::number(row, "counted_profiles")) << key;
    // Profiles enter with their whole area, including what sticks out beyond the window, so
    // together they cover more than the window does. For framed sections the bulk's profiles alone
    // must manage this.
    EXPECT_GT(area, testing::number(row, "window_area")) << key;
  }
  // Profiles left over would belong to no row, or stand out of order.
  EXPECT_EQ(next, profiles.size());
}

// The replicates' table from the summary's rows, a second way: for each
// step and family, the mean of the replicates' family means, of their exact
// values, and the spread of their differences against the rms of the
// within-family standard errors.
TEST(SectionProgram, ReplicateTableSummarizesTheFamiliesOverTheReplicates) {
  const ChildResult r =
      sweep({"--quiet", "--board", "10,10,10", "--intensities", "0,0.3", "--scaling", "none",
             "--para", "1,2", "--replicates", "3", "--rng", "philox", "--sections", "over",
             "--section-planes", "x,z:4", "--vertical-sections", "y:3", "--length-unit", "um",
             "--section-pictures", "none"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  const auto summary = parseCsv(readFile("over/sections_summary.csv"));
  const std::string text = readFile("over/sections_replicates.csv");
  ASSERT_EQ(text.substr(0, text.find('\n')), replicateSummaryHeader());
  const auto table = parseCsv(text);
  ASSERT_EQ(table.size(), 2u * 2 * 3);
  for (const testing::CsvRow& row : table) {
    // Pointers into the summary's rows, which stay put because that table is not changed
    // afterwards. The match goes by intensity, para, family and axis, leaving one row for each of
    // the three replicates.
    std::vector<const testing::CsvRow*> found;
    for (const testing::CsvRow& s : summary)
      if (s.at("intensity") == row.at("intensity") && s.at("para") == row.at("para") &&
          s.at("family") == row.at("family") && s.at("axis") == row.at("axis"))
        found.push_back(&s);
    // Stops the test on a wrong match, since the code below reads three differences by index and
    // divides by a fixed 3.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(number(row, "replicates"), 3);
    for (const char* name : {"la", "pa", "pl_u", "sv_from_pl", "mean_intercept",
                             "grain_size_number"}) {
      const std::string q = name;
      double value = 0, exact = 0, squares = 0;
      std::vector<double> differences;
      for (const testing::CsvRow* s : found) {
        value += number(*s, q + "_mean") / 3;
        exact += number(*s, q + "_exact") / 3;
        // Mean of the squared standard errors, the variance that the sections within one replicate
        // predict for a family's mean.
        squares += number(*s, q + "_se") * number(*s, q + "_se") / 3;
        differences.push_back(number(*s, q + "_mean") - number(*s, q + "_exact"));
      }
      const double mean = (differences[0] + differences[1] + differences[2]) / 3;
      double spread = 0;
      // Sample variance of the three differences, hence the division by 3 - 1 = 2. Taking the
      // exact value off first keeps real differences between the replicates' aggregates out of the
      // scatter.
      for (const double d : differences) spread += (d - mean) * (d - mean) / 2;
      const std::string where = q + " " + row.at("family") + " " + row.at("para");
      EXPECT_NEAR(number(row, q + "_mean"), value, 1e-12 * std::abs(value)) << where;
      EXPECT_NEAR(number(row, q + "_exact"), exact, 1e-12 * std::abs(exact)) << where;
      // Measured against the value and not the scatter, because the scatter comes from subtracting
      // nearly equal numbers and carries rounding errors of their size.
      EXPECT_NEAR(number(row, q + "_scatter"), std::sqrt(spread), 1e-9 * std::abs(value))
          << where;
      EXPECT_NEAR(number(row, q + "_se"), std::sqrt(spread / 3), 1e-9 * std::abs(value)) << where;
      // One fixed plane has no standard error of its own.
      if (row.at("family") == "fixed")
        EXPECT_EQ(row.at(q + "_inflation"), "nan") << where;
      else
        EXPECT_NEAR(number(row, q + "_inflation"), std::sqrt(spread) / std::sqrt(squares), 1e-6)
            << where;
    }
    EXPECT_EQ(row.count("na_mean"), 0u);
  }
}

// E112's G of grains that are not equiaxed: the cube root of the product
// of the intercepts along x, y and z, each the ratio of the sums of the
// random families' lines along it (recomputed here from the rows), on
// every summary row of its step; nan under a shear, whose principal
// directions are no axes. Unstrained, the regular packing's exact P_L
// along every axis is 7/(4d): G of 4d/7 = 2.857 µm.
TEST(SectionProgram, PrincipalGrainSizeCombinesTheInterceptsAlongTheAxes) {
  // Each mode's first step leaves the packing as it is, mode 4's second
  // shears it.
  for (const auto& [mode, paras] : {std::pair{"3", "1,1.5"}, std::pair{"4", "0,1.5"}}) {
    const std::string directory = std::string("principal-") + mode;
    const ChildResult r = sweep({"--quiet", "--board", "10,10,10", "--intensities", "0",
                                 "--scaling", "none", "--mode", mode, "--para", paras,
                                 "--sections", directory, "--section-planes", "x:3,y:3,z:3",
                                 "--length-unit", "um", "--section-pictures", "none"});
    ASSERT_EQ(r.status, 0) << r.errorOutput;
    const auto rows = parseCsv(readFile(directory + "/sections.csv"));
    const auto summary = parseCsv(readFile(directory + "/sections_summary.csv"));
    ASSERT_EQ(summary.size(), 6u);
    for (std::size_t step = 0; step < 2; ++step) {
      // Lines along x: u of planes normal to y and z; along y: u of x, v of
      // z; along z: v of x and y.
      std::array<std::array<double, 3>, 3> sums{};
      for (std::size_t n = 9 * step; n < 9 * step + 9; ++n) {
        const testing::CsvRow& row = rows[n];
        const int normal = row.at("axis")[0] - 'x';
        // Picks the two axes within the plane in the order x, y, z: a normal along y (1) gives u =
        // 0 and v = 2. Over the three families each axis collects lines from two of them.
        const int u = normal == 0 ? 1 : 0, v = normal == 2 ? 1 : 2;
        for (const auto& [axis, suffix] : {std::pair{u, "_u"}, std::pair{v, "_v"}}) {
          const double length = number(row, std::string("line_length") + suffix);
          sums[axis][0] += length;
          sums[axis][1] += number(row, std::string("intersections") + suffix);
          sums[axis][2] += length * number(row, std::string("exact_pl") + suffix);
        }
      }
      double logIntercept = 0, logExact = 0;
      for (const auto& s : sums) {
        // A third of each logarithm adds up to the logarithm of the cube root of the product, so G
        // follows directly from the sum. The factor 1e-3 converts micrometres to millimetres.
        logIntercept += std::log10(s[0] / s[1] * 1e-3) / 3;
        logExact += std::log10(s[0] / s[2] * 1e-3) / 3;
      }
      for (std::size_t f = 0; f < 3; ++f) {
        const testing::CsvRow& s = summary[3 * step + f];
        const std::string where = std::string("mode ") + mode + " step " + std::to_string(step);
        // The sheared step is required to give nan, and the numeric comparisons are then skipped.
        // The mode is a character pointer, so it is made a string to compare its text and not its
        // address.
        if (std::string(mode) == "4" && step == 1) {
          EXPECT_EQ(s.at("grain_size_number_principal_mean"), "nan") << where;
          continue;
        }
        EXPECT_NEAR(number(s, "grain_size_number_principal_mean"),
                    -6.643856 * logIntercept - 3.288, 1e-9)
            << where;
        EXPECT_NEAR(number(s, "grain_size_number_principal_exact"), -6.643856 * logExact - 3.288,
                    1e-9)
            << where;
        EXPECT_GT(number(s, "grain_size_number_principal_se"), 0) << where;
        if (step == 0) {
          // In the undeformed packing of grain size 5 the intercept is 20/7 = 2.857 µm, which
          // makes G about 13.61. This ties the value recomputed from the rows to one known
          // beforehand.
          EXPECT_NEAR(number(s, "grain_size_number_principal_exact"),
                      grainSizeNumber(4 * 5.0 / 7 * 1e-3), 1e-9)
              << where;
        }
      }
    }
  }
}

// The fixed planes' rows of sections.csv are the same bytes whatever
// families and frames the run adds.
TEST(SectionProgram, FamiliesLeaveTheFixedPlanesRowsAsTheyWere) {
  const std::vector<std::string> run = {"--quiet", "--board", "10,9,11", "--intensities", "0.4",
                                        "--scaling", "4", "--mode", "4", "--para", "0.5,1.5",
                                        "--rng", "philox", "--section-pictures", "none"};
  // Runs the sweep and returns just the fixed planes' lines of its table. The status is checked
  // with EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  const auto fixedRows = [&](const std::string& directory, std::vector<std::string> more) {
    auto arguments = run;
    arguments.insert(arguments.end(), {"--sections", directory});
    arguments.insert(arguments.end(), more.begin(), more.end());
    const ChildResult r = sweep(arguments);
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    std::istringstream text(readFile(directory + "/sections.csv"));
    std::string lines, line;
    while (std::getline(text, line))
      if (line.find(",fixed,") != std::string::npos) lines += line + "\n";
    return lines;
  };
  const std::string alone = fixedRows("fixed-alone", {"--section-planes", "x,y=11,z"});
  // Three planes at two paras make 6 lines. Without this check two empty results would compare
  // equal and the test would prove nothing.
  EXPECT_EQ(std::count(alone.begin(), alone.end(), '\n'), 6);
  EXPECT_EQ(fixedRows("fixed-with", {"--section-planes", "x,y=11,z,x:3", "--vertical-sections",
                                     "z:2,y:1", "--counting-frame", "0.4"}),
            alone);
}

TEST(SectionProgram, PicturesOfTheChosenSections) {
  // Ends with --sections on purpose: the function below appends the directory as that option's
  // value before it adds further options, so nothing may be inserted between them.
  const std::vector<std::string> run = {"--quiet",   "--board",   "8,8,8",  "--intensities",
                                        "0",         "--scaling", "none",   "--para",
                                        "2",         "--sections"};
  const auto with = [&](const std::string& directory, std::vector<std::string> more) {
    auto arguments = run;
    arguments.push_back(directory);
    arguments.insert(arguments.end(), {"--section-planes", "x,z:2", "--vertical-sections", "y:1"});
    arguments.insert(arguments.end(), more.begin(), more.end());
    return sweep(arguments);
  };
  // Picture names of random planes and vertical sections carry the family, the axis and an index
  // from 0, whereas a fixed plane is named by its axis.
  const std::vector<std::string> planes{"x", "random-z-0", "random-z-1", "vertical-y-0"};
  ASSERT_EQ(with("all", {}).status, 0);
  EXPECT_EQ(directoryListing("all"), pictures({"0-0-2"}, planes));
  ASSERT_EQ(with("fixed", {"--section-pictures", "fixed"}).status, 0);
  EXPECT_EQ(directoryListing("fixed"),
            pictures({"0-0-2"}, planes, [](const std::string& p) { return p == "x"; }));
  ASSERT_EQ(with("none", {"--section-pictures", "none"}).status, 0);
  EXPECT_EQ(directoryListing("none"),
            pictures({"0-0-2"}, planes, [](const std::string&) { return false; }));
  // A framed picture draws the frame's lines, its counted profiles and, on
  // a vertical section, cycloid arcs.
  const std::string svg = readFile("all/section-0-0-2-vertical-y-0.svg");
  EXPECT_NE(svg.find("id=\"inclusion-lines\""), std::string::npos);
  EXPECT_NE(svg.find("id=\"exclusion-line\""), std::string::npos);
  EXPECT_NE(svg.find("vertical section 0 of 1"), std::string::npos);
  EXPECT_NE(svg.find("cycloid arcs"), std::string::npos);
  // The fixed plane's picture is drawn as before.
  EXPECT_EQ(readFile("all/section-0-0-2-x.svg").find("inclusion-lines"), std::string::npos);
  // An output named as a file that --sections writes is refused.
  testing::expectRefused({{"--board", "8,8,8", "--scaling", "none", "--para", "2",
                           "--intensities", "0", "--sections", "all", "--section-planes", "z:2",
                           "--output", "all/profiles.csv"},
                          "a file other than one that --sections writes"});
}

TEST(SectionProgram, RefusesBadSamplingOptionsBeforeAnyWork) {
  fs::create_directory("sampling");
  // Not to be created by one of the refused runs; its parent exists so that a missing parent
  // cannot be the reason for a refusal.
  const std::string dir = "sampling/new";
  const std::vector<std::string> board = {"--sections", dir,    "--board",   "10,10,10",
                                          "--para",     "1,3",  "--scaling", "none"};
  const auto with = [&](std::vector<std::string> more) {
    auto arguments = board;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  // Frames must fit at each step and not just the first. A width of 10 fits the cut of 12.5 at
  // para 1, but at para 3 the box is 12.5/√3 = 7.217 across. A frame 1e-6 wide given as a length
  // is refused although 1e-6 as a fraction is the limit, being 8e-8 of 12.5. The last two boards
  // fall one position short of the minimum along one axis.
  const testing::BadInput cases[] = {
      {{"--vertical-sections", "z:3"}, "--vertical-sections requires --sections"},
      {{"--counting-frame", "0.5"}, "--counting-frame requires --sections"},
      {{"--length-unit", "mm"}, "--length-unit requires --sections"},
      {{"--section-pictures", "none"}, "--section-pictures requires --sections"},
      {with({"--section-planes", "x:0"}), "'0' is no whole number of planes"},
      {with({"--section-planes", "x:"}), "'' is no whole number of planes"},
      {with({"--section-planes", "x:1.5"}), "'1.5' is no whole number of planes"},
      {with({"--section-planes", "x:16777217"}), "from 1 to 16777216"},
      {with({"--section-planes", "w:3"}), "'w' is no axis"},
      {with({"--section-planes", "x:3,x:4"}), "one family of planes per axis"},
      {with({"--vertical-sections", "z"}), "'z' has no :K"},
      {with({"--vertical-sections", "z:2,z:2"}), "one family of planes per axis"},
      {with({"--vertical-sections", "q:2"}), "'q' is no axis"},
      {with({"--counting-frame", "0"}), "a fraction above 0 and at most 1"},
      {with({"--counting-frame", "1.5"}), "a fraction above 0 and at most 1"},
      {with({"--counting-frame", "3,0"}), "WIDTH,HEIGHT above 0"},
      {with({"--counting-frame", "1,2,3"}), "WIDTH,HEIGHT above 0"},
      {with({"--counting-frame", "a,b"}), "WIDTH,HEIGHT above 0"},
      // Issue: a frame vanishingly small beside its cut gave every density
      // nan, status 0.
      {with({"--section-planes", "z:2", "--counting-frame", "1e-300"}),
       "--counting-frame 1e-300: expected a frame of at least a millionth of the sampling box's "
       "cut along each side: at intensity 0, para 1, 1.2500000000000002e-299 by "
       "1.2500000000000002e-299 of 12.5 by 12.5"},
      {with({"--section-planes", "z:2", "--counting-frame", "9e-7"}),
       "expected a frame of at least a millionth of the sampling box's cut"},
      {with({"--vertical-sections", "z:2", "--counting-frame", "1e-6,2"}),
       "expected a frame of at least a millionth of the sampling box's cut"},
      // The box of a 10³ board without scaling spans 7.5 to 20 along each
      // axis, 6.25 to 10 along x and y at para 3.
      {with({"--section-planes", "z:2", "--counting-frame", "13,2"}),
       "a frame that fits in the sampling box's cuts of --section-planes z:2 at intensity 0, "
       "para 1, at most 12.5 by 12.5"},
      {with({"--vertical-sections", "z:2", "--counting-frame", "2,38"}),
       "--vertical-sections z:2 at intensity 0, para 1, at most 12.5 by 12.5"},
      {with({"--vertical-sections", "z:2", "--counting-frame", "10,2"}),
       "--vertical-sections z:2 at intensity 0, para 3, at most 7.21"},
      {with({"--section-planes", "z:2", "--test-line-spacing", "20"}),
       "so that a test line crosses every frame of --section-planes z:2"},
      {with({"--length-unit", "cm"}), "--length-unit cm: expected mm, um or nm"},
      {with({"--section-pictures", "some"}), "expected all, fixed or none"},
      // A bulk that holds no box: with grain scaling a board needs 8
      // positions along each axis, without it 6.
      {{"--sections", dir, "--board", "7,9,9", "--section-planes", "x:2"},
       "at least 8 index positions along each axis with grain scaling"},
      {{"--sections", dir, "--board", "9,5,9", "--scaling", "none", "--vertical-sections", "y:2"},
       "at least 6 index positions along each axis without grain scaling"},
  };
  for (const testing::BadInput& c : cases) testing::expectRefused(c);
  // An empty listing, unlike a missing directory, shows that the parent is still there and that
  // nothing was written into it.
  EXPECT_EQ(directoryListing("sampling"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tetrastereo
