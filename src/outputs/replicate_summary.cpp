#include "outputs/replicate_summary.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <utility>

#include "outputs/csv_output.h"

namespace tetrastereo {
namespace {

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
  SummaryRecord record{row.replicate, row.intensity, row.step.para, {}};
  for (std::size_t c = 0; c < kRowColumns.size(); ++c) record.values[c] = kRowColumns[c].value(row);
  return record;
}

void writeSummary(std::ostream& out, std::vector<SummaryRecord> records) {
  out << "intensity,para,count";
  for (const RowColumn& column : kRowColumns)
    if (column.kind == ColumnKind::kPredicted) out << ',' << column.name;
  for (const RowColumn& column : kRowColumns)
    if (column.kind == ColumnKind::kMeasured)
      out << ',' << column.name << "_mean," << column.name << "_sd," << column.name << "_min,"
          << column.name << "_max";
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
    for (std::size_t c = 0; c < kRowColumns.size(); ++c)
      if (kRowColumns[c].kind == ColumnKind::kPredicted) out << ',' << CsvNumber{first.values[c]};
    for (std::size_t c = 0; c < kRowColumns.size(); ++c) {
      if (kRowColumns[c].kind != ColumnKind::kMeasured) continue;
      std::vector<double> values;
      for (const SummaryRecord* record : members) values.push_back(record->values[c]);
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
  std::ostringstream header;
  writeRowHeader(header);
  std::string line;
  if (!std::getline(in, line) || line + '\n' != header.str())
    throw failure(1, "expected the header of a row CSV of tetrastereo-sweep");
  std::vector<SummaryRecord> records;
  for (int number = 2; std::getline(in, line); ++number) {
    SummaryRecord record{};
    const char* cursor = line.data();
    const char* const end = line.data() + line.size();
    for (std::size_t f = 0; f < record.values.size(); ++f) {
      const auto [stop, error] = std::from_chars(cursor, end, record.values[f]);
      const bool last = f + 1 == record.values.size();
      if (error != std::errc() || stop == cursor || (last ? stop != end : *stop != ','))
        throw failure(number, "expected " + std::to_string(kRowColumnCount) +
                                  " comma-separated numbers");
      cursor = stop + 1;
    }
    const double replicate = record.values[0];
    if (replicate < 0 || replicate != static_cast<int>(replicate))
      throw failure(number, "expected a replicate number");
    record.replicate = static_cast<int>(replicate);
    record.intensity = record.values[1];
    record.para = record.values[2];
    records.push_back(record);
  }
  return records;
}

}  // namespace tetrastereo
