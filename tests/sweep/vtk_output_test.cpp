/*
 * Checks what the aggregate writer, the grain table and the sweep program put out, against values
 * worked out from the board itself. The library tests pass a board through written(), which writes
 * to a string and parses it back into a VtkFile, so geometry, topology and cell data are compared
 * as numbers, not as text. The program tests run the sweep in a child process and compare its exit
 * status, output and files with a run without pictures or with a fixed list. Those runs use
 * relative paths, and each program test has directory names of its own, so one test's files do not
 * enter another's listing.
 */
#include <tetrastereo/outputs/vtk_output.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include "child_process.h"
#include "sweep_test_support.h"
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/geometry/tetra_measures.h>

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;

constexpr double kGrain = 5.0;

// A legacy VTK file as read back by a parser of its own, which decodes the
// binary form as big-endian whatever the machine.
struct VtkFile {
  std::vector<std::string> header;  // the four lines before the first section
  std::vector<double> points;       // x, y, z of each point
  std::vector<std::int32_t> cells;  // the CELLS list: count, then the point numbers
  std::vector<std::int32_t> types;
  // One integer per triangle under each name, in the same order as the triangles in cells.
  std::map<std::string, std::vector<std::int32_t>> scalars;
  std::map<std::string, double> fields;  // the dataset's field data
};

// Reads the text once from front to back: position_ is the shared cursor, and line() and values()
// both leave it at the start of the next line. Malformed input is reported as a nonfatal test
// failure, and what was read so far is still returned, so callers use at() to be stopped on a
// short array.
class VtkReader {
 public:
  explicit VtkReader(std::string text) : text_(std::move(text)) {}

  VtkFile read() {
    VtkFile file;
    // The third of these lines names the encoding, so the header has to be read before the first
    // call of values().
    for (int n = 0; n < 4; ++n) file.header.push_back(line());
    binary_ = file.header.at(2) == "BINARY";
    std::size_t cellCount = 0;
    while (position_ < text_.size()) {
      std::istringstream words(line());
      std::string keyword;
      std::size_t count = 0;
      // For FIELD and SCALARS the second word is a name, not a number: the extraction then leaves
      // count at 0 and the stream failed. Those branches therefore parse the same line again from
      // words.str() in a fresh stream.
      words >> keyword >> count;
      if (keyword == "FIELD") {
        std::istringstream again(words.str());
        std::string data;
        std::size_t arrays = 0;
        again >> keyword >> data >> arrays;
        EXPECT_EQ(data, "FieldData");
        for (std::size_t n = 0; n < arrays; ++n) {
          std::istringstream array(line());
          std::string name, type;
          std::size_t components = 0, tuples = 0;
          array >> name >> components >> tuples >> type;
          EXPECT_EQ(components * tuples, 1u) << name;
          // Both number types end up as double, which holds every 32-bit integer exactly, so one
          // map serves and the tests can compare with ==.
          file.fields[name] = type == "double" ? values<double>(1).at(0)
                                               : static_cast<double>(values<std::int32_t>(1).at(0));
        }
      } else if (keyword == "POINTS") {
        file.points = values<double>(3 * count);
      } else if (keyword == "CELLS") {
        // The second number after CELLS is the length of the whole list, counts included. Two
        // triangles give "CELLS 2 8": 2 * (1 + 3) integers.
        std::size_t size = 0;
        words >> size;
        file.cells = values<std::int32_t>(size);
      } else if (keyword == "CELL_TYPES") {
        file.types = values<std::int32_t>(count);
      } else if (keyword == "CELL_DATA") {
        // The SCALARS arrays that follow carry no length of their own. Without this count first
        // they would be read as empty, and their numbers would then be taken for section names.
        cellCount = count;
      } else if (keyword == "SCALARS") {
        std::istringstream again(words.str());
        std::string name, type;
        again >> keyword >> name >> type;
        EXPECT_EQ(type, "int");
        // This line stands between the SCALARS line and its numbers. It must be consumed here,
        // since a binary block starts at the very next byte.
        EXPECT_EQ(line(), "LOOKUP_TABLE default");
        file.scalars[name] = values<std::int32_t>(cellCount);
      } else {
        // An unknown section has an unknown length, so there is no way to find the next keyword
        // and reading stops.
        ADD_FAILURE() << "unexpected line: " << words.str();
        break;
      }
    }
    return file;
  }

 private:
  std::string text_;
  std::size_t position_ = 0;
  bool binary_ = false;

  // Returns the text up to the next line break, without it, and steps past it. If no break is left
  // the cursor goes to the end of the text, which also ends the loop in read().
  std::string line() {
    const std::size_t end = text_.find('\n', position_);
    if (end == std::string::npos) {
      ADD_FAILURE() << "missing line break";
      position_ = text_.size();
      return {};
    }
    std::string result = text_.substr(position_, end - position_);
    position_ = end + 1;
    return result;
  }

  // Reads count numbers in the encoding the header named. Value is double or std::int32_t here,
  // and the code tells them apart by size alone: 8 bytes for the first, 4 for the second.
  template <typename Value>
  std::vector<Value> values(std::size_t count) {
    std::vector<Value> result;
    if (binary_) {
      // The 1 is the line break that closes the block: two doubles need 2 * 8 + 1 = 17 bytes.
      // Checking before the loop keeps text_[position_++] within the text.
      if (position_ + count * sizeof(Value) + 1 > text_.size()) {
        ADD_FAILURE() << "binary block past the end";
        position_ = text_.size();
        return result;
      }
      for (std::size_t n = 0; n < count; ++n) {
        // The most significant byte comes first, so each step shifts the earlier bytes up: 00 00
        // 01 02 gives 1 * 256 + 2 = 258. The cast to unsigned char keeps a byte of 0x80 or more
        // from being sign-extended over the bytes already collected.
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < sizeof(Value); ++b)
          bits = bits << 8 | static_cast<unsigned char>(text_[position_++]);
        Value value;
        if constexpr (sizeof(Value) == 8) {
          std::memcpy(&value, &bits, 8);
        } else {
          // Narrowing by value first picks the low 32 bits on any machine. Copying 4 bytes
          // straight out of bits would take the wrong half on a big-endian one.
          const auto narrow = static_cast<std::uint32_t>(bits);
          std::memcpy(&value, &narrow, 4);
        }
        result.push_back(value);
      }
      // Also moves the cursor past the line break, so that the next line() starts at a keyword.
      // Surplus bytes in the block would show up here as a line that is not empty.
      EXPECT_EQ(line(), "") << "a binary block ends with a line break";
    } else {
      // Text is taken in whole lines, however many numbers each holds. A line with too many makes
      // result longer than count, which the size check below reports; a count of 0 consumes no
      // line.
      while (result.size() < count && position_ < text_.size()) {
        std::istringstream words(line());
        for (std::string word; words >> word;)
          result.push_back(sizeof(Value) == 8 ? static_cast<Value>(std::stod(word))
                                              : static_cast<Value>(std::stol(word)));
      }
    }
    EXPECT_EQ(result.size(), count);
    return result;
  }
};

// Writes the board to memory and parses the result. The default step is replicate 0, intensity 0
// and para 1, in the order of the fields of VtkStep.
VtkFile written(const TetraBoard& board, bool binary, const std::string& title = "a title",
                const VtkStep& step = {0, 0.0, 1.0}) {
  std::ostringstream out;
  writeAggregateVtk(out, board, title, binary, step);
  return VtkReader(out.str()).read();
}

Point3 pointOf(const VtkFile& file, int n) {
  return {file.points.at(3 * n), file.points.at(3 * n + 1), file.points.at(3 * n + 2)};
}

// The triangle's point numbers.
std::array<std::int32_t, 3> triangleOf(const VtkFile& file, int cell) {
  // A fixed stride of 4 finds a cell only while each one is a triangle: cell 2 has its count at
  // entry 8 and its points at 9 to 11. A different count anywhere would shift all later cells.
  EXPECT_EQ(file.cells.at(4 * cell), 3);
  return {file.cells.at(4 * cell + 1), file.cells.at(4 * cell + 2), file.cells.at(4 * cell + 3)};
}

struct Grain {
  int i, j, k;
};

// Lists the grains in the order forEachTetra visits them. The tests take a grain's place in this
// list as its number in the VTK file and in the grain table, so the order matters and not just the
// set.
std::vector<Grain> walk(const TetraBoard& board) {
  std::vector<Grain> grains;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    grains.push_back({i, j, k});
  });
  return grains;
}

constexpr int kPoints = kSurfacePointCount;       // a grain's points in the file
constexpr int kTriangles = kSurfaceTriangleCount;  // and its triangles

// A grain's surface points from the file, in the order written.
SurfacePoints grainOf(const VtkFile& file, int grain) {
  SurfacePoints v;
  // Each grain has a block of kPoints points to itself, so grain g starts at point g * kPoints.
  // Within a block the corners come first and the face centroids after them.
  for (int n = 0; n < kPoints; ++n) v[n] = pointOf(file, grain * kPoints + n);
  return v;
}

// The cross product of b - a and c - a, normal to the triangle by the right-hand rule. Swapping b
// and c turns its sign, which is what the test for outward faces relies on.
Point3 crossOf(const Point3& a, const Point3& b, const Point3& c) {
  const Point3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

TEST(VtkOutput, RegularBoardIsOneClosedOutwardSurfacePerGrain) {
  TetraBoard board(3, 3, 3, kGrain, BoardSetup{nullptr});
  board.generateLattice();
  board.setUniaxialZ(2.0);
  board.applyStrain();
  const auto grains = walk(board);
  ASSERT_EQ(grains.size(), 9u);
  const VtkFile file = written(board, false, "board 3,3,3; step para 2");

  EXPECT_EQ(file.header,
            (std::vector<std::string>{"# vtk DataFile Version 3.0", "board 3,3,3; step para 2",
                                      "ASCII", "DATASET UNSTRUCTURED_GRID"}));
  // Nine grains with full blocks of points: a corner that neighbouring grains have in common is
  // written once for each of them.
  ASSERT_EQ(file.points.size(), 3u * kPoints * 9);
  ASSERT_EQ(file.cells.size(), 4u * kTriangles * 9);
  // 5 is the VTK cell type of a triangle.
  EXPECT_EQ(file.types, std::vector<std::int32_t>(kTriangles * 9, 5));

  for (int g = 0; g < 9; ++g) {
    // The points, read back from text, are the lattice's to the bit, then
    // the faces' centroids, each the mean of its face's corners.
    TetraVertices expected;
    board.gatherTetra(grains[g].i, grains[g].j, grains[g].k, expected);
    const SurfacePoints v = grainOf(file, g);
    for (int n = 0; n < kTetraVertexCount; ++n) {
      // Exact equality holds only if the text gives enough digits to restore each double. The
      // centroids below get a tolerance instead, because their sums may round differently here.
      EXPECT_EQ(v[n].x, expected[n].x);
      EXPECT_EQ(v[n].y, expected[n].y);
      EXPECT_EQ(v[n].z, expected[n].z);
    }
    for (int f = 0; f < kFaceCount; ++f) {
      Point3 mean{};
      for (int n = 0; n < kFaces[f].count; ++n) {
        const Point3& p = expected[kFaces[f].vertices[n]];
        mean = {mean.x + p.x / kFaces[f].count, mean.y + p.y / kFaces[f].count,
                mean.z + p.z / kFaces[f].count};
      }
      const Point3& c = v[kTetraVertexCount + f];
      EXPECT_NEAR(std::hypot(c.x - mean.x, c.y - mean.y, c.z - mean.z), 0.0, 1e-13) << f;
    }

    // Closed and consistently oriented: every edge runs once each way, and
    // only between the grain's own points.
    std::multiset<std::pair<int, int>> edges;
    for (int t = 0; t < kTriangles; ++t) {
      const auto triangle = triangleOf(file, kTriangles * g + t);
      for (int e = 0; e < 3; ++e) {
        const int a = triangle[e] - kPoints * g, b = triangle[(e + 1) % 3] - kPoints * g;
        // Checking a is enough, since b is the a of another of the triangle's three edges. The
        // assertion ends the test before the loop further down could index v with a bad number.
        ASSERT_TRUE(0 <= a && a < kPoints) << g;
        // A multiset keeps duplicates, so two triangles that run along an edge in the same
        // direction are counted twice and fail below.
        edges.insert({a, b});
      }
    }
    // Neighbouring triangles of the same orientation run along their common edge in opposite
    // directions. A hole leaves an edge without its reverse, and a flipped triangle repeats one of
    // its neighbours' directions.
    for (const auto& [a, b] : edges) {
      EXPECT_EQ(edges.count({a, b}), 1u) << g << ": " << a << "-" << b;
      EXPECT_EQ(edges.count({b, a}), 1u) << g << ": " << a << "-" << b;
    }

    // Outward: every triangle faces away from the grain's deformed centre.
    const Point3 center =
        strained(board.strainMatrix, *board.regularCenter(grains[g].i, grains[g].j, grains[g].k));
    for (int t = 0; t < kTriangles; ++t) {
      const auto triangle = triangleOf(file, kTriangles * g + t);
      const Point3& p = v[triangle[0] - kPoints * g];
      // The scalar product with the vector from the centre to a corner is positive when the normal
      // points away. With the centre at the origin, a triangle at height z = 1 and normal (0, 0,
      // 1) gives 1; the reverse order of its corners gives -1.
      const Point3 n = crossOf(p, v[triangle[1] - kPoints * g], v[triangle[2] - kPoints * g]);
      EXPECT_GT(n.x * (p.x - center.x) + n.y * (p.y - center.y) + n.z * (p.z - center.z), 0.0)
          << g << " " << t;
    }
  }

  // Each face's fan in table order: one triangle per edge of the face, all
  // of them on the face's own corners and its centroid.
  std::vector<std::int32_t> faces;
  // Spells out the face number of each triangle of one grain: a face of four corners adds its
  // number four times. The list is the same for each grain, hence the index t % kTriangles below.
  for (int f = 0; f < kFaceCount; ++f)
    for (int n = 0; n < kFaces[f].count; ++n) faces.push_back(f + 1);
  for (int t = 0; t < kTriangles * 9; ++t) {
    const int f = faces[t % kTriangles] - 1;
    EXPECT_EQ(file.scalars.at("face").at(t), f + 1) << t;
    const auto& face = kFaces[f];
    // The remainder turns a point number of the file into one within its grain: point g * kPoints
    // + n gives n, whichever grain it belongs to.
    for (const int point : triangleOf(file, t))
      EXPECT_TRUE(point % kPoints == kTetraVertexCount + f ||
                  std::find(face.vertices.begin(), face.vertices.begin() + face.count,
                            point % kPoints) != face.vertices.begin() + face.count)
          << t;
    EXPECT_EQ(file.scalars.at("grain").at(t), t / kTriangles);
  }
  // A homogeneous deformation keeps every face plane.
  EXPECT_EQ(file.scalars.at("folded"), std::vector<std::int32_t>(kTriangles * 9, 0));
}

// The triangles of grain `grain` whose face is folded, as face numbers.
std::set<int> foldedFacesOf(const VtkFile& file, int grain) {
  // One marked triangle is enough to enter its face, and the set keeps a face once however many
  // triangles of its fan are marked.
  std::set<int> faces;
  for (int t = kTriangles * grain; t < kTriangles * (grain + 1); ++t) {
    const std::int32_t folded = file.scalars.at("folded").at(t);
    EXPECT_TRUE(folded == 0 || folded == 1) << folded;
    if (folded == 1) faces.insert(file.scalars.at("face").at(t));
  }
  return faces;
}

// Vertex 0 of the middle grain moved along one of its edges stays in the
// two faces at that edge and leaves the third face at the vertex.
TEST(VtkOutput, FoldedMarksTheFaceThatAWarpedVertexLeaves) {
  struct Warp {
    int towards;     // the edge 0 - towards
    int foldedFace;  // face number, from 1
  };
  // Vertex 0 has edges to vertices 14, 1 and 3. Moving along each in turn takes the vertex out of
  // a different one of the three faces that meet there, so each of those faces is tried once.
  for (const Warp warp : {Warp{14, 1}, Warp{1, 11}, Warp{3, 7}}) {
    TetraBoard board(3, 3, 3, kGrain, BoardSetup{nullptr});
    board.generateLattice();
    TetraVertices v;
    board.gatherTetra(1, 1, 1, v);
    // Moves the vertex a tenth of the way along the edge. The braces build the whole point before
    // it is assigned, so all three coordinates start from the unmoved vertex.
    v[0] = {v[0].x + 0.1 * (v[warp.towards].x - v[0].x),
            v[0].y + 0.1 * (v[warp.towards].y - v[0].y),
            v[0].z + 0.1 * (v[warp.towards].z - v[0].z)};
    // v is a copy, so the writer sees the move only once it is stored back in the board.
    board.scatterTetra(1, 1, 1, v);
    const auto grains = walk(board);
    const int middle =
        static_cast<int>(std::find_if(grains.begin(), grains.end(),
                                      [](Grain g) { return g.i == 1 && g.j == 1 && g.k == 1; }) -
                         grains.begin());
    for (const bool binary : {false, true}) {
      const VtkFile file = written(board, binary);
      EXPECT_EQ(foldedFacesOf(file, middle), std::set<int>{warp.foldedFace}) << warp.towards;
    }
    // Asks the library directly, on the same vertices, so that the file's marks are checked
    // against it as well. This array counts faces from 0, the file from 1.
    const auto folded = foldedFaces(v, board.coplanarTolerance);
    EXPECT_EQ(std::count(folded.begin(), folded.end(), true), 1) << warp.towards;
    EXPECT_TRUE(folded[warp.foldedFace - 1]) << warp.towards;
  }
}

// The binary form carries the same numbers, bit for bit, as the text: here
// coordinates that no short decimal holds and a warped grain among plane ones.
TEST(VtkOutput, BinaryHoldsWhatTheTextHolds) {
  TetraBoard board(4, 3, 3, kGrain, BoardSetup{nullptr});
  board.generateLattice();
  board.setUniaxialZ(3.0);
  board.applyStrain();
  TetraVertices v;
  board.gatherTetra(1, 1, 1, v);
  v[0] = {v[0].x + 0.01, v[0].y + 0.02, v[0].z + 0.03};
  board.scatterTetra(1, 1, 1, v);
  // 0.1 + 0.2 is 0.30000000000000004 as a double and not 0.3, so a text with too few digits would
  // come back as another number.
  const VtkStep step{3, -0.25, 0.1 + 0.2};
  const VtkFile text = written(board, false, "a title", step);
  const VtkFile binary = written(board, true, "a title", step);
  // The unit of length and the step, as the dataset's field data.
  const std::map<std::string, double> fields{
      {"grain_size", kGrain}, {"replicate", 3}, {"intensity", -0.25}, {"para", 0.1 + 0.2}};
  EXPECT_EQ(text.fields, fields);
  EXPECT_EQ(binary.fields, fields);
  EXPECT_EQ(binary.header[2], "BINARY");
  EXPECT_EQ(binary.header[3], text.header[3]);
  ASSERT_EQ(binary.points.size(), text.points.size());
  // Compares bit patterns because == would accept 0.0 for -0.0.
  for (std::size_t n = 0; n < text.points.size(); ++n)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(binary.points[n]),
              std::bit_cast<std::uint64_t>(text.points[n]))
        << n;
  EXPECT_EQ(binary.cells, text.cells);
  EXPECT_EQ(binary.types, text.types);
  EXPECT_EQ(binary.scalars, text.scalars);
  const auto& folded = text.scalars.at("folded");
  // Both values have to occur, or the equality of the scalars above would say nothing about how a
  // mixed array is carried.
  EXPECT_GT(std::count(folded.begin(), folded.end(), 1), 0);
  EXPECT_GT(std::count(folded.begin(), folded.end(), 0), 0);
}

// Splits at each comma and knows no quoting. An empty field in the middle is kept, but one at the
// end of a line is lost: "a,,b" gives three cells and "a," one. The tests therefore check a row's
// length before indexing it.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// The closed forms of the regular Tetra of grain size d, edge d√2/4.
TEST(GrainTable, RegularGrainsHaveTheClosedFormMeasures) {
  TetraBoard board(3, 3, 3, kGrain, BoardSetup{nullptr});
  board.generateLattice();
  std::ostringstream out;
  writeGrainTable(out, board);
  const auto rows = csvRows(out.str());
  const auto grains = walk(board);
  ASSERT_EQ(rows.size(), grains.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "grain", "i", "j", "k", "center_x", "center_y", "center_z", "volume",
                         "surface_area", "crease_length", "diagonal_length", "in_bulk",
                         "nonstar", "broken", "degenerate", "fault"}));
  // With 36 edges of length a = d√2/4 the total is 36a = 9√2 d, the volume 8√2 a³ = d³/2 and the
  // surface (6 + 12√3) a² = (0.75 + 1.5√3) d². For d = 5 that is about 63.64, 62.5 and 83.70.
  const double d = kGrain;
  for (std::size_t g = 0; g < grains.size(); ++g) {
    const auto& row = rows[g + 1];
    ASSERT_EQ(row.size(), 16u);
    EXPECT_EQ(row[0], std::to_string(g));
    EXPECT_EQ(row[1], std::to_string(grains[g].i));
    EXPECT_EQ(row[2], std::to_string(grains[g].j));
    EXPECT_EQ(row[3], std::to_string(grains[g].k));
    // A regular centre: (i + 1) d / 2 along each axis.
    EXPECT_NEAR(std::stod(row[4]), (grains[g].i + 1) * d / 2, 1e-13 * d);
    EXPECT_NEAR(std::stod(row[5]), (grains[g].j + 1) * d / 2, 1e-13 * d);
    EXPECT_NEAR(std::stod(row[6]), (grains[g].k + 1) * d / 2, 1e-13 * d);
    EXPECT_NEAR(std::stod(row[7]), d * d * d / 2, 1e-12 * d * d * d);
    EXPECT_NEAR(std::stod(row[8]), d * d * (0.75 + 1.5 * std::sqrt(3.0)), 1e-12 * d * d);
    EXPECT_NEAR(std::stod(row[9]), 9 * std::sqrt(2.0) * d, 1e-12 * d);
    EXPECT_EQ(row[10], "0");
    // On 3 x 3 x 3 no grain has all 14 face neighbours: the squares' are two
    // index steps away.
    EXPECT_EQ(row[11], "0");
    // The last four columns are nonstar, broken, degenerate and fault, compared as the text
    // printed.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 12, row.end()),
              (std::vector<std::string>{"0", "0", "0", "0"}));
  }
}


// A step that passes leaves grains whose pyramids from the centre the
// experiment's volume would refuse; the grain table measures them anyway.
TEST(GrainTable, GrainsThatTheExperimentsVolumeRefusesAreMeasured) {
  TetraBoard board(2, 2, 2, 5.0, BoardSetup{nullptr});
  board.generateLattice();
  // fetchTetra loads the grain into board.tetraVertices, where the lines below change it;
  // storeTetra puts it back.
  board.fetchTetra(1, 1, 1);
  // Through its centre, and a little aside, so that its faces cross.
  std::swap(board.tetraVertices[0], board.tetraVertices[4]);
  board.tetraVertices[0].x += 0.3;
  board.tetraVertices[0].y += 0.2;
  board.storeTetra(1, 1, 1);
  // A child process captures what the call prints and keeps the test running should the call end
  // its process. The status kBodyReturned below shows that the grain table's body ran to its end.
  const ChildResult experiment = testing::runInChild([&] { board.totalVolume(); });
  EXPECT_EQ(experiment.output, "found negative volume\n");
  const ChildResult table = testing::runInChild([&] {
    std::ostringstream out;
    writeGrainTable(out, board);
    const auto rows = csvRows(out.str());
    // Grain 1, (1, 1, 1), is not star-shaped and crosses itself.
    std::cout << rows.size() - 1 << ' ' << rows[2][12] << rows[2][13] << rows[2][15];
  });
  EXPECT_EQ(table.status, testing::kBodyReturned);
  // Two grains, then grain 1's columns nonstar 1, broken 1 and fault 2. Its row is rows[2],
  // because rows[0] holds the column names.
  EXPECT_EQ(table.output, "2 112");
}

// The program with --vtk, run as a child process.
using testing::directoryListing;
using testing::readFile;
using testing::sweep;

// The files of the steps "R-I-P", each para at least 0, with the file
// series of their aggregates "R-I".
std::vector<std::string> stepFiles(const std::vector<std::string>& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) {
    names.push_back("grains-" + step + ".csv");
    names.push_back("grains-" + step + ".csv.json");
    names.push_back("step-" + step + ".vtk");
    // Cutting at the last dash turns "0-0.5-2.5" into "0-0.5". A negative para would bring a dash
    // of its own, and "0-0--1" would be cut to "0-0-", hence the limit on para. Steps of one
    // aggregate share a series, which is added once.
    const std::string series = "steps-" + step.substr(0, step.rfind('-')) + ".vtk.series";
    if (std::find(names.begin(), names.end(), series) == names.end()) names.push_back(series);
  }
  // Sorted as text, since the result is compared with a directory listing element by element.
  std::sort(names.begin(), names.end());
  return names;
}

// The pictures draw nothing from the random source and end no run: the
// rows, the summary and the exit status are the same without them, here on
// strongly perturbed grains.
TEST(VtkProgram, PicturesChangeNothingInTheRun) {
  const std::vector<std::string> run = {
      "--quiet", "--board",      "2,2,2", "--intensities", "0.5,0.6", "--scaling", "3", "--para",
      "1,2.5",   "--replicates", "2",     "--seed",        "5"};
  auto plain = run;
  plain.insert(plain.end(), {"--summary", "plain-summary.csv"});
  const ChildResult without = sweep(plain);
  ASSERT_EQ(without.status, 0) << without.errorOutput;
  // The word serves as the directory for the pictures and as the prefix of the summary, so the two
  // runs do not overwrite each other; only "binary" adds --vtk-binary.
  for (const char* format : {"text", "binary"}) {
    auto pictured = run;
    pictured.insert(pictured.end(),
                    {"--summary", std::string(format) + "-summary.csv", "--vtk", format});
    if (std::string(format) == "binary") pictured.push_back("--vtk-binary");
    const ChildResult with = sweep(pictured);
    EXPECT_EQ(with.status, 0) << format;
    EXPECT_EQ(with.output, without.output) << format;
    EXPECT_EQ(with.errorOutput, without.errorOutput) << format;
    EXPECT_EQ(readFile(std::string(format) + "-summary.csv"), readFile("plain-summary.csv"));
    EXPECT_EQ(directoryListing(format), stepFiles({"0-0.5-1", "0-0.5-2.5", "0-0.6-1", "0-0.6-2.5",
                                                    "1-0.5-1", "1-0.5-2.5", "1-0.6-1", "1-0.6-2.5"}))
        << format;
    const VtkFile file = VtkReader(readFile(fs::path(format) / "step-1-0.5-2.5.vtk")).read();
    EXPECT_EQ(file.header.at(1),
              "tetrastereo-sweep board 2,2,2 grain 5 mode 3 scaling 3 seed 5; step replicate 1 "
              "intensity 0.5 para 2.5");
    EXPECT_EQ(file.header.at(2), std::string(format) == "binary" ? "BINARY" : "ASCII");
    EXPECT_EQ(file.points.size(), 3u * kPoints * 2);
  }
}

// An inverted grain at a reference step ends the run as it does without
// pictures; the steps already drawn are complete and nothing partial stays.
TEST(VtkProgram, FatalStepEndsTheRunAsWithoutPictures) {
  const std::vector<std::string> run = {
      "--quiet", "--board", "2,2,2", "--intensities", "0,1", "--scaling", "1", "--para", "1,2",
      "--seed", "99", "--rng", "lcg15", "--redraw-each-para"};
  const ChildResult without = sweep(run);
  auto pictured = run;
  pictured.insert(pictured.end(), {"--vtk", "fatal"});
  const ChildResult with = sweep(pictured);
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(with.status, 1);
  EXPECT_EQ(with.output, without.output);
  EXPECT_EQ(with.errorOutput, without.errorOutput);
  EXPECT_EQ(with.errorOutput,
            "tetrastereo-sweep: replicate 0, intensity 1, para 1: found a broken grain: grain 1 "
            "at (1, 1, 1): its surface crosses itself (--broken-grains count measures it as it is "
            "and goes on; --rng philox draws the aggregate from finer deviates)\n");
  // Intensity 0 finished both paras. Intensity 1 failed at its first, so that aggregate leaves
  // neither step files nor a series.
  EXPECT_EQ(directoryListing("fatal"), stepFiles({"0-0-1", "0-0-2"}));
  EXPECT_EQ(VtkReader(readFile("fatal/step-0-0-2.vtk")).read().scalars.at("folded").size(),
            2u * kTriangles);

  // A step that fails after others of its aggregate: their series names them.
  const ChildResult later = sweep({"--quiet", "--intensities", "0.25,1", "--para", "1:12:1",
                                   "--seed", "61", "--rng", "lcg15", "--redraw-each-para",
                                   "--vtk", "fatal-later", "--vtk-steps", "12,3,1,11"});
  EXPECT_EQ(later.status, 1);
  EXPECT_NE(later.errorOutput.find("intensity 1, para 8: found a broken grain"),
            std::string::npos)
      << later.errorOutput;
  // Of the chosen paras 12, 3, 1 and 11, the run reaches 1 and 3 before it fails at 8. The series
  // lists them in the order of the run, not in that of the option.
  EXPECT_EQ(readFile("fatal-later/steps-0-1.vtk.series"),
            "{\n  \"file-series-version\": \"1.0\",\n  \"files\": [\n"
            "    {\"name\": \"step-0-1-1.vtk\", \"time\": 1},\n"
            "    {\"name\": \"step-0-1-3.vtk\", \"time\": 3}\n  ]\n}\n");
  EXPECT_EQ(directoryListing("fatal-later"),
            stepFiles({"0-0.25-1", "0-0.25-3", "0-0.25-11", "0-0.25-12", "0-1-1", "0-1-3"}));
}

// The names of a run's steps, looked up by their numbers: only the texts
// that the rows print for the run's own replicates, intensities and paras.
TEST(StepNames, OnlyTheRunsStepsAsTheRowsPrintThem) {
  // Replicates run from 2 up to but not including 4: names that start with 3 are found, those with
  // 4 are not.
  Experiment options;
  options.intensities = {-0.5, 0.0};
  options.firstReplicate = 2;
  options.endReplicate = 4;
  const StepNames steps(options, {0.1 + 0.2, -1.0});
  // A negative number keeps its sign after the separating dash, so "2--0.5--1" is replicate 2,
  // intensity -0.5, para -1. Other spellings of a number in the run, such as "02", "-0" or "-1.0",
  // are not names of its steps.
  const struct {
    const char* name;
    bool contained;
  } cases[] = {
      {"2--0.5--1", true},    {"3-0-0.30000000000000004", true}, {"2-0--1", true},
      {"2-0-0.3", false},     {"1-0--1", false},                 {"4-0--1", false},
      {"02-0--1", false},     {"2--0--1", false},                {"2-0--1.0", false},
      {"2-0--1-", false},     {"-0--1", false},                  {"2-0.5--1", false},
      {"2", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(steps.contains(c.name), c.contained) << c.name;
  // Names of the form "R-I" follow the same rules, and the full name of a step is not the name of
  // an aggregate.
  const struct {
    const char* name;
    bool contained;
  } aggregates[] = {{"2--0.5", true}, {"3-0", true},   {"2-0.5", false}, {"4-0", false},
                    {"2--0", false},  {"02-0", false}, {"2-0-", false},  {"2-0--1", false},
                    {"-0", false},    {"", false}};
  for (const auto& c : aggregates)
    EXPECT_EQ(steps.containsAggregate(c.name), c.contained) << c.name;
}

TEST(VtkProgram, ChosenStepsByTheirParaAsTheRowsPrintIt) {
  const ChildResult r = sweep({"--quiet", "--intensities", "0", "--para", "0.1:0.3:0.1", "--vtk",
                               "chosen/", "--vtk-steps", "0.30000000000000004,0.1"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  // The line break and the leading "0,0," tie the para to the start of a row. The third value of
  // 0.1:0.3:0.1 is printed with all its digits, and --vtk-steps has to name it by that value.
  EXPECT_NE(r.output.find("\n0,0,0.30000000000000004,"), std::string::npos);
  EXPECT_EQ(directoryListing("chosen"), stepFiles({"0-0-0.1", "0-0-0.30000000000000004"}));
}

TEST(VtkProgram, RefusesBadPictureOptionsBeforeAnyWork) {
  fs::create_directory("refused");
  // The temporary stream is closed at the end of the statement, so the contents are on disk before
  // the first child process starts.
  std::ofstream("refused/a-file") << "precious\n";
  // Several cases name the directory refused/new, which must not be there afterwards, even when
  // the fault lies in another option such as --mode. Repeated steps are compared as numbers: in
  // "2,1,2.0" the first and the last are the same.
  const testing::BadInput cases[] = {
      {{"--vtk-steps", "1"}, "--vtk-steps"},
      {{"--vtk-binary"}, "--vtk-binary"},
      {{"--vtk", "refused/a-file"}, "refused/a-file"},
      {{"--vtk", "refused/missing/new"}, "refused/missing/new"},
      {{"--vtk", "refused/a-file/new"}, "refused/a-file/new"},
      {{"--vtk", ""}, "--vtk"},
      {{"--vtk", "refused/new", "--vtk-steps", "13"}, "13 is not one"},
      {{"--vtk", "refused/new", "--para", "0.1:0.3:0.1", "--vtk-steps", "0.3"}, "0.3 is not one"},
      {{"--vtk", "refused/new", "--vtk-steps", "two"}, "--vtk-steps"},
      {{"--vtk", "refused/new", "--vtk-steps", "1,"}, "--vtk-steps"},
      {{"--vtk", "refused/new", "--vtk-steps", "1,1"}, "--vtk-steps 1,1: expected distinct values"},
      {{"--vtk", "refused/new", "--vtk-steps", "2,1,2.0"}, "expected distinct values"},
      {{"--vtk", "refused/new", "--board", "400,400,400"}, "--vtk"},
      {{"--vtk", "refused/new", "--mode", "9"}, "--mode"},
  };
  for (const testing::BadInput& c : cases) testing::expectRefused(c);
  EXPECT_EQ(directoryListing("refused"), std::vector<std::string>{"a-file"});
  EXPECT_EQ(readFile("refused/a-file"), "precious\n");
}

TEST(VtkProgram, WritesIntoAnExistingDirectory) {
  fs::create_directory("existing");
  std::ofstream("existing/notes.txt") << "kept\n";
  const ChildResult r =
      sweep({"--quiet", "--intensities", "0", "--para", "1", "--vtk", "existing"});
  ASSERT_EQ(r.status, 0) << r.errorOutput;
  // The whole listing is compared, so the earlier file must survive and no temporary file may
  // remain beside the pictures.
  EXPECT_EQ(directoryListing("existing"),
            (std::vector<std::string>{"grains-0-0-1.csv", "grains-0-0-1.csv.json", "notes.txt",
                                      "step-0-0-1.vtk", "steps-0-0.vtk.series"}));
}

}  // namespace
}  // namespace tetrastereo
