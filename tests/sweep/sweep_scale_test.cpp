// Large experiments: threads, generators, parts of an experiment on
// different machines and their merged summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tetrastereo/board/kernel_paths.h>
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

using testing::ChildResult;
using testing::parseCsv;
using testing::readFile;
using testing::splitOn;
using testing::sweep;
using testing::with;

// A board of some three thousand grains, two strains, both intensities.
std::vector<std::string> experiment(const std::string& generator) {
  return {"--quiet", "--board", "26,24,22", "--para", "1,2", "--intensities", "0,0.5", "--rng",
          generator, "--scaling", "2"};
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

// The sweep run with TETRASTEREO_KERNEL set to `path` in its environment.
ChildResult sweepOnPath(const char* path, const std::vector<std::string>& arguments) {
  setenv(kKernelPathVariable, path, 1);
  const ChildResult result = sweep(arguments);
  unsetenv(kKernelPathVariable);
  return result;
}

// Every path the processor runs gives the same bytes, the report the fixed
// program's; one it cannot run, or no path, is refused before any work.
TEST(SweepScale, SameResultsOnEveryKernelPath) {
  const std::vector<std::string> csv = with(experiment("philox"), {"--threads", "3"});
  const ChildResult automatic = sweep(csv);
  ASSERT_EQ(automatic.status, 0) << automatic.errorOutput;
  const std::string fixed = readFile(TETRASTEREO_TEST_DATA "/driver/fixed_run.expected");
  for (const KernelPathRow& path : kKernelPaths) {
    if (!processorRuns(path.path)) {
      const ChildResult refused = sweepOnPath(path.name, csv);
      EXPECT_EQ(refused.status, 2) << path.name;
      EXPECT_EQ(refused.output, "") << path.name;
      EXPECT_NE(refused.errorOutput.find(std::string(kKernelPathVariable) + "=" + path.name +
                                         ": this processor cannot run that path"),
                std::string::npos)
          << refused.errorOutput;
      std::printf("the %s path: not on this processor, its refusal checked\n", path.name);
      continue;
    }
    EXPECT_EQ(sweepOnPath(path.name, csv).output, automatic.output) << path.name;
    EXPECT_EQ(sweepOnPath(path.name, {"--format", "report", "--threads", "2"}).output, fixed)
        << path.name;
  }
  const ChildResult unknown = sweepOnPath("avx1024", csv);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.errorOutput.find("TETRASTEREO_KERNEL=avx1024 names no kernel path; the "
                                     "paths are plain, sse2, avx2, avx2x2, avx512"),
            std::string::npos)
      << unknown.errorOutput;
  EXPECT_EQ(sweepOnPath("", csv).output, automatic.output) << "empty: the automatic path";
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
  // Two rows of a run, made by the program so that they hold its columns.
  ASSERT_EQ(sweep({"--quiet", "--intensities", "0", "--para", "1,2", "--output", "rows.csv"}).status,
            0);
  const testing::BadInput cases[] = {
      {{"--threads", "-1"}, "--threads"},
      {{"--rng", "mt19937"}, "--rng"},
      {{"--replicate-range", "3:3"}, "--replicate-range"},
      {{"--replicate-range", "2"}, "--replicate-range"},
      {{"--replicates", "4", "--replicate-range", "2:6"}, "--replicate-range"},
      {{"--summarize", "missing.csv"}, "missing.csv"},
      {{"--summarize", "rows.csv", "rows.csv"}, "appears twice"},
      {{"--summarize", "rows.csv", "--format", "csv"}, "--format"},
      {{"--summarize", "rows.csv", "--board", "4,4,4"}, "--board"},
      {{"--summarize", TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"}, "header"},
  };
  for (const testing::BadInput& c : cases) testing::expectRefused(c);
}

void writeText(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// The part's text with line `number` (from 0) changed by `change`.
std::string changedLine(const std::string& text, std::size_t number,
                        const std::function<std::string(const std::string&)>& change) {
  auto lines = splitOn(text, '\n');
  lines.at(number) = change(lines.at(number));
  std::string joined;
  for (const auto& line : lines) joined += line.empty() ? "" : line + "\n";
  return joined;
}

std::string withField(const std::string& line, std::size_t field, const std::string& value) {
  auto fields = splitOn(line, ',');
  fields.at(field) = value;
  std::string joined;
  for (std::size_t f = 0; f < fields.size(); ++f) joined += (f > 0 ? "," : "") + fields[f];
  return joined;
}

// Issue: a merge took parts of different configurations, a part cut
// inside its last field, an infinite intensity and replicate numbers
// beyond the integer range, and called a not-a-number intensity a repeat.
TEST(SweepScale, SummarizeMergesOnlyPartsOfOneExperiment) {
  namespace fs = std::filesystem;
  fs::remove_all("merge");
  fs::create_directory("merge");
  const std::vector<std::string> shape = {"--quiet", "--intensities", "0,0.5", "--replicates", "4"};
  const auto part = [&](const std::string& name, std::vector<std::string> more,
                        const std::string& board = "3,3,3", const std::string& para = "1,2") {
    more.insert(more.end(), {"--output", "merge/" + name, "--board", board, "--para", para});
    const ChildResult r = sweep(with(shape, more));
    EXPECT_EQ(r.status, 0) << name << ": " << r.errorOutput;
    return readFile("merge/" + name);
  };
  part("first.csv", {"--replicate-range", "0:2", "--threads", "1"});
  const std::string second = part("second.csv", {"--replicate-range", "2:4", "--threads", "3"});
  part("board.csv", {"--replicate-range", "2:4"}, "3,3,4");
  part("seed.csv", {"--replicate-range", "2:4", "--seed", "9"});
  part("rng.csv", {"--replicate-range", "2:4", "--rng", "lcg15"});
  part("para.csv", {"--replicate-range", "2:4"}, "3,3,3", "1,3");
  ASSERT_EQ(sweep(with(shape, {"--summary", "merge/whole.csv", "--board", "3,3,3", "--para", "1,2"}))
                .status,
            0);
  fs::remove("merge/para.csv.json");
  const std::string secondMetadata = readFile("merge/second.csv.json");
  writeText("merge/bare.csv", second);
  writeText("merge/cut.csv", second.substr(0, second.size() - 3));
  writeText("merge/cut.csv.json", secondMetadata);
  writeText("merge/inf.csv", changedLine(second, 2, [](auto l) { return withField(l, 1, "inf"); }));
  writeText("merge/nan.csv", changedLine(second, 2, [](auto l) { return withField(l, 1, "nan"); }));
  writeText("merge/big.csv", changedLine(second, 1, [](auto l) { return withField(l, 0, "99999999999"); }));
  writeText("merge/negative.csv", changedLine(second, 1, [](auto l) { return withField(l, 0, "-1"); }));
  writeText("merge/fraction.csv", changedLine(second, 1, [](auto l) { return withField(l, 0, "2.5"); }));
  writeText("merge/missing-row.csv", changedLine(second, 2, [](auto) { return std::string(); }));
  writeText("merge/mismatched.csv", second);
  writeText("merge/mismatched.csv.json", readFile("merge/first.csv.json"));
  // Metadata of an earlier version, which records no length and checksum.
  std::string earlier;
  for (const std::string& line : splitOn(readFile("merge/first.csv.json"), '\n'))
    if (line.find("\"bytes\"") == std::string::npos && line.find("\"sha256\"") == std::string::npos)
      earlier += line + "\n";
  const std::size_t lastComma = earlier.rfind(',');
  earlier.erase(lastComma, 1);  // the "ended" member is last again
  writeText("merge/earlier.csv", second);
  writeText("merge/earlier.csv.json", earlier);
  writeText("merge/not-json.csv", second);
  writeText("merge/not-json.csv.json", "{\"program\": ");

  const testing::BadInput refused[] = {
      {{"--summarize", "merge/first.csv", "merge/board.csv"}, "--board 3,3,4, but merge/first.csv with --board 3,3,3"},
      {{"--summarize", "merge/first.csv", "merge/seed.csv"}, "--seed 9, but merge/first.csv with --seed 1"},
      {{"--summarize", "merge/rng.csv", "merge/first.csv"}, "--rng philox, but merge/rng.csv with --rng lcg15"},
      {{"--summarize", "merge/first.csv", "merge/para.csv"}, "not parts of one experiment"},
      {{"--summarize", "merge/first.csv", "merge/cut.csv"}, "cut short"},
      {{"--summarize", "merge/first.csv", "merge/inf.csv"}, "intensity within -1 and 1"},
      {{"--summarize", "merge/first.csv", "merge/nan.csv"}, "intensity within -1 and 1"},
      {{"--summarize", "merge/first.csv", "merge/big.csv"}, "replicate number"},
      {{"--summarize", "merge/first.csv", "merge/negative.csv"}, "replicate number"},
      {{"--summarize", "merge/first.csv", "merge/fraction.csv"}, "replicate number"},
      {{"--summarize", "merge/first.csv", "merge/missing-row.csv"}, "missing-row.csv:3"},
      {{"--summarize", "merge/first.csv", "merge/mismatched.csv"},
       "merge/mismatched.csv.json: describes another file than merge/mismatched.csv: it "
       "describes a file of "},
      {{"--summarize", "merge/first.csv", "merge/earlier.csv"}, "not those its metadata records"},
      {{"--summarize", "merge/first.csv", "merge/not-json.csv"}, "expected JSON"},
      {{"--summarize", "merge/first.csv", "merge/first.csv"}, "appears twice"},
  };
  for (const testing::BadInput& c : refused) testing::expectRefused(c);

  // Parts of other thread counts and ranges merge; one without metadata
  // gets a warning and is taken on its steps.
  const ChildResult merged = sweep({"--summarize", "merge/second.csv", "merge/first.csv"});
  EXPECT_EQ(merged.status, 0) << merged.errorOutput;
  EXPECT_EQ(merged.errorOutput, "");
  EXPECT_EQ(merged.output, readFile("merge/whole.csv"));
  const ChildResult warned = sweep({"--summarize", "merge/first.csv", "merge/bare.csv"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.errorOutput, "tetrastereo-sweep: warning: --summarize merge/bare.csv: no "
                                "metadata (merge/bare.csv.json), so only its steps are compared "
                                "with the other parts'\n");
  EXPECT_EQ(warned.output, readFile("merge/whole.csv"));
}

TEST(SweepScale, WarnsWhenTheGeneratorWouldRepeat) {
  // 974 draws per step on this board, five million steps: past 2^32. The
  // warning comes before the first step, so --check says it too and ends.
  const std::vector<std::string> longRun = {"--quiet", "--board", "2,2,2", "--intensities", "1",
                                          "--para", "1:1000000:1", "--replicates", "5",
                                          "--check"};
  const ChildResult warned = sweep(with(longRun, {"--rng", "lcg15", "--redraw-each-para"}));
  EXPECT_EQ(warned.status, 0);
  EXPECT_NE(warned.errorOutput.find("2^32"), std::string::npos) << warned.errorOutput;

  const ChildResult philox = sweep(with(longRun, {"--rng", "philox"}));
  EXPECT_EQ(philox.status, 0);
  EXPECT_EQ(philox.errorOutput, "");
  EXPECT_EQ(sweep({"--quiet", "--para", "1", "--intensities", "0", "--rng", "lcg15"}).errorOutput,
            "");
}

}  // namespace
}  // namespace tetrastereo
