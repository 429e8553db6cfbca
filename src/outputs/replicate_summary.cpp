#include <tetrastereo/outputs/replicate_summary.h>

#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include <tetrastereo/board/memory_allowance.h>

namespace tetrastereo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<SummaryColumn> makeSummaryColumns() {
  std::vector<SummaryColumn> columns;
  for (const RowColumn& column : kRowColumns)
    if (column.kind == ColumnKind::kPosition && std::string(column.name) != "replicate")
      columns.push_back({column.name, "position", column.unit, column.meaning});
  columns.push_back({"count", "count", "1", "replicates the row summarises"});
  for (const RowColumn& column : kRowColumns)
    if (column.kind == ColumnKind::kPredicted)
      columns.push_back({column.name, "predicted", column.unit,
                         std::string(column.meaning) + ", the same in every replicate"});
  for (const RowColumn& column : kRowColumns) {
    if (column.kind != ColumnKind::kMeasured) continue;
    const std::string name = column.name, meaning = column.meaning;
    columns.push_back({name + "_mean", "mean", column.unit, "mean over the replicates of the " + meaning});
    columns.push_back({name + "_sd", "sd", column.unit,
                       "sample standard deviation over the replicates (nan for one) of the " +
                           meaning});
    columns.push_back({name + "_min", "min", column.unit, "least over the replicates of the " + meaning});
    columns.push_back({name + "_max", "max", column.unit,
                       "greatest over the replicates of the " + meaning});
  }
  return columns;
}

}  // namespace

const std::vector<SummaryColumn>& summaryColumns() {
  static const std::vector<SummaryColumn> columns = makeSummaryColumns();
  return columns;
}

SummaryRecord summaryRecord(const SweepRow& row) {
  SummaryRecord record{row.replicate, row.intensity, row.step.para, {}};
  for (std::size_t c = 0; c < kRowColumns.size(); ++c) record.values[c] = kRowColumns[c].value(row);
  return record;
}

std::uint64_t ReplicateSummary::storageBytes(std::uint64_t cells) {
  std::uint64_t measured = 0;
  for (const RowColumn& column : kRowColumns)
    if (column.kind == ColumnKind::kMeasured) ++measured;
  const std::uint64_t perCell =
      sizeof(Cell) + measured * sizeof(Running) + sizeof(SummaryRecord);
  return multiplyBytes(cells, perCell);
}

void ReplicateSummary::add(const SummaryRecord& record) {
  if (replicates_ == 0) cells_.push_back({record.intensity, record.para, record.values, {}});
  inProgress_.push_back(record);
}

void ReplicateSummary::endReplicate() {
  const double count = static_cast<double>(replicates_ + 1);
  for (std::size_t k = 0; k < inProgress_.size(); ++k) {
    Cell& cell = cells_[k];
    std::size_t m = 0;
    for (std::size_t c = 0; c < kRowColumns.size(); ++c) {
      if (kRowColumns[c].kind != ColumnKind::kMeasured) continue;
      const double value = inProgress_[k].values[c];
      if (replicates_ == 0) {
        // The sum starts from +0, as a sum of one -0 did before.
        cell.measured.push_back({0.0 + value, value, 0.0, value, value});
        continue;
      }
      Running& running = cell.measured[m++];
      running.sum += value;
      const double delta = value - running.welfordMean;
      running.welfordMean += delta / count;
      running.squares += delta * (value - running.welfordMean);
      // The first of equal least values and the last of equal greatest, as
      // the two-pass figures had them (they differ for signed zeros).
      if (value < running.minimum) running.minimum = value;
      if (!(value < running.maximum)) running.maximum = value;
    }
  }
  inProgress_.clear();
  ++replicates_;
}

void ReplicateSummary::write(std::ostream& out) const {
  const auto& columns = summaryColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) out << (c > 0 ? "," : "") << columns[c].name;
  out << '\n';
  const double count = static_cast<double>(replicates_);
  for (const Cell& cell : cells_) {
    out << CsvNumber{cell.intensity} << ',' << CsvNumber{cell.para} << ',' << replicates_;
    for (std::size_t c = 0; c < kRowColumns.size(); ++c)
      if (kRowColumns[c].kind == ColumnKind::kPredicted) out << ',' << CsvNumber{cell.first[c]};
    // A not-a-number anywhere makes every figure of the column not-a-number.
    for (const Running& running : cell.measured) {
      const double mean = running.sum / count;
      const bool defined = !std::isnan(mean);
      const double deviation =
          defined && replicates_ > 1 ? std::sqrt(running.squares / (count - 1.0)) : kNaN;
      out << ',' << CsvNumber{mean} << ',' << CsvNumber{deviation} << ','
          << CsvNumber{defined ? running.minimum : kNaN} << ','
          << CsvNumber{defined ? running.maximum : kNaN};
    }
    out << '\n';
  }
}

namespace {

// The longest row line: each number at most 24 characters (the shortest
// text that reads back, "-2.2250738585072014e-308") and its comma, with room.
constexpr std::size_t kLongestRowLine = kRowColumnCount * 32;

enum class LineRead { kLine, kEnd, kCut, kTooLong };

// One line into `text`, without its line end, of at most `most` bytes: a
// longer one is left where it passes the bound, unread, so that a part's
// line of gigabytes is refused and never held.
LineRead readBoundedLine(std::istream& in, std::string& text, std::size_t most) {
  text.clear();
  std::streambuf& bytes = *in.rdbuf();
  for (;;) {
    const std::streambuf::int_type c = bytes.sbumpc();
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof()))
      return text.empty() ? LineRead::kEnd : LineRead::kCut;
    if (c == '\n') return LineRead::kLine;
    if (text.size() == most) return LineRead::kTooLong;
    text.push_back(std::streambuf::traits_type::to_char_type(c));
  }
}

}  // namespace

RowFileReader::RowFileReader(std::istream& in, std::string fileName)
    : in_(in), fileName_(std::move(fileName)) {
  std::ostringstream header;
  writeRowHeader(header);
  const std::string expected = header.str();
  if (readBoundedLine(in_, text_, expected.size()) != LineRead::kLine ||
      text_ + '\n' != expected)
    throw error("expected the header of a row CSV of tetrastereo-sweep");
}

RowFileError RowFileReader::error(const std::string& what) const {
  return {fileName_ + ":" + std::to_string(line_) + ": " + what};
}

bool RowFileReader::next(SummaryRecord& record) {
  const LineRead read = readBoundedLine(in_, text_, kLongestRowLine);
  if (read == LineRead::kEnd) return false;
  ++line_;
  if (read == LineRead::kTooLong)
    throw error("expected a row of tetrastereo-sweep, at most " +
                std::to_string(kLongestRowLine) + " bytes, not a longer line");
  // A file cut anywhere ends without its line end, though the number
  // before the cut may still read.
  if (read == LineRead::kCut) throw error("cut short: the last line has no line end");
  const char* cursor = text_.data();
  const char* const end = text_.data() + text_.size();
  for (std::size_t f = 0; f < record.values.size(); ++f) {
    const char* fieldEnd = cursor;
    while (fieldEnd != end && *fieldEnd != ',') ++fieldEnd;
    const bool last = f + 1 == record.values.size();
    if (last != (fieldEnd == end))
      throw error("expected " + std::to_string(kRowColumnCount) + " comma-separated numbers");
    if (f == 0) {
      const auto [stop, problem] = std::from_chars(cursor, fieldEnd, record.replicate);
      if (problem != std::errc() || stop != fieldEnd || cursor == fieldEnd || record.replicate < 0)
        throw error("expected a replicate number, a whole number from 0 to 2147483647");
      record.values[0] = record.replicate;
    } else {
      const auto [stop, problem] = std::from_chars(cursor, fieldEnd, record.values[f]);
      if (problem != std::errc() || stop != fieldEnd || cursor == fieldEnd)
        throw error("expected " + std::to_string(kRowColumnCount) + " comma-separated numbers");
    }
    cursor = fieldEnd + (last ? 0 : 1);
  }
  record.intensity = record.values[1];
  record.para = record.values[2];
  if (!(record.intensity >= -1 && record.intensity <= 1))
    throw error("expected an intensity within -1 and 1");
  if (!std::isfinite(record.para)) throw error("expected a finite para");
  return true;
}

SummaryOutput::SummaryOutput(const Experiment& options, const RunDescription& description)
    : options_(options), description_(description), file_("--summary", options.summary, "") {}

bool SummaryOutput::open() { return file_.open(); }

void SummaryOutput::step(const SweepRow& row, const StepAggregate&) {
  summary_.add(summaryRecord(row));
}

void SummaryOutput::endReplicate(int) { summary_.endReplicate(); }

bool SummaryOutput::commit(const RunEnd& end, OutputSet& set) {
  if (summary_.replicates() == 0) {
    abandon();
    return true;
  }
  summary_.write(file_.stream());
  return file_.finish(runMetadata(options_, description_, end, ResultContent::kSummary), set);
}

void SummaryOutput::abandon() { file_.abandon(); }

}  // namespace tetrastereo
