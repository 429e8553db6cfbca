/*
 * Builds the JSON that describes a results file and finishes that file and its description as a
 * pair. The small helpers each turn one option or list into a JSON value; experimentMetadata(),
 * metadataHeader() and columnsMetadata() combine them, and runMetadata() and mergeMetadata() put
 * the whole object together for a run and for a merge. DescribedFile holds the results file and,
 * where there is one, its metadata file. Its finish() closes the results first, because their
 * length and SHA-256 go into the metadata, and only then hands both to an OutputSet for
 * publishing. digestMismatch() is the reading side: it compares such a recorded length and
 * checksum with those of an actual file.
 */
#include <tetrastereo/outputs/run_metadata.h>

#include <cmath>
#include <ctime>

#include <tetrastereo/board/random_source.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/program_version.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/replicate_summary.h>

namespace tetrastereo {
namespace {

JsonValue numbers(const std::vector<double>& values) {
  JsonValue::Array items;
  items.reserve(values.size());
  for (const double value : values) items.push_back(jsonNumber(value));
  return jsonArray(std::move(items));
}

const char* generatorName(RandomGenerator generator) {
  return generator == RandomGenerator::kLcg15 ? "lcg15" : "philox";
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// ResultContent grows. The empty string after it is reached only by a value outside the
// enumerators.
const char* contentName(ResultContent content) {
  switch (content) {
    case ResultContent::kRows: return "rows";
    case ResultContent::kReport: return "report";
    case ResultContent::kSummary: return "summary";
  }
  return "";
}

const char* kindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kPosition: return "position";
    case ColumnKind::kPredicted: return "predicted";
    case ColumnKind::kMeasured: return "measured";
  }
  return "";
}

// One shape for row columns and summary columns alike. The kind comes in as text because the
// summary has kinds, such as mean and sd, that ColumnKind lacks.
JsonValue column(const std::string& name, const char* kind, const std::string& unit,
                 const std::string& meaning) {
  return jsonObject({{"name", jsonString(name)},
                     {"kind", jsonString(kind)},
                     {"unit", jsonString(unit)},
                     {"meaning", jsonString(meaning)}});
}

// Each word stays a string of its own, so an argument with a space in it can still be told from
// two arguments.
JsonValue commandLine(const RunDescription& description) {
  JsonValue::Array words;
  for (const std::string& word : description.commandLine) words.push_back(jsonString(word));
  return jsonArray(std::move(words));
}

// An empty revision string is recorded as null, so a reader can tell an unknown revision from a
// real one.
JsonValue revision() {
  return kSourceRevision[0] == '\0' ? jsonNull() : jsonString(kSourceRevision);
}

// A half-open range as a pair: replicates 4, 5 and 6 are written as [4, 7]. The second number is
// the first replicate not included.
JsonValue range(std::int64_t first, std::int64_t end) {
  return jsonArray({jsonInteger(first), jsonInteger(end)});
}

// Where the first replicate of the range starts the random sequence.
JsonValue randomStart(const Experiment& options) {
  // Counts what the replicates before this range draw: at 1000 draws a replicate and a first
  // replicate of 3, 3000. The cast takes the replicate number to 64 bits before the
  // multiplication; a negative one would turn into a huge count.
  const std::uint64_t draws =
      drawsPerReplicate(options) * static_cast<std::uint64_t>(options.firstReplicate);
  JsonValue::Object start{{"generator", jsonString(generatorName(options.generator))},
                          {"seed", jsonUnsigned(options.seed)},
                          {"draws_before", jsonUnsigned(draws)}};
  // Only this generator gets its state recorded as well. A fresh source made from the seed is
  // moved ahead by the same number of draws, so the state agrees with draws_before.
  if (options.generator == RandomGenerator::kLcg15)
    start.emplace_back("lcg15_state",
                       jsonUnsigned(RandomSource(options.generator, options.seed)
                                        .ahead(draws)
                                        .lcg()
                                        .state));
  return jsonObject(std::move(start));
}

JsonValue defaultsMetadata(const Experiment& options) {
  JsonValue::Array names;
  for (const std::string& name : options.defaultsUsed) names.push_back(jsonString(name));
  return jsonArray(std::move(names));
}

// A null pointer means that nothing ended the run early, and is recorded as null, so the member is
// present either way.
JsonValue failureMetadata(const ExperimentFailure* failure) {
  if (!failure) return jsonNull();
  const std::string message = failureText(*failure);
  return jsonObject({{"replicate", jsonInteger(failure->replicate)},
                     {"intensity", jsonNumber(failure->intensity)},
                     {"para", jsonNumber(failure->para)},
                     {"message", jsonString(message)},
                     {"status", jsonInteger(failure->condition.status)}});
}

}  // namespace

namespace {

// A tessellation's run: its structure and box, what made its seeds (the
// cells, the radii's law and packing fraction, or the seed file with its
// SHA-256) and the box's side in the unit of length; the packing's board,
// scaling and fluctuation are no part of it.
JsonValue tessellationMetadata(const Experiment& options) {
  const TessellationOptions& t = options.tessellation;
  // The side here follows from the options alone, so it is the same for every replicate. The side
  // of each box as built is recorded by builtBoxesMetadata().
  JsonValue::Object members{
      {"structure", jsonString(t.structure == Structure::kVoronoi ? "voronoi" : "laguerre")},
      {"box", jsonString(t.box == TessellationBox::kPeriodic ? "periodic" : "free")},
      {"side", jsonNumber(tessellationSide(options))},
      {"grain", jsonNumber(options.grainSize)}};
  // Seeds read from a file are identified by name, checksum and count. Otherwise the cell count is
  // recorded, and for a Laguerre structure also the radii and packing; a Voronoi structure gets
  // neither of these.
  if (!t.seedsFile.empty()) {
    members.emplace_back("seeds", jsonObject({{"file", jsonString(t.seedsFile)},
                                              {"sha256", jsonString(t.seedsSha256)},
                                              {"count", jsonInteger(t.cells)}}));
  } else {
    members.emplace_back("cells", jsonInteger(t.cells));
    if (t.structure == Structure::kLaguerre) {
      members.emplace_back("radii", jsonObject({{"law", jsonString("lognormal")},
                                                {"mean", jsonNumber(t.radiusMean)},
                                                {"sd", jsonNumber(t.radiusDeviation)}}));
      members.emplace_back("packing",
                           jsonString(t.packing == Packing::kDense ? "dense" : "sequential"));
      members.emplace_back("packing_fraction", jsonNumber(t.packingFraction));
    }
  }
  members.emplace_back("mode", jsonInteger(options.deformationMode));
  members.emplace_back("intensities", numbers(options.intensities));
  members.emplace_back("para", numbers(options.paras));
  members.emplace_back("seed", jsonUnsigned(options.seed));
  members.emplace_back("rng", jsonString(generatorName(options.generator)));
  members.emplace_back("path", jsonBool(options.deformationPath));
  return jsonObject(std::move(members));
}

}  // namespace

// Holds only what parts of one experiment share. The replicate range and thread count belong in
// runMetadata(); put here, they would make parts of the same experiment look different.
JsonValue experimentMetadata(const Experiment& options) {
  if (options.tessellation.isTessellation()) return tessellationMetadata(options);
  // The scaling member has two JSON types: the string "none" when grains keep their size,
  // otherwise the integer type. A reader has to accept both.
  return jsonObject({
      {"board", jsonArray({jsonInteger(options.nx), jsonInteger(options.ny),
                           jsonInteger(options.nz)})},
      {"grain", jsonNumber(options.grainSize)},
      {"mode", jsonInteger(options.deformationMode)},
      {"scaling", options.scalingType == kKeepGrainSize ? jsonString("none")
                                                        : jsonInteger(options.scalingType)},
      {"scaling_rule",
       jsonString(options.scalingRule == GrainScalingRule::kMeanPull ? "mean" : "walk")},
      {"intensities", numbers(options.intensities)},
      {"para", numbers(options.paras)},
      {"seed", jsonUnsigned(options.seed)},
      {"rng", jsonString(generatorName(options.generator))},
      {"broken_grains",
       jsonString(options.brokenGrains == BrokenGrains::kStop ? "stop" : "count")},
      {"path", jsonBool(options.deformationPath)},
  });
}

// Returned as a bare member list, not a finished value, so that the caller can append its own
// members after these.
JsonValue::Object metadataHeader(const Experiment& options, const RunDescription& description,
                                 const char* content) {
  return {{"program", jsonString("tetrastereo-sweep")},
          {"version", jsonString(kProgramVersion)},
          {"revision", revision()},
          {"content", jsonString(content)},
          {"command_line", commandLine(description)},
          {"experiment", experimentMetadata(options)},
          {"defaults", defaultsMetadata(options)}};
}

JsonValue columnsMetadata(ResultContent content) {
  JsonValue::Array columns;
  // Null rather than an empty array: the report has no columns to describe, which differs from a
  // table with none.
  if (content == ResultContent::kReport) return jsonNull();
  if (content == ResultContent::kRows) {
    for (const RowColumn& c : kRowColumns)
      columns.push_back(column(c.name, kindName(c.kind), c.unit, c.meaning));
  } else {
    for (const SummaryColumn& c : summaryColumns())
      columns.push_back(column(c.name, c.kind, c.unit, c.meaning));
  }
  return jsonArray(std::move(columns));
}

std::string utcTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // Fills the local struct rather than the static one that gmtime() shares between calls.
  gmtime_r(&seconds, &parts);
  // A time with a four-digit year takes 20 characters and the terminator, 21 bytes in all.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

namespace {

// The tessellations' boxes of the replicates held, each as built.
JsonValue::Array builtBoxesMetadata(const RunEnd& end) {
  JsonValue::Array boxes;
  // Boxes are optional in RunEnd; without them the array stays empty and runMetadata() leaves the
  // member out.
  if (!end.boxes) return boxes;
  // A replicate cut short may already have a box. With a completeEnd of 3, the box of replicate 2
  // is kept and that of replicate 3 is dropped, in step with replicates_held. A packing fraction
  // of nan becomes null, since JSON has no number for it.
  for (const BuiltBox& box : *end.boxes)
    if (box.replicate < end.completeEnd)
      boxes.push_back(jsonObject({{"replicate", jsonInteger(box.replicate)},
                                  {"side", jsonNumber(box.side)},
                                  {"packing_fraction", std::isnan(box.packingFraction)
                                                           ? jsonNull()
                                                           : jsonNumber(box.packingFraction)}}));
  return boxes;
}

}  // namespace

JsonValue runMetadata(const Experiment& options, const RunDescription& description,
                      const RunEnd& end, ResultContent content) {
  // A list of ranges, as in mergeMetadata(), though a run has at most one. From a first replicate
  // of 4 and a completeEnd of 7 it is [[4, 7]]; if no replicate was completed it is empty.
  JsonValue::Array held;
  if (end.completeEnd > options.firstReplicate)
    held.push_back(range(options.firstReplicate, end.completeEnd));
  JsonValue::Object members = metadataHeader(options, description, contentName(content));
  JsonValue::Object run{
      {"replicates", jsonInteger(options.replicates)},
      {"replicate_range", range(options.firstReplicate, options.endReplicate)},
      {"replicates_held", jsonArray(std::move(held))},
      {"threads", jsonInteger(options.threads)},
      {"random_start", randomStart(options)},
      {"failure", failureMetadata(end.failure)},
      {"columns", columnsMetadata(content)},
      {"started", jsonString(utcTime(description.started))},
      {"ended", jsonString(utcTime(std::chrono::system_clock::now()))},
  };
  JsonValue::Array boxes = builtBoxesMetadata(end);
  if (!boxes.empty()) run.emplace_back("tessellation_boxes", jsonArray(std::move(boxes)));
  // Appended after the header's members, so the program, version and experiment come first in the
  // file.
  for (auto& member : run) members.push_back(std::move(member));
  return jsonObject(std::move(members));
}

JsonValue mergeMetadata(const RunDescription& description, const JsonValue& experiment,
                        const std::vector<MergedPart>& parts) {
  JsonValue::Array described, held;
  // The range being joined; -1 means none yet. This relies on replicate numbers never being
  // negative, so that the first part always opens a range.
  std::int64_t heldFirst = -1, heldEnd = -1;
  for (const MergedPart& part : parts) {
    described.push_back(jsonObject({{"file", jsonString(part.file)},
                                    {"replicates_held", range(part.firstReplicate,
                                                              part.endReplicate)},
                                    {"metadata", jsonBool(part.hadMetadata)}}));
    // The parts come in replicate order; neighbouring ranges join.
    if (part.firstReplicate != heldEnd) {
      // Parts [0, 5), [5, 8) and [10, 12) give [[0, 8], [10, 12]]: the second part starts at the
      // held end and only extends the range, while the third closes [0, 8] and opens a new one.
      if (heldFirst >= 0) held.push_back(range(heldFirst, heldEnd));
      heldFirst = part.firstReplicate;
    }
    heldEnd = part.endReplicate;
  }
  // The last range is still open when the loop ends. With no parts at all there is none, and the
  // list stays empty.
  if (heldFirst >= 0) held.push_back(range(heldFirst, heldEnd));
  return jsonObject({
      {"program", jsonString("tetrastereo-sweep")},
      {"version", jsonString(kProgramVersion)},
      {"revision", revision()},
      {"content", jsonString("summary")},
      {"command_line", commandLine(description)},
      {"experiment", experiment},
      {"parts", jsonArray(std::move(described))},
      {"replicates_held", jsonArray(std::move(held))},
      {"columns", columnsMetadata(ResultContent::kSummary)},
      {"started", jsonString(utcTime(description.started))},
      {"ended", jsonString(utcTime(std::chrono::system_clock::now()))},
  });
}

namespace {

OutputTarget targetOf(const char* option, const std::string& name) {
  return name.empty() ? standardOutputTarget() : findOutputTarget(option, name);
}

}  // namespace

DescribedFile::DescribedFile(const char* option, const std::string& name,
                             const std::string& metadataName)
    : file_(targetOf(option, name)) {
  // A metadata name given explicitly wins, even for standard output or a device. Without one, only
  // a file that is replaced whole gets NAME.json; otherwise metadata_ stays empty, which the other
  // methods take to mean that there is nothing to write.
  if (!metadataName.empty())
    metadata_.emplace(findOutputTarget("--metadata", metadataName));
  else if (file_.target().replacedWhole())
    metadata_.emplace(findOutputTarget(option, name + ".json"));
  // The metadata names its file by the file's SHA-256.
  if (metadata_) file_.digestContent();
}

// The metadata file is opened only once the results file is open; having no metadata counts as
// success.
bool DescribedFile::open() { return file_.open() && (!metadata_ || metadata_->open()); }

bool DescribedFile::finish(const JsonValue& metadata, OutputSet& set,
                           std::optional<OutputFile::Checkpoint> keep) {
  // Must come before the metadata is written, because the length and checksum recorded there are
  // those of the finished file, after anything beyond `keep` has been dropped.
  if (!file_.finish(keep)) {
    abandon();
    return false;
  }
  if (metadata_) {
    writeJson(metadata_->stream(), withFileDigest(metadata, file_.bytes(), file_.sha256()));
    // If the metadata fails, the finished results are given up too, so that they do not appear
    // without their description.
    if (!metadata_->finish()) {
      abandon();
      return false;
    }
  }
  // Reached only when both files are finished, so a failure above leaves the set as it was.
  set.add(file_);
  if (metadata_) set.add(*metadata_, true);
  return true;
}

// Uses a set of its own for this one pair. When finish() fails, publish() is not called.
bool DescribedFile::commit(const JsonValue& metadata, std::optional<OutputFile::Checkpoint> keep) {
  OutputSet set;
  return finish(metadata, set, keep) && set.publish();
}

void DescribedFile::abandon() {
  file_.abandon();
  if (metadata_) metadata_->abandon();
}

// Takes the metadata by value, so the caller's object stays unchanged. A value that is not a JSON
// object has nowhere to put the members and comes back as it is.
JsonValue withFileDigest(JsonValue metadata, std::uint64_t bytes, const std::string& sha256) {
  if (auto* members = std::get_if<JsonValue::Object>(&metadata.value)) {
    members->emplace_back("bytes", jsonUnsigned(bytes));
    members->emplace_back("sha256", jsonString(sha256));
  }
  return metadata;
}

std::optional<std::string> digestMismatch(const JsonValue& metadata, std::uint64_t bytes,
                                          const std::string& sha256) {
  const JsonValue* recordedBytes = metadata.member("bytes");
  const JsonValue* recordedSha256 = metadata.member("sha256");
  if (!recordedBytes && !recordedSha256) return std::nullopt;
  // The length is compared as the text it was written in, so no digits are lost in a conversion to
  // double. It also means that 1e3 does not match a file of 1000 bytes.
  const auto* bytesText = recordedBytes ? std::get_if<JsonValue::Number>(&recordedBytes->value)
                                        : nullptr;
  // Also covers metadata that has just one of the two members: a half record is reported, not
  // taken as a match.
  if (!bytesText || !recordedSha256 || !recordedSha256->string())
    return std::string("its \"bytes\" and \"sha256\" are not a length and a checksum");
  // The length is checked before the checksum, so a file of another size is reported by its size:
  // "it describes a file of 120 bytes, not of 118".
  if (bytesText->text != std::to_string(bytes))
    return "it describes a file of " + bytesText->text + " bytes, not of " +
           std::to_string(bytes);
  if (*recordedSha256->string() != sha256)
    return "it describes a file of SHA-256 " + *recordedSha256->string() + ", not " + sha256;
  return std::nullopt;
}

// Compares every pair once; three targets give the pairs (0, 1), (0, 2) and (1, 2). The order of
// the list decides the message: the later target's option is blamed and the earlier one is named
// as the file to avoid. A list of none or one passes.
void checkDistinct(const std::vector<NamedTarget>& targets) {
  for (std::size_t later = 1; later < targets.size(); ++later)
    for (std::size_t earlier = 0; earlier < later; ++earlier)
      if (sameFile(*targets[earlier].target, *targets[later].target))
        throw badOption(targets[later].option, targets[later].target->name,
                        std::string("a file other than ") + targets[earlier].what);
}

}  // namespace tetrastereo
