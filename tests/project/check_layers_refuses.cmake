# The layer check refuses what climbs, naming the file and the line: a
# small tree with one include of each kind is checked, and must fail with
# exactly the faulty lines named.
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/board/lattice.h"
  "#pragma once\n#include <vector>\n#include <tetrastereo/board/point3.h>\n")
file(WRITE "${WORK}/src/geometry/faces.cpp"
  "#include <tetrastereo/board/lattice.h>\n#include <tetrastereo/outputs/json.h>\n")
file(WRITE "${WORK}/src/measures/totals.cpp"
  "#include \"stereology/cut.h\"\n#include <tetrastereo/geometry/faces.h>\n")
file(WRITE "${WORK}/src/deform/modes.cpp" "#include \"../sweep/options.h\"\n")
file(WRITE "${WORK}/src/outputs/csv.cpp" "#include <tetrastereo/experiment/row.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree whose includes climb:\n${output}")
endif()
foreach(expected
    "src/geometry/faces.cpp:2: tetrastereo/outputs/json.h climbs from geometry \\(layer 1\\) to outputs \\(layer 4\\)"
    "src/measures/totals.cpp:1: stereology/cut.h climbs from measures \\(layer 2\\) to stereology \\(layer 2\\)"
    "src/deform/modes.cpp:1: ../sweep/options.h climbs out of its folder")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "the check did not say '${expected}':\n${output}")
  endif()
endforeach()
foreach(passed "src/board/lattice.h:3: [^\n]*climbs" "src/geometry/faces.cpp:1: [^\n]*climbs"
               "src/measures/totals.cpp:2: [^\n]*climbs" "src/outputs/csv.cpp:1: [^\n]*climbs")
  if(output MATCHES "${passed}")
    message(FATAL_ERROR "the check refused an include that descends ('${passed}'):\n${output}")
  endif()
endforeach()
