#include <tetrastereo/experiment/experiment_options.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/run_output.h>

#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::ChildResult;
using testing::runProgram;

// The command line of the given options: --option=text, a flag alone, an
// empty text as an argument of its own.
std::vector<std::string> commandLine(const GivenOptions& given) {
  std::vector<std::string> arguments{TETRASTEREO_SWEEP_EXECUTABLE};
  for (const GivenOption& option : given) {
    const ExperimentOption* known = findExperimentOption(option.name);
    if (known != nullptr && known->kind == OptionKind::kFlag) {
      arguments.push_back(option.name);
    } else if (option.text.empty()) {
      arguments.push_back(option.name);
      arguments.push_back("");
    } else {
      arguments.push_back(option.name + "=" + option.text);
    }
  }
  return arguments;
}

// The line with the memory this process may use masked: the child and the
// test read the machine's available memory at different moments, and on a
// shared machine it moves between them.
std::string withoutAvailableMemory(const std::string& line) {
  static const std::regex available{"may use: [0-9.]+ [KMGT]?B"};
  return std::regex_replace(line, available, "may use: (masked)");
}

// Options the program refuses, each with what its one line must name: the
// line validate() gives is the program's, word for word, whichever of the
// checks refuses them (a value, values together, the sections on every
// step, the memory with the outputs' parts).
TEST(Validate, RefusesWithTheProgramsLine) {
  const struct {
    const char* name;
    GivenOptions given;
    const char* mentions;
  } cases[] = {
      {"a board of a fraction", {{"--board", "3.5,2,2"}}, "--board 3.5,2,2: expected"},
      {"para zero in mode 3, the first of two bad values",
       {{"--para", "0,1"}, {"--seed", "-1"}}, "--seed -1: expected"},
      {"para zero in mode 3", {{"--para", "0,1"}}, "--para 0,1: expected values greater than 0"},
      {"a grain that overflows", {{"--grain", "1e80"}}, "--grain 1e80: expected a grain size"},
      {"a range beyond the replicates", {{"--replicates", "2"}, {"--replicate-range", "1:3"}},
       "--replicate-range 1:3: expected a range within"},
      {"broken grains with the report", {{"--format", "report"}, {"--broken-grains", "count"}},
       "--broken-grains with --format report"},
      {"summarize with a board and a summary",
       {{"--summarize", "a.csv"}, {"--board", "4,4,4"}, {"--summary", "s.csv"}},
       "--summarize with --summary"},
      {"an empty output", {{"--output", ""}}, "--output '': expected a name"},
      {"a plane outside the aggregate", {{"--sections", "cuts"}, {"--section-planes", "x=100"}},
       "--section-planes x=100: expected planes that cut the aggregate"},
      {"a step that is no para", {{"--sections", "cuts"}, {"--section-steps", "13"}},
       "--section-steps 13: expected para values of the sweep"},
      {"a family on a board without a bulk",
       {{"--sections", "cuts"}, {"--vertical-sections", "z:2"}},
       "--vertical-sections z:2: expected a board whose bulk"},
      {"a unit of no name", {{"--sections", "cuts"}, {"--length-unit", "inch"}},
       "--length-unit inch: expected mm, um or nm"},
      {"a spacing too wide",
       {{"--board", "8,8,8"}, {"--sections", "cuts"}, {"--test-line-spacing", "1000"}},
       "--test-line-spacing 1000: expected a spacing below"},
      {"a board beyond memory", {{"--board", "3000,3000,3000"}},
       "--board 3000,3000,3000: expected a run that fits in memory"},
  };
  for (const auto& c : cases) {
    const ChildResult program = runProgram(commandLine(c.given), ".");
    ASSERT_EQ(program.status, kUsageError) << c.name << ": " << program.errorOutput;
    EXPECT_NE(program.errorOutput.find(c.mentions), std::string::npos)
        << c.name << ": " << program.errorOutput;
    Experiment experiment;
    const auto refusal = validate(c.given, outputsMemory, experiment);
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(withoutAvailableMemory(refusalLine(*refusal) + "\n"),
              withoutAvailableMemory(program.errorOutput))
        << c.name;
  }
}

// The values of an accepted experiment, from the options' definitions: a
// range of paras is FROM + k STEP, a replicate range without --replicates
// makes the experiment as long as its end.
TEST(Validate, ReadsTheValuesOfAnAcceptedExperiment) {
  Experiment experiment;
  const GivenOptions given{{"--board", "4,3,5"},  {"--para", "1:2:0.5"},
                           {"--scaling", "none"}, {"--replicate-range", "1:3"},
                           {"--path", ""},        {"--sections", "cuts"},
                           {"--length-unit", "um"}};
  ASSERT_EQ(validate(given, outputsMemory, experiment), std::nullopt);
  EXPECT_EQ(experiment.nx, 4);
  EXPECT_EQ(experiment.ny, 3);
  EXPECT_EQ(experiment.nz, 5);
  EXPECT_EQ(experiment.paras, (std::vector<double>{1.0, 1.5, 2.0}));
  EXPECT_EQ(experiment.scalingType, kKeepGrainSize);
  EXPECT_EQ(experiment.firstReplicate, 1);
  EXPECT_EQ(experiment.endReplicate, 3);
  EXPECT_EQ(experiment.replicates, 3);
  EXPECT_TRUE(experiment.deformationPath);
  EXPECT_EQ(experiment.sections.directory, "cuts");
  ASSERT_TRUE(experiment.sections.lengthUnit);
  EXPECT_EQ(experiment.sections.lengthUnit->millimetres, 1e-3);
  const ChildResult check = runProgram(
      {TETRASTEREO_SWEEP_EXECUTABLE, "--board", "4,3,5", "--para", "1:2:0.5", "--scaling", "none",
       "--replicate-range", "1:3", "--path", "--sections", "cuts", "--length-unit", "um",
       "--check"},
      ::testing::TempDir());
  EXPECT_EQ(check.status, 0) << check.errorOutput;
}

}  // namespace
}  // namespace tetrastereo
