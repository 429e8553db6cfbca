#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

#include "outputs/csv_output.h"
#include "sweep/sweep_runner.h"

namespace tetrastereo {

// One row of the row CSV: where it stands and the value of every column.
struct SummaryRecord {
  int replicate;
  double intensity;
  double para;
  std::array<double, kRowColumnCount> values;  // in the order of kRowColumns
};

SummaryRecord summaryRecord(const SweepRow& row);

// One row per (intensity, para) in the order they first appear: count, the
// predicted columns (the same in every replicate), then mean, sample
// standard deviation (not-a-number for a single replicate), minimum and
// maximum of each measured column. The replicates of a cell are taken in
// replicate order whatever order the records come in, so merged partial
// runs summarise as the whole run does.
void writeSummary(std::ostream& out, std::vector<SummaryRecord> records);

// Reads back the records of a row CSV that this program wrote; throws a
// RowFileError naming the file and line of anything else.
struct RowFileError {
  std::string message;
};
std::vector<SummaryRecord> readRowRecords(std::istream& in, const std::string& fileName);

}  // namespace tetrastereo
