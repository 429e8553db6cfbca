#include <tetrastereo/outputs/results_output.h>

#include <tetrastereo/driver/console_frame.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/experiment/row_columns.h>

namespace tetrastereo {

RowCsvOutput::RowCsvOutput(const Experiment& options, const RunDescription& description)
    : options_(options), description_(description),
      file_("--output", options.output, options.metadata) {}

bool RowCsvOutput::open() { return file_.open(); }

// The header comes with the first step, after the board is built, so that
// a board that cannot be built writes nothing.
void RowCsvOutput::begin(int, double) {
  if (headerWritten_) return;
  headerWritten_ = true;
  writeRowHeader(file_.stream());
  file_.lineDone();
  complete_ = file_.checkpoint();
}

void RowCsvOutput::step(const SweepRow& row, const StepAggregate&) {
  writeRow(file_.stream(), row);
  file_.lineDone();
}

void RowCsvOutput::endReplicate(int) { complete_ = file_.checkpoint(); }

bool RowCsvOutput::commit(const RunEnd& end, OutputSet& set) {
  if (end.completeEnd == options_.firstReplicate) {
    abandon();
    return true;
  }
  return file_.finish(runMetadata(options_, description_, end, ResultContent::kRows), set,
                      complete_);
}

void RowCsvOutput::abandon() { file_.abandon(); }

ReportOutput::ReportOutput(const Experiment& options, const RunDescription& description)
    : options_(options), description_(description),
      file_("--output", options.output, options.metadata) {}

bool ReportOutput::open() { return file_.open(); }

// The fixed program builds its board before the header, so a board that
// cannot be built prints only its condition.
void ReportOutput::begin(int, double intensity) {
  if (!headerWritten_) writeHeader(file_.stream());
  headerWritten_ = true;
  writeFluctuationLine(file_.stream(), intensity);
  file_.lineDone();
}

void ReportOutput::step(const SweepRow& row, const StepAggregate&) {
  writeReportLine(file_.stream(), row.step);
  file_.lineDone();
}

bool ReportOutput::commit(const RunEnd& end, OutputSet& set) {
  if (end.failure) file_.stream() << end.failure->condition.message;
  return file_.finish(runMetadata(options_, description_, end, ResultContent::kReport), set);
}

void ReportOutput::abandon() { file_.abandon(); }

}  // namespace tetrastereo
