#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/run_metadata.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {

// One row of the row CSV: where it stands and the value of every column.
struct SummaryRecord {
  int replicate;
  double intensity;
  double para;
  std::array<double, kRowColumnCount> values;  // in the order of kRowColumns
};

SummaryRecord summaryRecord(const SweepRow& row);

// One column of the summary, as its header and its metadata name it.
struct SummaryColumn {
  std::string name;
  const char* kind;  // position, count, predicted, mean, sd, min or max
  std::string unit;
  std::string meaning;
};

// intensity, para, count, the predicted columns (the same in every
// replicate), then mean, sample standard deviation (not-a-number for a
// single replicate), minimum and maximum of each measured column.
const std::vector<SummaryColumn>& summaryColumns();

// The replicate summary, one cell per (intensity, para), built as the rows
// come in replicate order: its storage grows with the cells, not with the
// rows. The rows of the first replicate name the cells and their order;
// every later replicate has one row per cell in that order. A replicate's
// rows count once endReplicate() takes them in, so an unfinished one never
// does.
class ReplicateSummary {
 public:
  // The bytes a summary of `cells` cells holds at most: the cells and a
  // replicate's rows in progress.
  static std::uint64_t storageBytes(std::uint64_t cells);

  // Takes the next row of the replicate in progress.
  void add(const SummaryRecord& record);
  void endReplicate();

  std::int64_t replicates() const { return replicates_; }
  std::size_t cellCount() const { return cells_.size(); }
  // The rows the replicate in progress has so far.
  std::size_t rowsInProgress() const { return inProgress_.size(); }
  // Where the k-th row of every replicate stands.
  std::pair<double, double> cell(std::size_t k) const {
    return {cells_[k].intensity, cells_[k].para};
  }

  // The header and one row per cell, in the order of the first replicate.
  void write(std::ostream& out) const;

 private:
  // A measured column's running figures. The mean is the sum in replicate
  // order divided by the count; the standard deviation is Welford's: a
  // running mean and sum of squared deviations, updated by each value.
  struct Running {
    double sum = 0.0;
    double welfordMean = 0.0;
    double squares = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
  };
  struct Cell {
    double intensity, para;
    std::array<double, kRowColumnCount> first;  // the predicted columns come from here
    std::vector<Running> measured;              // in the order of the measured columns
  };
  std::vector<Cell> cells_;
  std::vector<SummaryRecord> inProgress_;
  std::int64_t replicates_ = 0;
};

// Reads the rows of a row CSV that this program wrote, one at a time,
// refusing anything else by file and line: a foreign header, a line that is
// not 29 numbers or is cut short (no line end), a replicate that is not a
// whole number from 0 within range, an intensity outside -1 to 1, a para
// that is not finite.
struct RowFileError {
  std::string message;
};
class RowFileReader {
 public:
  RowFileReader(std::istream& in, std::string fileName);  // reads the header; throws RowFileError
  // False at the end of the file; throws RowFileError.
  bool next(SummaryRecord& record);
  std::int64_t lineNumber() const { return line_; }
  RowFileError error(const std::string& what) const;

 private:
  std::istream& in_;
  std::string fileName_;
  std::string text_;
  std::int64_t line_ = 1;
};

// The --summary output of a run.
class SummaryOutput : public RunOutput {
 public:
  SummaryOutput(const Experiment& options, const RunDescription& description);
  DescribedFile& file() { return file_; }

  bool open() override;
  void step(const SweepRow& row, const StepAggregate& aggregate) override;
  void endReplicate(int replicate) override;
  bool commit(const RunEnd& end, OutputSet& set) override;
  void abandon() override;

 private:
  const Experiment& options_;
  const RunDescription& description_;
  DescribedFile file_;
  ReplicateSummary summary_;
};

}  // namespace tetrastereo
