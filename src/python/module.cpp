// tetrastereo._core: the library for Python. The package around it
// (tetrastereo/__init__.py) adds the pure-Python parts.
#include <string>

#include "binding.h"
#include "board/fatal.h"
#include "board/thread_pool.h"

namespace tetrastereo::python {

std::mutex& libraryLock() {
  static std::mutex lock;
  return lock;
}

std::string conditionText(const char* message) {
  std::string text(message);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace tetrastereo::python

PYBIND11_MODULE(_core, module) {
  namespace py = pybind11;
  using namespace tetrastereo;
  using namespace tetrastereo::python;

  // Nothing in the library may end the interpreter: its fatal conditions
  // are thrown and leave the binding as tetrastereo.FatalError.
  setFatalHandler(throwFatalError);
  useThreadPool();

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
