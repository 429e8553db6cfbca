#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tetrastereo/experiment/experiment.h>

namespace tetrastereo {

// Reads and checks the experiment's options from the command line before
// any work starts. Returns -1 to go on with `experiment`; otherwise the
// process's exit status, after help or the version went to standard output
// (0) or one line naming the option, its value and what is accepted went to
// standard error (2). The options of the outputs are only read here; each
// output checks its own.
int parseSweepOptions(int argc, const char* const* argv, Experiment& experiment);

// One option as the help, the manual page and the completion show it.
struct ShownOption {
  std::string names;      // "-b, --board"
  std::string longName;   // "--board"
  std::string valueName;  // "NX,NY,NZ"; empty for a flag
  std::string help;
  std::vector<std::string> choices;  // the words its value may be, where they are few
  bool takesFile = false, takesDirectory = false;
};

struct ShownGroup {
  std::string title;  // "Experiment"
  std::vector<ShownOption> options;
};

// Every option of the command line in its group, in the order the help lists
// them: the experiment's options, then the help and the version.
std::vector<ShownGroup> shownGroups();

// A command of the examples, and what it does.
struct SweepExample {
  const char* command;
  const char* what;
};
std::span<const SweepExample> sweepExamples();

extern const char kSweepSummary[];

// The help, every line at most `width` columns wide.
std::string sweepHelp(int width);

// The one line (without the program's name) for a command line that names
// an option that does not exist, gives one option twice or splits a value
// into several words, saying what to write instead; none when the words
// name options that exist, each once.
std::optional<std::string> misusedOptions(std::span<const std::string> words);

// The option, of the names `candidates`, that `word` most probably misspells
// (a letter or two wrong, missing, extra or swapped, the case, '_' for '-',
// or the start of one name); none where no name is that near.
std::optional<std::string> nearestName(std::string_view word,
                                       std::span<const std::string> candidates);

}  // namespace tetrastereo
