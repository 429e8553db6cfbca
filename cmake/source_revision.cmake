# Writes OUTPUT, which defines the program's version (VERSION) and the source
# revision: `git describe` of SOURCE when it is a checkout and GIT names git,
# else empty. The file is rewritten only when its text changes, so that an
# unchanged revision rebuilds nothing.
set(revision "")
if(GIT AND EXISTS "${SOURCE}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" describe --always --dirty --abbrev=12
                  RESULT_VARIABLE status OUTPUT_VARIABLE described ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    set(revision "${described}")
  endif()
endif()
set(text "// Made at every build by cmake/source_revision.cmake.
#include <tetrastereo/experiment/program_version.h>

namespace tetrastereo {
const char kProgramVersion[] = \"${VERSION}\";
const char kSourceRevision[] = \"${revision}\";
}  // namespace tetrastereo
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
