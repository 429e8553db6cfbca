// One aggregate along the deformation path (--path): every para of an
// intensity deforms the aggregate its first step made, the ratios divide
// by that aggregate's own undeformed measure, and the random sequence, the
// replicate ranges, the merge and the metadata know it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

using testing::ChildResult;
using testing::CsvRow;
using testing::number;
using testing::parseCsv;
using testing::readFile;
using testing::splitOn;
using testing::sweep;
using testing::with;

std::string output(const std::vector<std::string>& arguments) {
  const ChildResult r = sweep(with({"--quiet"}, arguments));
  EXPECT_EQ(r.status, 0) << r.errorOutput;
  return r.output;
}

// The lines of a CSV whose third field, the para, is `para`.
std::vector<std::string> linesAtPara(const std::string& csv, const std::string& para) {
  std::vector<std::string> lines;
  for (const std::string& line : splitOn(csv, '\n'))
    if (splitOn(line, ',').size() > 2 && splitOn(line, ',')[2] == para) lines.push_back(line);
  return lines;
}

// A run of one para prepares one aggregate per replicate and intensity and
// deforms it, drawing what one step of the path draws: so every step of
// the path, in every replicate and intensity, is that run's row, to the
// last bit of every column.
TEST(SweepPath, EveryStepDeformsTheOneAggregateOfItsIntensity) {
  struct Case {
    const char* mode;
    std::vector<std::string> paras;
  };
  const Case cases[] = {{"3", {"2", "1", "3.5"}}, {"4", {"0.5", "0", "-0.75"}}, {"5", {"1", "2"}}};
  for (const std::string generator : {"lcg15", "philox"})
    for (const Case& c : cases) {
      const std::vector<std::string> shape{"--board", "5,4,6", "--intensities", "0,0.5,-0.25",
                                           "--replicates", "3", "--rng", generator, "--mode",
                                           c.mode, "--scaling", "2"};
      std::string list;
      for (const std::string& para : c.paras) list += (list.empty() ? "" : ",") + para;
      const std::string path = output(with(shape, {"--para", list, "--path"}));
      ASSERT_EQ(parseCsv(path).size(), 3 * 3 * c.paras.size());
      for (const std::string& para : c.paras) {
        const std::string alone = output(with(shape, {"--para", para}));
        const auto expected = linesAtPara(alone, para);
        ASSERT_EQ(expected.size(), 9u);
        EXPECT_EQ(linesAtPara(path, para), expected)
            << generator << ", mode " << c.mode << ", para " << para;
      }
    }
}

// The pictures and sections of a step of the path are those of the run of
// its para alone: the same aggregate, deformed the same way.
TEST(SweepPath, PicturesAndSectionsOfEachStepAreThoseOfItsAggregate) {
  namespace fs = std::filesystem;
  const std::vector<std::string> shape{"--board", "6,6,6", "--intensities", "0.5,0",
                                       "--replicates", "2", "--rng", "philox"};
  fs::remove_all("path-pictures");
  fs::create_directory("path-pictures");
  output(with(shape, {"--para", "2,1,3", "--path", "--vtk", "path-pictures/path", "--sections",
                      "path-pictures/path"}));
  for (const std::string para : {"2", "1", "3"}) {
    const std::string alone = "path-pictures/alone-" + para;
    output(with(shape, {"--para", para, "--vtk", alone, "--sections", alone}));
    for (const std::string step : {"0-0.5-", "1-0-"}) {
      for (const std::string& file : {"step-" + step + para + ".vtk",
                                     "grains-" + step + para + ".csv",
                                     "section-" + step + para + "-z.svg"})
        EXPECT_EQ(readFile("path-pictures/path/" + file), readFile(alone + "/" + file)) << file;
    }
    EXPECT_EQ(linesAtPara(readFile("path-pictures/path/sections.csv"), para),
              linesAtPara(readFile(alone + "/sections.csv"), para))
        << para;
  }
  EXPECT_NE(readFile("path-pictures/path/steps-1-0.vtk.series").find("step-1-0-3.vtk"),
            std::string::npos);
}

// At the identity the step's board is its reference: every ratio is 1,
// wherever the identity stands in the list. Mode 5 has no identity (its
// para 1 is sheared by 16), so there it is the shear's ratio.
TEST(SweepPath, EveryRatioIsOneAtTheIdentity) {
  struct Case {
    const char* mode;
    const char* paras;
    const char* identity;
  };
  const Case cases[] = {{"1", "1,2", "1"},       {"2", "2,1,0.5", "1"}, {"3", "3,2,1", "1"},
                        {"4", "0.5,0,-1", "0"}, {"4", "0,1", "0"}};
  const char* ratios[] = {"line_ratio", "boundary_ratio", "triple_line_ratio", "ideal_line_ratio",
                          "ideal_boundary_ratio"};
  for (const std::string generator : {"lcg15", "philox"})
    for (const Case& c : cases) {
      const auto rows = parseCsv(output({"--board", "6,5,4", "--intensities", "0,0.5",
                                         "--replicates", "2", "--rng", generator, "--mode",
                                         c.mode, "--para", c.paras, "--path", "--scaling", "4"}));
      int identities = 0;
      for (const CsvRow& row : rows) {
        if (row.at("para") != c.identity) continue;
        ++identities;
        for (const char* ratio : ratios)
          EXPECT_EQ(row.at(ratio), "1") << generator << ", mode " << c.mode << ", " << ratio;
      }
      EXPECT_EQ(identities, 4) << c.mode;
    }
  const auto sheared = parseCsv(output({"--board", "4,4,4", "--mode", "5", "--para", "1,2",
                                        "--path"}));
  EXPECT_GT(number(sheared[0], "boundary_ratio"), 1.5);
}

// The regular packing is the same aggregate whatever the draws: its rows do
// not depend on --path.
TEST(SweepPath, RegularBoardsGiveTheRedrawnRows) {
  for (const std::string generator : {"lcg15", "philox"})
    for (const char* mode : {"1", "3", "4", "5"})
      for (const char* board : {"2,2,2", "6,5,7"}) {
        const std::vector<std::string> shape{"--board",  board,   "--intensities", "0",
                                             "--scaling", "none", "--mode",        mode,
                                             "--para",   "1,2.5,0.5", "--replicates", "2",
                                             "--rng",    generator};
        EXPECT_EQ(output(with(shape, {"--path"})), output(with(shape, {"--redraw-each-para"})))
            << generator << ", mode " << mode << ", board " << board;
      }
}

// Sample standard deviation of a column at one para.
double deviationAt(const std::vector<CsvRow>& summary, double para, const std::string& column) {
  for (const CsvRow& row : summary)
    if (number(row, "para") == para) return number(row, column + "_sd");
  ADD_FAILURE() << "no para " << para;
  return 0;
}

// The ratios of one aggregate scatter only as aggregates answer the same
// deformation differently, not as two random aggregates differ: at the
// reference not at all, next to it as the deformation's rounding does
// (5e7 times less than two aggregates' ratios on this board), and at a
// stretch of 2 along z several times less (8.5 times for the boundary
// ratio, 4.8 for the triple lines).
TEST(SweepPath, RatiosScatterLessOnOneAggregate) {
  std::filesystem::create_directories("path-scatter");
  const std::vector<std::string> shape{"--board",      "8,8,8", "--intensities", "0.5",
                                       "--para",       "1,1.0000001,2",
                                       "--replicates", "16",    "--rng",         "lcg15"};
  output(with(shape, {"--redraw-each-para", "--output", "path-scatter/redrawn.csv", "--summary",
                      "path-scatter/redrawn-summary.csv"}));
  output(with(shape, {"--path", "--output", "path-scatter/path.csv", "--summary",
                      "path-scatter/path-summary.csv"}));
  const auto redrawn = parseCsv(readFile("path-scatter/redrawn-summary.csv"));
  const auto path = parseCsv(readFile("path-scatter/path-summary.csv"));
  for (const char* ratio : {"line_ratio", "boundary_ratio", "triple_line_ratio"}) {
    EXPECT_EQ(deviationAt(path, 1, ratio), 0.0) << ratio;
    EXPECT_GT(deviationAt(redrawn, 1.0000001, ratio), 1e6 * deviationAt(path, 1.0000001, ratio))
        << ratio;
  }
  EXPECT_GT(deviationAt(redrawn, 2, "boundary_ratio"), 6 * deviationAt(path, 2, "boundary_ratio"));
  EXPECT_GT(deviationAt(redrawn, 2, "triple_line_ratio"),
            3 * deviationAt(path, 2, "triple_line_ratio"));
}

// Threads, generators and parts: the same bits as one run on one thread.
TEST(SweepPath, SameBitsOnEveryThreadCountAndInEveryPart) {
  namespace fs = std::filesystem;
  const std::string all = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
  for (const std::string generator : {"lcg15", "philox"}) {
    const std::vector<std::string> large{"--board", "26,24,22", "--para", "1,2,1.5",
                                         "--intensities", "0,0.5", "--rng", generator,
                                         "--scaling", "2", "--path"};
    const std::string single = output(with(large, {"--threads", "1"}));
    ASSERT_EQ(parseCsv(single).size(), 6u);
    for (const std::string& threads : {std::string("2"), all})
      EXPECT_EQ(output(with(large, {"--threads", threads})), single)
          << generator << " on " << threads << " threads";

    const std::string directory = "path-parts-" + generator + "/";
    fs::create_directories(directory);
    const std::vector<std::string> shape{"--board", "5,4,6", "--para", "1:3:1", "--rng",
                                         generator, "--replicates", "5", "--path"};
    output(with(shape, {"--output", directory + "all.csv", "--summary",
                        directory + "all-summary.csv"}));
    output(with(shape, {"--replicate-range", "0:2", "--output", directory + "part0.csv"}));
    output(with(shape, {"--replicate-range", "2:5", "--threads", "3", "--output",
                        directory + "part2.csv"}));
    const auto whole = splitOn(readFile(directory + "all.csv"), '\n');
    auto joined = splitOn(readFile(directory + "part0.csv"), '\n');
    const auto second = splitOn(readFile(directory + "part2.csv"), '\n');
    joined.insert(joined.end(), second.begin() + 1, second.end());
    ASSERT_EQ(whole.size(), 1u + 5 * 2 * 3);
    EXPECT_EQ(joined, whole) << generator;
    const ChildResult merged =
        sweep({"--summarize", directory + "part2.csv", directory + "part0.csv"});
    EXPECT_EQ(merged.status, 0) << merged.errorOutput;
    EXPECT_EQ(merged.output, readFile(directory + "all-summary.csv")) << generator;
  }
}

// Each replicate draws one preparation per intensity: three deviates per
// point of the defined lattice and one per grain. The metadata records the
// option and the draws before a range; a merge takes no part made the other
// way, and the period warning counts the draws the run makes.
TEST(SweepPath, RecordedInTheMetadataAndTheMerge) {
  namespace fs = std::filesystem;
  fs::create_directories("path-merge");
  const std::vector<std::string> shape{"--board", "5,4,6", "--para", "1:3:1", "--replicates",
                                       "5", "--replicate-range", "2:5"};
  output(with(shape, {"--path", "--output", "path-merge/path.csv"}));
  output(with(shape, {"--redraw-each-para", "--output", "path-merge/redrawn.csv"}));
  output(with(shape, {"--redraw-each-para", "--output", "path-merge/counted.csv",
                      "--broken-grains", "count"}));
  // 6 × 5 × 7 cells of 12 points; 3 × 2 × 3 even and 2 × 2 × 3 odd grains.
  const long long preparation = 3 * (6 * 5 * 7 * 12) + (3 * 2 * 3 + 2 * 2 * 3);
  const std::string pathMetadata = readFile("path-merge/path.csv.json");
  EXPECT_NE(pathMetadata.find("\"path\": true"), std::string::npos) << pathMetadata;
  EXPECT_NE(pathMetadata.find("\"draws_before\": " + std::to_string(2 * 2 * preparation)),
            std::string::npos)
      << pathMetadata;
  const std::string redrawnMetadata = readFile("path-merge/redrawn.csv.json");
  EXPECT_NE(redrawnMetadata.find("\"path\": false"), std::string::npos);
  EXPECT_NE(redrawnMetadata.find("\"draws_before\": " + std::to_string(2 * 2 * 3 * preparation)),
            std::string::npos)
      << redrawnMetadata;

  const testing::BadInput refused[] = {
      {{"--summarize", "path-merge/redrawn.csv", "path-merge/path.csv"},
       "--summarize path-merge/path.csv: made with --path, but path-merge/redrawn.csv without "
       "--path: not parts of one experiment"},
      {{"--summarize", "path-merge/path.csv", "path-merge/redrawn.csv"},
       "made without --path, but path-merge/path.csv with --path"},
      {{"--summarize", "path-merge/path.csv", "--path"}, "--summarize with --path"},
      // Each member by its option's name.
      {{"--summarize", "path-merge/redrawn.csv", "path-merge/counted.csv"},
       "made with --broken-grains count, but path-merge/redrawn.csv with --broken-grains stop"},
  };
  for (const testing::BadInput& c : refused) testing::expectRefused(c);

  // 974 draws per preparation on this board: five million replicates pass
  // 2^32 along the path, five replicates of a million paras without it.
  const std::vector<std::string> small{"--check", "--board", "2,2,2", "--intensities", "0.5",
                                       "--rng", "lcg15"};
  const auto warns = [&](const std::vector<std::string>& more) {
    const ChildResult r = sweep(with(small, more));
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    return r.errorOutput.find("2^32") != std::string::npos;
  };
  EXPECT_TRUE(warns({"--para", "1:1000000:1", "--replicates", "5", "--redraw-each-para"}));
  EXPECT_FALSE(warns({"--para", "1:1000000:1", "--replicates", "5", "--path"}));
  EXPECT_TRUE(warns({"--para", "1,2", "--replicates", "5000000", "--path"}));
  EXPECT_FALSE(warns({"--para", "1,2", "--replicates", "4000000", "--path"}));
}

}  // namespace
}  // namespace tetrastereo
