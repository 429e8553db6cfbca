/*
 * Joins the build-time version and source revision into one line, omitting an empty revision.
 */
#include <tetrastereo/experiment/program_version.h>

namespace tetrastereo {

std::string versionLine() {
  std::string line = std::string("tetrastereo-sweep ") + kProgramVersion;
  if (kSourceRevision[0] != '\0') line += std::string(", source revision ") + kSourceRevision;
  return line;
}

}  // namespace tetrastereo
