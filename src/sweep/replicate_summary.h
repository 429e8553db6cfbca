#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

#include "sweep/sweep_runner.h"

namespace tetrastereo {

// What the summary needs of one row: where it stands, the values that
// depend only on the step (the same in every replicate) and the measured
// values that vary from replicate to replicate.
struct SummaryRecord {
  int replicate;
  double intensity;
  double para;
  std::array<double, 5> predicted;  // epsplain, edge_theory, surface_theory, ideal ratios
  std::array<double, 6> measured;   // line_ratio ... boundary_area, in row column order
};

SummaryRecord summaryRecord(const SweepRow& row);

// One row per (intensity, para) in the order they first appear: count,
// the predicted values, then mean, sample standard deviation (not-a-number
// for a single replicate), minimum and maximum of each measured column. The
// replicates of a cell are taken in replicate order whatever order the
// records come in, so merged partial runs summarise as the whole run does.
void writeSummary(std::ostream& out, std::vector<SummaryRecord> records);

// Reads back the records of a row CSV that this program wrote; throws a
// RowFileError naming the file and line of anything else.
struct RowFileError {
  std::string message;
};
std::vector<SummaryRecord> readRowRecords(std::istream& in, const std::string& fileName);

}  // namespace tetrastereo
