// The sweep's numbers outside the fixed experiment's window: independent of
// the unit of length, one reference for every column, one strain measure
// across the modes, true densities, and a run that stops where a grain is
// broken.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "child_process.h"
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

using testing::ChildResult;
using testing::CsvRow;
using testing::number;
using testing::parseCsv;
using testing::sweep;

std::vector<CsvRow> rowsOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> quiet{"--quiet"};
  quiet.insert(quiet.end(), arguments.begin(), arguments.end());
  const ChildResult r = sweep(quiet);
  EXPECT_EQ(r.status, 0) << r.errorOutput;
  return parseCsv(r.output);
}

bool near(double a, double b, double relative) {
  return std::abs(a - b) <= relative * std::max(std::abs(a), std::abs(b));
}

// Every column that is a pure number, and the power of the grain size in
// the unit of each other one.
const std::vector<std::pair<std::string, int>> kScaledColumns{
    {"epsplain", 0},        {"edge_theory", 0},      {"surface_theory", 0},
    {"line_ratio", 0},      {"boundary_ratio", 0},   {"ideal_line_ratio", 0},
    {"ideal_boundary_ratio", 0}, {"von_mises_strain", 0}, {"orientation_parallel", 0},
    {"orientation_perpendicular", 0}, {"diagonal_length", 1}, {"crease_length", 1},
    {"line_length", 1},     {"boundary_area", 2},    {"volume", 3},
    {"sv", -1},             {"lv", -2},              {"pl_x", -1},
    {"pl_y", -1},           {"pl_z", -1},            {"la_x", -1},
    {"la_y", -1},           {"la_z", -1},            {"pa_x", -2},
    {"pa_y", -2},           {"pa_z", -2},            {"nonstar_grains", 0},
    {"broken_grains", 0},   {"triple_line_length", 1}, {"triple_line_ratio", 0},
    {"bulk_grains", 0},     {"bulk_volume", 3},      {"stretch_1", 0},
    {"stretch_2", 0},       {"stretch_3", 0},        {"axis1_x", 0},
    {"axis1_z", 0},         {"axis2_y", 0},          {"axis3_x", 0},
    {"pl_1", -1},           {"pl_2", -1},            {"pl_3", -1},
    {"sv_isotropic", -1},   {"sv_planar", -1},       {"sv_linear", -1},
    {"fit_residual", 0},    {"fabric_xx", 0},        {"fabric_yy", 0},
    {"fabric_zz", 0},       {"fabric_xy", 0},        {"fabric_xz", 0},
    {"fabric_yz", 0},       {"fabric_1", 0},         {"fabric_2", 0},
    {"fabric_3", 0},        {"anisotropy", 0},       {"isotropic_line_ratio", 0},
    {"isotropic_boundary_ratio", 0}};

// The coplanarity tolerance bounds a triple product, a length cubed, so it
// follows the grain size: the same perturbed aggregate measured in another
// unit folds along the same lines and gives the same ratios.
TEST(SweepNumbers, ResultsDoNotDependOnTheUnitOfLength) {
  const std::vector<std::string> shape{"--board", "7,6,8", "--intensities", "0.5",
                                       "--scaling", "4",   "--para",        "1,2.5"};
  auto withGrain = [&](const std::string& grain) {
    auto arguments = shape;
    arguments.insert(arguments.end(), {"--grain", grain});
    return rowsOf(arguments);
  };
  const auto reference = withGrain("5");
  ASSERT_EQ(reference.size(), 2u);
  for (const char* grain : {"1e-6", "1e-3", "0.05", "1", "100", "500", "1e6"}) {
    const auto rows = withGrain(grain);
    ASSERT_EQ(rows.size(), reference.size()) << grain;
    const double scale = std::stod(grain) / 5;
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (const auto& [column, power] : kScaledColumns) {
        const double expected = number(reference[r], column) * std::pow(scale, power);
        const double value = number(rows[r], column);
        EXPECT_TRUE(near(value, expected, 1e-12) || std::abs(value - expected) < 1e-13)
            << "grain " << grain << ", row " << r << ", " << column << ": " << value
            << " against " << expected;
      }
  }
}

// The perfect packing at any unit: no face folds, and the measured line
// ratio is the exact one of the regular Tetra.
TEST(SweepNumbers, RegularBoardHasNoFoldsAtAnyGrainSize) {
  for (const char* grain : {"1e-6", "1e-3", "0.05", "1", "5", "100", "500", "1e6"})
    for (const auto& row : rowsOf({"--board", "2,2,2", "--grain", grain, "--intensities", "0",
                                   "--scaling", "none", "--para", "1,2,12", "--mode", "5"})) {
      EXPECT_EQ(number(row, "diagonal_length"), 0.0) << grain;
      EXPECT_TRUE(near(number(row, "line_ratio"), number(row, "ideal_line_ratio"), 1e-12))
          << grain << " para " << row.at("para");
    }
}

// Every mode takes its reference on the undeformed board of the first step
// of each intensity, so on a regular board every measured ratio is the
// exact ratio of the packing, whichever para the list starts at.
TEST(SweepNumbers, EveryColumnHasTheUndeformedReference) {
  struct Case {
    const char* mode;
    const char* paras;
  };
  const Case cases[] = {{"1", "2,4,8"}, {"2", "3,1.5"}, {"3", "2,4,8"},
                        {"4", "0.5,1,2"}, {"5", "1,2,4"}, {"3", "1,2"}};
  for (const Case& c : cases)
    for (const auto& row : rowsOf({"--board", "6,6,6", "--intensities", "0", "--scaling", "none",
                                   "--mode", c.mode, "--para", c.paras})) {
      const auto name = ::testing::Message() << "mode " << c.mode << " para " << row.at("para");
      EXPECT_TRUE(near(number(row, "boundary_ratio"), number(row, "ideal_boundary_ratio"), 1e-13))
          << name;
      EXPECT_TRUE(near(number(row, "line_ratio"), number(row, "ideal_line_ratio"), 1e-13)) << name;
    }
  // The stretch along z by 4 against the undeformed packing.
  const auto rows = rowsOf({"--board", "6,6,6", "--intensities", "0", "--scaling", "none",
                            "--para", "2,4,8"});
  EXPECT_NEAR(number(rows[1], "boundary_ratio"), 1.5894743, 1e-7);
  // Mode 5 is sheared at para 1, so its first row is no longer 1.
  const auto sheared = rowsOf({"--board", "4,4,4", "--mode", "5", "--para", "1,2"});
  EXPECT_GT(number(sheared[0], "boundary_ratio"), 1.5);
}

// The same deformation turned in space has the same equivalent strain.
TEST(SweepNumbers, VonMisesStrainOfEveryMode) {
  const double r3 = std::sqrt(3.0);
  struct Case {
    const char* mode;
    double para;
    double expected;
  };
  const Case cases[] = {
      {"2", 2.0, std::log(2.0)},          {"3", 2.0, std::log(2.0)},
      {"3", 12.0, std::log(12.0)},        {"1", 3.0, 2 / r3 * std::log(3.0)},
      {"4", 1.5, 2 / r3 * std::asinh(0.75)}, {"4", 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const auto rows = rowsOf({"--board", "2,2,2", "--mode", c.mode, "--para",
                              std::to_string(c.para)});
    EXPECT_NEAR(number(rows[0], "von_mises_strain"), c.expected, 1e-14 * (1 + c.expected))
        << "mode " << c.mode << " para " << c.para;
  }
}

// The isotropic ratios follow the stretches alone, the same along x and z:
// 1 at the identity, and at para 4 the prolate spheroid's of semi-axes 4,
// 1/2, 1/2, its mean radius along the sphere's directions and its surface
// over 4π (the closed forms, evaluated to 17 digits).
TEST(SweepNumbers, IsotropicRatiosOfEveryStretchAxis) {
  for (const char* mode : {"2", "3"}) {
    const auto rows =
        rowsOf({"--board", "2,2,2", "--intensities", "0", "--mode", mode, "--para", "1,4"});
    ASSERT_EQ(rows.size(), 2u) << mode;
    EXPECT_EQ(number(rows[0], "isotropic_line_ratio"), 1.0) << mode;
    EXPECT_EQ(number(rows[0], "isotropic_boundary_ratio"), 1.0) << mode;
    EXPECT_NEAR(number(rows[1], "isotropic_line_ratio"), 2.0872045737296806, 1e-14) << mode;
    EXPECT_NEAR(number(rows[1], "isotropic_boundary_ratio"), 1.5818953018694286, 1e-14) << mode;
  }
}

// The densities are the bulk's: on a regular board every grain whose 14
// neighbours are on the board is a whole cell of the packing, so the
// densities are the packing's on any board that has one, and not-a-number
// on a board that has none. A cell of edge d holds half a grain's faces, 3
// squares of d²/8 and 4 hexagons of 3√3·d²/16, and a third of its 36 edges
// of d√2/4, in a volume of d³/2.
TEST(SweepNumbers, DensitiesAreTheBulksOnAnyRegularBoard) {
  const double square = 1.0 / 8, hexagon = 3 * std::sqrt(3.0) / 16, edge = std::sqrt(2.0) / 4;
  const double packingSv = (6 * square + 8 * hexagon) / 2 / 0.5;
  const double packingLv = 36 * edge / 3 / 0.5;
  for (const int n : {3, 4, 5, 8, 16}) {
    const std::string side = std::to_string(n);
    const auto row = rowsOf({"--board", side + "," + side + "," + side, "--grain", "1",
                             "--intensities", "0", "--scaling", "none", "--para", "1"})[0];
    // Positions 2 to n - 3 along each axis, of either parity.
    int even = 0, odd = 0;
    for (int i = 2; i <= n - 3; ++i) (i % 2 == 0 ? even : odd) += 1;
    const double bulk = std::pow(even, 3) + std::pow(odd, 3);
    EXPECT_EQ(number(row, "bulk_grains"), bulk) << n;
    EXPECT_EQ(number(row, "bulk_volume"), bulk * 0.5) << n;
    if (bulk == 0) {
      EXPECT_TRUE(std::isnan(number(row, "sv")) && std::isnan(number(row, "lv"))) << n;
      continue;
    }
    EXPECT_TRUE(near(number(row, "sv"), packingSv, 1e-13)) << n;
    EXPECT_TRUE(near(number(row, "lv"), packingLv, 1e-13)) << n;
  }
}

TEST(SweepNumbers, DirectionalDensitiesFollowTheStretch) {
  const auto rows = rowsOf({"--board", "8,8,8", "--intensities", "0", "--scaling", "none",
                            "--para", "1,2"});
  for (const char* kind : {"pl_", "la_", "pa_"}) {
    const std::string k(kind);
    EXPECT_TRUE(near(number(rows[0], k + "x"), number(rows[0], k + "y"), 1e-12)) << kind;
    EXPECT_TRUE(near(number(rows[0], k + "x"), number(rows[0], k + "z"), 1e-12)) << kind;
  }
  EXPECT_GT(number(rows[1], "pl_x"), number(rows[0], "pl_x"));
  EXPECT_LT(number(rows[1], "pl_z"), number(rows[0], "pl_z"));
  EXPECT_GT(number(rows[1], "orientation_parallel"), 0.5);
  EXPECT_NEAR(number(rows[0], "orientation_parallel"), 0.0, 1e-12);
}

// A broken grain at a later step stops the run there, or is counted: the
// default board at intensity 1, seed 6, has a grain whose surface crosses
// itself at its ninth para. The report keeps the fixed experiment's test,
// which stops at the first para of intensity 1, where a pyramid from a
// centre turns over.
TEST(SweepNumbers, BrokenGrainAtAnyStepStopsTheRunOrIsCounted) {
  const std::vector<std::string> experiment =
      testing::with({"--quiet", "--intensities", "0,0.25,1", "--seed", "6"},
                    testing::kFixedRandomness);
  const ChildResult stopped = sweep(experiment);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.errorOutput,
            "tetrastereo-sweep: replicate 0, intensity 1, para 9: found a broken grain: grain 2 "
            "at (2, 0, 0): its surface crosses itself (--broken-grains count measures it as it is "
            "and goes on; --rng philox draws the aggregate from finer deviates)\n");
  int atOne = 0;
  for (const auto& line : testing::splitOn(stopped.output, '\n')) atOne += line.rfind("0,1,", 0) == 0;
  EXPECT_EQ(atOne, 8);

  std::vector<std::string> counting = experiment;
  counting.insert(counting.end(), {"--broken-grains", "count"});
  const ChildResult counted = sweep(counting);
  EXPECT_EQ(counted.status, 0) << counted.errorOutput;
  const auto rows = parseCsv(counted.output);
  ASSERT_EQ(rows.size(), 36u);
  EXPECT_EQ(counted.output.compare(0, stopped.output.size(), stopped.output), 0)
      << "the rows before the broken step are the same";
  for (const CsvRow& row : rows) {
    const bool brokenStep = number(row, "intensity") == 1 && number(row, "para") == 9;
    EXPECT_EQ(number(row, "broken_grains"), brokenStep ? 1 : 0) << row.at("para");
  }

  std::vector<std::string> report = experiment;
  report.insert(report.end(), {"--format", "report"});
  const ChildResult fixed = sweep(report);
  EXPECT_EQ(fixed.status, 1);
  const std::string ending = "flunctuation = 1.000000\nfound negative volume\n";
  ASSERT_GE(fixed.output.size(), ending.size());
  EXPECT_EQ(fixed.output.substr(fixed.output.size() - ending.size()), ending);
}

}  // namespace
}  // namespace tetrastereo
