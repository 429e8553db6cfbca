#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tetrastereo/experiment/experiment.h>

namespace tetrastereo::python {

namespace py = pybind11;

// The library's work runs one call at a time: the thread pool keeps a
// single arena for the thread count in use, which a call with another count
// from a second Python thread would replace under the first.
std::timed_mutex& libraryLock();

// Whether this thread is inside a call of the library: a Python callback of
// that call (a signal handler, a sweep's progress) runs on it.
bool& insideLibrary();

// Takes the library's lock for a call from Python, raising RuntimeError for
// a call from inside a running one on the same thread, which would wait for
// itself. Waits without the GIL, taking it back now and then to run
// Python's signal handlers, so that Ctrl-C ends the wait.
std::unique_lock<std::timed_mutex> enterLibrary();

// Marks this thread as inside the library for the life of the guard.
class InsideLibrary {
 public:
  InsideLibrary() { insideLibrary() = true; }
  ~InsideLibrary() { insideLibrary() = false; }
  InsideLibrary(const InsideLibrary&) = delete;
  InsideLibrary& operator=(const InsideLibrary&) = delete;
};

// Runs the library's work without the GIL, so that other Python threads go
// on meanwhile, and under the library's lock. A thread holding the GIL never
// blocks on the lock, so a lock holder that takes the GIL back (a sweep's
// listener) always gets it.
template <typename Work>
decltype(auto) withLibrary(Work&& work) {
  const std::unique_lock<std::timed_mutex> lock = enterLibrary();
  const InsideLibrary inside;
  const py::gil_scoped_release release;
  return std::forward<Work>(work)();
}

// A fatal condition's message without the newline that the programs print.
std::string conditionText(const char* message);

// The experiment of the arguments that sweep() writes for its keywords (as
// tetrastereo-sweep's command line, without the program's name), validated
// as the program validates its options: a bad one raises ValueError with
// the line the program prints.
Experiment parseProgramOptions(const std::vector<std::string>& arguments);

// A value of a call that an option of tetrastereo-sweep also takes, as its
// text on the command line.
struct ProgramValue {
  const char* option;    // "--grain"
  const char* argument;  // "grain"
  std::string text;
};

// Checks the values as the program checks its options: a value it refuses
// raises ValueError with the program's message, the option named by the
// call's argument ("grain nan: expected a finite number of at least 1e-10").
void checkAsProgram(const std::vector<ProgramValue>& values);

// The shortest text that reads back to the same double, as the CSV writes it.
std::string numberText(double value);

void bindSweep(py::module_& module);
void bindBoard(py::module_& module);

}  // namespace tetrastereo::python
