#include "sweep/replicate_summary.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <utility>

#include "sweep/csv_output.h"

namespace tetrastereo {
namespace {

constexpr std::array<const char*, 5> kPredictedColumns{
    "epsplain", "edge_theory", "surface_theory", "ideal_line_ratio", "ideal_boundary_ratio"};
constexpr std::array<const char*, 6> kMeasuredColumns{
    "line_ratio", "diagonal_length", "crease_length", "boundary_ratio", "line_length",
    "boundary_area"};

struct Statistics {
  double mean, standardDeviation, minimum, maximum;
};

// Two passes in replicate order; a not-a-number anywhere makes every
// statistic not-a-number.
Statistics statisticsOf(const std::vector<double>& values) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (const double value : values) sum += value;
  const double mean = sum / static_cast<double>(values.size());
  if (std::isnan(mean)) return {kNaN, kNaN, kNaN, kNaN};
  double squares = 0.0;
  for (const double value : values) squares += (value - mean) * (value - mean);
  const double deviation =
      values.size() > 1 ? std::sqrt(squares / static_cast<double>(values.size() - 1)) : kNaN;
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  return {mean, deviation, *lowest, *highest};
}

}  // namespace

SummaryRecord summaryRecord(const SweepRow& row) {
  const StepMeasures& s = row.step;
  return {row.replicate,
          row.intensity,
          s.para,
          {s.analytic.epsplain, s.analytic.edgtheory, s.analytic.surftheory, row.idealLineRatio,
           row.idealBoundaryRatio},
          {row.lineRatio, s.diagonalLength, s.creaseLength, row.boundaryRatio, s.lineLength,
           s.boundaryArea}};
}

void writeSummary(std::ostream& out, std::vector<SummaryRecord> records) {
  out << "intensity,para,count";
  for (const char* column : kPredictedColumns) out << ',' << column;
  for (const char* column : kMeasuredColumns)
    out << ',' << column << "_mean," << column << "_sd," << column << "_min," << column << "_max";
  out << '\n';

  // Cells in order of first appearance, each cell's records by replicate.
  std::map<std::pair<double, double>, std::size_t> cellIndex;
  for (const SummaryRecord& record : records)
    cellIndex.try_emplace({record.intensity, record.para}, cellIndex.size());
  std::stable_sort(records.begin(), records.end(),
                   [](const SummaryRecord& a, const SummaryRecord& b) {
                     return a.replicate < b.replicate;
                   });
  std::vector<std::vector<const SummaryRecord*>> cells(cellIndex.size());
  for (const SummaryRecord& record : records)
    cells[cellIndex.at({record.intensity, record.para})].push_back(&record);

  for (const auto& members : cells) {
    const SummaryRecord& first = *members.front();
    out << CsvNumber{first.intensity} << ',' << CsvNumber{first.para} << ',' << members.size();
    for (const double value : first.predicted) out << ',' << CsvNumber{value};
    for (std::size_t column = 0; column < kMeasuredColumns.size(); ++column) {
      std::vector<double> values;
      for (const SummaryRecord* record : members) values.push_back(record->measured[column]);
      const Statistics statistics = statisticsOf(values);
      out << ',' << CsvNumber{statistics.mean} << ',' << CsvNumber{statistics.standardDeviation}
          << ',' << CsvNumber{statistics.minimum} << ',' << CsvNumber{statistics.maximum};
    }
    out << '\n';
  }
}

std::vector<SummaryRecord> readRowRecords(std::istream& in, const std::string& fileName) {
  const auto failure = [&](int line, const std::string& what) {
    return RowFileError{fileName + ":" + std::to_string(line) + ": " + what};
  };
  std::string line;
  if (!std::getline(in, line) || line != kRowColumns)
    throw failure(1, "expected the header of a row CSV of tetrastereo-sweep");
  std::vector<SummaryRecord> records;
  for (int number = 2; std::getline(in, line); ++number) {
    std::array<double, 14> fields{};
    const char* cursor = line.data();
    const char* const end = line.data() + line.size();
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const auto [stop, error] = std::from_chars(cursor, end, fields[f]);
      const bool last = f + 1 == fields.size();
      if (error != std::errc() || stop == cursor || (last ? stop != end : *stop != ','))
        throw failure(number, "expected 14 comma-separated numbers");
      cursor = stop + 1;
    }
    if (fields[0] < 0 || fields[0] != static_cast<int>(fields[0]))
      throw failure(number, "expected a replicate number");
    records.push_back({static_cast<int>(fields[0]),
                       fields[1],
                       fields[2],
                       {fields[3], fields[4], fields[5], fields[12], fields[13]},
                       {fields[6], fields[7], fields[8], fields[9], fields[10], fields[11]}});
  }
  return records;
}

}  // namespace tetrastereo
