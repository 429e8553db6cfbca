// tetrastereo._core: the library for Python. The package around it
// (tetrastereo/__init__.py) adds the pure-Python parts.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding.h"
#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/outputs/input_file.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo::python {
namespace {

// How often a call waiting for the library's lock runs Python's signal
// handlers.
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

constexpr const char* kReentrantCall =
    "tetrastereo is running a call on this thread already, and this call (from a signal "
    "handler or a callback during it) would wait for it forever: call the module again once "
    "that call has returned";

// The words of tetrastereo-sweep's parser for arguments that name no
// option, which the module says for keywords that name none.
constexpr const char* kNotExpectedOne = "The following argument was not expected: ";
constexpr const char* kNotExpectedMany = "The following arguments were not expected: ";

// Reads the arguments that sweep() writes for its keywords (each
// "--option=text", a flag alone, or an option followed by an empty text)
// as the options of an experiment, and validates it as the program does.
// Returns the line the program prints for a command line it refuses,
// without its newline; empty when it takes the command line.
std::string programRefusal(const std::vector<std::string>& arguments, Experiment& options) {
  GivenOptions given;
  std::vector<std::string> unknown;
  for (std::size_t n = 0; n < arguments.size(); ++n) {
    const std::string& argument = arguments[n];
    if (argument == "--help" || argument == "-h" || argument == "--version")
      return "tetrastereo-sweep: --help and --version are not options of a run";
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const ExperimentOption* option =
        argument.starts_with("--") ? findExperimentOption(name) : nullptr;
    if (option == nullptr) {
      unknown.push_back(argument);
      continue;
    }
    if (option->kind == OptionKind::kFlag) {
      if (equals != std::string::npos)
        return refusalLine(badOption(option->name, argument.substr(equals + 1),
                                     "no value; the option is a flag")
                               .message);
      given.push_back({name, {}});
    } else if (equals != std::string::npos) {
      given.push_back({name, argument.substr(equals + 1)});
    } else if (n + 1 < arguments.size()) {
      given.push_back({name, arguments[++n]});
    } else {
      return refusalLine(name + ": expected a value; see --help");
    }
  }
  if (!unknown.empty()) {
    // In the parser's order: the last first.
    std::string line = unknown.size() > 1 ? kNotExpectedMany : kNotExpectedOne;
    for (auto argument = unknown.rbegin(); argument != unknown.rend(); ++argument)
      line += (argument == unknown.rbegin() ? "" : " ") + *argument;
    return refusalLine(line + "; see --help");
  }
  if (const auto refusal = validate(given, outputsMemory, options, readInputText)) return refusalLine(*refusal);
  return {};
}

// Command lines the program took whose check depends on their text alone
// (not on the machine, as the board's memory does): a loop over a few values
// pays for the checks once per value.
class AcceptedLines {
 public:
  bool contains(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_.contains(line);
  }
  void add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() >= kMostLines) lines_.clear();
    lines_.insert(std::move(line));
  }

 private:
  static constexpr std::size_t kMostLines = 4096;
  std::mutex mutex_;
  std::unordered_set<std::string> lines_;
};

AcceptedLines& acceptedLines() {
  static AcceptedLines lines;
  return lines;
}

}  // namespace

std::timed_mutex& libraryLock() {
  static std::timed_mutex lock;
  return lock;
}

bool& insideLibrary() {
  thread_local bool inside = false;
  return inside;
}

std::unique_lock<std::timed_mutex> enterLibrary() {
  if (insideLibrary()) throw std::runtime_error(kReentrantCall);
  std::unique_lock<std::timed_mutex> lock(libraryLock(), std::try_to_lock);
  while (!lock.owns_lock()) {
    {
      const py::gil_scoped_release release;
      if (lock.try_lock_for(kSignalCheckInterval)) break;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return lock;
}

std::string conditionText(const char* message) {
  std::string text(message);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Experiment parseProgramOptions(const std::vector<std::string>& arguments) {
  Experiment options;
  const std::string refusal = programRefusal(arguments, options);
  if (!refusal.empty()) throw py::value_error(refusal);
  return options;
}

void checkAsProgram(const std::vector<ProgramValue>& values) {
  std::vector<std::string> arguments;
  std::string line;
  bool textAlone = true;
  for (const ProgramValue& value : values) {
    arguments.push_back(std::string(value.option) + "=" + value.text);
    line += arguments.back() + '\0';
    textAlone = textAlone && std::string_view(value.option) != "--board";
  }
  if (textAlone && acceptedLines().contains(line)) return;
  Experiment options;
  std::string refusal = programRefusal(arguments, options);
  if (refusal.empty()) {
    if (textAlone) acceptedLines().add(std::move(line));
    return;
  }
  for (const ProgramValue& value : values) {
    const std::string named = std::string("tetrastereo-sweep: ") + value.option + " ";
    if (refusal.starts_with(named)) {
      refusal = value.argument + (" " + refusal.substr(named.size()));
      break;
    }
  }
  throw py::value_error(refusal);
}

std::string numberText(double value) { return csvNumber(value); }

}  // namespace tetrastereo::python

PYBIND11_MODULE(_core, module) {
  namespace py = pybind11;
  using namespace tetrastereo;
  using namespace tetrastereo::python;

  // Nothing in the library may end the interpreter: its fatal conditions
  // are thrown and leave the binding as tetrastereo.FatalError.
  setFatalHandler(throwFatalError);
  useThreadPool();
  // TETRASTEREO_KERNEL chooses the kernels' path as it does for the sweep;
  // the package's import calls this once and raises the refusal, if any.
  module.def("_follow_kernel_path_variable", [] {
    const char* name = std::getenv(kKernelPathVariable);
    if (name == nullptr || *name == '\0') return std::string();
    const KernelPathRequest request = kernelPathRequest(name);
    if (request.path) useKernelPath(*request.path);
    return request.refusal;
  });

  // A new reference, kept for the life of the process.
  static const py::handle fatalError =
      PyErr_NewException("tetrastereo.FatalError", PyExc_RuntimeError, nullptr);
  module.attr("FatalError") = fatalError;
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const FatalError& e) {
      const std::string message = conditionText(e.condition().message);
      py::object error = py::reinterpret_borrow<py::object>(fatalError)(message);
      error.attr("message") = message;
      error.attr("status") = e.condition().status;
      PyErr_SetObject(fatalError.ptr(), error.ptr());
    }
  });

  module.attr("__version__") = TETRASTEREO_VERSION;
  bindSweep(module);
  bindBoard(module);
}
