// The --sections of a tessellation's run: the packing's tables and
// pictures, the same bits on any number of threads, the rows unchanged, the
// exact densities of the sections those of the rows' own measures, and the
// free box's limits refused before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <tetrastereo/outputs/section_output.h>

#include "child_process.h"
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::number;
using testing::parseCsv;
using testing::readFile;
using testing::sweep;

bool near(double actual, double expected) {
  return std::fabs(actual - expected) <= 1e-11 * std::fabs(expected);
}

struct StructureCase {
  const char* name;
  std::vector<std::string> structure;
};

const StructureCase kStructures[] = {
    {"voronoi", {"--structure", "voronoi", "--cells", "1200"}},
    {"laguerre", {"--structure", "laguerre", "--cells", "1200", "--radii", "lognormal:0.6,0.12"}},
};

TEST(TessellationSections, PackingsTablesTheSameBitsOnAnyThreadsAndTheRowsUnchanged) {
  for (const StructureCase& c : kStructures) {
    std::vector<std::string> run = {"--quiet", "--mode", "4", "--para", "0,0.4", "--seed", "3"};
    run.insert(run.end(), c.structure.begin(), c.structure.end());
    std::string rows, sections, summary, profiles;
    for (const std::string threads : {"1", "4"}) {
      const std::string directory = std::string(c.name) + "-" + threads;
      const ChildResult plain = sweep(testing::with(run, {"--threads", threads}));
      ASSERT_EQ(plain.status, 0) << c.name << plain.errorOutput;
      const ChildResult cut = sweep(testing::with(
          run, {"--threads", threads, "--sections", directory, "--section-planes", "x,z:3",
                "--vertical-sections", "y:2"}));
      ASSERT_EQ(cut.status, 0) << c.name << cut.errorOutput;
      EXPECT_EQ(cut.output, plain.output) << c.name;
      if (rows.empty()) rows = cut.output;
      if (sections.empty()) {
        sections = readFile(directory + "/sections.csv");
        summary = readFile(directory + "/sections_summary.csv");
        profiles = readFile(directory + "/profiles.csv");
      }
      EXPECT_EQ(readFile(directory + "/sections.csv"), sections) << c.name << threads;
      EXPECT_EQ(readFile(directory + "/sections_summary.csv"), summary) << c.name << threads;
      EXPECT_EQ(readFile(directory + "/profiles.csv"), profiles) << c.name << threads;
      // A picture of each of the six sections of each step.
      int pictures = 0;
      for (const auto& entry : fs::directory_iterator(directory))
        pictures += entry.path().extension() == ".svg" ? 1 : 0;
      EXPECT_EQ(pictures, 2 * 6) << c.name;
    }
    EXPECT_EQ(sections.substr(0, sections.find('\n')), kSectionColumns) << c.name;
    EXPECT_EQ(profiles.substr(0, profiles.find('\n')), kProfileColumns) << c.name;

    // The fixed plane normal to x: its exact densities, summed over the
    // complex's faces and edges here, are the row's own la_x, pa_x, pl_y and
    // pl_z, which the measures sum their own way.
    const auto rowsOf = parseCsv(rows);
    const auto cuts = parseCsv(sections);
    ASSERT_EQ(cuts.size(), 2u * 6) << c.name;
    for (const testing::CsvRow& cutRow : cuts) {
      if (cutRow.at("family") != "fixed") continue;
      const testing::CsvRow& row = rowsOf[cutRow.at("para") == "0" ? 0 : 1];
      EXPECT_TRUE(near(number(cutRow, "exact_la"), number(row, "la_x"))) << c.name;
      EXPECT_TRUE(near(number(cutRow, "exact_pa"), number(row, "pa_x"))) << c.name;
      EXPECT_TRUE(near(number(cutRow, "exact_pl_u"), number(row, "pl_y"))) << c.name;
      EXPECT_TRUE(near(number(cutRow, "exact_pl_v"), number(row, "pl_z"))) << c.name;
      EXPECT_GT(number(cutRow, "profiles"), 100) << c.name;
    }
    for (const testing::CsvRow& profile : parseCsv(profiles))
      ASSERT_EQ(profile.at("bulk"), "1") << c.name;
  }
}

// A free box's cut takes its bulk, whose cells lie in the box: the window
// lies in the box's cut and every profile is bulk.
TEST(TessellationSections, FreeBoxCutsItsBulk) {
  const ChildResult r = sweep({"--quiet", "--structure", "voronoi", "--cells", "3000", "--box",
                               "free", "--para", "1.2", "--sections", "free", "--section-planes",
                               "z"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  const auto profiles = parseCsv(readFile("free/profiles.csv"));
  EXPECT_GT(profiles.size(), 100u);
  for (const testing::CsvRow& profile : profiles) ASSERT_EQ(profile.at("bulk"), "1");
  // The box side is 5 (1500)^(1/3); mode 3 stretches z by 1.2 and x and y
  // by 1/√1.2.
  const double across = 5 * std::cbrt(1500.0) / std::sqrt(1.2);
  const testing::CsvRow cut = parseCsv(readFile("free/sections.csv"))[0];
  EXPECT_GT(number(cut, "window_area"), 0.3 * across * across);
  EXPECT_GE(number(cut, "window_u0"), 0);
  EXPECT_LE(number(cut, "window_u0") + number(cut, "window_width"), across);
  EXPECT_GT(number(cut, "profiles"), 50);
}

TEST(TessellationSections, RefusesWhatAFreeBoxCannotSampleBeforeAnyWork) {
  const std::vector<std::string> free = {"--structure", "voronoi", "--cells", "1000",
                                         "--box",       "free",    "--sections", "free-refused"};
  const testing::BadInput cases[] = {
      {testing::with(free, {"--section-planes", "z:3"}), "z:3 with --box free"},
      {testing::with(free, {"--vertical-sections", "z:2"}), "--box periodic"},
  };
  for (const testing::BadInput& c : cases) testing::expectRefused(c);
  EXPECT_FALSE(fs::exists("free-refused"));
}

}  // namespace
}  // namespace tetrastereo
