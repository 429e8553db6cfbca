# Run by cmake --install: puts the package into the folder of the
# Python's search path that lies under the install prefix, or else into
# lib/python3/dist-packages under it, and says where. A venv at the prefix
# is asked for its own folder.
if(TETRASTEREO_PYTHON_INSTALL_DIR)
  cmake_path(ABSOLUTE_PATH TETRASTEREO_PYTHON_INSTALL_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
             OUTPUT_VARIABLE folder)
else()
  set(python "${TETRASTEREO_PYTHON}")
  if(EXISTS "${CMAKE_INSTALL_PREFIX}/pyvenv.cfg" AND EXISTS "${CMAKE_INSTALL_PREFIX}/bin/python")
    set(python "${CMAKE_INSTALL_PREFIX}/bin/python")
  endif()
  # A folder dist-packages or site-packages in PREFIX/lib/<python>/ of the
  # Python's search path.
  set(find_folder [=[
import os, sys
lib = os.path.join(os.path.realpath(sys.argv[1]), "lib")
print(next((p for p in sys.path if os.path.basename(p) in ("dist-packages", "site-packages")
            and os.path.dirname(os.path.dirname(os.path.realpath(p))) == lib), ""))
]=])
  execute_process(COMMAND "${python}" -c "${find_folder}" "${CMAKE_INSTALL_PREFIX}"
                  OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR folder STREQUAL "")
    set(folder "${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages")
    set(note " (not on ${python}'s path: add it to PYTHONPATH)")
  endif()
endif()
file(INSTALL ${TETRASTEREO_PYTHON_FILES} DESTINATION "${folder}/tetrastereo")
message(STATUS "Python package tetrastereo installed in ${folder}${note}")
