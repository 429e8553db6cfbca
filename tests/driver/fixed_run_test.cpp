#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace tetrastereo {
namespace {

struct FixedRun {
  testing::ChildResult result;
  std::vector<std::string> lines;
};

// Runs the program in a directory of its own, with arguments it must ignore
// and a stale histogram that it must empty.
FixedRun runFixedExperiment() {
  std::filesystem::create_directory("run");
  std::ofstream("run/thisVolumeDistri0505.dat") << "stale\n";
  FixedRun run{testing::runProgram({TETRASTEREO_EXECUTABLE, "ignored", "--arguments"}, "run"), {}};
  std::istringstream text(run.result.output);
  for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  return run;
}

std::string readFile(const std::string& name) {
  std::ifstream in(name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FixedRun, ThirtyLinesAndStatusOne) {
  const FixedRun run = runFixedExperiment();
  EXPECT_EQ(run.result.status, 1);
  ASSERT_EQ(run.lines.size(), 30u);
  ASSERT_EQ(run.result.output.back(), '\n');
  EXPECT_EQ(run.lines[0],
            "para     Sv/Sv0       L/L0       aSv/aSv0      aL/aL0para     aSv/aSv0      aL/aL0");
  EXPECT_EQ(run.lines[1], "");
  EXPECT_EQ(run.lines[2], "flunctuation = 0.000000");
  EXPECT_EQ(run.lines[15], "");
  EXPECT_EQ(run.lines[16], "");
  EXPECT_EQ(run.lines[17], "flunctuation = 0.500000");
  EXPECT_TRUE(std::filesystem::exists("run/thisVolumeDistri0505.dat"));
  EXPECT_EQ(std::filesystem::file_size("run/thisVolumeDistri0505.dat"), 0u);
}

TEST(FixedRun, ReportLinesHaveSevenColumns) {
  const FixedRun run = runFixedExperiment();
  ASSERT_EQ(run.lines.size(), 30u);
  for (const int first : {3, 18}) {
    for (int n = first; n < first + 12; ++n) {
      const std::string& line = run.lines[n];
      EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 6) << line;
      EXPECT_NE(line.front(), ' ');
      EXPECT_NE(line.back(), ' ');
    }
    // The reference step: no strain yet, and the measured ratios read 1.
    std::istringstream columns(run.lines[first]);
    std::vector<std::string> column(7);
    for (auto& c : column) columns >> c;
    EXPECT_EQ(column[0], "0");
    EXPECT_EQ(column[1], "1");
    EXPECT_EQ(column[2], "1");
    EXPECT_EQ(column[5], "1");
    EXPECT_EQ(column[6], "1");
  }
  EXPECT_EQ(run.lines[4].substr(0, 15), "0.848928 1.4714");  // para 2 in mode 3
}

// The expected output was computed by an independent implementation of the
// experiment, written from its definition alone.
TEST(FixedRun, MatchesAnIndependentComputation) {
  const FixedRun run = runFixedExperiment();
  EXPECT_EQ(run.result.output, readFile(TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"));
}

}  // namespace
}  // namespace tetrastereo
