#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deform/random_source.h"
#include "sweep/section_options.h"

namespace tetrastereo {

enum class OutputFormat { kCsv, kReport };

// What a run of CSV results does at a step that has broken grains: end as a
// fatal condition does, or measure them as they are and go on.
enum class BrokenGrains { kStop, kCount };

// A configured experiment. The defaults are the fixed experiment's.
struct SweepOptions {
  int nx = 3, ny = 2, nz = 2;
  double grainSize = 5.0;
  int deformationMode = 3;
  int scalingType = 1;  // 1 to 4, or kKeepGrainSize
  std::vector<double> intensities{0.0, 0.5};
  std::vector<double> paras{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint32_t seed = 1;
  RandomGenerator generator = RandomGenerator::kLcg15;
  int replicates = 1;
  // --path: each replicate's aggregate of an intensity is made once and every
  // para deforms that one; otherwise every para draws a new one.
  bool deformationPath = false;
  // The replicates this run computes, [firstReplicate, endReplicate): all
  // of them unless a range picks a part of the experiment.
  int firstReplicate = 0;
  int endReplicate = 1;
  int threads = 1;  // the CPUs the process may run on, unless fewer are chosen
  // Row files to merge into a summary instead of running.
  std::vector<std::string> summarizeInputs;
  OutputFormat format = OutputFormat::kCsv;
  BrokenGrains brokenGrains = BrokenGrains::kStop;
  // The options of the outputs, checked by the outputs themselves.
  std::string output;    // empty: standard output
  std::string summary;   // empty: no summary
  std::string metadata;  // empty: beside --output and --summary only
  bool quiet = false;
  // Check every option and target as a run would before its start, then end
  // without creating anything.
  bool checkOnly = false;
  std::string vtkDirectory;                 // empty: no pictures of the aggregate
  std::optional<std::string> vtkStepsText;  // the paras whose steps are drawn; none: every step
  bool vtkBinary = false;
  SectionOptions sections;
};

// The exit status of a bad command line, and of a run that failed once it
// had started.
inline constexpr int kUsageError = 2;
inline constexpr int kRunFailed = 1;

// A bad value, named with its option and what the option accepts.
struct BadOption {
  std::string message;
};
BadOption badOption(const char* option, const std::string& value, const std::string& accepted);

// One line on standard error: the program's name and the text, with any
// control character in it (a file name may hold a line break) written as
// an escape, so that a message is always one line.
void reportLine(std::string_view text);

// Reads and checks the experiment's options before any work starts. Returns
// -1 to go on with `options`; otherwise the process's exit status, after
// help or the version went to standard output (0) or one line naming the
// option, its value and what is accepted went to standard error (2). The
// options of the outputs are only read here; each output checks its own.
int parseSweepOptions(int argc, const char* const* argv, SweepOptions& options);

}  // namespace tetrastereo
