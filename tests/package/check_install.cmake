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
run(${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/consumer" -G Ninja
    "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_CXX_COMPILER=${COMPILER}")
run(${CMAKE_COMMAND} --build "${WORK}/consumer")
run("${WORK}/consumer/consumer")
if(NOT output STREQUAL "187.5\n")
  message(FATAL_ERROR "the consumer printed '${output}'")
endif()
