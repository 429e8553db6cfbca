#pragma once

#include <string>

namespace tetrastereo {

// The manual page of tetrastereo-sweep, in the man macros of troff, made
// from the option table and its groups as the help is.
std::string sweepManualPage();

// Bash completion of tetrastereo-sweep's options and of the values of those
// that take a few words, a file or a directory.
std::string sweepBashCompletion();

}  // namespace tetrastereo
