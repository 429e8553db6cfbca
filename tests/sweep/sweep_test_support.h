#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace tetrastereo::testing {

// The arguments with `more` after them.
inline std::vector<std::string> with(std::vector<std::string> arguments,
                                     const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// A quick run: four rows.
inline const std::vector<std::string> kQuick = {"--quiet", "--para", "1,2", "--intensities",
                                                "0,0.5"};

inline std::vector<std::string> quickWith(const std::vector<std::string>& more) {
  return with(kQuick, more);
}

// The fixed experiment's randomness, lcg15 and a new aggregate at every
// para, which the seeds of cases that meet a given step were chosen with.
inline const std::vector<std::string> kFixedRandomness = {"--rng", "lcg15",
                                                          "--redraw-each-para"};

// The line a run of CSV results gives on standard error for a board without
// a bulk: no Tetra two index positions from every side, which needs each
// size to be at least 5.
inline std::string noBulkWarning(const std::string& board) {
  return "tetrastereo-sweep: warning: board " + board +
         " has no bulk (no grain whose 14 faces are all shared), so every column per unit "
         "volume is nan; the smallest board that has one is 5,5,5 (each size at least 5)\n";
}

// Standard error without that line, for cases about what else it says.
inline std::string withoutNoBulkWarning(const std::string& errors, const std::string& board) {
  const std::string warning = noBulkWarning(board);
  return errors.starts_with(warning) ? errors.substr(warning.size()) : errors;
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so a child started next reads the whole text.
inline void writeFile(const std::filesystem::path& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// Runs tetrastereo-sweep with the arguments in `directory`.
inline ChildResult sweep(std::vector<std::string> arguments, const std::string& directory = ".") {
  arguments.insert(arguments.begin(), TETRASTEREO_SWEEP_EXECUTABLE);
  return runProgram(arguments, directory);
}

// A file that cannot be opened reads as the empty string, just as an empty file does.
inline std::string readFile(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty parts in the middle are kept but one at the end is not: "a,,b" gives three parts, "a,b,"
// two and "" none. So the line break that ends a CSV adds no row.
inline std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

using CsvRow = std::map<std::string, std::string>;

// A CSV as a list of rows, each a map from column name to text.
inline std::vector<CsvRow> parseCsv(const std::string& text) {
  const auto lines = splitOn(text, '\n');
  std::vector<CsvRow> rows;
  if (lines.empty()) return rows;
  const auto header = splitOn(lines[0], ',');
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const auto cells = splitOn(lines[n], ',');
    // A row of the wrong length is a failure but does not stop the parse; the loop below then
    // fills only the columns that both have.
    EXPECT_EQ(cells.size(), header.size()) << lines[n];
    CsvRow row;
    for (std::size_t c = 0; c < header.size() && c < cells.size(); ++c) row[header[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

// Names without their directory, subdirectories not entered. They are sorted because
// directory_iterator promises no order.
inline std::vector<std::string> directoryListing(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A command line that must be refused before any work: nothing on standard
// output, one line on standard error that names `mentions`, exit status 2.
struct BadInput {
  std::vector<std::string> arguments;
  const char* mentions;
};

// The arguments are joined only to label a failure, so that a table of cases shows which one it
// was.
inline void expectRefused(const BadInput& bad) {
  const ChildResult r = sweep(bad.arguments);
  std::string name;
  for (const auto& argument : bad.arguments) name += argument + " ";
  EXPECT_EQ(r.status, 2) << name;
  EXPECT_EQ(r.output, "") << name;
  EXPECT_NE(r.errorOutput.find(bad.mentions), std::string::npos) << name << ": " << r.errorOutput;
  EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1)
      << name << ": " << r.errorOutput;
}

// Throws if the column is missing or its text does not begin with a number, which ends the test as
// a failure.
inline double number(const CsvRow& row, const std::string& column) {
  return std::stod(row.at(column));
}

}  // namespace tetrastereo::testing
