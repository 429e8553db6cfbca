#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {

// What a results file holds.
enum class ResultContent { kRows, kReport, kSummary };

// The options that make an experiment's rows what they are: every option
// but the replicate range and the thread count, each under its option's
// name. Parts of one experiment have the same.
JsonValue experimentMetadata(const Experiment& options);

// How the metadata of the run's files name the unit of length.
inline constexpr const char* kUnitOfLength =
    "the unit of --grain: the edge of a lattice cell measures the experiment's grain";

// What the metadata of every file of a run begins with: the program, its
// version and source revision, what the file holds (`content`), the command
// line and the experiment.
JsonValue::Object metadataHeader(const Experiment& options, const RunDescription& description,
                                 const char* content);

// The columns of a file, each with its name, kind, unit and meaning; null
// for the report, whose lines are the fixed program's.
JsonValue columnsMetadata(ResultContent content);

// The metadata of one file of a run, from the resolved options: the
// program, its version and source revision, the command line, the
// experiment, the replicates asked for and those the file holds, the thread
// count, the random generator's position at the first replicate, the
// columns, the failure that ended the run (or null) and the start and end
// times (UTC). The end time is taken now.
JsonValue runMetadata(const Experiment& options, const RunDescription& description,
                      const RunEnd& end, ResultContent content);

// A part merged by --summarize.
struct MergedPart {
  std::string file;
  std::int64_t firstReplicate, endReplicate;  // the replicates it holds, [first, end)
  bool hadMetadata;
};

// The metadata of a summary merged from parts: the experiment (null unless
// every part had metadata), the parts and the replicates they hold together.
JsonValue mergeMetadata(const RunDescription& description, const JsonValue& experiment,
                        const std::vector<MergedPart>& parts);

// "2024-06-11T09:30:00Z".
std::string utcTime(std::chrono::system_clock::time_point time);

// The metadata of a file with the file's length in bytes ("bytes") and its
// SHA-256 ("sha256") added at the end, by which a reader knows the file it
// describes.
JsonValue withFileDigest(JsonValue metadata, std::uint64_t bytes, const std::string& sha256);

// Whether metadata describes a file of this length and SHA-256: empty when
// it does, or when it records neither (an earlier version's metadata);
// otherwise what differs. Metadata that describes another file stands
// beside a file that a crash between their renames, or a later change,
// separated from its own.
std::optional<std::string> digestMismatch(const JsonValue& metadata, std::uint64_t bytes,
                                          const std::string& sha256);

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
  bool failed() const { return file_.failed(); }
  std::uint64_t length() const { return file_.length(); }
  OutputFile::Checkpoint checkpoint() const { return file_.checkpoint(); }

  // Finishes the file, only what `keep` held when given, and its metadata
  // with the file's length and SHA-256 added (withFileDigest), and adds both
  // to `set`, the file before its metadata. False after one line on
  // standard error; then neither is committed.
  bool finish(const JsonValue& metadata, OutputSet& set,
              std::optional<OutputFile::Checkpoint> keep = std::nullopt);
  // The same, renamed into place at once.
  bool commit(const JsonValue& metadata, std::optional<OutputFile::Checkpoint> keep = std::nullopt);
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
