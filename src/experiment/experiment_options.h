#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/given_options.h>

namespace tetrastereo {

// How an option takes its value: text, nothing (a flag), or a file at each
// occurrence.
enum class OptionKind { kValue, kFlag, kFiles };

// One option of an experiment, as every front end names it. read() puts
// its text into the experiment and throws BadOption for a value that the
// option refuses whatever the others are; the section options, whose checks
// need the whole experiment, are read by checkSectionOptions instead (no
// read). A front end that writes help shows typeName and help.
struct ExperimentOption {
  const char* name;      // "--board"
  const char* typeName;  // what the value is called ("NX,NY,NZ"); none for a flag
  const char* help;
  OptionKind kind;
  const char* needs;  // an option without which this one means nothing, or none
  void (*read)(const std::string& text, Experiment& experiment);
};

// Every option, in the order the help lists them and their values are read
// (so the first refused is the one named).
std::span<const ExperimentOption> experimentOptions();

const ExperimentOption* findExperimentOption(std::string_view name);

// What the help shows after the options: what para is in each mode, the
// unit of every output and the exit statuses.
extern const char kExperimentHelpFooter[];

// The memory that an output of a run holds at most, and the option that
// asks for it (none for what every run holds, the files' buffers).
struct MemoryPart {
  const char* option;
  std::uint64_t bytes;
};
// The outputs' parts of a run's memory, as the outputs count them.
using OutputsMemory = std::function<std::vector<MemoryPart>(const Experiment&)>;

// The memory a board holds with its meter: its lattice, its grain factors
// and the meter's waves of per-grain terms; the largest count for sizes
// whose lattice cannot be counted.
std::uint64_t boardMemory(int nx, int ny, int nz);

// The one line a run of CSV results gives on standard error when its board
// has no bulk (no grain whose 14 faces are all shared), so that every column
// per unit volume of it is nan: it names the smallest board that has one.
// None for a board with a bulk.
std::optional<std::string> noBulkWarning(const Experiment& experiment);

// The bytes a tessellation run of these options holds at most: the
// library's triangulation while the cells are built, then the complex with
// every step's deformed vertices, faces' sums and cells' statistics.
std::uint64_t tessellationMemory(const Experiment& experiment);

// The cells a tessellation run of these options expects: --cells, the seeds
// of --seeds, or the spheres of --radii that fill --packing-fraction of the
// box on average.
std::int64_t expectedCells(const Experiment& experiment);

// The side of a tessellation's box: d (N/2)^(1/3) for N seeds (--cells or
// the file's), the Kelvin grain's volume d^3/2 for the mean cell's; for the
// spheres of --radii, (N E[4 pi r^3 / 3] / packing fraction)^(1/3).
double tessellationSide(const Experiment& experiment);

// An input file's text and its SHA-256, as a front end reads a file that an
// option names, with the checks of an input; it throws BadOption for a file
// it refuses or cannot read.
struct InputText {
  std::string text;
  std::string sha256;
};
using InputReader = std::function<InputText(const char* option, const std::string& name)>;

// Reads the given options into `experiment`, which holds the defaults, and
// checks them as one experiment before any work starts: every value, the
// values together, the sections' planes and frames on every step, and the
// memory of the board with the outputs' parts. Returns none, or the one
// line that names the first refused option, its value and what it accepts
// (without the program's name, which reportLine and refusalLine add). The
// outputs' own options (targets, collisions) are only read here; each
// output checks its own.
// `readInput` reads the file of --seeds, which is refused without one.
std::optional<std::string> validate(const GivenOptions& given, const OutputsMemory& outputsMemory,
                                    Experiment& experiment, const InputReader& readInput = {});

}  // namespace tetrastereo
