#include "sweep/csv_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

namespace tetrastereo {

namespace {

// Writes the text into `text` and returns its end.
char* shortestText(double value, char (&text)[32]) {
  if (std::isnan(value)) return std::copy_n("nan", 3, text);
  return std::to_chars(text, text + sizeof text, value).ptr;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, CsvNumber number) {
  char text[32];
  const char* end = shortestText(number.value, text);
  return out.write(text, end - text);
}

std::string csvNumber(double value) {
  char text[32];
  return std::string(text, shortestText(value, text));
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
  for (const double value : values) out << ',' << CsvNumber{value};
  out << '\n';
}

}  // namespace tetrastereo
