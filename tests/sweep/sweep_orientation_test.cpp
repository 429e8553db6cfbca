// The rows' orientation about the deformation's own axes: the same matrix
// reached by two modes gives the same numbers, two deformations that differ
// by a rotation of the cubic packing give the same fractions, and the
// regular packing is isotropic by every new measure.
#include <gtest/gtest.h>

#include <cmath>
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

std::vector<CsvRow> rowsOf(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "--quiet");
  const ChildResult r = sweep(arguments);
  EXPECT_EQ(r.status, 0) << r.errorOutput;
  return parseCsv(r.output);
}

const std::vector<std::string> kAxisColumns{"stretch_1", "stretch_2", "stretch_3", "axis1_x",
                                            "axis1_y",   "axis1_z",   "axis2_x",   "axis2_y",
                                            "axis2_z",   "axis3_x",   "axis3_y",   "axis3_z"};
const std::vector<std::string> kMeasuredColumns{
    "pl_1",      "pl_2",      "pl_3",      "sv_isotropic",         "sv_planar",
    "sv_linear", "fabric_xx", "fabric_yy", "fabric_zz",            "fabric_xy",
    "fabric_xz", "fabric_yz", "fabric_1",  "fabric_2",             "fabric_3",
    "anisotropy", "fit_residual", "orientation_parallel", "orientation_perpendicular"};

// Within 1e-12 of the larger magnitude, or of `scale` for values near 0.
void expectClose(const CsvRow& a, const CsvRow& b, const std::string& column, double scale,
                 const std::string& name) {
  const double x = number(a, column), y = number(b, column);
  EXPECT_LE(std::fabs(x - y), 1e-12 * std::max({std::fabs(x), std::fabs(y), scale}))
      << name << ", " << column << ": " << x << " against " << y;
}

// Mode 5 at para 1 is the shear of mode 4 at 16, 16/p with p = 1: the same
// matrix on the same perturbed board, whatever the mode's own main axis.
TEST(SweepOrientation, SameMatrixFromTwoModesGivesTheSameColumns) {
  const std::vector<std::string> board{"--board", "8,8,8", "--intensities", "0,0.3", "--scaling",
                                       "4",       "--rng",  "philox"};
  auto shear = board, sheared = board;
  shear.insert(shear.end(), {"--mode", "4", "--para", "16"});
  sheared.insert(sheared.end(), {"--mode", "5", "--para", "1"});
  const auto a = rowsOf(shear), b = rowsOf(sheared);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t r = 0; r < a.size(); ++r) {
    const std::string name = "intensity " + a[r].at("intensity");
    for (const auto& column : kAxisColumns) expectClose(a[r], b[r], column, 1.0, name);
    for (const auto& column : kMeasuredColumns) expectClose(a[r], b[r], column, 1.0, name);
    EXPECT_GT(number(a[r], "orientation_parallel"), 0.9) << name;
  }
}

// The stretch along x and the one along z differ by the rotation that takes
// z to x, which the cubic packing shares: on a regular board the analysis
// about the principal axes gives the same fractions and fabric eigenvalues.
TEST(SweepOrientation, StretchesAlongXAndZGiveTheSameFractions) {
  const std::vector<std::string> board{"--board", "8,8,8", "--intensities", "0", "--scaling",
                                       "none",    "--para", "0.5,1,2,4"};
  auto alongX = board, alongZ = board;
  alongX.insert(alongX.end(), {"--mode", "2"});
  alongZ.insert(alongZ.end(), {"--mode", "3"});
  const auto x = rowsOf(alongX), z = rowsOf(alongZ);
  ASSERT_EQ(x.size(), 4u);
  ASSERT_EQ(z.size(), 4u);
  for (std::size_t r = 0; r < x.size(); ++r) {
    const std::string name = "para " + x[r].at("para");
    const double svX = number(x[r], "sv"), svZ = number(z[r], "sv");
    expectClose(x[r], z[r], "sv", 0.0, name);
    for (const char* part : {"sv_isotropic", "sv_planar", "sv_linear"}) {
      const double a = number(x[r], part) / svX, b = number(z[r], part) / svZ;
      EXPECT_NEAR(a, b, 1e-12) << name << ", " << part << " / sv";
    }
    for (const char* column : {"fit_residual", "fabric_1", "fabric_2", "fabric_3", "anisotropy",
                               "pl_1", "pl_2", "pl_3", "stretch_1", "stretch_2", "stretch_3",
                               "orientation_parallel", "orientation_perpendicular"})
      expectClose(x[r], z[r], column, 1.0, name);
  }
  // Stretched, the boundaries lie along the stretch: a linear part and a
  // prolate fabric, two large eigenvalues and one small.
  EXPECT_GT(number(z[3], "sv_linear"), number(z[3], "sv_isotropic"));
  EXPECT_NEAR(number(z[3], "sv_planar") / number(z[3], "sv"), 0.0, 1e-12);
  EXPECT_LT(number(z[3], "fabric_3"), 0.1);
  // Compressed, they lie across it: a planar part about axis 3, z.
  EXPECT_EQ(number(z[0], "axis3_z"), 1.0);
  EXPECT_GT(number(z[0], "sv_planar"), 0.0);
  EXPECT_NEAR(number(z[0], "sv_linear") / number(z[0], "sv"), 0.0, 1e-12);
}

// Every grain of a regular board's bulk is a whole cell of the packing,
// whose cubic symmetry leaves P_L the same along any axis and T = I/3, so
// Sv is all isotropic and the anisotropy 0, on any board that has a bulk;
// the model's own Sv from P_L = 7/4d is 2·P_L = 28/(6 + 12√3) times the
// packing's Sv. The axes are x, y, z, all stretches 1.
TEST(SweepOrientation, RegularPackingIsIsotropic) {
  const double residual = 28 / (6 + 12 * std::sqrt(3.0)) - 1;
  for (const char* size : {"5,5,5", "8,8,8", "9,6,7", "16,16,16"})
    for (const char* grain : {"1", "5"}) {
      const auto rows = rowsOf({"--board", size, "--grain", grain, "--intensities", "0",
                                "--scaling", "none", "--para", "1", "--mode", "1"});
      ASSERT_EQ(rows.size(), 1u);
      const CsvRow& row = rows[0];
      const std::string name = std::string("board ") + size + ", grain " + grain;
      const double sv = number(row, "sv");
      EXPECT_NEAR(number(row, "sv_isotropic"), sv, 1e-15 * sv) << name;
      EXPECT_NEAR(number(row, "sv_planar"), 0.0, 1e-15 * sv) << name;
      EXPECT_NEAR(number(row, "sv_linear"), 0.0, 1e-15 * sv) << name;
      EXPECT_NEAR(number(row, "fit_residual"), residual, 1e-14) << name;
      EXPECT_NEAR(number(row, "anisotropy"), 0.0, 2e-15) << name;
      for (const char* diagonal : {"fabric_xx", "fabric_yy", "fabric_zz", "fabric_1", "fabric_2",
                                   "fabric_3"})
        EXPECT_NEAR(number(row, diagonal), 1.0 / 3, 1e-15) << name << ", " << diagonal;
      for (const char* off : {"fabric_xy", "fabric_xz", "fabric_yz"})
        EXPECT_NEAR(number(row, off), 0.0, 1e-16) << name << ", " << off;
      EXPECT_EQ(number(row, "orientation_parallel"), 0.0) << name;
      EXPECT_EQ(number(row, "orientation_perpendicular"), 0.0) << name;
      for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k + 1);
        EXPECT_EQ(row.at("stretch_" + n), "1") << name;
        EXPECT_EQ(row.at("pl_" + n), row.at(std::string("pl_") + "xyz"[k])) << name;
        for (int u = 0; u < 3; ++u)
          EXPECT_EQ(row.at("axis" + n + "_" + "xyz"[u]), u == k ? "1" : "0") << name;
      }
    }
  // Without a bulk, every measure of it is not-a-number; the axes are the matrix's.
  const auto none = rowsOf({"--board", "4,4,4", "--intensities", "0", "--scaling", "none",
                            "--para", "2"});
  for (const auto& column : kMeasuredColumns)
    EXPECT_EQ(none[0].at(column), "nan") << column;
  EXPECT_EQ(none[0].at("axis1_z"), "1");
  EXPECT_EQ(none[0].at("stretch_1"), "2");
}

}  // namespace
}  // namespace tetrastereo
