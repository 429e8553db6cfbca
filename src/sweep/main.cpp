// tetrastereo-sweep: the experiment's step pipeline with a configuration
// from the command line, its results as CSV or as the fixed program's lines.
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

#include "driver/console_frame.h"
#include "sweep/atomic_output.h"
#include "sweep/csv_output.h"
#include "sweep/progress.h"
#include "sweep/replicate_summary.h"
#include "sweep/sweep_options.h"
#include "sweep/sweep_runner.h"
#include "sweep/vtk_output.h"

int main(int argc, char** argv) {
  using namespace tetrastereo;
  SweepOptions options;
  if (const int status = parseSweepOptions(argc, argv, options); status >= 0) return status;

  const double period = 4294967296.0;
  if (const double draws = sweepDraws(options); draws > period)
    std::cerr << "tetrastereo-sweep: warning: this run draws " << draws
              << " random numbers, more than the generator's period of 2^32: the sequence "
                 "repeats\n";

  std::optional<AtomicOutputFile> output, summary;
  if (!options.output.empty()) output.emplace(options.output, "--output");
  if (!options.summary.empty()) summary.emplace(options.summary, "--summary");
  std::ostream& out = output ? output->stream() : std::cout;
  std::optional<VtkStepWriter> vtk;
  if (!options.vtkDirectory.empty()) vtk.emplace(options);
  bool written = true;
  const bool report = options.format == OutputFormat::kReport;

  std::vector<SummaryRecord> records;
  Progress progress(static_cast<long long>(options.replicates) *
                        static_cast<long long>(options.intensities.size() * options.paras.size()),
                    !options.quiet);
  if (report)
    writeHeader(out);
  else
    writeRowHeader(out);
  const auto flushToConsole = [&] {
    if (!output) out.flush();
  };
  SweepListener listener;
  listener.beginIntensity = [&](int, double intensity) {
    if (!report) return;
    writeFluctuationLine(out, intensity);
    flushToConsole();
  };
  listener.row = [&](const SweepRow& row, const TetraBoard& board) {
    if (report)
      writeReportLine(out, row.step);
    else
      writeRow(out, row);
    flushToConsole();
    if (summary) records.push_back(summaryRecord(row));
    if (vtk && !vtk->write(row, board)) written = false;
    progress.stepDone();
  };
  runSweep(options, listener);

  if (summary) {
    writeSummary(summary->stream(), std::move(records));
    written = summary->commit() && written;
  }
  if (output) written = output->commit() && written;
  if (!output && !std::cout) {
    std::cerr << "tetrastereo-sweep: cannot write the results to standard output\n";
    written = false;
  }
  return written ? 0 : 1;
}
