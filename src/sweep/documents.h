#pragma once

#include <string>

namespace tetrastereo {

// The manual page of tetrastereo-sweep, in the man macros of troff, made
// from the option table and its groups as the help is.
std::string sweepManualPage();

// Bash completion of tetrastereo-sweep's options and of the values of those
// that take a few words, a file or a directory.
std::string sweepBashCompletion();

// The option table, its groups, the examples and the notes after them as
// JSON, from which the manual's reference is made.
std::string sweepReferenceJson();

}  // namespace tetrastereo
