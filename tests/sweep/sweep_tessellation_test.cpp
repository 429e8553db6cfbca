// The sweep's random tessellations (--structure voronoi and laguerre): the
// same rows on any number of threads, the Kelvin cells of body-centred-cubic
// seeds measured as the packing measures its regular Tetras, the pictures'
// cells those of the grain table, and the refusals of what makes no sense.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tetrastereo/outputs/json.h>

#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

using testing::BadInput;
using testing::ChildResult;
using testing::CsvRow;
using testing::number;
using testing::parseCsv;
using testing::readFile;
using testing::sweep;
using testing::with;
using testing::writeFile;

std::string output(const std::vector<std::string>& arguments) {
  const ChildResult r = sweep(with({"--quiet"}, arguments));
  EXPECT_EQ(r.status, 0) << r.errorOutput;
  return r.output;
}

// Every row of a tessellation, to the last bit, whatever the threads and
// whatever the process built before: the cells are built, deformed and
// measured in chunks whose sums are added in their order, and a replicate
// run alone (--replicate-range) is that replicate of the whole run. From
// 50 000 seeds the periodic Voronoi cells come from the parallel insertion,
// whose simplices are put in an order of their own.
TEST(SweepTessellation, SameRowsOnAnyNumberOfThreads) {
  const std::vector<std::vector<std::string>> cases = {
      {"--structure", "voronoi", "--cells", "3000", "--mode", "1", "--para", "1,2",
       "--replicates", "2"},
      {"--structure", "voronoi", "--cells", "3000", "--box", "free", "--mode", "4", "--para",
       "0,0.6", "--replicates", "2"},
      {"--structure", "laguerre", "--radii", "lognormal:1,0.3", "--cells", "2500", "--packing",
       "sequential", "--mode", "5", "--para", "1,1.2", "--replicates", "2"},
      {"--structure", "laguerre", "--radii", "lognormal:1,0.2", "--cells", "2500", "--packing",
       "sequential", "--box", "free", "--mode", "2", "--para", "1,1.7"},
      {"--structure", "laguerre", "--radii", "lognormal:1,0.15", "--cells", "600", "--mode", "5",
       "--para", "1,1.2", "--replicates", "2"},
      {"--structure", "laguerre", "--radii", "lognormal:1,0.2", "--cells", "600", "--box", "free",
       "--packing-fraction", "0.7", "--mode", "2", "--para", "1,1.7"},
      {"--structure", "voronoi", "--cells", "60000", "--mode", "3", "--para", "2"},
  };
  for (const auto& c : cases) {
    const std::string all = output(c);
    std::string name;
    for (const std::string& word : c) name += word + " ";
    ASSERT_FALSE(all.empty()) << name;
    EXPECT_EQ(output(with(c, {"--threads", "1"})), all) << name;
    EXPECT_EQ(output(with(c, {"--threads", "2"})), all) << name;
    if (std::find(c.begin(), c.end(), "--replicates") == c.end()) continue;
    const std::string second = output(with(c, {"--replicate-range", "1:2"}));
    const std::string header = second.substr(0, second.find('\n') + 1);
    EXPECT_EQ(all.substr(all.size() - (second.size() - header.size())),
              second.substr(header.size()))
        << name;
  }
}

// The seeds of a body-centred-cubic lattice of 4 x 4 x 4 cubes, as fractions
// of the box: their Voronoi cells are the Kelvin packing's regular Tetras of
// grain size d, in a box of side 4d.
std::string bccSeeds() {
  std::ostringstream out;
  out.precision(17);
  constexpr int kCubes = 4;
  for (int i = 0; i < kCubes; ++i)
    for (int j = 0; j < kCubes; ++j)
      for (int k = 0; k < kCubes; ++k) {
        out << double(i) / kCubes << ' ' << double(j) / kCubes << ' ' << double(k) / kCubes
            << '\n';
        out << (i + 0.5) / kCubes << ' ' << (j + 0.5) / kCubes << ' ' << (k + 0.5) / kCubes
            << '\n';
      }
  return out.str();
}

bool near(double a, double b) {
  return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

// A periodic tessellation of body-centred-cubic seeds is the bulk of the
// regular packing, the same Tetras: every density, ratio and orientation
// measure of its rows is the packing's (--scaling none, intensity 0), whose
// bulk is its grains with 14 shared faces, to 1e-12 in every mode, and so is
// the volume per cell. The packing's line_ratio counts the free surface's
// edges once, not by the share of its grains, so the triple lines' ratio
// stands for it.
TEST(SweepTessellation, BccSeedsGiveTheKelvinPackingsMeasures) {
  writeFile("bcc-seeds.txt", bccSeeds());
  const char* compared[] = {
      "sv",         "lv",           "pl_x",          "pl_y",       "pl_z",
      "la_x",       "la_y",         "la_z",          "pa_x",       "pa_y",
      "pa_z",       "boundary_ratio", "triple_line_ratio", "pl_1", "pl_2",
      "pl_3",       "sv_isotropic", "sv_planar",     "sv_linear",  "fit_residual",
      "fabric_xx",  "fabric_yy",    "fabric_zz",     "fabric_xy",  "fabric_xz",
      "fabric_yz",  "fabric_1",     "fabric_2",      "fabric_3",   "anisotropy",
      "orientation_parallel", "orientation_perpendicular", "stretch_1", "axis1_x",
      "isotropic_boundary_ratio", "von_mises_strain"};
  struct Case {
    const char* mode;
    const char* paras;
  };
  const Case cases[] = {{"1", "1,1.4,2"}, {"2", "1,1.5"}, {"3", "1,0.7,2.5"},
                        {"4", "0,0.35,-1"}, {"5", "1,1.3"}};
  for (const Case& c : cases) {
    const std::vector<std::string> step{"--mode", c.mode, "--para", c.paras};
    const auto cells = parseCsv(output(with(
        {"--structure", "voronoi", "--seeds", "bcc-seeds.txt", "--threads", "2"}, step)));
    const auto packing = parseCsv(output(with(
        {"--board", "7,7,7", "--scaling", "none", "--intensities", "0", "--grain", "5"}, step)));
    ASSERT_EQ(cells.size(), packing.size()) << "mode " << c.mode;
    for (std::size_t r = 0; r < cells.size(); ++r) {
      const std::string where = std::string("mode ") + c.mode + " para " + cells[r].at("para");
      ASSERT_EQ(cells[r].at("para"), packing[r].at("para")) << where;
      EXPECT_EQ(cells[r].at("cells"), "128") << where;
      EXPECT_EQ(cells[r].at("bulk_grains"), "128") << where;
      for (const char* column : compared)
        EXPECT_PRED2(near, number(cells[r], column), number(packing[r], column))
            << where << ", " << column;
      EXPECT_PRED2(near, number(cells[r], "volume") / 128,
                   number(packing[r], "bulk_volume") / number(packing[r], "bulk_grains"))
          << where;
      for (const char* none : {"crease_length", "diagonal_length", "ideal_line_ratio",
                               "ideal_boundary_ratio"})
        EXPECT_EQ(cells[r].at(none), "nan") << where << ", " << none;
    }
  }
}

// The legacy VTK file's polygons, grouped by the cell scalar grain: each
// cell's volume by the divergence theorem over its polygons, and its number
// of polygons.
struct DrawnCell {
  double volume = 0.0;
  int faces = 0;
};

std::map<int, DrawnCell> drawnCells(const std::string& vtk) {
  std::istringstream in(vtk);
  std::string word;
  std::vector<std::array<double, 3>> points;
  std::vector<std::vector<int>> polygons;
  std::vector<int> grains;
  while (in >> word) {
    if (word == "POINTS") {
      std::size_t count;
      in >> count >> word;
      points.resize(count);
      for (auto& p : points) in >> p[0] >> p[1] >> p[2];
    } else if (word == "CELLS") {
      std::size_t count, size;
      in >> count >> size;
      polygons.resize(count);
      for (auto& polygon : polygons) {
        int corners;
        in >> corners;
        polygon.resize(corners);
        for (int& corner : polygon) in >> corner;
      }
    } else if (word == "SCALARS") {
      std::string name;
      in >> name >> word >> word >> word >> word;
      if (name != "grain") continue;
      grains.resize(polygons.size());
      for (int& grain : grains) in >> grain;
    }
  }
  std::map<int, DrawnCell> cells;
  for (std::size_t n = 0; n < polygons.size(); ++n) {
    DrawnCell& cell = cells[grains.at(n)];
    ++cell.faces;
    const auto& a = points[polygons[n][0]];
    for (std::size_t k = 1; k + 1 < polygons[n].size(); ++k) {
      const auto& b = points[polygons[n][k]];
      const auto& c = points[polygons[n][k + 1]];
      cell.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                      a[2] * (b[0] * c[1] - b[1] * c[0])) /
                     6;
    }
  }
  return cells;
}

// Each drawn cell, its faces turned outwards, encloses the volume the grain
// table gives it and has its number of faces; a free box's unbounded cells
// are in the table, not in the picture. The table's sidecar gives every
// column a unit.
TEST(SweepTessellation, PicturesAreTheCellsOfTheGrainTable) {
  for (const char* box : {"periodic", "free"}) {
    const std::string directory = std::string("cells-vtk-") + box;
    output({"--structure", "voronoi", "--cells", "400", "--box", box, "--mode", "4", "--para",
            "0.8", "--vtk", directory});
    const auto cells = drawnCells(readFile(directory + "/step-0-0-0.8.vtk"));
    const auto table = parseCsv(readFile(directory + "/grains-0-0-0.8.csv"));
    ASSERT_EQ(table.size(), 400u) << box;
    std::size_t bounded = 0;
    for (const CsvRow& row : table) {
      const int grain = std::stoi(row.at("grain"));
      if (row.at("bounded") == "0") {
        EXPECT_EQ(row.at("volume"), "nan") << box << " cell " << grain;
        EXPECT_EQ(cells.count(grain), 0u) << box << " cell " << grain;
        continue;
      }
      ++bounded;
      ASSERT_EQ(cells.count(grain), 1u) << box << " cell " << grain;
      const double volume = number(row, "volume");
      EXPECT_NEAR(cells.at(grain).volume, volume, 1e-9 * volume) << box << " cell " << grain;
      EXPECT_EQ(cells.at(grain).faces, std::stoi(row.at("faces"))) << box << " cell " << grain;
    }
    EXPECT_EQ(cells.size(), bounded) << box;
    const std::string sidecar = readFile(directory + "/grains-0-0-0.8.csv.json");
    for (const char* column : {"\"equivalent_diameter\"", "\"sphericity\"", "\"surface_area\""})
      EXPECT_NE(sidecar.find(column), std::string::npos) << column;
  }
}

// The sd/mean of the equivalent diameters of a grain table's bulk cells.
double bulkDiameterSpread(const std::vector<CsvRow>& table) {
  double sum = 0.0, squares = 0.0, n = 0.0;
  for (const CsvRow& row : table) {
    if (row.at("in_bulk") != "1") continue;
    const double d = number(row, "equivalent_diameter");
    sum += d;
    squares += d * d;
    n += 1;
  }
  const double mean = sum / n;
  return std::sqrt((squares - n * mean * mean) / (n - 1)) / mean;
}

// The dense packing's Laguerre cells follow the spheres' law (sd/mean 0.3)
// more closely than those of random sequential addition, whose spheres of
// a like size sit apart in a looser packing: the bench measures 0.22
// against 0.17 on 10^5 spheres in a periodic box; the grain tables' bulk
// cells show it on 1000 in a free box, which takes a law this wide.
TEST(SweepTessellation, DensePackingsCellsSpreadWiderThanSequentials) {
  const std::vector<std::string> run{"--structure", "laguerre", "--radii", "lognormal:1,0.3",
                                     "--cells", "1000", "--box", "free", "--mode", "1",
                                     "--para", "1"};
  std::map<std::string, double> spread;
  for (const char* packing : {"dense", "sequential"}) {
    const std::string directory = std::string("packing-vtk-") + packing;
    output(with(run, {"--packing", packing, "--vtk", directory}));
    const auto table = parseCsv(readFile(directory + "/grains-0-0-1.csv"));
    ASSERT_GT(table.size(), 900u) << packing;
    spread[packing] = bulkDiameterSpread(table);
  }
  EXPECT_GT(spread["dense"], spread["sequential"] + 0.02)
      << "dense " << spread["dense"] << ", sequential " << spread["sequential"];
  EXPECT_LT(spread["dense"], 0.3);
}

// Refused before any work, with one line naming the option: the options of
// the other kind of aggregate, seeds of the wrong kind or none, and a file
// that cannot be the seeds.
TEST(SweepTessellation, RefusesWhatMakesNoSense) {
  writeFile("weighted-seeds.txt", "0.1 0.2 0.3 0.001\n0.5 0.5 0.5 0.002\n");
  writeFile("plain-seeds.txt", "0.1 0.2 0.3\n0.5 0.5 0.5\n");
  writeFile("bad-seeds.txt", "0.1 0.2 0.3\n0.5 0.5 1.5\n");
  writeFile("heavy-seeds.txt", "0.1 0.2 0.3 0.001\n0.5 0.5 0.5 0.02\n");
  std::filesystem::create_directories("seeds-directory");
  const BadInput cases[] = {
      {{"--cells", "100"},
       "--cells 100: expected --structure voronoi or laguerre, of which it is an option"},
      {{"--structure", "kelvin", "--box", "free"}, "--box free: expected --structure voronoi"},
      {{"--seeds", "plain-seeds.txt"}, "--seeds plain-seeds.txt: expected --structure voronoi"},
      {{"--structure", "voronoi", "--board", "5,5,5"}, "--board 5,5,5 with --structure voronoi"},
      {{"--structure", "voronoi", "--intensities", "0.5"},
       "--intensities 0.5 with --structure voronoi"},
      {{"--structure", "laguerre", "--radii", "lognormal:1,0.1", "--scaling", "2"},
       "--scaling 2 with --structure laguerre"},
      {{"--structure", "voronoi", "--redraw-each-para"},
       "--redraw-each-para with --structure voronoi: expected --structure kelvin, of which it is "
       "an option; a tessellation is one aggregate a replicate, its cells neither fluctuated "
       "nor scaled\n"},
      {{"--structure", "voronoi", "--format", "report"}, "--format report with --structure"},
      {{"--structure", "voronoi", "--rng", "lcg15"}, "--rng lcg15 with --structure voronoi"},
      {{"--structure", "voronoi", "--radii", "lognormal:1,0.1"},
       "--radii lognormal:1,0.1 with --structure voronoi: expected --structure laguerre"},
      {{"--structure", "laguerre"}, "--structure laguerre: expected --radii lognormal:MEAN,SD"},
      {{"--structure", "laguerre", "--radii", "lognormal:1,0.1", "--grain", "2"},
       "--grain 2 with --radii: expected one of the two"},
      {{"--structure", "laguerre", "--radii", "lognormal:0,0.1"}, "--radii lognormal:0,0.1: "},
      {{"--structure", "laguerre", "--radii", "normal:1,0.1"}, "--radii normal:1,0.1: "},
      {{"--structure", "laguerre", "--radii", "lognormal:1,0.1", "--cells", "20", "--packing",
        "sequential"},
       "expected radii below an eighth of the box's side, 0.784 for --cells 20, in all but one "
       "run in a hundred; 19.8 of the spheres are expected beyond it"},
      {{"--structure", "laguerre", "--radii", "lognormal:0.5,0.2", "--cells", "800"},
       "--radii lognormal:0.5,0.2: expected radii below an eighth of the box's side"},
      {{"--packing", "dense"},
       "--packing dense: expected --structure voronoi or laguerre, of which it is an option"},
      {{"--structure", "voronoi", "--packing", "sequential"},
       "--packing sequential with --structure voronoi: expected --structure laguerre"},
      {{"--structure", "laguerre", "--seeds", "weighted-seeds.txt", "--packing", "dense"},
       "--packing dense with --seeds: expected one of the two"},
      {{"--structure", "laguerre", "--radii", "lognormal:1,0.1", "--packing", "tight"},
       "--packing tight: expected dense or sequential"},
      {{"--structure", "laguerre", "--radii", "lognormal:1,0.1", "--packing-fraction", "1"},
       "--packing-fraction 1: expected a number above 0 and below 1"},
      {{"--structure", "voronoi", "--cells", "0"}, "--cells 0: expected a whole number from 1"},
      {{"--structure", "voronoi", "--box", "open"}, "--box open: expected periodic or free"},
      {{"--structure", "cubic"}, "--structure cubic: expected kelvin, voronoi or laguerre"},
      {{"--structure", "voronoi", "--seeds", "plain-seeds.txt", "--cells", "5"},
       "--cells 5 with --seeds: expected one of the two"},
      {{"--structure", "voronoi", "--seeds", "weighted-seeds.txt"},
       "--seeds weighted-seeds.txt with --structure voronoi: expected x y z lines for voronoi"},
      {{"--structure", "laguerre", "--seeds", "plain-seeds.txt"},
       "--seeds plain-seeds.txt with --structure laguerre: expected x y z weight lines"},
      {{"--structure", "voronoi", "--seeds", "bad-seeds.txt"},
       "--seeds bad-seeds.txt: expected one seed a line, x y z or x y z weight, each position in "
       "[0, 1); a seed of the seed file lies outside the box [0, side)^3\n"},
      {{"--structure", "laguerre", "--seeds", "heavy-seeds.txt"},
       "--seeds heavy-seeds.txt: expected weights below 1/64 (squared sides) in a periodic box"},
      {{"--structure", "voronoi", "--seeds", "seeds-directory"},
       "--seeds seeds-directory: expected a regular file, not a directory"},
      {{"--structure", "voronoi", "--seeds", "missing-seeds.txt"},
       "--seeds missing-seeds.txt: expected a readable file"},
      {{"--structure", "voronoi", "--cells", "1000000000", "--check"},
       "--cells 1000000000: expected a tessellation that fits in memory, about 4608 bytes a cell"},
      {{"--summarize", "rows.csv", "--seeds", "plain-seeds.txt"}, "--summarize with --seeds"},
  };
  for (const BadInput& c : cases) testing::expectRefused(c);
  const ChildResult check =
      sweep({"--structure", "voronoi", "--cells", "2000", "--check", "--output", "unmade.csv"});
  EXPECT_EQ(check.status, 0) << check.errorOutput;
  EXPECT_EQ(check.output + check.errorOutput, "");
  EXPECT_FALSE(std::filesystem::exists("unmade.csv"));
}

// A run's metadata says what made its cells, and --summarize merges the rows
// of replicate ranges into the whole run's --summary.
TEST(SweepTessellation, MetadataAndTheMergeOfParts) {
  const std::vector<std::string> run{"--structure", "laguerre", "--radii", "lognormal:1,0.15",
                                     "--cells",     "700",      "--mode",  "1",
                                     "--para",      "1,2",      "--replicates", "3"};
  output(with(run, {"--output", "laguerre.csv", "--summary", "laguerre-summary.csv"}));
  output(with(run, {"--replicate-range", "0:2", "--output", "part-a.csv"}));
  output(with(run, {"--replicate-range", "2:3", "--output", "part-b.csv"}));
  output({"--summarize", "part-a.csv", "--summarize", "part-b.csv", "--output", "merged.csv"});
  EXPECT_EQ(readFile("merged.csv"), readFile("laguerre-summary.csv"));
  const std::string metadata = readFile("laguerre.csv.json");
  for (const char* member :
       {"\"structure\": \"laguerre\"", "\"box\": \"periodic\"", "\"cells\": 700",
        "\"law\": \"lognormal\"", "\"sd\": 0.15", "\"packing\": \"dense\"",
        "\"packing_fraction\": 0.6",
        "\"name\": \"cells\""})
    EXPECT_NE(metadata.find(member), std::string::npos) << member << "\n" << metadata;
  // Each replicate's box as built: a periodic box's volume column at para 1
  // of mode 1 (det F = 1) is its side cubed, and the dense packing grows the
  // box it is given, by a ten-thousandth where it reaches the fraction.
  std::string error;
  const auto parsed = parseJson(metadata, error);
  ASSERT_TRUE(parsed) << error;
  const double asked = *parsed->member("experiment")->member("side")->number();
  const JsonValue* boxes = parsed->member("tessellation_boxes");
  ASSERT_TRUE(boxes && boxes->array() && boxes->array()->size() == 3u) << metadata;
  const auto rows = parseCsv(readFile("laguerre.csv"));
  for (const JsonValue& box : *boxes->array()) {
    const double replicate = *box.member("replicate")->number();
    const double side = *box.member("side")->number();
    const double fraction = *box.member("packing_fraction")->number();
    EXPECT_GT(side, asked * (1 + 5e-5)) << replicate;
    EXPECT_LT(side, asked * 1.01) << replicate;
    EXPECT_GT(fraction, 0.59) << replicate;
    EXPECT_LT(fraction, 0.61) << replicate;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const CsvRow& r) {
      return number(r, "replicate") == replicate && r.at("para") == "1";
    });
    ASSERT_NE(row, rows.end()) << replicate;
    EXPECT_NEAR(number(*row, "volume"), side * side * side, 1e-12 * side * side * side)
        << replicate;
  }
  output({"--structure", "laguerre", "--radii", "lognormal:1,0.2", "--cells", "700", "--packing",
          "sequential", "--mode", "1", "--para", "1", "--output", "sequential.csv"});
  const std::string sequential = readFile("sequential.csv.json");
  for (const char* member : {"\"packing\": \"sequential\"", "\"packing_fraction\": 0.35"})
    EXPECT_NE(sequential.find(member), std::string::npos) << member << "\n" << sequential;
}

}  // namespace
}  // namespace tetrastereo
