#pragma once

#include <iosfwd>
#include <string>

#include "sweep/sweep_runner.h"

namespace tetrastereo {

// The shortest text that reads back to the same double; not-a-number as
// "nan". Streamed as CsvNumber{value}, it obtains no storage.
struct CsvNumber {
  double value;
};
std::ostream& operator<<(std::ostream& out, CsvNumber number);
std::string csvNumber(double value);

inline constexpr const char* kRowColumns =
    "replicate,intensity,para,epsplain,edge_theory,surface_theory,line_ratio,diagonal_length,"
    "crease_length,boundary_ratio,line_length,boundary_area,ideal_line_ratio,"
    "ideal_boundary_ratio";

void writeRowHeader(std::ostream& out);

void writeRow(std::ostream& out, const SweepRow& row);

}  // namespace tetrastereo
