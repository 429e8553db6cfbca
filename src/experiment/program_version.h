#pragma once

#include <string>

namespace tetrastereo {

// Both made at every build (cmake/source_revision.cmake).
extern const char kProgramVersion[];
// `git describe` of the checkout the program was built from: the commit,
// with "-dirty" when files differed from it; empty when not built from one.
extern const char kSourceRevision[];

// "tetrastereo-sweep VERSION", and the source revision when there is one.
std::string versionLine();

}  // namespace tetrastereo
