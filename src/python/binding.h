#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <utility>

namespace tetrastereo::python {

namespace py = pybind11;

// The library's work runs one call at a time: the thread pool keeps a
// single arena for the thread count in use, which a call with another count
// from a second Python thread would replace under the first.
std::mutex& libraryLock();

// Runs the library's work without the GIL, so that other Python threads go
// on meanwhile, and under the library's lock. The GIL is released before the
// lock is taken, never the other way round.
template <typename Work>
decltype(auto) withLibrary(Work&& work) {
  const py::gil_scoped_release release;
  const std::lock_guard<std::mutex> lock(libraryLock());
  return std::forward<Work>(work)();
}

// A fatal condition's message without the newline that the programs print.
std::string conditionText(const char* message);

void bindSweep(py::module_& module);
void bindBoard(py::module_& module);

}  // namespace tetrastereo::python
