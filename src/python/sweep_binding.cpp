// tetrastereo.sweep's C++ half: the experiment from sweep()'s options, the run with
// its rows as numpy columns, the run's metadata and the replicate summary.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/outputs/replicate_summary.h>
#include <tetrastereo/outputs/run_metadata.h>
#include <tetrastereo/outputs/run_output.h>
#include <tetrastereo/outputs/section_output.h>
#include <tetrastereo/outputs/vtk_output.h>

namespace tetrastereo::python {
namespace {

// The rows of a run, column by column in the order of kRowColumns, each a
// float64 array: the package gives the whole-number columns their type.
class RowColumns {
 public:
  void add(const SweepRow& row) {
    for (std::size_t c = 0; c < kRowColumns.size(); ++c)
      values_[c].push_back(kRowColumns[c].value(row));
  }

  py::dict arrays() const {
    py::dict columns;
    for (std::size_t c = 0; c < kRowColumns.size(); ++c)
      columns[kRowColumns[c].name] =
          py::array_t<double>(static_cast<py::ssize_t>(values_[c].size()), values_[c].data());
    return columns;
  }

 private:
  std::array<std::vector<double>, kRowColumnCount> values_;
};

// The outputs of the directories that sweep() writes, --vtk and --sections,
// as the program makes them; ValueError with the program's line for a target
// they refuse.
std::vector<std::unique_ptr<RunOutput>> directoryOutputs(const Experiment& options,
                                                         const RunDescription& description) {
  std::vector<std::unique_ptr<RunOutput>> outputs;
  try {
    if (!options.vtkDirectory.empty())
      outputs.push_back(std::make_unique<VtkOutput>(options, description));
    if (!options.sections.directory.empty())
      outputs.push_back(std::make_unique<SectionOutput>(options, description));
  } catch (const BadOption& e) {
    throw py::value_error(refusalLine(e.message));
  }
  return outputs;
}

constexpr const char* kDirectoryFailed =
    "tetrastereo: the files of vtk or sections could not be written (the line above says why); "
    "what was there before stays";

// Runs the sweep without the GIL. Each row takes the GIL back to honour
// Ctrl-C between steps (a pending KeyboardInterrupt ends the run) and to
// tell stepDone, when given. The directories of vtk and sections are
// written as the program writes them, and appear whole at the end or not at
// all. Returns the columns and, when a step met a fatal condition, where and
// what it was.
py::tuple runSweepColumns(const Experiment& options, const std::vector<std::string>& arguments,
                          const py::object& stepDone) {
  RunDescription description{{"tetrastereo-sweep"}, std::chrono::system_clock::now()};
  description.commandLine.insert(description.commandLine.end(), arguments.begin(),
                                 arguments.end());
  const std::vector<std::unique_ptr<RunOutput>> outputs = directoryOutputs(options, description);
  RowColumns rows;
  std::optional<ExperimentFailure> failure;
  int completeEnd = options.firstReplicate;
  BuiltBoxes built;
  bool written = true;
  withLibrary([&] {
    for (const auto& output : outputs)
      if (!output->open()) {
        for (const auto& opened : outputs) opened->abandon();
        written = false;
        return;
      }
    SweepListener listener;
    listener.beginIntensity = [&](int replicate, double intensity) {
      for (const auto& output : outputs) output->begin(replicate, intensity);
    };
    listener.endReplicate = [&](int replicate) {
      for (const auto& output : outputs) output->endReplicate(replicate);
      completeEnd = replicate + 1;
    };
    listener.row = [&](const SweepRow& row, const StepAggregate& aggregate) {
      rows.add(row);
      built.add(row.replicate, aggregate);
      for (const auto& output : outputs) output->step(row, aggregate);
      const py::gil_scoped_acquire acquire;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!stepDone.is_none()) stepDone();
    };
    try {
      runSweep(options, listener);
    } catch (const ExperimentFailure& e) {
      failure = e;
    } catch (...) {
      for (const auto& output : outputs) output->abandon();
      throw;
    }
    const RunEnd end{completeEnd, failure ? &*failure : nullptr, &built.boxes()};
    OutputSet set;
    for (const auto& output : outputs) written = written && output->commit(end, set);
    written = written && set.publish();
    if (!written)
      for (const auto& output : outputs) output->abandon();
  });
  if (!written) {
    PyErr_SetString(PyExc_OSError, kDirectoryFailed);
    throw py::error_already_set();
  }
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
  const RunEnd end{completeEnd, failure ? &*failure : nullptr, &built.boxes()};
  const std::string metadata =
      compactJson(runMetadata(options, description, end, ResultContent::kRows));
  return py::make_tuple(rows.arrays(), where, metadata);
}

std::string stepText(double intensity, double para) {
  return "intensity " + csvNumber(intensity) + ", para " + csvNumber(para);
}

// The replicate summary of some records, as --summary writes it: the rows
// taken replicate by replicate, in replicate order, each replicate's in the
// order of the first's, with --summarize's refusals of steps that repeat or
// differ and its warning for replicates that are missing between others.
std::string summaryText(std::vector<SummaryRecord> records) {
  if (records.empty()) throw py::value_error("no rows to summarise");
  std::stable_sort(records.begin(), records.end(),
                   [](const SummaryRecord& a, const SummaryRecord& b) {
                     return a.replicate < b.replicate;
                   });
  ReplicateSummary summary;
  std::set<std::pair<double, double>> firstSteps;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const SummaryRecord& record = records[r];
    const std::pair<double, double> step{record.intensity, record.para};
    const std::size_t k = summary.rowsInProgress();
    if (summary.replicates() == 0) {
      if (!firstSteps.insert(step).second)
        throw py::value_error("replicate " + std::to_string(record.replicate) + " at " +
                              stepText(step.first, step.second) + " appears twice");
    } else if (k >= summary.cellCount() || summary.cell(k) != step) {
      const std::string expected =
          k < summary.cellCount() ? stepText(summary.cell(k).first, summary.cell(k).second)
                                  : std::string("no further step");
      throw py::value_error("replicate " + std::to_string(record.replicate) + " has " +
                            stepText(step.first, step.second) +
                            " where the first replicate has " + expected);
    }
    summary.add(record);
    if (r + 1 < records.size() && records[r + 1].replicate == record.replicate) continue;
    if (summary.replicates() > 0 && summary.rowsInProgress() != summary.cellCount())
      throw py::value_error("replicate " + std::to_string(record.replicate) + " ends after " +
                            std::to_string(summary.rowsInProgress()) + " of the " +
                            std::to_string(summary.cellCount()) + " steps of a replicate");
    summary.endReplicate();
    if (r + 1 < records.size() && records[r + 1].replicate > record.replicate + 1) {
      const std::string missing = "replicates " + std::to_string(record.replicate + 1) +
                                  " to " + std::to_string(records[r + 1].replicate - 1) +
                                  " are in no row";
      if (PyErr_WarnEx(PyExc_UserWarning, missing.c_str(), 1) != 0)
        throw py::error_already_set();
    }
  }
  std::ostringstream out;
  summary.write(out);
  return out.str();
}

// Records from a table of rows whose columns are those of kRowColumns, in
// that order, each row checked as the program's reader of row files checks
// it: the replicate a whole number from 0, the intensity within -1 and 1,
// the para finite. A row is named by its position, from 0.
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
    const std::string row = "row " + std::to_string(r) + ": ";
    const double replicate = record.values[0];
    if (!(replicate >= 0 && replicate <= std::numeric_limits<int>::max() &&
          replicate == std::floor(replicate)))
      throw py::value_error(row + "expected a replicate number, a whole number from 0 to " +
                            std::to_string(std::numeric_limits<int>::max()));
    record.replicate = static_cast<int>(replicate);
    record.intensity = record.values[1];
    record.para = record.values[2];
    if (!(record.intensity >= -1 && record.intensity <= 1))
      throw py::value_error(row + "expected an intensity within -1 and 1");
    if (!std::isfinite(record.para)) throw py::value_error(row + "expected a finite para");
  }
  return records;
}

}  // namespace

void bindSweep(py::module_& module) {
  py::class_<Experiment>(module, "SweepOptions",
                           "A configured sweep, as the experiment's validate resolved it.")
      .def_property_readonly(
          "steps",
          [](const Experiment& o) {
            return static_cast<std::int64_t>(o.endReplicate - o.firstReplicate) *
                   static_cast<std::int64_t>(o.intensities.size() * o.paras.size());
          },
          "the rows the run measures")
      .def_property_readonly("draws", &sweepDraws,
                             "the position the random sequence reaches by the end of the run")
      .def_property_readonly(
          "rng",
          [](const Experiment& o) {
            return o.generator == RandomGenerator::kLcg15 ? "lcg15" : "philox";
          },
          "the random generator")
      .def_property_readonly(
          "no_bulk_warning",
          [](const Experiment& o) -> std::optional<std::string> { return noBulkWarning(o); },
          "the warning for a board without a bulk, whose columns per unit volume are nan, "
          "or None");
  module.def("parse_sweep_options", &parseProgramOptions, py::arg("arguments"),
             "Options from a command line of tetrastereo-sweep (without the program's name); "
             "ValueError with the program's message for a bad one.");
  module.def("run_sweep", &runSweepColumns, py::arg("options"), py::arg("arguments"),
             py::arg("step_done") = py::none(),
             "Runs the sweep: (columns, failure, metadata), failure None or where a fatal "
             "condition ended it, metadata the JSON text a --output file of it would carry.");
  module.def(
      "sweep_options",
      [] {
        py::dict kinds;
        for (const ExperimentOption& option : experimentOptions()) {
          std::string keyword = std::string(option.name).substr(2);
          std::replace(keyword.begin(), keyword.end(), '-', '_');
          const char* kind = option.kind == OptionKind::kFlag    ? "flag"
                             : option.kind == OptionKind::kFiles ? "files"
                                                                 : "value";
          kinds[py::str(keyword)] =
              py::make_tuple(kind, option.typeName ? option.typeName : "");
        }
        return kinds;
      },
      "Each option of tetrastereo-sweep by its keyword (--vtk-steps as vtk_steps): its kind, "
      "value, flag or files, and the name of its value.");
  module.def(
      "row_columns",
      [] {
        std::vector<std::string> names;
        for (const RowColumn& column : kRowColumns) names.emplace_back(column.name);
        return names;
      },
      "The names of the row CSV's columns, in order.");
  module.def(
      "summary_columns",
      [] {
        std::vector<std::string> names;
        for (const SummaryColumn& column : summaryColumns()) names.push_back(column.name);
        return names;
      },
      "The names of the summary CSV's columns, in order.");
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
