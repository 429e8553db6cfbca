#include "sweep/csv_output.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace tetrastereo {

std::string csvNumber(double value) {
  if (std::isnan(value)) return "nan";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void writeRowHeader(std::ostream& out) { out << kRowColumns << '\n'; }

void writeRow(std::ostream& out, const SweepRow& row) {
  const StepMeasures& s = row.step;
  const double values[] = {row.intensity,
                           s.para,
                           s.analytic.epsplain,
                           s.analytic.edgtheory,
                           s.analytic.surftheory,
                           row.lineRatio,
                           s.diagonalLength,
                           s.creaseLength,
                           row.boundaryRatio,
                           s.lineLength,
                           s.boundaryArea,
                           row.idealLineRatio,
                           row.idealBoundaryRatio};
  out << row.replicate;
  for (const double value : values) out << ',' << csvNumber(value);
  out << '\n';
}

}  // namespace tetrastereo
