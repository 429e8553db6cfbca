// tetrastereo.sweep's C++ half: the program's option parser, the run with
// its rows as numpy columns, the run's metadata and the replicate summary.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "binding.h"
#include "outputs/csv_output.h"
#include "outputs/json.h"
#include "outputs/replicate_summary.h"
#include "outputs/run_metadata.h"
#include "sweep/sweep_options.h"
#include "sweep/sweep_runner.h"

namespace tetrastereo::python {
namespace {

// Sends std::cerr to a string for the life of the guard.
class CapturedErrors {
 public:
  CapturedErrors() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CapturedErrors() { std::cerr.rdbuf(saved_); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

// The keyword arguments' command line, checked by the program's own parser:
// a bad option raises ValueError with the line the program prints.
SweepOptions parseOptions(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"tetrastereo-sweep"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  SweepOptions options;
  std::string refusal;
  {
    const CapturedErrors errors;
    if (parseSweepOptions(static_cast<int>(argv.size()), argv.data(), options) < 0)
      return options;
    refusal = errors.text();
  }
  if (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
  throw py::value_error(refusal);
}

// The rows of a run, column by column in the order of kRowColumns.
class RowColumns {
 public:
  void add(const SweepRow& row) {
    for (std::size_t c = 0; c < kRowColumns.size(); ++c)
      values_[c].push_back(kRowColumns[c].value(row));
  }

  // The replicate, the first column, is a whole number and prints as one.
  py::dict arrays() const {
    py::dict columns;
    for (std::size_t c = 0; c < kRowColumns.size(); ++c) {
      const std::vector<double>& values = values_[c];
      if (c == 0) {
        py::array_t<std::int64_t> column(static_cast<py::ssize_t>(values.size()));
        std::int64_t* out = column.mutable_data();
        for (const double value : values) *out++ = static_cast<std::int64_t>(value);
        columns[kRowColumns[c].name] = column;
      } else {
        columns[kRowColumns[c].name] =
            py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
      }
    }
    return columns;
  }

 private:
  std::array<std::vector<double>, kRowColumnCount> values_;
};

// Runs the sweep without the GIL. Each row takes the GIL back to honour
// Ctrl-C between steps (a pending KeyboardInterrupt ends the run) and to
// tell stepDone, when given. Returns the columns and, when a step met a
// fatal condition, where and what it was.
py::tuple runSweepColumns(const SweepOptions& options, const std::vector<std::string>& arguments,
                          const py::object& stepDone) {
  RunDescription description{{"tetrastereo-sweep"}, std::chrono::system_clock::now()};
  description.commandLine.insert(description.commandLine.end(), arguments.begin(),
                                 arguments.end());
  RowColumns rows;
  std::optional<ExperimentFailure> failure;
  int completeEnd = options.firstReplicate;
  withLibrary([&] {
    SweepListener listener;
    listener.beginIntensity = [](int, double) {};
    listener.endReplicate = [&](int replicate) { completeEnd = replicate + 1; };
    listener.row = [&](const SweepRow& row, const TetraBoard&) {
      rows.add(row);
      const py::gil_scoped_acquire acquire;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!stepDone.is_none()) stepDone();
    };
    try {
      runSweep(options, listener);
    } catch (const ExperimentFailure& e) {
      failure = e;
    }
  });
  py::object where = py::none();
  if (failure) {
    py::dict step;
    step["message"] = failureText(*failure);
    step["status"] = failure->condition.status;
    step["replicate"] = failure->replicate;
    step["intensity"] = failure->intensity;
    step["para"] = failure->para;
    where = step;
  }
  // The metadata a --output file of the run would carry.
  const RunEnd end{completeEnd, failure ? &*failure : nullptr};
  const std::string metadata =
      compactJson(runMetadata(options, description, end, ResultContent::kRows));
  return py::make_tuple(rows.arrays(), where, metadata);
}

// The replicate summary of some records, as --summary writes it: the rows
// taken replicate by replicate, in replicate order, each replicate's in the
// order of the first's.
std::string summaryText(std::vector<SummaryRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const SummaryRecord& a, const SummaryRecord& b) {
                     return a.replicate < b.replicate;
                   });
  ReplicateSummary summary;
  std::size_t k = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const SummaryRecord& record = records[r];
    if (summary.replicates() > 0 &&
        (k >= summary.cellCount() ||
         summary.cell(k) != std::make_pair(record.intensity, record.para)))
      throw py::value_error("replicate " + std::to_string(record.replicate) +
                            " does not hold the first replicate's steps in their order");
    summary.add(record);
    ++k;
    if (r + 1 == records.size() || records[r + 1].replicate != record.replicate) {
      if (summary.replicates() > 0 && k != summary.cellCount())
        throw py::value_error("replicate " + std::to_string(record.replicate) +
                              " does not hold the first replicate's steps");
      summary.endReplicate();
      k = 0;
    }
  }
  std::ostringstream out;
  summary.write(out);
  return out.str();
}

// Records from a table of rows whose columns are those of kRowColumns, in
// that order: the replicate, the intensity and the para first, as the row
// CSV reader takes them.
std::vector<SummaryRecord> summaryRecords(
    const py::array_t<double, py::array::c_style | py::array::forcecast>& table) {
  if (table.ndim() != 2 || table.shape(1) != kRowColumnCount)
    throw py::value_error("expected a table of " + std::to_string(kRowColumnCount) + " columns");
  std::vector<SummaryRecord> records(static_cast<std::size_t>(table.shape(0)));
  const auto cells = table.unchecked<2>();
  for (py::ssize_t r = 0; r < table.shape(0); ++r) {
    SummaryRecord& record = records[static_cast<std::size_t>(r)];
    for (py::ssize_t c = 0; c < kRowColumnCount; ++c)
      record.values[static_cast<std::size_t>(c)] = cells(r, c);
    const double replicate = record.values[0];
    if (!(replicate >= 0 && replicate <= std::numeric_limits<int>::max() &&
          replicate == std::floor(replicate)))
      throw py::value_error("row " + std::to_string(r) + ": the replicate is not a whole number");
    record.replicate = static_cast<int>(replicate);
    record.intensity = record.values[1];
    record.para = record.values[2];
  }
  return records;
}

}  // namespace

void bindSweep(py::module_& module) {
  py::class_<SweepOptions>(module, "SweepOptions",
                           "A configured sweep, as tetrastereo-sweep's parser resolved it.")
      .def_property_readonly(
          "steps",
          [](const SweepOptions& o) {
            return static_cast<std::int64_t>(o.endReplicate - o.firstReplicate) *
                   static_cast<std::int64_t>(o.intensities.size() * o.paras.size());
          },
          "the rows the run measures")
      .def_property_readonly("draws", &sweepDraws,
                             "the position the random sequence reaches by the end of the run")
      .def_property_readonly(
          "rng",
          [](const SweepOptions& o) {
            return o.generator == RandomGenerator::kLcg15 ? "lcg15" : "philox";
          },
          "the random generator");
  module.def("parse_sweep_options", &parseOptions, py::arg("arguments"),
             "Options from a command line of tetrastereo-sweep (without the program's name); "
             "ValueError with the program's message for a bad one.");
  module.def("run_sweep", &runSweepColumns, py::arg("options"), py::arg("arguments"),
             py::arg("step_done") = py::none(),
             "Runs the sweep: (columns, failure, metadata), failure None or where a fatal "
             "condition ended it, metadata the JSON text a --output file of it would carry.");
  module.def(
      "row_columns",
      [] {
        std::vector<std::string> names;
        for (const RowColumn& column : kRowColumns) names.emplace_back(column.name);
        return names;
      },
      "The names of the row CSV's columns, in order.");
  module.def(
      "summary_csv",
      [](const py::array_t<double, py::array::c_style | py::array::forcecast>& table) {
        return summaryText(summaryRecords(table));
      },
      py::arg("table"),
      "The replicate summary, as --summary writes it, of a table of rows with the row CSV's "
      "columns in order.");
}

}  // namespace tetrastereo::python
