#include <tetrastereo/outputs/summary_merge.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tetrastereo/outputs/input_file.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/outputs/replicate_summary.h>
#include <tetrastereo/outputs/run_metadata.h>

namespace tetrastereo {
namespace {

// A refusal of the parts: one line, status 2.
struct BadPart {
  std::string message;
};

// The most a part's metadata may hold: its experiment lists at most a
// million paras and its intensities, some tens of megabytes.
constexpr std::uint64_t kLargestMetadata = std::uint64_t{1} << 28;

// What the merge keeps of a part while the parts are read one at a time:
// its name, what its metadata records and where its replicates run. The
// experiment is kept of the first part that has one only; the others are
// compared with it and dropped.
struct Part {
  std::string name;
  bool described = false;
  std::optional<std::pair<double, double>> recordedHeld;  // replicates_held, when one range
  JsonValue digest;  // the "bytes" and "sha256" its metadata records, if any
  std::int64_t firstReplicate = 0;
  std::int64_t endReplicate = 0;  // found while it is read
};

std::string stepText(double intensity, double para) {
  return "intensity " + csvNumber(intensity) + ", para " + csvNumber(para);
}

// An option's value as a command line gives it; a long list by its ends.
std::string optionText(const JsonValue* value) {
  if (!value) return "(not recorded)";
  if (const std::string* text = value->string()) return *text;
  const JsonValue::Array* items = value->array();
  if (!items) return compactJson(*value);
  const std::size_t count = items->size();
  std::string text;
  for (std::size_t n = 0; n < count; ++n) {
    if (count > 8 && n == 3) {
      text += ",...";
      n = count - 1;
    }
    if (n > 0) text += ',';
    text += optionText(&(*items)[n]);
  }
  if (count > 8) text += " (" + std::to_string(count) + " values)";
  return text;
}

// The metadata beside a part, checked to be that of a row file of this
// program; empty when there is none.
std::optional<JsonValue> readPartMetadata(const std::string& partName) {
  const std::string name = partName + ".json";
  std::optional<InputFile> in = InputFile::open(name, true);
  if (!in) return std::nullopt;
  if (in->size() > kLargestMetadata)
    throw BadPart{name + ": expected the metadata of a row file of tetrastereo-sweep, not " +
                  std::to_string(in->size()) + " bytes"};
  const std::string text{std::istreambuf_iterator<char>(in->stream()),
                         std::istreambuf_iterator<char>()};
  std::string error;
  std::optional<JsonValue> metadata = parseJson(text, error);
  if (!metadata) throw BadPart{name + ": expected JSON: " + error};
  const JsonValue* program = metadata->member("program");
  const JsonValue* content = metadata->member("content");
  const JsonValue* held = metadata->member("replicates_held");
  if (!program || !program->string() || *program->string() != "tetrastereo-sweep" || !content ||
      !content->string() || *content->string() != "rows" || !metadata->member("experiment") ||
      !metadata->member("experiment")->object() || !held || !held->array())
    throw BadPart{name + ": expected the metadata of a row file of tetrastereo-sweep"};
  // The columns it records are the part's header, which is the program's
  // (RowFileReader reads no other), as read_results checks them.
  if (const JsonValue* columns = metadata->member("columns")) {
    const JsonValue::Array* recorded = columns->array();
    bool same = recorded && recorded->size() == kRowColumns.size();
    for (std::size_t c = 0; same && c < kRowColumns.size(); ++c) {
      const JsonValue* columnName = (*recorded)[c].member("name");
      same = columnName && columnName->string() && *columnName->string() == kRowColumns[c].name;
    }
    if (!same)
      throw BadPart{partName + ": its header is not the columns that " + name + " records"};
  }
  return metadata;
}

// Whether a part's metadata could be beside it: a part name of 251 bytes or
// more leaves no room for ".json".
bool metadataNameFits(const std::string& partName) {
  return std::filesystem::path(partName).filename().string().size() + 5 <= NAME_MAX;
}

// How a part was made as to one member of its experiment, by the member's
// option (broken_grains is --broken-grains): "with --seed 9", and a flag
// "with --path" or "without --path".
std::string madeWith(const std::string& key, const JsonValue* value) {
  std::string option = "--" + key;
  std::replace(option.begin(), option.end(), '_', '-');
  if (const bool* flag = value ? std::get_if<bool>(&value->value) : nullptr)
    return (*flag ? "with " : "without ") + option;
  return "with " + option + " " + optionText(value);
}

void checkSameExperiment(const JsonValue& expected, const std::string& expectedName,
                         const JsonValue& found, const std::string& foundName) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : *expected.object()) keys.push_back(key);
  for (const auto& [key, value] : *found.object())
    if (!expected.member(key)) keys.push_back(key);
  for (const std::string& key : keys) {
    const JsonValue* a = expected.member(key);
    const JsonValue* b = found.member(key);
    if (a && b && sameJson(*a, *b)) continue;
    throw BadPart{foundName + ": made " + madeWith(key, b) + ", but " + expectedName + " " +
                  madeWith(key, a) + ": not parts of one experiment"};
  }
}

// The one range of replicates_held, when it is one.
std::optional<std::pair<double, double>> recordedRange(const JsonValue& metadata) {
  const JsonValue::Array& held = *metadata.member("replicates_held")->array();
  if (held.size() != 1 || !held[0].array() || held[0].array()->size() != 2) return std::nullopt;
  const auto first = (*held[0].array())[0].number(), end = (*held[0].array())[1].number();
  if (!first || !end) return std::nullopt;
  return std::pair{*first, *end};
}

// Whether the part's metadata names the replicates its rows hold.
bool heldAsRecorded(const Part& part) {
  return part.recordedHeld &&
         part.recordedHeld->first == static_cast<double>(part.firstReplicate) &&
         part.recordedHeld->second == static_cast<double>(part.endReplicate);
}

// The steps of the experiment's metadata, intensity by intensity.
bool stepsAsRecorded(const JsonValue& experiment, const ReplicateSummary& summary) {
  const JsonValue* intensities = experiment.member("intensities");
  const JsonValue* paras = experiment.member("para");
  if (!intensities || !paras || !intensities->array() || !paras->array()) return false;
  std::size_t k = 0;
  for (const JsonValue& intensity : *intensities->array())
    for (const JsonValue& para : *paras->array()) {
      if (k >= summary.cellCount()) return false;
      const auto [cellIntensity, cellPara] = summary.cell(k++);
      if (intensity.number() != cellIntensity || para.number() != cellPara) return false;
    }
  return k == summary.cellCount();
}

InputFile openPart(const std::string& name) { return *InputFile::open(name); }

int firstReplicateOf(const Part& part) {
  InputFile in = openPart(part.name);
  RowFileReader reader(in.stream(), part.name);
  SummaryRecord record{};
  if (!reader.next(record)) throw reader.error("expected rows after the header");
  return record.replicate;
}

// Reads one part into the summary, its replicates one after the other,
// each with the steps of the first replicate of the first part in their
// order, and checks it against the length and checksum its metadata
// records.
void readPart(Part& part, ReplicateSummary& summary, std::int64_t earliest,
              const std::string& earlier) {
  InputFile in = openPart(part.name);
  RowFileReader reader(in.stream(), part.name);
  std::set<std::pair<double, double>> firstSteps;  // while the first replicate names them
  const bool namesSteps = summary.replicates() == 0;
  std::int64_t current = -1;
  const auto endReplicate = [&] {
    if (summary.replicates() > 0 && summary.rowsInProgress() != summary.cellCount())
      throw reader.error("replicate " + std::to_string(current) + " ends after " +
                         std::to_string(summary.rowsInProgress()) + " of the " +
                         std::to_string(summary.cellCount()) + " steps of a replicate");
    summary.endReplicate();
    firstSteps.clear();
  };
  SummaryRecord record{};
  while (reader.next(record)) {
    if (record.replicate != current) {
      if (current >= 0) {
        endReplicate();
        if (record.replicate != current + 1)
          throw reader.error("replicate " + std::to_string(record.replicate) + " after replicate " +
                             std::to_string(current) + ": expected replicate " +
                             std::to_string(current + 1) + ", the rows in replicate order");
      } else if (record.replicate < earliest) {
        throw reader.error("replicate " + std::to_string(record.replicate) +
                           " appears twice (also in " + earlier + ")");
      }
      current = record.replicate;
    }
    const std::size_t k = summary.rowsInProgress();
    if (namesSteps && summary.replicates() == 0) {
      if (!firstSteps.insert({record.intensity, record.para}).second)
        throw reader.error("replicate " + std::to_string(record.replicate) + " at " +
                           stepText(record.intensity, record.para) + " appears twice");
    } else if (k >= summary.cellCount() ||
               summary.cell(k) != std::pair<double, double>{record.intensity, record.para}) {
      const std::string expected = k < summary.cellCount()
                                       ? stepText(summary.cell(k).first, summary.cell(k).second)
                                       : std::string("no further step");
      throw reader.error("replicate " + std::to_string(record.replicate) + " has " +
                         stepText(record.intensity, record.para) + " where the replicates of " +
                         "the first part have " + expected + ": not parts of one experiment");
    }
    summary.add(record);
  }
  endReplicate();
  part.endReplicate = current + 1;
  if (const auto mismatch = digestMismatch(part.digest, in.bytesRead(), in.sha256()))
    throw BadPart{part.name + ".json: describes another file than " + part.name + ": " + *mismatch +
                  " (a pair that a crash separated, or a file changed since)"};
}

}  // namespace

int summarizeParts(const Experiment& options, const RunDescription& description) {
  std::optional<DescribedFile> out;
  try {
    out.emplace("--output", options.output, options.metadata);
    const char* metadataOption = options.metadata.empty() ? "--output" : "--metadata";
    std::vector<NamedTarget> targets{{"--output", "the summary", &out->target()}};
    if (out->metadataTarget())
      targets.push_back({metadataOption, "the metadata of the summary", out->metadataTarget()});
    checkDistinct(targets);
    // No output may be an input, a part or its metadata.
    for (const std::string& name : options.summarizeInputs)
      for (const std::string& input : {name, name + ".json"}) {
        const OutputTarget read = inputTarget(input);
        for (const NamedTarget& named : targets)
          if (sameFile(*named.target, read))
            throw badOption(named.option, named.target->name,
                            "a file other than the input " + input);
      }
  } catch (const BadOption& e) {
    reportLine(e.message);
    return kUsageError;
  }

  ReplicateSummary summary;
  std::vector<Part> parts;
  std::optional<JsonValue> experiment;  // of the first part with metadata
  std::string experimentPart;
  // Said once the parts are known to merge.
  std::vector<std::string> warnings;
  const auto warning = [&](const std::string& text) { warnings.push_back("warning: " + text); };
  try {
    parts.reserve(options.summarizeInputs.size());
    for (const std::string& name : options.summarizeInputs) {
      Part part;
      part.name = name;
      const bool fits = metadataNameFits(name);
      std::optional<JsonValue> metadata = fits ? readPartMetadata(name) : std::nullopt;
      if (!metadata) {
        warning("--summarize " + name + ": no metadata (" +
                (fits ? name + ".json" : std::string("its name leaves no room for .json")) +
                "), so only its steps are compared with the other parts'");
      } else {
        part.described = true;
        part.recordedHeld = recordedRange(*metadata);
        JsonValue::Object digest;
        for (const char* key : {"bytes", "sha256"})
          if (const JsonValue* value = metadata->member(key)) digest.emplace_back(key, *value);
        part.digest = jsonObject(std::move(digest));
        const JsonValue& found = *metadata->member("experiment");
        if (!experiment) {
          experiment = found;
          experimentPart = name;
        } else {
          checkSameExperiment(*experiment, experimentPart, found, name);
        }
      }
      part.firstReplicate = firstReplicateOf(part);
      parts.push_back(std::move(part));
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
      return a.firstReplicate < b.firstReplicate;
    });
    std::int64_t earliest = 0;
    std::string earlier;
    for (Part& part : parts) {
      readPart(part, summary, earliest, earlier);
      if (part.described && !heldAsRecorded(part))
        throw BadPart{part.name + ": holds replicates " + std::to_string(part.firstReplicate) +
                      " to " + std::to_string(part.endReplicate - 1) + ", not those its " +
                      "metadata records"};
      if (&part != &parts.front() && part.firstReplicate > earliest)
        warning("--summarize: replicates " + std::to_string(earliest) + " to " +
                std::to_string(part.firstReplicate - 1) + " are in no part");
      earliest = part.endReplicate;
      earlier = part.name;
    }
    if (experiment && !stepsAsRecorded(*experiment, summary))
      throw BadPart{experimentPart + ": its steps are not the intensities and paras its " +
                    "metadata records"};
  } catch (const RowFileError& e) {
    reportLine("--summarize " + e.message);
    return kUsageError;
  } catch (const BadPart& e) {
    reportLine("--summarize " + e.message);
    return kUsageError;
  } catch (const InputRefused& e) {
    reportLine("--summarize " + e.message);
    return kUsageError;
  } catch (const InputReadFailed& e) {
    reportFailure("--summarize " + e.message);
    return kRunFailed;
  }

  for (const std::string& text : warnings) reportLine(text);
  std::vector<MergedPart> merged;
  bool everyPartDescribed = true;
  for (const Part& part : parts) {
    merged.push_back({part.name, part.firstReplicate, part.endReplicate, part.described});
    everyPartDescribed = everyPartDescribed && part.described;
  }
  if (!out->open()) return kRunFailed;
  summary.write(out->stream());
  const JsonValue recorded = everyPartDescribed ? *experiment : JsonValue{};
  return out->commit(mergeMetadata(description, recorded, merged)) ? 0 : kRunFailed;
}

}  // namespace tetrastereo
