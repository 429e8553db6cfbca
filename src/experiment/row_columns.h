#pragma once

#include <array>
#include <iosfwd>
#include <string>

#include <tetrastereo/experiment/sweep_runner.h>

namespace tetrastereo {

// The shortest text that reads back to the same double; not-a-number as
// "nan". Streamed as CsvNumber{value}, it obtains no storage.
struct CsvNumber {
  double value;
};
std::ostream& operator<<(std::ostream& out, CsvNumber number);
std::string csvNumber(double value);

// How a column's values relate across replicates: where a row stands, a
// value of the step alone (the same in every replicate), or a measure that
// varies from replicate to replicate.
enum class ColumnKind { kPosition, kPredicted, kMeasured };

// One column of the row CSV: its name, what it holds and in which unit (the
// unit of length is the grain size's), and how a row gives its value.
struct RowColumn {
  const char* name;
  ColumnKind kind;
  const char* unit;
  const char* meaning;
  double (*value)(const SweepRow&);
};

inline constexpr int kRowColumnCount = 68;
extern const std::array<RowColumn, kRowColumnCount> kRowColumns;

void writeRowHeader(std::ostream& out);

void writeRow(std::ostream& out, const SweepRow& row);

}  // namespace tetrastereo
