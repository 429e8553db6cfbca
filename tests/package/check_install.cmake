# Installs the build into a fresh prefix, builds the consumer project
# against it with find_package and runs it.
file(REMOVE_RECURSE "${WORK}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${WORK}/prefix")
foreach(program tetrastereo tetrastereo-sweep plot-sweep render-aggregate)
  if(NOT EXISTS "${WORK}/prefix/bin/${program}")
    message(FATAL_ERROR "${program} was not installed")
  endif()
endforeach()
# The tools' helper lies in share/tetrastereo, not among the programs.
if(NOT EXISTS "${WORK}/prefix/share/tetrastereo/_toolpython.py" OR
   EXISTS "${WORK}/prefix/bin/_toolpython.py")
  message(FATAL_ERROR "the tools' helper is not in share/tetrastereo alone")
endif()
# The headers, by the project's name.
if(NOT EXISTS "${WORK}/prefix/include/tetrastereo/board/tetra_board.h" OR
   NOT EXISTS "${WORK}/prefix/include/tetrastereo/experiment/sweep_runner.h")
  message(FATAL_ERROR "the headers are not in include/tetrastereo/<subsystem>/")
endif()
# The programs print the version that the package configuration carries.
file(GLOB_RECURSE version_file "${WORK}/prefix/*/tetrastereoConfigVersion.cmake")
include("${version_file}")
run("${WORK}/prefix/bin/tetrastereo-sweep" --version)
if(NOT output MATCHES "^tetrastereo-sweep ${PACKAGE_VERSION}(\n|, source revision )")
  message(FATAL_ERROR "tetrastereo-sweep --version printed '${output}', the package is ${PACKAGE_VERSION}")
endif()
run(${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/consumer" -G Ninja
    "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_CXX_COMPILER=${COMPILER}")
run(${CMAKE_COMMAND} --build "${WORK}/consumer")
run("${WORK}/consumer/consumer")
if(NOT output STREQUAL "187.5\n")
  message(FATAL_ERROR "the consumer printed '${output}'")
endif()
# The client of tetrastereo::experiment writes the rows the program writes.
set(options --board 4,3,3 --scaling 4 --intensities 0,0.5 --para 1,2.5 --seed 7 --replicates 2
            --rng philox --threads 2)
run("${WORK}/consumer/experiment_client" ${options})
set(client_rows "${output}")
run("${WORK}/prefix/bin/tetrastereo-sweep" ${options} --quiet)
if(NOT client_rows STREQUAL output)
  message(FATAL_ERROR "the client's rows differ from the program's CSV:\n${client_rows}\n"
                      "the program's:\n${output}")
endif()
string(REGEX MATCHALL "\n" row_ends "${output}")
list(LENGTH row_ends lines)
if(NOT lines EQUAL 9)
  message(FATAL_ERROR "the program wrote ${lines} lines, not a header and 8 rows:\n${output}")
endif()
