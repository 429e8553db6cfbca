// tetrastereo-sweep: the experiment's step pipeline with a configuration
// from the command line, its results as CSV or as the fixed program's lines.
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "driver/console_frame.h"
#include "sweep/atomic_output.h"
#include "sweep/csv_output.h"
#include "sweep/progress.h"
#include "sweep/replicate_summary.h"
#include "sweep/section_output.h"
#include "sweep/sweep_options.h"
#include "sweep/sweep_runner.h"
#include "sweep/vtk_output.h"

namespace tetrastereo {
namespace {

constexpr double kLcg15Period = 4294967296.0;

// Writes to the --output file, or to standard output line by line.
class Results {
 public:
  explicit Results(const std::string& path) {
    if (!path.empty()) file_.emplace(path, "--output");
  }
  std::ostream& stream() { return file_ ? file_->stream() : std::cout; }
  void lineDone() {
    if (!file_) std::cout.flush();
  }
  bool commit() {
    if (file_) return file_->commit();
    if (std::cout) return true;
    std::cerr << "tetrastereo-sweep: cannot write the results to standard output\n";
    return false;
  }

 private:
  std::optional<AtomicOutputFile> file_;
};

// Merges row files of one experiment: every (replicate, intensity, para) at
// most once.
int summarize(const SweepOptions& options) {
  std::vector<SummaryRecord> records;
  std::set<std::tuple<int, double, double>> seen;
  for (const std::string& name : options.summarizeInputs) {
    std::ifstream in(name);
    if (!in) {
      std::cerr << "tetrastereo-sweep: --summarize " << name << ": expected a readable file\n";
      return kUsageError;
    }
    try {
      for (const SummaryRecord& record : readRowRecords(in, name)) {
        if (!seen.insert({record.replicate, record.intensity, record.para}).second) {
          std::cerr << "tetrastereo-sweep: --summarize " << name << ": replicate "
                    << record.replicate << " at intensity " << csvNumber(record.intensity)
                    << ", para " << csvNumber(record.para) << " appears twice\n";
          return kUsageError;
        }
        records.push_back(record);
      }
    } catch (const RowFileError& e) {
      std::cerr << "tetrastereo-sweep: --summarize " << e.message << "\n";
      return kUsageError;
    }
  }
  Results results(options.output);
  writeSummary(results.stream(), std::move(records));
  return results.commit() ? 0 : 1;
}

int run(const SweepOptions& options) {
  if (options.generator == RandomGenerator::kLcg15 && sweepDraws(options) > kLcg15Period)
    std::cerr << "tetrastereo-sweep: warning: this run draws " << sweepDraws(options)
              << " random numbers, more than the period 2^32 of the lcg15 generator, so its "
                 "sequence repeats; --rng philox has no such limit\n";

  Results results(options.output);
  std::optional<AtomicOutputFile> summary;
  if (!options.summary.empty()) summary.emplace(options.summary, "--summary");
  std::ostream& out = results.stream();
  std::optional<VtkStepWriter> vtk;
  if (!options.vtkDirectory.empty()) vtk.emplace(options);
  std::optional<SectionWriter> sections;
  if (!options.sections.directory.empty()) sections.emplace(options);
  bool written = true;
  const bool report = options.format == OutputFormat::kReport;

  const long long steps = static_cast<long long>(options.endReplicate - options.firstReplicate) *
                          static_cast<long long>(options.intensities.size() * options.paras.size());
  std::vector<SummaryRecord> records;
  if (summary) records.reserve(static_cast<std::size_t>(steps));
  Progress progress(steps, !options.quiet);
  if (report)
    writeHeader(out);
  else
    writeRowHeader(out);
  SweepListener listener;
  listener.beginIntensity = [&](int, double intensity) {
    if (!report) return;
    writeFluctuationLine(out, intensity);
    results.lineDone();
  };
  listener.row = [&](const SweepRow& row, const TetraBoard& board) {
    if (report)
      writeReportLine(out, row.step);
    else
      writeRow(out, row);
    results.lineDone();
    if (summary) records.push_back(summaryRecord(row));
    if (vtk && !vtk->write(row, board)) written = false;
    if (sections && !sections->write(row, board)) written = false;
    progress.stepDone();
  };
  runSweep(options, listener);

  if (summary) {
    writeSummary(summary->stream(), std::move(records));
    written = summary->commit() && written;
  }
  return results.commit() && written ? 0 : 1;
}

}  // namespace
}  // namespace tetrastereo

int main(int argc, char** argv) {
  using namespace tetrastereo;
  SweepOptions options;
  if (const int status = parseSweepOptions(argc, argv, options); status >= 0) return status;
  return options.summarizeInputs.empty() ? run(options) : summarize(options);
}
