#include <tetrastereo/sweep/command_line.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/program_version.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/input_file.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {
namespace {

// The help's groups, each with its options in the order it lists them. An
// option of the experiment that no group names is listed under the first.
struct GroupOfOptions {
  const char* title;
  std::vector<const char*> options;
};

const GroupOfOptions kGroups[] = {
    {"Experiment",
     {"--board", "--grain", "--replicates", "--replicate-range", "--format", "--broken-grains",
      "--check", "--summarize"}},
    {"Randomisation",
     {"--intensities", "--scaling", "--scaling-rule", "--seed", "--rng", "--path",
      "--redraw-each-para"}},
    {"Structure",
     {"--structure", "--cells", "--radii", "--packing", "--packing-fraction", "--seeds", "--box"}},
    {"Deformation", {"--mode", "--para"}},
    {"Outputs", {"--output", "--summary", "--metadata", "--quiet"}},
    {"Sections",
     {"--sections", "--section-steps", "--section-planes", "--test-line-spacing",
      "--vertical-sections", "--counting-frame", "--length-unit"}},
    {"Pictures", {"--vtk", "--vtk-steps", "--vtk-binary", "--section-pictures"}},
    {"Performance", {"--threads"}},
};

// The one-letter forms of the options that most runs give.
struct ShortForm {
  const char* option;
  const char* letter;
};
constexpr ShortForm kShortForms[] = {
    {"--output", "-o"}, {"--board", "-b"}, {"--replicates", "-r"}, {"--threads", "-t"}};

// The words an option's value may be, where they are few enough to offer.
struct Choices {
  const char* option;
  std::vector<std::string> words;
};
const Choices kChoices[] = {
    {"--mode", {"1", "2", "3", "4", "5"}},
    {"--scaling", {"1", "2", "3", "4", "none"}},
    {"--scaling-rule", {"mean", "walk"}},
    {"--rng", {"philox", "lcg15"}},
    {"--format", {"csv", "report"}},
    {"--structure", {"kelvin", "voronoi", "laguerre"}},
    {"--box", {"periodic", "free"}},
    {"--broken-grains", {"stop", "count"}},
    {"--length-unit", {"mm", "um", "nm"}},
    {"--section-pictures", {"all", "fixed", "none"}},
};

constexpr SweepExample kExamples[] = {
    {"tetrastereo-sweep -b 8,8,8 -r 16 -o rows.csv --summary summary.csv",
     "16 replicates of an 8 x 8 x 8 board stretched along z: the rows, and their means and "
     "standard deviations over the replicates"},
    {"tetrastereo-sweep -b 10,10,10 --mode 4 --para 0:1:0.25 --sections sections -o rows.csv",
     "a shear from 0 to 1, with virtual sections of each step in the folder sections"},
    {"tetrastereo-sweep --structure voronoi --cells 2000 -r 8 --mode 1 -o rows.csv",
     "8 Poisson-Voronoi aggregates of 2000 cells each in a periodic box under plane strain"},
    {"tetrastereo-sweep --format report",
     "the fixed experiment's 30 report lines, as the program tetrastereo prints them"},
};

constexpr const char* kHelpNames[] = {"-h", "--help"};
constexpr const char* kVersionName = "--version";

const char* shortFormOf(std::string_view option) {
  for (const ShortForm& form : kShortForms)
    if (option == form.option) return form.letter;
  return nullptr;
}

const char* longFormOf(std::string_view letter) {
  for (const ShortForm& form : kShortForms)
    if (letter == form.letter) return form.option;
  return nullptr;
}

ShownOption shown(const ExperimentOption& option) {
  ShownOption s;
  const char* letter = shortFormOf(option.name);
  s.names = letter ? std::string(letter) + ", " + option.name : option.name;
  s.longName = option.name;
  s.valueName = option.typeName ? option.typeName : "";
  s.help = option.help;
  for (const Choices& choices : kChoices)
    if (s.longName == choices.option) s.choices = choices.words;
  s.takesFile = s.valueName == "FILE";
  s.takesDirectory = s.valueName == "DIR";
  return s;
}

// The words of `text` in lines of at most `width` columns, the first to
// follow what its line already holds (`indent` columns), the others indented
// by `indent`; a word longer than a line has a line of its own.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
  std::istringstream words(text);
  std::string out, line, word;
  const std::string margin(indent, ' ');
  while (words >> word) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + margin;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line + "\n";
}

// A line of the footer wrapped under its own indentation, three columns in
// for a line it continues.
std::string wrappedLine(const std::string& line, std::size_t width) {
  if (line.size() <= width) return line + "\n";
  const std::size_t lead = line.find_first_not_of(' ');
  return std::string(lead, ' ') + wrapped(line.substr(lead), lead + 3, width);
}

// The column of the descriptions, and the narrowest help that is written.
constexpr std::size_t kDescriptionColumn = 30;
constexpr std::size_t kNarrowest = 40;

std::string optionLines(const ShownOption& option, std::size_t width) {
  std::string names = "  " + option.names;
  if (!option.valueName.empty()) names += " " + option.valueName;
  const std::size_t column = width >= 72 ? kDescriptionColumn : 8;
  if (names.size() + 2 > column) return names + "\n" + std::string(column, ' ') +
                                        wrapped(option.help, column, width);
  return names + std::string(column - names.size(), ' ') + wrapped(option.help, column, width);
}

// The distance between two names in edits of one letter: one put in, left
// out, changed, or two neighbours swapped.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string normalised(std::string_view name) {
  std::string text;
  for (const char c : name) text += c == '_' ? '-' : static_cast<char>(std::tolower(c));
  return text;
}

bool looksLikeANumber(const std::string& word) {
  return word.size() > 1 && word[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

std::vector<std::string> everyOptionName() {
  std::vector<std::string> names;
  for (const ExperimentOption& option : experimentOptions()) names.emplace_back(option.name);
  names.emplace_back("--help");
  names.emplace_back(kVersionName);
  return names;
}

// What to write for values that were given as several words or several
// times: one word, a list's values comma-separated (a replicate range's two
// ends colon-separated).
std::string joinedValue(const ExperimentOption& option, const std::vector<std::string>& values) {
  const std::string type = option.typeName ? option.typeName : "";
  const char* separator = type.find("LIST") != std::string::npos || type.find(',') != std::string::npos
                              ? ","
                              : type.find(':') != std::string::npos ? ":" : nullptr;
  if (separator == nullptr) return {};
  std::string joined;
  for (const std::string& value : values) {
    if (type.find("LIST") != std::string::npos && value.find(':') != std::string::npos) return {};
    joined += (joined.empty() ? "" : separator) + value;
  }
  return std::string(option.name) + " " + joined;
}

}  // namespace

const char kSweepSummary[] =
    "Runs the grain-structure experiment with a configuration from the command line and writes "
    "one row per replicate, intensity and para.";

std::vector<ShownGroup> shownGroups() {
  std::vector<ShownGroup> groups;
  std::vector<std::string> listed;
  for (const GroupOfOptions& group : kGroups) {
    ShownGroup shownGroup{group.title, {}};
    for (const char* name : group.options)
      if (const ExperimentOption* option = findExperimentOption(name)) {
        shownGroup.options.push_back(shown(*option));
        listed.emplace_back(name);
      }
    groups.push_back(std::move(shownGroup));
  }
  for (const ExperimentOption& option : experimentOptions())
    if (std::find(listed.begin(), listed.end(), option.name) == listed.end())
      groups.front().options.push_back(shown(option));
  ShownGroup information{"Information", {}};
  ShownOption help;
  help.names = "-h, --help";
  help.longName = "--help";
  help.help = "this help, then end with status 0";
  ShownOption version;
  version.names = version.longName = kVersionName;
  version.help = "the version and the source revision it was built from, then end with status 0";
  information.options = {help, version};
  groups.push_back(std::move(information));
  return groups;
}

std::span<const SweepExample> sweepExamples() { return kExamples; }

std::string sweepHelp(int width) {
  const std::size_t columns = std::max<std::size_t>(kNarrowest, static_cast<std::size_t>(width));
  std::string help = "Usage: tetrastereo-sweep [OPTIONS]\n\n" + wrapped(kSweepSummary, 0, columns);
  for (const ShownGroup& group : shownGroups()) {
    help += "\n" + group.title + ":\n";
    for (const ShownOption& option : group.options) help += optionLines(option, columns);
  }
  help += "\nExamples:\n";
  for (const SweepExample& example : kExamples)
    help += "  " + wrapped(example.command, 4, columns) + "      " +
            wrapped(example.what, 6, columns);
  help += "\n";
  std::istringstream footer(kExperimentHelpFooter);
  for (std::string line; std::getline(footer, line);) help += wrappedLine(line, columns);
  return help;
}

std::optional<std::string> nearestName(std::string_view word,
                                       std::span<const std::string> candidates) {
  const std::string typed = normalised(word);
  std::optional<std::string> nearest;
  std::size_t nearestDistance = 0;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(typed, normalised(candidate));
    if (!nearest || distance < nearestDistance) {
      nearest = candidate;
      nearestDistance = distance;
    }
  }
  const std::size_t letters = typed.size() - std::min<std::size_t>(typed.size(), 2);
  if (nearest && nearestDistance <= std::max<std::size_t>(2, letters / 3)) return nearest;
  // The start of one name only.
  std::optional<std::string> started;
  for (const std::string& candidate : candidates)
    if (letters >= 2 && normalised(candidate).starts_with(typed)) {
      if (started) return std::nullopt;
      started = candidate;
    }
  return started;
}

std::optional<std::string> misusedOptions(std::span<const std::string> words) {
  const std::vector<std::string> names = everyOptionName();
  std::map<std::string, std::vector<std::string>> values;
  const ExperimentOption* awaiting = nullptr;  // an option whose value is the next word
  const ExperimentOption* lastValued = nullptr;  // the option whose value came last
  const ExperimentOption* collecting = nullptr;  // an option of files, taking every word
  for (std::size_t n = 0; n < words.size(); ++n) {
    const std::string& word = words[n];
    if (awaiting) {
      values[awaiting->name].push_back(word);
      lastValued = awaiting;
      awaiting = nullptr;
      continue;
    }
    if (word.size() > 1 && word[0] == '-' && !looksLikeANumber(word)) {
      const std::string name = word.substr(0, word.find('='));
      if (name == "--") return std::nullopt;
      const char* longName = longFormOf(name);
      const ExperimentOption* option = findExperimentOption(longName ? longName : name);
      lastValued = collecting = nullptr;
      if (option == nullptr) {
        if (std::find(names.begin(), names.end(), name) != names.end() || name == "-h") continue;
        const auto nearest = nearestName(name, names);
        return "unknown option " + name +
               (nearest ? "; did you mean " + *nearest + "?" : std::string("; see --help"));
      }
      if (option->kind == OptionKind::kFiles) {
        collecting = option;
      } else if (option->kind == OptionKind::kValue) {
        if (word.size() > name.size()) {
          values[option->name].push_back(word.substr(name.size() + 1));
          lastValued = option;
        } else {
          awaiting = option;
        }
      }
      continue;
    }
    if (collecting) continue;
    if (lastValued) {
      std::vector<std::string> split{values[lastValued->name].back()};
      for (std::size_t more = n; more < words.size() && !words[more].starts_with("--"); ++more)
        split.push_back(words[more]);
      const std::string instead = joinedValue(*lastValued, split);
      if (instead.empty())
        return std::string(lastValued->name) + " takes one value, " + lastValued->typeName +
               ", and '" + word + "' is no option; see --help";
      return std::string(lastValued->name) + " takes its value as one word, " +
             lastValued->typeName + ": write " + instead;
    }
    return "'" + word + "' is not an option (an option begins with --); see --help";
  }
  for (const ExperimentOption& option : experimentOptions()) {
    const auto given = values.find(option.name);
    if (given == values.end() || given->second.size() < 2) continue;
    const std::string instead = joinedValue(option, given->second);
    const std::string type = option.typeName;
    const bool list = type.find("LIST") != std::string::npos || type.find(',') != std::string::npos;
    return std::string(option.name) + " is given " + std::to_string(given->second.size()) +
           " times; give it once" + (list ? ", with all its values in one " + type : "") +
           (instead.empty() ? "" : ": " + instead);
  }
  return std::nullopt;
}

int parseSweepOptions(int argc, const char* const* argv, Experiment& experiment) {
  const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == kHelpNames[0] || word == kHelpNames[1]) {
      int width = 100;
      winsize size{};
      if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
          size.ws_col > 0)
        width = size.ws_col;
      std::cout << sweepHelp(width) << std::flush;
      return 0;
    }
  }
  if (const auto misuse = misusedOptions(words)) {
    reportLine(*misuse);
    return kUsageError;
  }

  CLI::App app{kSweepSummary, "tetrastereo-sweep"};
  app.set_help_flag();
  app.set_version_flag(kVersionName, versionLine());
  // The text CLI11 reads for each option of the table, by its name: one
  // for a value, every file for a list of files.
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> files;
  std::map<std::string, CLI::Option*> registered;
  for (const ExperimentOption& option : experimentOptions()) {
    CLI::Option* added = nullptr;
    const char* letter = shortFormOf(option.name);
    const std::string names = letter ? std::string(letter) + "," + option.name : option.name;
    if (option.kind == OptionKind::kFlag)
      added = app.add_flag(names);
    else if (option.kind == OptionKind::kFiles)
      added = app.add_option(names, files[option.name]);
    else
      added = app.add_option(names, values[option.name]);
    if (option.needs != nullptr) added->needs(registered.at(option.needs));
    registered[option.name] = added;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    reportLine(std::string(e.what()) + "; see --help");
    return kUsageError;
  }

  GivenOptions given;
  for (const ExperimentOption& option : experimentOptions()) {
    if (registered.at(option.name)->count() == 0) continue;
    if (option.kind == OptionKind::kFlag)
      given.push_back({option.name, {}});
    else if (option.kind == OptionKind::kFiles)
      for (const std::string& file : files[option.name]) given.push_back({option.name, file});
    else
      given.push_back({option.name, values[option.name]});
  }
  if (const auto refusal = validate(given, outputsMemory, experiment, readInputText)) {
    reportLine(*refusal);
    return kUsageError;
  }
  return -1;
}

}  // namespace tetrastereo
