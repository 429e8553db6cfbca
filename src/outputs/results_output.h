#pragma once

#include <cstdint>

#include <tetrastereo/outputs/run_metadata.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {

// The rows CSV, to --output or standard output. After a failure the file
// keeps the rows of the complete replicates; rows that went straight out
// (standard output, a FIFO) stay where they went.
class RowCsvOutput : public RunOutput {
 public:
  RowCsvOutput(const Experiment& options, const RunDescription& description);
  DescribedFile& file() { return file_; }

  bool open() override;
  void begin(int replicate, double intensity) override;
  void step(const SweepRow& row, const StepAggregate& aggregate) override;
  void endReplicate(int replicate) override;
  bool commit(const RunEnd& end, OutputSet& set) override;
  void abandon() override;
  bool failed() const override { return file_.failed(); }

 private:
  const Experiment& options_;
  const RunDescription& description_;
  DescribedFile file_;
  bool headerWritten_ = false;
  OutputFile::Checkpoint complete_{0, Sha256()};  // the header and the complete replicates
};

// The fixed program's lines, to --output or standard output. A condition
// that ends the run is printed where the fixed program prints it, after the
// last line, and the report is kept whole.
class ReportOutput : public RunOutput {
 public:
  ReportOutput(const Experiment& options, const RunDescription& description);
  DescribedFile& file() { return file_; }

  bool open() override;
  void begin(int replicate, double intensity) override;
  void step(const SweepRow& row, const StepAggregate& aggregate) override;
  bool commit(const RunEnd& end, OutputSet& set) override;
  void abandon() override;
  bool failed() const override { return file_.failed(); }

 private:
  const Experiment& options_;
  const RunDescription& description_;
  DescribedFile file_;
  bool headerWritten_ = false;
};

}  // namespace tetrastereo
