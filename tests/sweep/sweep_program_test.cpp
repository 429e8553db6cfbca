#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::BadInput;
using testing::ChildResult;
using testing::directoryListing;
using testing::number;
using testing::parseCsv;
using testing::readFile;
using testing::splitOn;
using testing::sweep;

std::string narrowedSixDigits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(static_cast<float>(value)));
  return text;
}

// Whether a full double reads as the six significant digits that were
// printed of it, allowing for the narrowing of L and Sv before the division.
bool agreesWithPrinted(double value, const std::string& printed) {
  const double shown = std::stod(printed);
  const double halfDigit = 0.5 * std::pow(10.0, std::floor(std::log10(std::abs(shown))) - 5);
  return std::abs(value - shown) <= halfDigit * 1.001 + 1e-7 * std::abs(value);
}


TEST(SweepProgram, ReportFormatIsTheFixedProgramsOutput) {
  fs::create_directory("fixed");
  const ChildResult fixed = testing::runProgram({TETRASTEREO_EXECUTABLE}, "fixed");
  const ChildResult report = sweep({"--format", "report", "--quiet"});
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.output, fixed.output);
  EXPECT_EQ(report.output, readFile(TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"));
  EXPECT_FALSE(fs::exists("thisVolumeDistri0505.dat"));  // the sweep writes no histogram
}

// The CSV carries full doubles; narrowed and printed to six digits they
// read as the fixed program's columns, with the fixed experiment's randomness
// and its walk-order scaling.
TEST(SweepProgram, CsvWithTheFixedRandomnessHoldsTheFixedExperimentsNumbers) {
  const ChildResult csv =
      sweep(testing::with({"--quiet", "--scaling-rule", "walk"}, testing::kFixedRandomness));
  ASSERT_EQ(csv.status, 0);
  const auto rows = parseCsv(csv.output);
  ASSERT_EQ(rows.size(), 24u);
  const auto fixedLines = splitOn(readFile(TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"), '\n');
  std::vector<std::string> reportLines(fixedLines.begin() + 3, fixedLines.begin() + 15);
  reportLines.insert(reportLines.end(), fixedLines.begin() + 18, fixedLines.begin() + 30);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const auto& row = rows[n];
    EXPECT_EQ(row.at("replicate"), "0");
    EXPECT_EQ(number(row, "intensity"), n < 12 ? 0.0 : 0.5);
    EXPECT_EQ(number(row, "para"), static_cast<double>(n % 12 + 1));
    const auto columns = splitOn(reportLines[n], ' ');
    ASSERT_EQ(columns.size(), 7u);
    EXPECT_EQ(narrowedSixDigits(number(row, "epsplain")), columns[0]) << n;
    EXPECT_EQ(narrowedSixDigits(number(row, "edge_theory")), columns[1]) << n;
    EXPECT_TRUE(agreesWithPrinted(number(row, "line_ratio"), columns[2])) << n;
    EXPECT_EQ(narrowedSixDigits(number(row, "diagonal_length")), columns[3]) << n;
    EXPECT_EQ(narrowedSixDigits(number(row, "crease_length")), columns[4]) << n;
    EXPECT_EQ(narrowedSixDigits(number(row, "surface_theory")), columns[5]) << n;
    EXPECT_TRUE(agreesWithPrinted(number(row, "boundary_ratio"), columns[6])) << n;
    EXPECT_NEAR(number(row, "line_length") / number(row, "line_ratio"),
                number(rows[n - n % 12], "line_length"), 1e-9);
  }
}

// diag(0.5, 0.5, 4) is mode 3 at para 4: the regular Tetra's area goes from
// 83.702 to 133.042 and its crease length from 63.640 to 131.540.
// The first 15 columns of the default rows of version 0.1.0, before philox
// and the path became the defaults: --rng lcg15 --redraw-each-para gives
// them again, byte for byte.
TEST(SweepProgram, TheFixedRandomnessGivesTheRowsOfEarlierVersions) {
  const ChildResult csv = sweep(
      testing::with({"--quiet", "--scaling-rule", "walk"}, testing::kFixedRandomness));
  ASSERT_EQ(csv.status, 0) << csv.errorOutput;
  std::string firstColumns;
  for (const std::string& line : splitOn(csv.output, '\n')) {
    if (line.empty()) continue;
    const auto fields = splitOn(line, ',');
    for (std::size_t f = 0; f < 15; ++f) firstColumns += fields.at(f) + (f < 14 ? "," : "\n");
  }
  EXPECT_EQ(firstColumns, readFile(TETRASTEREO_TEST_DATA "/sweep/rows_before_0.2.0.csv"));
}

// A run of CSV results draws with philox along one aggregate unless told
// otherwise, says once that a board without a bulk has none, and records the
// defaults it used; the report keeps the fixed experiment's randomness.
TEST(SweepProgram, ResearchDefaultsAreRecordedAndTheReportKeepsTheFixedOnes) {
  const ChildResult run = sweep({"--para", "1,2", "--output", "defaults.csv"});
  ASSERT_EQ(run.status, 0) << run.errorOutput;
  const std::string noBulk = testing::noBulkWarning("3,2,2");
  EXPECT_EQ(run.errorOutput.substr(0, noBulk.size()), noBulk);
  EXPECT_EQ(run.errorOutput.find(noBulk, 1), std::string::npos) << "once";
  const std::string metadata = readFile("defaults.csv.json");
  EXPECT_NE(metadata.find("\"rng\": \"philox\""), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("\"path\": true"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("\"defaults\": [\"--board\", \"--grain\", \"--mode\", \"--scaling\", "
                          "\"--scaling-rule\", \"--intensities\", \"--seed\", \"--replicates\", \"--format\", "
                          "\"--broken-grains\", \"--threads\", \"--rng\", "
                          "\"--replicate-range\", \"--path\"]"),
            std::string::npos)
      << metadata;
  // Along the path the paras of an intensity deform one aggregate: the
  // same rows as --path, other rows than the redraw.
  EXPECT_EQ(sweep({"--quiet", "--para", "1,2"}).output,
            sweep({"--quiet", "--para", "1,2", "--path", "--rng", "philox"}).output);
  EXPECT_NE(sweep({"--quiet", "--para", "1,2"}).output,
            sweep({"--quiet", "--para", "1,2", "--redraw-each-para"}).output);
  EXPECT_EQ(sweep({"--para", "1", "--board", "5,5,5"}).errorOutput.find("no bulk"),
            std::string::npos);
  EXPECT_EQ(sweep({"--para", "1", "--board", "4,5,5"}).errorOutput,
            testing::noBulkWarning("4,5,5"));
  const ChildResult report = sweep({"--format", "report", "--quiet", "--redraw-each-para",
                                    "--rng", "lcg15"});
  EXPECT_EQ(report.output, readFile(TETRASTEREO_TEST_DATA "/driver/fixed_run.expected"));
  EXPECT_EQ(report.errorOutput, "");
  testing::expectRefused({{"--path", "--redraw-each-para"}, "--redraw-each-para with --path"});
}

TEST(SweepProgram, IdealRatiosOfThePerfectPacking) {
  const ChildResult csv = sweep({"--quiet", "--para", "1,4", "--mode", "3", "--intensities", "0"});
  ASSERT_EQ(csv.status, 0);
  const auto rows = parseCsv(csv.output);
  ASSERT_EQ(rows.size(), 2u);
  // Within the rounding of the printed three decimals.
  EXPECT_NEAR(number(rows[1], "ideal_boundary_ratio"), 133.042 / 83.702, 2e-5);
  EXPECT_NEAR(number(rows[1], "ideal_line_ratio"), 131.540 / 63.640, 3e-5);
  EXPECT_EQ(number(rows[0], "ideal_line_ratio"), 1.0);

  // On the regular, unperturbed board every grain is that Tetra.
  for (const char* mode : {"1", "2", "3", "4", "5"}) {
    const ChildResult regular = sweep({"--quiet", "--mode", mode, "--board", "4,3,3",
                                       "--intensities", "0", "--scaling", "none", "--para",
                                       "1,2.5,7"});
    ASSERT_EQ(regular.status, 0) << mode;
    for (const auto& row : parseCsv(regular.output)) {
      EXPECT_NEAR(number(row, "line_ratio"), number(row, "ideal_line_ratio"), 1e-12) << mode;
      EXPECT_NEAR(number(row, "boundary_ratio"), number(row, "ideal_boundary_ratio"), 1e-12) << mode;
      EXPECT_EQ(number(row, "diagonal_length"), 0.0) << mode;
    }
  }
}

TEST(SweepProgram, ModeFiveHasNoClosedForm) {
  const ChildResult csv = sweep({"--quiet", "--mode", "5", "--para", "2"});
  ASSERT_EQ(csv.status, 0);
  for (const auto& row : parseCsv(csv.output)) {
    EXPECT_EQ(row.at("edge_theory"), "nan");
    EXPECT_EQ(row.at("surface_theory"), "nan");
    EXPECT_TRUE(std::isfinite(number(row, "ideal_line_ratio")));
  }
}

TEST(SweepProgram, ReplicatesRunOnAndSummarise) {
  const ChildResult run = sweep({"--quiet", "--replicates", "3", "--para", "1,3", "--intensities",
                                 "0.5", "--output", "rows.csv", "--summary", "summary.csv"});
  ASSERT_EQ(run.status, 0) << run.errorOutput;
  EXPECT_EQ(run.output, "");
  const auto rows = parseCsv(readFile("rows.csv"));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_NE(rows[1].at("line_length"), rows[3].at("line_length"));  // fresh draws each time

  const auto summary = parseCsv(readFile("summary.csv"));
  ASSERT_EQ(summary.size(), 2u);
  const auto& cell = summary[1];  // para 3 over the three replicates
  EXPECT_EQ(cell.at("count"), "3");
  EXPECT_EQ(number(cell, "para"), 3.0);
  const double a = number(rows[1], "line_length"), b = number(rows[3], "line_length"),
               c = number(rows[5], "line_length");
  const double mean = (a + b + c) / 3;
  const double deviation =
      std::sqrt(((a - mean) * (a - mean) + (b - mean) * (b - mean) + (c - mean) * (c - mean)) / 2);
  EXPECT_DOUBLE_EQ(number(cell, "line_length_mean"), mean);
  EXPECT_DOUBLE_EQ(number(cell, "line_length_sd"), deviation);
  EXPECT_EQ(number(cell, "line_length_min"), std::min({a, b, c}));
  EXPECT_EQ(number(cell, "line_length_max"), std::max({a, b, c}));
  EXPECT_EQ(cell.at("epsplain"), rows[1].at("epsplain"));

  // One replicate: no spread to speak of.
  ASSERT_EQ(sweep({"--quiet", "--para", "1", "--intensities", "0", "--summary", "one.csv"}).status, 0);
  EXPECT_EQ(parseCsv(readFile("one.csv")).at(0).at("line_ratio_sd"), "nan");
}

TEST(SweepProgram, SeedChoosesTheSequence) {
  const auto first = sweep({"--quiet", "--para", "2", "--intensities", "0.5"}).output;
  EXPECT_EQ(sweep({"--quiet", "--para", "2", "--intensities", "0.5", "--seed", "1"}).output, first);
  EXPECT_NE(sweep({"--quiet", "--para", "2", "--intensities", "0.5", "--seed", "2"}).output, first);
}

TEST(SweepProgram, RefusesBadInputBeforeAnyWork) {
  fs::create_directory("bad");
  std::ofstream("bad/existing.csv") << "precious\n";
  fs::create_directory("bad/a-directory");
  const BadInput cases[] = {
      {{"--board", "3,2"}, "--board"},
      {{"--board", "3,0,2"}, "--board"},
      {{"--board", "3,x,2"}, "--board"},
      {{"--board", "2000,2000,2000"}, "memory"},
      {{"--grain", "1e-11"}, "--grain"},
      {{"--grain", "inf"}, "--grain"},
      {{"--grain", "five"}, "--grain"},
      {{"--mode", "6"}, "--mode"},
      {{"--mode", "2.5"}, "--mode"},
      {{"--scaling", "5"}, "--scaling"},
      {{"--scaling", "0"}, "--scaling"},
      {{"--intensities", "0,1.5"}, "--intensities"},
      {{"--intensities", "nan"}, "--intensities"},
      {{"--intensities", ""}, "--intensities"},
      {{"--intensities", "0.5,0,0.5"}, "distinct"},
      {{"--para", "1,2,1"}, "distinct"},
      {{"--para", "0,1"}, "--para"},
      {{"--mode", "5", "--para", "-1"}, "--para"},
      {{"--para", "1e-50"}, "--para"},
      {{"--para", "5:1:1"}, "--para"},
      {{"--para", "1:5:0"}, "--para"},
      {{"--para", "1:5"}, "--para"},
      // Neighbouring values of this range round to the same double.
      {{"--para", "1:1.000000000000001:1e-16"}, "differ as doubles"},
      // Coordinates beyond 4.5e74 (the default board reaches 2.125 d, the
      // stretch of para p takes z to p times that, the shear to 1 + |p|).
      {{"--grain", "1e100"}, "--grain 1e100: expected a grain size that keeps every coordinate"},
      {{"--grain", "2.2e74"}, "on board 3,2,2 they reach 4.68e+74"},
      {{"--board", "1000,10,10", "--grain", "1e72"}, "on board 1000,10,10 they reach 5.01e+74"},
      {{"--para", "1e300"}, "--para 1e300: expected values whose deformation keeps every"},
      {{"--grain", "1", "--para", "1,2.2e74"}, "para 2.2e+74 takes them to 4.68e+74"},
      {{"--mode", "4", "--para=-1e80"}, "para -1e+80 takes them to"},
      {{"--seed", "4294967296"}, "--seed"},
      {{"--seed", "-1"}, "--seed"},
      {{"--replicates", "0"}, "--replicates"},
      {{"--format", "json"}, "--format"},
      {{"--output", "missing/rows.csv"}, "missing/rows.csv"},
      {{"--output", "bad/a-directory"}, "bad/a-directory"},
      {{"--summary", "missing/summary.csv"}, "missing/summary.csv"},
      {{"--output", "bad/existing.csv", "--summary", "bad/existing.csv"}, "--summary"},
      {{"--output", "bad/existing.csv", "--mode", "9"}, "--mode"},
      {{"--unknown"}, "--unknown"},
      {{"stray"}, "stray"},
      {{"--mode"}, "--mode"},
  };
  for (const BadInput& c : cases) testing::expectRefused(c);
  EXPECT_EQ(readFile("bad/existing.csv"), "precious\n");
  EXPECT_EQ(directoryListing("bad"), (std::vector<std::string>{"a-directory", "existing.csv"}));
}

// The largest sizes an int holds: counted without overflow (the sanitizer
// build stops at any) and refused as too large for memory.
TEST(SweepProgram, LargestBoardsAreRefusedWithoutOverflow) {
  const char* const boards[] = {"2147483647,1,1",          "1,2147483647,1",
                                "1,1,2147483647",          "2147483647,2,2",
                                "2147483646,2147483646,2147483646",
                                "2147483647,2147483647,2147483647", "2097152,2097152,2097152"};
  for (const char* board : boards)
    testing::expectRefused({{"--quiet", "--board", board}, "expected a run that fits in memory"});
  // The summary's cells count too: a million paras at a thousand intensities.
  std::string intensities = "0";
  for (int n = 1; n < 1000; ++n) intensities.append(",").append(std::to_string(n / 1000.0));
  testing::expectRefused({{"--quiet", "--para", "1:1000000:1", "--intensities", intensities,
                           "--summary", "cells.csv"},
                          "--summary cells.csv: expected a run that fits in memory"});
  EXPECT_FALSE(fs::exists("cells.csv"));
}

// Just inside the bound the measures of the undeformed and of the stretched
// aggregate are finite, its bulk's densities too: the board's coordinates
// reach 3 d, and p d along the stretch.
TEST(SweepProgram, LargestGrainAndStretchGiveFiniteRows) {
  for (const auto& arguments : {std::vector<std::string>{"--grain", "1.4e74", "--para", "1"},
                                std::vector<std::string>{"--grain", "1", "--para", "1,1.4e74"}}) {
    std::vector<std::string> run = {"--quiet", "--board", "5,5,5", "--scaling", "none",
                                    "--intensities", "0,0.5"};
    run.insert(run.end(), arguments.begin(), arguments.end());
    const ChildResult r = sweep(run);
    ASSERT_EQ(r.status, 0) << arguments[1] << ": " << r.errorOutput;
    for (const auto& row : parseCsv(r.output)) {
      for (const auto& [column, value] : row) {
        if (column == "edge_theory" || column == "surface_theory") continue;
        EXPECT_TRUE(std::isfinite(std::stod(value))) << arguments[1] << " " << column;
      }
    }
  }
}

TEST(SweepProgram, ModeFourAcceptsZeroAndNegativeShear) {
  const ChildResult r = sweep({"--quiet", "--mode", "4", "--para=-1:1:0.5", "--intensities", "0"});
  EXPECT_EQ(r.status, 0) << r.errorOutput;
  EXPECT_EQ(parseCsv(r.output).size(), 5u);
}

// A broken grain at a reference step ends the run; the files it was
// writing never appear and what was there stays.
TEST(SweepProgram, FatalStepLeavesNoPartialFile) {
  fs::create_directory("fatal");
  std::ofstream("fatal/rows.csv") << "precious\n";
  const ChildResult r = sweep(testing::with(
      {"--quiet", "--board", "2,2,2", "--intensities", "0,1", "--scaling", "1", "--para", "1,2",
       "--seed", "99", "--output", "fatal/rows.csv", "--summary", "fatal/summary.csv"},
      testing::kFixedRandomness));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errorOutput,
            "tetrastereo-sweep: replicate 0, intensity 1, para 1: found a broken grain: grain 1 "
            "at (1, 1, 1): its surface crosses itself (--broken-grains count measures it as it is "
            "and goes on; --rng philox draws the aggregate from finer deviates)\n");
  EXPECT_EQ(readFile("fatal/rows.csv"), "precious\n");
  EXPECT_EQ(directoryListing("fatal"), std::vector<std::string>{"rows.csv"});
}

// A broken grain in a later replicate: the files hold the replicates
// before it, the very files a run of only those replicates writes, and
// standard error names the step.
TEST(SweepProgram, AFatalEndKeepsTheCompleteReplicates) {
  fs::create_directory("kept");
  const std::vector<std::string> failing = {"--quiet", "--board", "2,2,2", "--intensities",
                                            "0.5,1", "--scaling", "1", "--seed", "7",
                                            "--para", "1", "--rng", "lcg15",
                                            "--redraw-each-para", "--replicates", "30"};
  const auto with = [&](std::vector<std::string> more, const std::string& replicates = "30") {
    std::vector<std::string> arguments = failing;
    arguments.back() = replicates;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  const ChildResult failed = sweep(with({"--output", "kept/rows.csv", "--summary", "kept/summary.csv"}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, "");
  int replicate = -1;
  char step[64] = "";
  ASSERT_EQ(std::sscanf(failed.errorOutput.c_str(), "tetrastereo-sweep: replicate %d, %63[^:]",
                        &replicate, step),
            2)
      << failed.errorOutput;
  ASSERT_GE(replicate, 2) << "the case must fail after complete replicates";
  const std::string named = "tetrastereo-sweep: replicate " + std::to_string(replicate) + ", " +
                            step + ": found a broken grain: grain ";
  EXPECT_EQ(failed.errorOutput.compare(0, named.size(), named), 0) << failed.errorOutput;
  const std::string complete = std::to_string(replicate);
  ASSERT_EQ(sweep(with({"--output", "kept/complete.csv", "--summary", "kept/complete-summary.csv"},
                       complete))
                .status,
            0);
  EXPECT_EQ(readFile("kept/rows.csv"), readFile("kept/complete.csv"));
  EXPECT_EQ(readFile("kept/summary.csv"), readFile("kept/complete-summary.csv"));

  // A range that starts later keeps its own complete replicates.
  EXPECT_EQ(sweep(with({"--replicate-range", "1:30", "--output", "kept/range.csv"})).status, 1);
  ASSERT_EQ(sweep(with({"--replicate-range", "1:" + complete, "--output", "kept/range-complete.csv"}))
                .status,
            0);
  EXPECT_EQ(readFile("kept/range.csv"), readFile("kept/range-complete.csv"));

  // On standard output the failing replicate's rows before the condition
  // stay, and the message is on standard error only.
  const ChildResult streamed = sweep(failing);
  const std::string before = sweep(with({}, complete)).output;
  EXPECT_EQ(streamed.status, 1);
  EXPECT_EQ(streamed.errorOutput, failed.errorOutput);
  ASSERT_EQ(streamed.output.compare(0, before.size(), before), 0);
  const auto partial = splitOn(streamed.output.substr(before.size()), '\n');
  EXPECT_FALSE(partial.empty());
  for (const auto& line : partial) EXPECT_EQ(line.rfind(complete + ",", 0), 0u) << line;

  // The report keeps the fixed program's test and ending: where a pyramid
  // turns over, the message on standard output, after the last line.
  const ChildResult report = sweep(with({"--format", "report"}));
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.errorOutput, "");
  const std::string ending = "\nfound negative volume\n";
  ASSERT_GE(report.output.size(), ending.size());
  EXPECT_EQ(report.output.substr(report.output.size() - ending.size()), ending);
}

TEST(SweepProgram, CompleteOutputReplacesTheOldFile) {
  fs::create_directory("done");
  std::ofstream("done/rows.csv") << "old\n";
  const ChildResult r = sweep({"--quiet", "--para", "1,2", "--output", "done/rows.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(parseCsv(readFile("done/rows.csv")).size(), 4u);
  EXPECT_EQ(directoryListing("done"), (std::vector<std::string>{"rows.csv", "rows.csv.json"}));
}

// The help as a new user reads it: piped, no line wider than 100 columns;
// the options in their groups, each once; four examples before the exit
// statuses.
TEST(SweepProgram, HelpInGroupsWithExamples) {
  const ChildResult help = sweep({"--help"});
  ASSERT_EQ(help.status, 0);
  std::size_t widest = 0;
  for (const std::string& line : splitOn(help.output, '\n')) widest = std::max(widest, line.size());
  EXPECT_LE(widest, 100u);
  EXPECT_GT(widest, 90u) << "wrapped to 100 columns, not narrower";
  std::size_t at = 0;
  for (const char* group : {"\nExperiment:\n", "\nRandomisation:\n", "\nStructure:\n",
                            "\nDeformation:\n",
                            "\nOutputs:\n", "\nSections:\n", "\nPictures:\n",
                            "\nPerformance:\n", "\nInformation:\n", "\nExamples:\n",
                            "\nExit status:\n"}) {
    const std::size_t found = help.output.find(group, at);
    ASSERT_NE(found, std::string::npos) << group;
    at = found;
  }
  for (const char* option : {"  -b, --board NX,NY,NZ ", "  -o, --output FILE ",
                             "  -r, --replicates R ", "  -t, --threads N ", "  --redraw-each-para ",
                             "  --section-pictures WHICH ", "  -h, --help "}) {
    const std::size_t first = help.output.find(option);
    EXPECT_NE(first, std::string::npos) << option;
    EXPECT_EQ(help.output.find(option, first + 1), std::string::npos) << option << " twice";
  }
  const std::string examples = help.output.substr(help.output.find("\nExamples:\n"));
  std::size_t commands = 0;
  for (std::size_t p = 0; (p = examples.find("\n  tetrastereo-sweep ", p)) != std::string::npos; ++p)
    ++commands;
  EXPECT_EQ(commands, 4u);
  EXPECT_EQ(sweep({"-h"}).output, help.output);
  EXPECT_EQ(sweep({"--board", "4,4,4", "--help", "--bogus"}).output, help.output)
      << "help first, whatever else is given";
}

// The one-letter forms read as the options they stand for.
TEST(SweepProgram, OneLetterForms) {
  const ChildResult shortForms =
      sweep({"--quiet", "-b", "4,3,3", "-r", "2", "-t", "1", "--para", "1,2", "-o", "short.csv"});
  const ChildResult longForms = sweep({"--quiet", "--board", "4,3,3", "--replicates", "2",
                                       "--threads", "1", "--para", "1,2", "--output", "long.csv"});
  ASSERT_EQ(shortForms.status, 0) << shortForms.errorOutput;
  ASSERT_EQ(longForms.status, 0) << longForms.errorOutput;
  EXPECT_EQ(readFile("short.csv"), readFile("long.csv"));
  EXPECT_EQ(parseCsv(readFile("short.csv")).size(), 2u * 2 * 2);
}

// A mistake a new user makes gets one line that says what to write, and
// status 2 before anything is created.
TEST(SweepProgram, MisspelledAndMisusedOptionsSayWhatToWrite) {
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      {{"--bord", "10,10,10"}, "unknown option --bord; did you mean --board?"},
      {{"--baord", "10,10,10"}, "unknown option --baord; did you mean --board?"},
      {{"-board", "3,3,3"}, "unknown option -board; did you mean --board?"},
      {{"--Board", "3,3,3"}, "unknown option --Board; did you mean --board?"},
      {{"--intensitis", "0"}, "unknown option --intensitis; did you mean --intensities?"},
      {{"--replicats", "3"}, "unknown option --replicats; did you mean --replicates?"},
      {{"--replicate_range", "0:2"},
       "unknown option --replicate_range; did you mean --replicate-range?"},
      {{"--rgn", "philox"}, "unknown option --rgn; did you mean --rng?"},
      {{"--out", "r.csv"}, "unknown option --out; did you mean --output?"},
      {{"--thread", "2"}, "unknown option --thread; did you mean --threads?"},
      {{"--vtk", "v", "--vtk-step", "1"}, "unknown option --vtk-step; did you mean --vtk-steps?"},
      {{"--sectons", "s"}, "unknown option --sectons; did you mean --sections?"},
      {{"--quite"}, "unknown option --quite; did you mean --quiet?"},
      {{"--redraw"}, "unknown option --redraw; did you mean --redraw-each-para?"},
      {{"--verison"}, "unknown option --verison; did you mean --version?"},
      {{"--frobnicate"}, "unknown option --frobnicate; see --help"},
      {{"--board", "10", "10", "10"},
       "--board takes its value as one word, NX,NY,NZ: write --board 10,10,10"},
      {{"--intensities", "0", "0.5"},
       "--intensities takes its value as one word, LIST: write --intensities 0,0.5"},
      {{"--replicate-range", "0", "2"},
       "--replicate-range takes its value as one word, A:B: write --replicate-range 0:2"},
      {{"--para", "1,2", "--para", "5"},
       "--para is given 2 times; give it once, with all its values in one LIST|FROM:TO:STEP: "
       "--para 1,2,5"},
      {{"--para", "1:3:1", "--para", "5"},
       "--para is given 2 times; give it once, with all its values in one LIST|FROM:TO:STEP"},
      {{"--seed", "1", "--seed", "2"}, "--seed is given 2 times; give it once"},
      {{"rows.csv"}, "'rows.csv' is not an option (an option begins with --); see --help"},
  };
  for (const Case& c : cases) {
    const ChildResult r = sweep(c.arguments, ".");
    std::string name;
    for (const std::string& argument : c.arguments) name += argument + " ";
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.output, "") << name;
    EXPECT_EQ(r.errorOutput, "tetrastereo-sweep: " + std::string(c.line) + "\n") << name;
  }
  // A negative number is a value, not an option.
  EXPECT_EQ(sweep({"--quiet", "--intensities", "-0.5", "--para", "1"}).status, 0);
}

// The manual page and the completion are made from the option table: every
// option of the help is in both; the page renders without a warning, and
// the completion offers options, values and files.
TEST(SweepProgram, ManualPageAndCompletionFromTheOptionTable) {
  const std::string page = readFile(TETRASTEREO_MANUAL_PAGE);
  const std::string completion = readFile(TETRASTEREO_BASH_COMPLETION);
  const ChildResult help = sweep({"--help"});
  std::size_t options = 0;
  for (const std::string& line : splitOn(help.output, '\n')) {
    if (!line.starts_with("  -")) continue;
    const std::string longName = line.substr(line.find("--"), line.find_first_of(" \n", line.find("--")) -
                                                                 line.find("--"));
    std::string escaped;
    for (const char c : longName) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\\fB" + escaped + "\\fR"), std::string::npos) << longName;
    EXPECT_NE(completion.find(" " + longName), std::string::npos) << longName;
    ++options;
  }
  EXPECT_GT(options, 30u);
  const ChildResult rendered = testing::runProgram(
      {"/usr/bin/groff", "-man", "-ww", "-z", TETRASTEREO_MANUAL_PAGE}, ".");
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.errorOutput, "");
  struct Completion {
    std::string words;  // the command line typed so far
    std::string offered;
  };
  testing::writeFile("completion-rows.csv", "");
  const Completion completions[] = {
      {"tetrastereo-sweep --rn", "--rng"},
      {"tetrastereo-sweep --rng ''", "philox lcg15"},
      {"tetrastereo-sweep --format r", "report"},
      {"tetrastereo-sweep -o completion-r", "completion-rows.csv"},
      {"tetrastereo-sweep --redraw", "--redraw-each-para"},
  };
  for (const Completion& c : completions) {
    const std::string script = "source '" TETRASTEREO_BASH_COMPLETION "'; COMP_WORDS=(" + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tetrastereo_sweep; "
                               "echo \"${COMPREPLY[*]}\"";
    const ChildResult r = testing::runProgram({"/bin/bash", "-c", script}, ".");
    EXPECT_EQ(r.output, c.offered + "\n") << c.words << ": " << r.errorOutput;
  }
}

// On a terminal the line that updates itself ends in one that stays: the
// steps done and the time taken.
TEST(SweepProgram, ATerminalKeepsAClosingLine) {
  int terminal = -1, side = -1;
  ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(terminal);
    dup2(side, STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(TETRASTEREO_SWEEP_EXECUTABLE, TETRASTEREO_SWEEP_EXECUTABLE, "--board", "5,5,5",
          "--para", "1,2", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(side);
  std::string shown;
  char buffer[4096];
  for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, count);
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  const std::size_t last = shown.rfind("\033[K");
  ASSERT_NE(last, std::string::npos) << shown;
  EXPECT_TRUE(std::regex_match(shown.substr(last + 3),
                               std::regex("tetrastereo-sweep: 4 of 4 steps in [0-9]+\\.[0-9] s\r\n")))
      << shown;
}

TEST(SweepProgram, HelpAndVersion) {
  const ChildResult help = sweep({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--intensities"), std::string::npos);
  const ChildResult version = sweep({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("tetrastereo-sweep ", 0), 0u);
  // Built from a checkout, it names the commit (git's own description of it).
  std::string described;
  if (FILE* git = popen("git -C '" TETRASTEREO_TEST_DATA "' describe --always --abbrev=12 2>/dev/null", "r")) {
    char text[256];
    while (std::fgets(text, sizeof text, git)) described += text;
    pclose(git);
  }
  if (!described.empty()) {
    described.pop_back();
    EXPECT_NE(version.output.find(", source revision " + described), std::string::npos)
        << version.output;
  }
}

}  // namespace
}  // namespace tetrastereo
