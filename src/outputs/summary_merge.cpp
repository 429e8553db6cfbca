#include "outputs/summary_merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outputs/json.h"
#include "outputs/replicate_summary.h"
#include "outputs/run_metadata.h"

namespace tetrastereo {
namespace {

// A refusal of the parts: one line, status 2.
struct BadPart {
  std::string message;
};

struct Part {
  std::string name;
  std::optional<JsonValue> metadata;
  int firstReplicate = 0;
  int endReplicate = 0;  // found while it is read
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
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 && errno == ENOENT) return std::nullopt;
    throw BadPart{name + ": expected a readable file"};
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw BadPart{name + ": expected a readable file"};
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
  return metadata;
}

void checkSameExperiment(const Part& first, const Part& other) {
  const JsonValue& expected = *first.metadata->member("experiment");
  const JsonValue& found = *other.metadata->member("experiment");
  std::vector<std::string> keys;
  for (const auto& [key, value] : *expected.object()) keys.push_back(key);
  for (const auto& [key, value] : *found.object())
    if (!expected.member(key)) keys.push_back(key);
  for (const std::string& key : keys) {
    const JsonValue* a = expected.member(key);
    const JsonValue* b = found.member(key);
    if (a && b && sameJson(*a, *b)) continue;
    throw BadPart{other.name + ": made with --" + key + " " + optionText(b) + ", but " +
                  first.name + " with --" + key + " " + optionText(a) +
                  ": not parts of one experiment"};
  }
}

// Whether the part's metadata names the replicates its rows hold.
bool heldAsRecorded(const Part& part) {
  const JsonValue::Array& held = *part.metadata->member("replicates_held")->array();
  if (held.size() != 1 || !held[0].array() || held[0].array()->size() != 2) return false;
  const auto first = (*held[0].array())[0].number(), end = (*held[0].array())[1].number();
  return first && end && *first == part.firstReplicate && *end == part.endReplicate;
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

std::ifstream openPart(const std::string& name) {
  struct stat status {};
  std::ifstream in;
  // A part is read twice, first for where it starts: a regular file.
  if (stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)) in.open(name, std::ios::binary);
  if (!in.is_open()) throw BadPart{name + ": expected a readable file"};
  return in;
}

int firstReplicateOf(const Part& part) {
  std::ifstream in = openPart(part.name);
  RowFileReader reader(in, part.name);
  SummaryRecord record{};
  if (!reader.next(record)) throw reader.error("expected rows after the header");
  return record.replicate;
}

// Reads one part into the summary, its replicates one after the other,
// each with the steps of the first replicate of the first part in their order.
void readPart(Part& part, ReplicateSummary& summary, int earliest, const std::string& earlier) {
  std::ifstream in = openPart(part.name);
  RowFileReader reader(in, part.name);
  std::set<std::pair<double, double>> firstSteps;  // while the first replicate names them
  const bool namesSteps = summary.replicates() == 0;
  int current = -1;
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
      const std::string expected =
          k < summary.cellCount() ? stepText(summary.cell(k).first, summary.cell(k).second)
                                  : std::string("no further step");
      throw reader.error("replicate " + std::to_string(record.replicate) + " has " +
                         stepText(record.intensity, record.para) + " where the replicates of " +
                         "the first part have " + expected + ": not parts of one experiment");
    }
    summary.add(record);
  }
  endReplicate();
  part.endReplicate = current + 1;
}

}  // namespace

int summarizeParts(const SweepOptions& options, const RunDescription& description) {
  std::optional<DescribedFile> out;
  try {
    out.emplace("--output", options.output, options.metadata);
    std::vector<NamedTarget> targets{{"--output", "the summary", &out->target()}};
    if (out->metadataTarget())
      targets.push_back({options.metadata.empty() ? "--output" : "--metadata",
                         "the metadata of the summary", out->metadataTarget()});
    checkDistinct(targets);
  } catch (const BadOption& e) {
    reportLine(e.message);
    return kUsageError;
  }

  ReplicateSummary summary;
  std::vector<Part> parts;
  // Said once the parts are known to merge.
  std::vector<std::string> warnings;
  const auto warning = [&](const std::string& text) { warnings.push_back("warning: " + text); };
  try {
    const Part* described = nullptr;
    for (const std::string& name : options.summarizeInputs) parts.push_back({name, {}, 0, 0});
    for (Part& part : parts) {
      part.metadata = readPartMetadata(part.name);
      if (!part.metadata) {
        warning("--summarize " + part.name + ": no metadata (" + part.name +
                ".json), so only its steps are compared with the other parts'");
      } else if (!described) {
        described = &part;
      } else {
        checkSameExperiment(*described, part);
      }
      part.firstReplicate = firstReplicateOf(part);
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
      return a.firstReplicate < b.firstReplicate;
    });
    int earliest = 0;
    std::string earlier;
    for (Part& part : parts) {
      readPart(part, summary, earliest, earlier);
      if (part.metadata && !heldAsRecorded(part))
        throw BadPart{part.name + ": holds replicates " + std::to_string(part.firstReplicate) +
                      " to " + std::to_string(part.endReplicate - 1) + ", not those its " +
                      "metadata records"};
      if (&part != &parts.front() && part.firstReplicate > earliest)
        warning("--summarize: replicates " + std::to_string(earliest) + " to " +
                std::to_string(part.firstReplicate - 1) + " are in no part");
      earliest = part.endReplicate;
      earlier = part.name;
    }
    for (const Part& part : parts)
      if (part.metadata && !stepsAsRecorded(*part.metadata->member("experiment"), summary))
        throw BadPart{part.name + ": its steps are not the intensities and paras its metadata "
                      "records"};
  } catch (const RowFileError& e) {
    reportLine("--summarize " + e.message);
    return kUsageError;
  } catch (const BadPart& e) {
    reportLine("--summarize " + e.message);
    return kUsageError;
  }

  for (const std::string& text : warnings) reportLine(text);
  std::vector<MergedPart> merged;
  JsonValue experiment;
  bool everyPartDescribed = true;
  for (const Part& part : parts) {
    merged.push_back({part.name, part.firstReplicate, part.endReplicate, part.metadata.has_value()});
    everyPartDescribed = everyPartDescribed && part.metadata;
  }
  if (everyPartDescribed) experiment = *parts.front().metadata->member("experiment");
  if (!out->open()) return kRunFailed;
  summary.write(out->stream());
  return out->commit(mergeMetadata(description, experiment, merged)) ? 0 : kRunFailed;
}

}  // namespace tetrastereo
