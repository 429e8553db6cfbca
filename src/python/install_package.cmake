# Run by cmake --install: puts the package into the folder of the
# Python's search path that lies under the install prefix, or else into
# lib/python3/dist-packages under it, and says where.
if(TETRASTEREO_PYTHON_INSTALL_DIR)
  cmake_path(ABSOLUTE_PATH TETRASTEREO_PYTHON_INSTALL_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
             OUTPUT_VARIABLE folder)
else()
  # A folder dist-packages in PREFIX/lib/<python>/ of the Python's search path.
  set(find_folder [=[
import os, sys
lib = os.path.join(os.path.realpath(sys.argv[1]), "lib")
print(next((p for p in sys.path if os.path.basename(p) == "dist-packages"
            and os.path.dirname(os.path.dirname(os.path.realpath(p))) == lib), ""))
]=])
  execute_process(COMMAND "${TETRASTEREO_PYTHON}" -c "${find_folder}" "${CMAKE_INSTALL_PREFIX}"
                  OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR folder STREQUAL "")
    set(folder "${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages")
    set(note " (not on ${TETRASTEREO_PYTHON}'s path: add it to PYTHONPATH)")
  endif()
endif()
file(INSTALL ${TETRASTEREO_PYTHON_FILES} DESTINATION "${folder}/tetrastereo")
message(STATUS "Python package tetrastereo installed in ${folder}${note}")
