#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board/tetra_board.h"
#include "sweep/sweep_options.h"
#include "sweep/sweep_runner.h"

namespace tetrastereo {

// How a run went, as its outputs learn it at the end.
struct RunEnd {
  int completeEnd;  // replicates [firstReplicate, completeEnd) ran to their end
  const ExperimentFailure* failure = nullptr;  // what ended the run early, if anything
};

// What the metadata records of the program's start.
struct RunDescription {
  std::vector<std::string> commandLine;  // as given, the program's name first
  std::chrono::system_clock::time_point started;
};

// One output of a run: rows, summary, pictures. It checks its own options
// when it is made, before any output creates anything; open() then creates
// its files. The run tells it each intensity's begin(), each row (step()) and
// the endReplicate() of every replicate whose rows are all out. At the end it
// commits what it holds (after a failure, the complete replicates only) or
// abandons it, leaving an earlier file of its name as it was.
class RunOutput {
 public:
  virtual ~RunOutput() = default;
  // False after one line on standard error.
  virtual bool open() = 0;
  virtual void begin(int /*replicate*/, double /*intensity*/) {}
  virtual void step(const SweepRow& row, const TetraBoard& board) = 0;
  virtual void endReplicate(int /*replicate*/) {}
  // False after one line on standard error.
  virtual bool commit(const RunEnd& end) = 0;
  virtual void abandon() = 0;
};

// The outputs the options ask for: the results (rows or report lines), then
// the summary and the pictures. Throws BadOption for an option of theirs
// that cannot be met, and when two of them would write one file; nothing is
// created until each is opened.
std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const SweepOptions& options,
                                                       const RunDescription& description);

}  // namespace tetrastereo
