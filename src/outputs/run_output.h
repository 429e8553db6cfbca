#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/atomic_output.h>

namespace tetrastereo {

// A replicate's tessellation as built: its box's side, which a dense
// packing grows beyond the one the options give, and the share of that box
// its spheres fill (nan but for spheres packed from --radii).
struct BuiltBox {
  int replicate;
  double side;
  double packingFraction;
};

// The boxes of a run's tessellations, one a replicate, as its rows come.
class BuiltBoxes {
 public:
  void add(int replicate, const StepAggregate& aggregate) {
    if (aggregate.tessellation && (boxes_.empty() || boxes_.back().replicate != replicate))
      boxes_.push_back({replicate, aggregate.tessellation->complex.side,
                        aggregate.tessellation->packingFraction});
  }
  const std::vector<BuiltBox>& boxes() const { return boxes_; }

 private:
  std::vector<BuiltBox> boxes_;
};

// How a run went, as its outputs learn it at the end.
struct RunEnd {
  int completeEnd;  // replicates [firstReplicate, completeEnd) ran to their end
  const ExperimentFailure* failure = nullptr;  // what ended the run early, if anything
  const std::vector<BuiltBox>* boxes = nullptr;  // a tessellation's, replicate by replicate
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
// finishes what it holds (after a failure, the complete replicates only) and
// adds it to the run's set, which is committed whole, or it abandons it,
// leaving an earlier file of its name as it was.
class RunOutput {
 public:
  virtual ~RunOutput() = default;
  // False after one line on standard error.
  virtual bool open() = 0;
  virtual void begin(int /*replicate*/, double /*intensity*/) {}
  virtual void step(const SweepRow& row, const StepAggregate& aggregate) = 0;
  virtual void endReplicate(int /*replicate*/) {}
  // False after one line on standard error.
  virtual bool commit(const RunEnd& end, OutputSet& set) = 0;
  virtual void abandon() = 0;
  // Whether a write has failed that ends the run: the results, which a
  // reader takes as they come.
  virtual bool failed() const { return false; }
};

// The memory the outputs of a run of these options hold at most: the
// summary's cells (--summary), the sections' rows and the cut being
// measured (--sections), and the buffers of the files open at once.
std::vector<MemoryPart> outputsMemory(const Experiment& options);

// The outputs the options ask for: the results (rows or report lines), then
// the summary and the pictures. Throws BadOption for an option of theirs
// that cannot be met, and when two of them would write one file (a file
// that a directory output makes during the run and every metadata file
// included); nothing is created until each is opened.
std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const Experiment& options,
                                                       const RunDescription& description);

}  // namespace tetrastereo
