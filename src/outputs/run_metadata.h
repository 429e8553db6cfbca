#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/atomic_output.h"
#include "outputs/json.h"
#include "outputs/run_output.h"
#include "sweep/sweep_options.h"

namespace tetrastereo {

// What a results file holds.
enum class ResultContent { kRows, kReport, kSummary };

// The options that make an experiment's rows what they are: every option
// but the replicate range and the thread count, each under its option's
// name. Parts of one experiment have the same.
JsonValue experimentMetadata(const SweepOptions& options);

// The columns of a file, each with its name, kind, unit and meaning; null
// for the report, whose lines are the fixed program's.
JsonValue columnsMetadata(ResultContent content);

// The metadata of one file of a run, from the resolved options: the
// program, its version and source revision, the command line, the
// experiment, the replicates asked for and those the file holds, the thread
// count, the random generator's position at the first replicate, the
// columns, the failure that ended the run (or null) and the start and end
// times (UTC). The end time is taken now.
JsonValue runMetadata(const SweepOptions& options, const RunDescription& description,
                      const RunEnd& end, ResultContent content);

// A part merged by --summarize.
struct MergedPart {
  std::string file;
  int firstReplicate, endReplicate;  // the replicates it holds, [first, end)
  bool hadMetadata;
};

// The metadata of a summary merged from parts: the experiment (null unless
// every part had metadata), the parts and the replicates they hold together.
JsonValue mergeMetadata(const RunDescription& description, const JsonValue& experiment,
                        const std::vector<MergedPart>& parts);

// "2024-06-11T09:30:00Z".
std::string utcTime(std::chrono::system_clock::time_point time);

// A results file with its metadata, committed together. The metadata goes
// to `metadataName` when one is given, else to NAME.json beside a file
// that is replaced whole; standard output and a file written straight
// through (a device, a FIFO) get none unless it is asked for.
class DescribedFile {
 public:
  // Finds both targets (empty `name`: standard output); throws BadOption.
  DescribedFile(const char* option, const std::string& name, const std::string& metadataName);

  const OutputTarget& target() const { return file_.target(); }
  const OutputTarget* metadataTarget() const {
    return metadata_ ? &metadata_->target() : nullptr;
  }

  bool open();
  std::ostream& stream() { return file_.stream(); }
  void lineDone() { file_.lineDone(); }
  std::uint64_t length() const { return file_.length(); }

  // Commits the file, only its first `keep` bytes when given, and then the
  // metadata. An earlier metadata file is removed before the file is
  // renamed into place and the new one is renamed in after it, so that no
  // file stands beside metadata that describes another. False after one
  // line on standard error; then neither is committed.
  bool commit(const JsonValue& metadata, std::optional<std::uint64_t> keep = std::nullopt);
  void abandon();

 private:
  OutputFile file_;
  std::optional<OutputFile> metadata_;
};

// Throws BadOption, naming the later one's option, when two of the targets
// are one file.
struct NamedTarget {
  const char* option;
  const char* what;  // "the --output file", "the metadata of --summary", ...
  const OutputTarget* target;
};
void checkDistinct(const std::vector<NamedTarget>& targets);

}  // namespace tetrastereo
