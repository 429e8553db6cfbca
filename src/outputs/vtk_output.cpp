#include "outputs/vtk_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "board/tetra_index.h"
#include "driver/run_configuration.h"
#include "geometry/grain_measures.h"
#include "geometry/line_tables.h"
#include "geometry/primitives.h"
#include "outputs/atomic_output.h"
#include "outputs/csv_output.h"

namespace tetrastereo {
namespace {

// A fan triangle (f0, fn, fn+1) of a face, outward like the face's list.
struct FanTriangle {
  int face;
  std::array<int, 3> vertices;
};

constexpr std::array<FanTriangle, kFanTriangleCount> fanTriangles() {
  std::array<FanTriangle, kFanTriangleCount> triangles{};
  int t = 0;
  for (int f = 0; f < kFaceCount; ++f) {
    const auto& v = kFaces[f].vertices;
    for (int n = 1; n + 1 < kFaces[f].count; ++n) triangles[t++] = {f, {v[0], v[n], v[n + 1]}};
  }
  return triangles;
}

constexpr auto kFanTriangles = fanTriangles();

// The rows of kDiagonals that are each face's fan diagonals (f0, fn), found
// by their ends since the two tables list faces in different orders.
struct FaceDiagonals {
  int count;
  std::array<int, 3> rows;
};

constexpr std::array<FaceDiagonals, kFaceCount> faceDiagonals() {
  std::array<FaceDiagonals, kFaceCount> result{};
  for (int f = 0; f < kFaceCount; ++f) {
    const auto& v = kFaces[f].vertices;
    result[f] = {kFaces[f].count - 3, {-1, -1, -1}};
    for (int n = 2; n + 1 < kFaces[f].count; ++n)
      for (int d = 0; d < kDiagonalCount; ++d) {
        const LineRow& row = kDiagonals[d];
        if ((row.from == v[0] && row.to == v[n]) || (row.from == v[n] && row.to == v[0]))
          result[f].rows[n - 2] = d;
      }
  }
  return result;
}

constexpr auto kFaceDiagonals = faceDiagonals();

constexpr bool everyFanDiagonalListed() {
  for (const FaceDiagonals& face : kFaceDiagonals)
    for (int n = 0; n < face.count; ++n)
      if (face.rows[n] < 0) return false;
  return true;
}
static_assert(everyFanDiagonalListed());

Point3 minus(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Legacy VTK data, written as text or as big-endian binary. Text puts one
// row of values on a line; binary ends each block with a line break, as
// readers expect before the next keyword.
class DataBlock {
 public:
  DataBlock(std::ostream& out, bool binary) : out_(out), binary_(binary) {}
  DataBlock(const DataBlock&) = delete;
  DataBlock& operator=(const DataBlock&) = delete;
  ~DataBlock() {
    if (binary_) buffer_ += '\n';
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  }

  void add(double value) {
    if (binary_)
      addBigEndian(std::bit_cast<std::uint64_t>(value), 8);
    else
      addText(csvNumber(value));
  }

  void add(std::int32_t value) {
    if (binary_)
      addBigEndian(static_cast<std::uint32_t>(value), 4);
    else
      addText(std::to_string(value));
  }

  void endRow() {
    if (!binary_) buffer_ += '\n';
    rowStarted_ = false;
    if (buffer_.size() >= kFlushSize) {
      out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
      buffer_.clear();
    }
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  std::ostream& out_;
  bool binary_;
  bool rowStarted_ = false;
  std::string buffer_;

  void addText(const std::string& text) {
    if (rowStarted_) buffer_ += ' ';
    buffer_ += text;
    rowStarted_ = true;
  }

  void addBigEndian(std::uint64_t bits, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
      buffer_ += static_cast<char>((bits >> shift) & 0xff);
  }
};

template <typename Visit>
void forEachGrain(const TetraBoard& board, Visit&& visit) {
  std::int32_t grain = 0;
  TetraVertices vertices;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    board.gatherTetra(i, j, k, vertices);
    visit(grain++, i, j, k, vertices);
  });
}

using TriangleValues = std::array<std::int32_t, kFanTriangleCount>;

// One integer per triangle, from the grain's number and vertices.
template <typename ValuesOfGrain>
void writeCellScalars(std::ostream& out, const TetraBoard& board, bool binary, const char* name,
                      ValuesOfGrain&& valuesOfGrain) {
  out << "SCALARS " << name << " int 1\nLOOKUP_TABLE default\n";
  DataBlock block(out, binary);
  forEachGrain(board, [&](std::int32_t grain, int, int, int, const TetraVertices& v) {
    for (const std::int32_t value : valuesOfGrain(grain, v)) {
      block.add(value);
      block.endRow();
    }
  });
}

}  // namespace

// Taken about the grain's first vertex rather than the origin, so that the
// rounding does not grow with the grain's distance from the origin.
double enclosedVolume(const TetraVertices& v) {
  double sum = 0.0;
  for (const FanTriangle& t : kFanTriangles) {
    const Point3 a = minus(v[t.vertices[0]], v[0]);
    const Point3 b = minus(v[t.vertices[1]], v[0]);
    const Point3 c = minus(v[t.vertices[2]], v[0]);
    sum += a.x * (b.y * c.z - b.z * c.y) + a.y * (b.z * c.x - b.x * c.z) +
           a.z * (b.x * c.y - b.y * c.x);
  }
  return sum / 6.0;
}

std::array<bool, kFaceCount> foldedFaces(const TetraVertices& v, double coplanarTolerance) {
  std::array<bool, kFaceCount> folded{};
  for (int f = 0; f < kFaceCount; ++f)
    for (int n = 0; n < kFaceDiagonals[f].count; ++n) {
      const auto& t = kDiagonals[kFaceDiagonals[f].rows[n]].test;
      if (!isCoplanar(v, t[0], t[1], t[2], t[3], coplanarTolerance)) folded[f] = true;
    }
  return folded;
}

void writeAggregateVtk(std::ostream& out, const TetraBoard& board, const std::string& title,
                       bool binary) {
  const auto grains = static_cast<std::int32_t>(tetraCountOf(board.nx, board.ny, board.nz));
  const std::int32_t triangles = grains * kFanTriangleCount;
  out << "# vtk DataFile Version 3.0\n"
      << title << '\n'
      << (binary ? "BINARY" : "ASCII") << "\nDATASET UNSTRUCTURED_GRID\n";

  out << "POINTS " << grains * kTetraVertexCount << " double\n";
  {
    DataBlock block(out, binary);
    forEachGrain(board, [&](std::int32_t, int, int, int, const TetraVertices& v) {
      for (const Point3& p : v) {
        block.add(p.x);
        block.add(p.y);
        block.add(p.z);
        block.endRow();
      }
    });
  }

  out << "CELLS " << triangles << ' ' << 4 * triangles << '\n';
  {
    DataBlock block(out, binary);
    for (std::int32_t grain = 0; grain < grains; ++grain)
      for (const FanTriangle& t : kFanTriangles) {
        block.add(std::int32_t{3});
        for (const int vertex : t.vertices) block.add(grain * kTetraVertexCount + vertex);
        block.endRow();
      }
  }

  constexpr std::int32_t kVtkTriangle = 5;
  out << "CELL_TYPES " << triangles << '\n';
  {
    DataBlock block(out, binary);
    for (std::int32_t cell = 0; cell < triangles; ++cell) {
      block.add(kVtkTriangle);
      block.endRow();
    }
  }

  out << "CELL_DATA " << triangles << '\n';
  writeCellScalars(out, board, binary, "grain", [](std::int32_t grain, const TetraVertices&) {
    TriangleValues values;
    values.fill(grain);
    return values;
  });
  writeCellScalars(out, board, binary, "face", [](std::int32_t, const TetraVertices&) {
    TriangleValues values;
    for (int t = 0; t < kFanTriangleCount; ++t) values[t] = kFanTriangles[t].face + 1;
    return values;
  });
  writeCellScalars(out, board, binary, "folded", [&](std::int32_t, const TetraVertices& v) {
    const auto folded = foldedFaces(v, board.coplanarTolerance);
    TriangleValues values;
    for (int t = 0; t < kFanTriangleCount; ++t) values[t] = folded[kFanTriangles[t].face] ? 1 : 0;
    return values;
  });
}

void writeGrainTable(std::ostream& out, const TetraBoard& board) {
  out << "grain,i,j,k,volume,surface_area,crease_length,diagonal_length\n";
  forEachGrain(board, [&](std::int32_t grain, int i, int j, int k, const TetraVertices& v) {
    const GrainMeasures measures = measureGrain(v, board.coplanarTolerance);
    out << grain << ',' << i << ',' << j << ',' << k << ',' << csvNumber(enclosedVolume(v)) << ','
        << csvNumber(measures.surfaceArea) << ',' << csvNumber(measures.creaseLength) << ','
        << csvNumber(measures.diagonalLength) << '\n';
  });
}

std::string configurationTitle(const SweepOptions& options) {
  return "tetrastereo-sweep board " + std::to_string(options.nx) + ',' +
         std::to_string(options.ny) + ',' + std::to_string(options.nz) + " grain " +
         csvNumber(options.grainSize) + " mode " + std::to_string(options.deformationMode) +
         " scaling " +
         (options.scalingType == kKeepGrainSize ? std::string("none")
                                                : std::to_string(options.scalingType)) +
         " seed " + std::to_string(options.seed);
}

namespace {

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// An existing directory that takes new files, or a new one in an existing
// directory that does.
void checkVtkDirectory(const std::string& text) {
  namespace fs = std::filesystem;
  struct stat status {};
  if (stat(text.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) throw badOption("--vtk", text, "a directory, not a file");
    if (access(text.c_str(), W_OK | X_OK) != 0)
      throw badOption("--vtk", text, "a directory that can be written" + because(errno));
    return;
  }
  if (errno != ENOENT) throw badOption("--vtk", text, "a directory that can be written" + because(errno));
  fs::path directory(text);
  if (!directory.has_filename()) directory = directory.parent_path();  // "new/"
  const std::string parent =
      directory.has_parent_path() ? directory.parent_path().string() : std::string(".");
  if (stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    throw badOption("--vtk", text, "a directory, or a new one in an existing directory");
  if (access(parent.c_str(), W_OK | X_OK) != 0)
    throw badOption("--vtk", text,
                    "a new directory in a directory that can be written" + because(errno));
}

// Exact comparison: a para from FROM:TO:STEP is chosen by the text the rows
// print for it.
std::vector<double> chosenParas(const std::string& text, const std::vector<double>& paras) {
  std::vector<double> chosen;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string part = text.substr(start, end - start);
    double para = 0;
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), para);
    if (part.empty() || error != std::errc() || stop != part.data() + part.size() ||
        !std::isfinite(para))
      throw badOption("--vtk-steps", text, "comma-separated para values of the sweep");
    if (std::find(paras.begin(), paras.end(), para) == paras.end())
      throw badOption("--vtk-steps", text,
                      "para values of the sweep, as its rows print them; " + part + " is not one");
    if (std::find(chosen.begin(), chosen.end(), para) != chosen.end())
      throw badOption("--vtk-steps", text, "distinct values");
    chosen.push_back(para);
    if (end == text.size()) return chosen;
    start = end + 1;
  }
}

}  // namespace

VtkOutput::VtkOutput(const SweepOptions& options)
    : options_(options), configuration_(configurationTitle(options)) {
  checkVtkDirectory(options.vtkDirectory);
  if (tetraCountOf(options.nx, options.ny, options.nz) > kMostVtkGrains)
    throw badOption("--vtk", options.vtkDirectory,
                    "a board of at most " + std::to_string(kMostVtkGrains) + " grains for VTK files");
  if (options.vtkStepsText) chosen_ = chosenParas(*options.vtkStepsText, options.paras);
}

bool VtkOutput::open() {
  if (mkdir(options_.vtkDirectory.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && stat(options_.vtkDirectory.c_str(), &status) == 0 &&
      S_ISDIR(status.st_mode))
    return true;
  reportLine(options_.vtkDirectory + ": cannot make the directory: " + std::strerror(error));
  return false;
}

void VtkOutput::step(const SweepRow& row, const TetraBoard& board) {
  const double para = row.step.para;
  if (failed_ ||
      (!chosen_.empty() && std::find(chosen_.begin(), chosen_.end(), para) == chosen_.end()))
    return;
  const std::string replicate = std::to_string(row.replicate);
  const std::string intensity = csvNumber(row.intensity);
  const std::string paraText = csvNumber(para);
  const std::string step = replicate + '-' + intensity + '-' + paraText;
  const std::filesystem::path directory(options_.vtkDirectory);
  const std::string title = configuration_ + "; step replicate " + replicate + " intensity " +
                            intensity + " para " + paraText;
  failed_ = !writeWholeFile("--vtk", (directory / ("step-" + step + ".vtk")).string(),
                            [&](std::ostream& out) {
                              writeAggregateVtk(out, board, title, options_.vtkBinary);
                            }) ||
            !writeWholeFile("--vtk", (directory / ("grains-" + step + ".csv")).string(),
                            [&](std::ostream& out) { writeGrainTable(out, board); });
}

bool VtkOutput::commit(const RunEnd&) { return !failed_; }

}  // namespace tetrastereo
