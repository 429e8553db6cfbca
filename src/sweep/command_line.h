#pragma once

#include <tetrastereo/experiment/experiment.h>

namespace tetrastereo {

// Reads and checks the experiment's options from the command line before
// any work starts. Returns -1 to go on with `experiment`; otherwise the
// process's exit status, after help or the version went to standard output
// (0) or one line naming the option, its value and what is accepted went to
// standard error (2). The options of the outputs are only read here; each
// output checks its own.
int parseSweepOptions(int argc, const char* const* argv, Experiment& experiment);

}  // namespace tetrastereo
