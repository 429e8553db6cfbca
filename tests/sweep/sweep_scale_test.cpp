// Large experiments: threads, generators, parts of an experiment on
// different machines and their merged summary.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

using testing::ChildResult;
using testing::parseCsv;
using testing::readFile;
using testing::splitOn;
using testing::sweep;

// A board of some three thousand grains, two strains, both intensities.
std::vector<std::string> experiment(const std::string& generator) {
  return {"--quiet", "--board", "26,24,22", "--para", "1,2", "--intensities", "0,0.5", "--rng",
          generator, "--scaling", "2"};
}

std::vector<std::string> with(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

TEST(SweepScale, SameCsvOnEveryThreadCount) {
  const std::string all = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
  for (const std::string generator : {"lcg15", "philox"}) {
    const ChildResult single = sweep(with(experiment(generator), {"--threads", "1"}));
    ASSERT_EQ(single.status, 0) << single.errorOutput;
    ASSERT_EQ(parseCsv(single.output).size(), 4u);
    for (const std::string& threads : {std::string("2"), all}) {
      const ChildResult parallel = sweep(with(experiment(generator), {"--threads", threads}));
      EXPECT_EQ(parallel.output, single.output) << generator << " on " << threads << " threads";
    }
    EXPECT_EQ(sweep(experiment(generator)).output, single.output) << "all cores by default";
  }
  EXPECT_NE(sweep(experiment("philox")).output, sweep(experiment("lcg15")).output);
}

TEST(SweepScale, ReportIsTheSameOnEveryThreadCount) {
  const ChildResult single = sweep({"--format", "report", "--threads", "1"});
  const ChildResult parallel = sweep({"--format", "report", "--threads", "7"});
  EXPECT_EQ(parallel.output, single.output);
  EXPECT_EQ(single.output, readFile(TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"));
}

// Rows of a replicate range are the rows of the whole run, and merging the
// parts' rows gives the whole run's summary, whatever the order of the files.
TEST(SweepScale, ReplicateRangesMergeIntoTheWholeExperiment) {
  for (const std::string generator : {"lcg15", "philox"}) {
    const std::vector<std::string> shape = {"--quiet", "--board", "5,4,6", "--para", "1:3:1",
                                            "--rng", generator, "--replicates", "5"};
    ASSERT_EQ(sweep(with(shape, {"--output", "all.csv", "--summary", "all-summary.csv"})).status, 0);
    ASSERT_EQ(sweep(with(shape, {"--replicate-range", "0:2", "--output", "part0.csv"})).status, 0);
    ASSERT_EQ(sweep(with(shape, {"--replicate-range", "2:5", "--output", "part2.csv"})).status, 0);

    const auto whole = splitOn(readFile("all.csv"), '\n');
    const auto first = splitOn(readFile("part0.csv"), '\n');
    const auto second = splitOn(readFile("part2.csv"), '\n');
    ASSERT_EQ(whole.size(), 1u + 5 * 6);
    std::vector<std::string> joined(first);
    joined.insert(joined.end(), second.begin() + 1, second.end());
    EXPECT_EQ(joined, whole) << generator;

    const ChildResult merged = sweep({"--summarize", "part2.csv", "part0.csv"});
    EXPECT_EQ(merged.status, 0) << merged.errorOutput;
    EXPECT_EQ(merged.output, readFile("all-summary.csv")) << generator;
  }
}

TEST(SweepScale, RefusesBadScaleOptions) {
  std::ofstream("rows.csv") << testing::readFile(TETRASTEREO_TEST_DATA "/sweep/two_rows.csv");
  const testing::BadInput cases[] = {
      {{"--threads", "0"}, "--threads"},
      {{"--rng", "mt19937"}, "--rng"},
      {{"--replicate-range", "3:3"}, "--replicate-range"},
      {{"--replicate-range", "2"}, "--replicate-range"},
      {{"--replicates", "4", "--replicate-range", "2:6"}, "--replicate-range"},
      {{"--summarize", "missing.csv"}, "missing.csv"},
      {{"--summarize", "rows.csv", "rows.csv"}, "appears twice"},
      {{"--summarize", "rows.csv", "--board", "4,4,4"}, "--board"},
      {{"--summarize", TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"}, "header"},
  };
  for (const testing::BadInput& c : cases) testing::expectRefused(c);
}

TEST(SweepScale, WarnsWhenTheGeneratorWouldRepeat) {
  // 974 draws per step on this board, five million steps: past 2^32. The
  // warning comes before the first step, whose inverted grain ends the run.
  const ChildResult warned =
      sweep({"--quiet", "--board", "2,2,2", "--intensities", "1", "--scaling", "3", "--seed", "2",
             "--para", "1:1000000:1", "--replicates", "5"});
  EXPECT_EQ(warned.status, 1);
  EXPECT_NE(warned.errorOutput.find("2^32"), std::string::npos) << warned.errorOutput;
  EXPECT_NE(warned.errorOutput.find("found negative volume\n"), std::string::npos);

  const ChildResult philox =
      sweep({"--quiet", "--board", "4,4,4", "--intensities", "1", "--scaling", "3", "--seed", "1",
             "--para", "1:1000000:1", "--replicates", "5", "--rng", "philox"});
  EXPECT_EQ(philox.status, 1);
  EXPECT_EQ(philox.errorOutput.find("2^32"), std::string::npos) << philox.errorOutput;
  EXPECT_EQ(sweep({"--quiet", "--para", "1", "--intensities", "0"}).errorOutput, "");
}

}  // namespace
}  // namespace tetrastereo
