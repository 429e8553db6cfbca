#include <tetrastereo/outputs/vtk_output.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/grain_measures.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/measures/grain_validity.h>
#include <tetrastereo/geometry/line_tables.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/outputs/run_metadata.h>

namespace tetrastereo {
namespace {

// A triangle of the grain's surface (grain_surface.h), outward like the
// face's list: the surface table writes it inwards.
struct FanTriangle {
  int face;
  std::array<int, 3> vertices;
};

constexpr std::array<FanTriangle, kSurfaceTriangleCount> fanTriangles() {
  std::array<FanTriangle, kSurfaceTriangleCount> triangles{};
  for (int t = 0; t < kSurfaceTriangleCount; ++t) {
    const auto& inward = kSurfaceTriangles[t];
    triangles[t] = {kSurfaceTriangleFaces[t], {inward[0], inward[2], inward[1]}};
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

using TriangleValues = std::array<std::int32_t, kSurfaceTriangleCount>;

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

// The file's header and its own values: the unit of length (every
// coordinate is in the unit in which the grain size is grain_size) and the
// step.
void writeVtkHeader(std::ostream& out, const std::string& title, bool binary, double grainSize,
                    const VtkStep& step) {
  out << "# vtk DataFile Version 3.0\n"
      << title << '\n'
      << (binary ? "BINARY" : "ASCII") << "\nDATASET UNSTRUCTURED_GRID\n";
  out << "FIELD FieldData 4\n";
  const auto field = [&](const char* name, const char* type, auto value) {
    out << name << " 1 1 " << type << '\n';
    DataBlock block(out, binary);
    block.add(value);
    block.endRow();
  };
  field("grain_size", "double", grainSize);
  field("replicate", "int", std::int32_t{step.replicate});
  field("intensity", "double", step.intensity);
  field("para", "double", step.para);
}

// Every cell of the grid of one VTK cell type.
void writeCellTypes(std::ostream& out, bool binary, std::int32_t cells, std::int32_t type) {
  out << "CELL_TYPES " << cells << '\n';
  DataBlock block(out, binary);
  for (std::int32_t cell = 0; cell < cells; ++cell) {
    block.add(type);
    block.endRow();
  }
}

}  // namespace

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
                       bool binary, const VtkStep& step) {
  const auto grains = static_cast<std::int32_t>(tetraCountOf(board.nx, board.ny, board.nz));
  const std::int32_t triangles = grains * kSurfaceTriangleCount;
  writeVtkHeader(out, title, binary, board.grainSize, step);

  out << "POINTS " << grains * kSurfacePointCount << " double\n";
  {
    DataBlock block(out, binary);
    forEachGrain(board, [&](std::int32_t, int, int, int, const TetraVertices& v) {
      for (const Point3& p : surfacePoints(v)) {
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
        for (const int vertex : t.vertices) block.add(grain * kSurfacePointCount + vertex);
        block.endRow();
      }
  }

  constexpr std::int32_t kVtkTriangle = 5;
  writeCellTypes(out, binary, triangles, kVtkTriangle);

  out << "CELL_DATA " << triangles << '\n';
  writeCellScalars(out, board, binary, "grain", [](std::int32_t grain, const TetraVertices&) {
    TriangleValues values;
    values.fill(grain);
    return values;
  });
  writeCellScalars(out, board, binary, "face", [](std::int32_t, const TetraVertices&) {
    TriangleValues values;
    for (int t = 0; t < kSurfaceTriangleCount; ++t) values[t] = kFanTriangles[t].face + 1;
    return values;
  });
  writeCellScalars(out, board, binary, "folded", [&](std::int32_t, const TetraVertices& v) {
    const auto folded = foldedFaces(v, board.coplanarTolerance);
    TriangleValues values;
    for (int t = 0; t < kSurfaceTriangleCount; ++t)
      values[t] = folded[kFanTriangles[t].face] ? 1 : 0;
    return values;
  });
}

const std::array<GrainColumn, 16> kGrainColumns{{
    {"grain", "1", "the grain's number in walk order, from 0, as the VTK file's cell scalar grain"},
    {"i", "1", "the grain's Tetra index position along x"},
    {"j", "1", "the grain's Tetra index position along y"},
    {"k", "1", "the grain's Tetra index position along z"},
    {"center_x", "length", "x of the grain's centre: its regular centre mapped by the step's F"},
    {"center_y", "length", "y of the grain's deformed centre"},
    {"center_z", "length", "z of the grain's deformed centre"},
    {"volume", "length^3",
     "volume that the grain's surface encloses, each face a fan about its centroid, as the "
     "rows' volume sums it; negative for an inverted grain"},
    {"surface_area", "length^2",
     "area of the grain's surface, each face a fan about its centroid, as the rows' densities "
     "take it"},
    {"crease_length", "length",
     "length of the grain's crease edges that the fold test keeps, as crease_length sums it"},
    {"diagonal_length", "length",
     "length of the grain's folded face diagonals, as diagonal_length sums it"},
    {"in_bulk", "1", "1 when all 14 faces are shared with grains of the board, else 0"},
    {"nonstar", "1",
     "1 when the grain is not star-shaped about its centre (nonstar_grains counts it), else 0"},
    {"broken", "1",
     "1 when the grain is broken (broken_grains counts it): its surface encloses a negative "
     "volume or crosses itself or a neighbour's, else 0"},
    {"degenerate", "1",
     "1 when the grain encloses exactly no volume and crosses nothing (degenerate_grains "
     "counts it), else 0"},
    {"fault", "1",
     "0 for a whole grain; for a broken one its first fault, 1 a negative volume, 2 a surface "
     "that crosses itself, 3 one that crosses a neighbour's"},
}};

void writeGrainTable(std::ostream& out, const TetraBoard& board) {
  for (std::size_t c = 0; c < kGrainColumns.size(); ++c)
    out << (c > 0 ? "," : "") << kGrainColumns[c].name;
  out << '\n';
  const GrainFaults faults = grainFaultsOf(board);
  auto broken = faults.broken.begin();
  auto degenerate = faults.degenerate.begin();
  forEachGrain(board, [&](std::int32_t grain, int i, int j, int k, const TetraVertices& v) {
    const GrainMeasures measures = measureGrain(v, board.coplanarTolerance);
    const Point3 center = strained(board.strainMatrix, *board.regularCenter(i, j, k));
    const GrainShape shape = grainShape(v, center);
    const double area = bulkTerms(v, kCoordinateAxes).surfaceArea;
    while (broken != faults.broken.end() && broken->grain < grain) ++broken;
    while (degenerate != faults.degenerate.end() && *degenerate < grain) ++degenerate;
    const bool isBroken = broken != faults.broken.end() && broken->grain == grain;
    const bool isDegenerate = degenerate != faults.degenerate.end() && *degenerate == grain;
    const bool inBulk = sharedFaces(board.nx, board.ny, board.nz, i, j, k) == kAllFacesShared;
    const int fault = isBroken ? 1 + static_cast<int>(broken->fault) : 0;
    out << grain << ',' << i << ',' << j << ',' << k << ',' << csvNumber(center.x) << ','
        << csvNumber(center.y) << ',' << csvNumber(center.z) << ',' << csvNumber(shape.volume)
        << ',' << csvNumber(area) << ',' << csvNumber(measures.creaseLength) << ','
        << csvNumber(measures.diagonalLength) << ',' << (inBulk ? 1 : 0) << ','
        << (shape.starShaped ? 0 : 1) << ',' << (isBroken ? 1 : 0) << ','
        << (isDegenerate ? 1 : 0) << ',' << fault << '\n';
  });
}

void writeTessellationVtk(std::ostream& out, const TessellationStep& step, double grainSize,
                          const std::string& title, bool binary, const VtkStep& vtkStep) {
  const CellComplex& complex = step.complex;
  const auto cellCount = static_cast<std::uint32_t>(complex.cellCount());
  std::int32_t points = 0, polygons = 0;
  for (std::uint32_t cell = 0; cell < cellCount; ++cell) {
    if (complex.cellBounded[cell] == 0) continue;
    for (std::uint32_t k = complex.cellFaceStart[cell]; k < complex.cellFaceStart[cell + 1]; ++k)
      points += static_cast<std::int32_t>(complex.faces[complex.cellFaces[k].face].cornerCount);
    polygons += static_cast<std::int32_t>(complex.cellFaceStart[cell + 1] - complex.cellFaceStart[cell]);
  }
  writeVtkHeader(out, title, binary, grainSize, vtkStep);

  std::vector<Point3> corners;
  std::vector<std::uint32_t> faceSizes;
  const auto forEachBoundedCell = [&](auto&& visit) {
    for (std::uint32_t cell = 0; cell < cellCount; ++cell)
      if (complex.cellBounded[cell] != 0) {
        deformedCellFaces(complex, step.strain, cell, corners, faceSizes);
        visit(static_cast<std::int32_t>(cell));
      }
  };
  out << "POINTS " << points << " double\n";
  {
    DataBlock block(out, binary);
    forEachBoundedCell([&](std::int32_t) {
      for (const Point3& p : corners) {
        block.add(p.x);
        block.add(p.y);
        block.add(p.z);
        block.endRow();
      }
    });
  }
  out << "CELLS " << polygons << ' ' << polygons + points << '\n';
  {
    DataBlock block(out, binary);
    std::int32_t next = 0;
    forEachBoundedCell([&](std::int32_t) {
      for (const std::uint32_t size : faceSizes) {
        block.add(static_cast<std::int32_t>(size));
        for (std::uint32_t n = 0; n < size; ++n) block.add(next++);
        block.endRow();
      }
    });
  }
  constexpr std::int32_t kVtkPolygon = 7;
  writeCellTypes(out, binary, polygons, kVtkPolygon);
  out << "CELL_DATA " << polygons << '\n';
  const auto scalars = [&](const char* name, auto valueOf) {
    out << "SCALARS " << name << " int 1\nLOOKUP_TABLE default\n";
    DataBlock block(out, binary);
    for (std::uint32_t cell = 0; cell < cellCount; ++cell) {
      if (complex.cellBounded[cell] == 0) continue;
      const std::uint32_t faces = complex.cellFaceStart[cell + 1] - complex.cellFaceStart[cell];
      for (std::uint32_t face = 0; face < faces; ++face) {
        block.add(valueOf(static_cast<std::int32_t>(cell), static_cast<std::int32_t>(face)));
        block.endRow();
      }
    }
  };
  scalars("grain", [](std::int32_t cell, std::int32_t) { return cell; });
  scalars("face", [](std::int32_t, std::int32_t face) { return face + 1; });
}

const std::array<GrainColumn, 14> kCellColumns{{
    {"grain", "1", "the cell's number, from 0, as the VTK file's cell scalar grain"},
    {"seed_x", "length", "x of the cell's seed mapped by the step's F"},
    {"seed_y", "length", "y of the cell's deformed seed"},
    {"seed_z", "length", "z of the cell's deformed seed"},
    {"volume", "length^3",
     "volume of the deformed cell, the cones of its faces from its first corner; nan for a cell "
     "of a free box that is not bounded"},
    {"faces", "1", "faces of the cell, each a plane convex polygon"},
    {"edges", "1", "edges of the cell"},
    {"vertices", "1", "vertices of the cell, each image of a vertex once"},
    {"surface_area", "length^2", "area of the cell's faces, summed; nan when not bounded"},
    {"equivalent_diameter", "length",
     "diameter of the sphere of the cell's volume, (6 volume / pi)^(1/3); nan when not bounded"},
    {"sphericity", "1",
     "area of that sphere over the cell's, pi^(1/3) (6 volume)^(2/3) / surface_area, 1 for a "
     "sphere; nan when not bounded"},
    {"in_bulk", "1",
     "1 when the cell is in the bulk over which the rows' densities are taken (every cell of "
     "a periodic box; in a free box the bounded cells inside it), else 0"},
    {"bounded", "1", "1 when the cell is bounded, else 0 (a free box's cells on the seeds' hull)"},
    {"seed", "1", "the cell's seed's position among the seeds generated or read, from 0"},
}};

void writeCellTable(std::ostream& out, const TessellationStep& step) {
  for (std::size_t c = 0; c < kCellColumns.size(); ++c)
    out << (c > 0 ? "," : "") << kCellColumns[c].name;
  out << '\n';
  const CellComplex& complex = step.complex;
  for (std::size_t cell = 0; cell < complex.cellCount(); ++cell) {
    const CellStatistics& s = step.measures.cells[cell];
    const Point3 seed = strained(step.strain, complex.seeds[cell]);
    out << cell << ',' << csvNumber(seed.x) << ',' << csvNumber(seed.y) << ','
        << csvNumber(seed.z) << ',' << csvNumber(s.volume) << ',' << s.faces << ',' << s.edges
        << ',' << s.vertices << ',' << csvNumber(s.surfaceArea) << ','
        << csvNumber(s.equivalentDiameter) << ',' << csvNumber(s.sphericity) << ','
        << static_cast<int>(complex.cellInBulk[cell]) << ','
        << static_cast<int>(complex.cellBounded[cell]) << ',' << complex.cellSeed[cell] << '\n';
  }
}

std::string configurationTitle(const Experiment& options) {
  const TessellationOptions& t = options.tessellation;
  if (t.isTessellation())
    return std::string("tetrastereo-sweep structure ") +
           (t.structure == Structure::kVoronoi ? "voronoi" : "laguerre") + " cells " +
           std::to_string(t.cells) + " box " +
           (t.box == TessellationBox::kPeriodic ? "periodic" : "free") + " grain " +
           csvNumber(options.grainSize) + " mode " + std::to_string(options.deformationMode) +
           " seed " + std::to_string(options.seed);
  return "tetrastereo-sweep board " + std::to_string(options.nx) + ',' +
         std::to_string(options.ny) + ',' + std::to_string(options.nz) + " grain " +
         csvNumber(options.grainSize) + " mode " + std::to_string(options.deformationMode) +
         " scaling " +
         (options.scalingType == kKeepGrainSize ? std::string("none")
                                                : std::to_string(options.scalingType)) +
         " seed " + std::to_string(options.seed);
}

namespace {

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

// The metadata of a grain table: what the run's files begin with, the step
// and the picture it belongs to, the unit of length and the columns.
JsonValue grainTableMetadata(const Experiment& options, const RunDescription& description,
                             const SweepRow& row, const std::string& picture,
                             std::span<const GrainColumn> grainColumns) {
  JsonValue::Object members = metadataHeader(options, description, "grains");
  members.emplace_back("step", jsonObject({{"replicate", jsonInteger(row.replicate)},
                                           {"intensity", jsonNumber(row.intensity)},
                                           {"para", jsonNumber(row.step.para)}}));
  members.emplace_back("picture", jsonString(picture));
  members.emplace_back("unit_of_length", jsonString(kUnitOfLength));
  JsonValue::Array columns;
  for (const GrainColumn& column : grainColumns)
    columns.push_back(jsonObject({{"name", jsonString(column.name)},
                                  {"unit", jsonString(column.unit)},
                                  {"meaning", jsonString(column.meaning)}}));
  members.emplace_back("columns", jsonArray(std::move(columns)));
  return jsonObject(std::move(members));
}

}  // namespace

namespace {

// Whether `text` is the text the rows print for one of the sorted values.
bool printsOneOf(std::string_view text, const std::vector<double>& sorted) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  const auto found = std::lower_bound(sorted.begin(), sorted.end(), value);
  return found != sorted.end() && *found == value && csvNumber(*found) == text;
}

std::vector<double> sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

StepNames::StepNames(const Experiment& options, std::vector<double> paras)
    : firstReplicate_(options.firstReplicate), endReplicate_(options.endReplicate),
      intensities_(sorted(options.intensities)), paras_(sorted(std::move(paras))) {}

// The replicate ends at the first '-'.
std::optional<std::string_view> StepNames::afterReplicate(std::string_view name) const {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  int replicate = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, replicate);
  if (error != std::errc() || end != name.data() + dash ||
      std::to_string(replicate) != name.substr(0, dash) || replicate < firstReplicate_ ||
      replicate >= endReplicate_)
    return std::nullopt;
  return name.substr(dash + 1);
}

// The intensity and the para, either of which may be negative, meet at one
// of the few '-' after the replicate.
bool StepNames::contains(std::string_view name) const {
  const std::optional<std::string_view> rest = afterReplicate(name);
  if (!rest) return false;
  for (std::size_t at = rest->find('-', 1); at != std::string_view::npos;
       at = rest->find('-', at + 1))
    if (printsOneOf(rest->substr(0, at), intensities_) &&
        printsOneOf(rest->substr(at + 1), paras_))
      return true;
  return false;
}

bool StepNames::containsAggregate(std::string_view name) const {
  const std::optional<std::string_view> rest = afterReplicate(name);
  return rest && printsOneOf(*rest, intensities_);
}

void writeStepSeries(std::ostream& out, std::vector<SeriesStep> steps) {
  std::sort(steps.begin(), steps.end(),
            [](const SeriesStep& a, const SeriesStep& b) { return a.para < b.para; });
  JsonValue::Array files;
  for (const SeriesStep& step : steps)
    files.push_back(
        jsonObject({{"name", jsonString(step.file)}, {"time", jsonNumber(step.para)}}));
  writeJson(out, jsonObject({{"file-series-version", jsonString("1.0")},
                             {"files", jsonArray(std::move(files))}}));
}

VtkOutput::VtkOutput(const Experiment& options, const RunDescription& description)
    : options_(options), description_(description),
      directory_(findOutputDirectory("--vtk", options.vtkDirectory)),
      chosen_(options.vtkStepsText ? chosenParas(*options.vtkStepsText, options.paras)
                                   : std::vector<double>{}),
      steps_(options, chosen_.empty() ? options.paras : chosen_),
      configuration_(configurationTitle(options)) {
  if (options.tessellation.isTessellation()) {
    if (expectedCells(options) > kMostVtkCells)
      throw badOption("--vtk", options.vtkDirectory,
                      "a tessellation of at most " + std::to_string(kMostVtkCells) +
                          " cells for VTK files");
  } else if (tetraCountOf(options.nx, options.ny, options.nz) > kMostVtkGrains)
    throw badOption("--vtk", options.vtkDirectory,
                    "a board of at most " + std::to_string(kMostVtkGrains) +
                        " grains for VTK files");
  // What the run will replace must be replaceable.
  findReplacedFiles("--vtk", directory_, [this](const std::string& leaf) { return writesName(leaf); });
}

bool VtkOutput::writesName(const std::string& leaf) const {
  // Each kind of file by its prefix and suffix, and whether it names a step
  // or an aggregate between them.
  struct Kind {
    std::string_view prefix, suffix;
    bool aggregate;
  };
  constexpr Kind kinds[] = {{"step-", ".vtk", false},
                            {"grains-", ".csv", false},
                            {"grains-", ".csv.json", false},
                            {"steps-", ".vtk.series", true}};
  const std::string_view name = leaf;
  for (const Kind& kind : kinds) {
    if (name.size() <= kind.prefix.size() + kind.suffix.size() ||
        name.substr(0, kind.prefix.size()) != kind.prefix ||
        name.substr(name.size() - kind.suffix.size()) != kind.suffix)
      continue;
    const std::string_view between = name.substr(
        kind.prefix.size(), name.size() - kind.prefix.size() - kind.suffix.size());
    if (kind.aggregate ? steps_.containsAggregate(between) : steps_.contains(between))
      return true;
  }
  return false;
}

bool VtkOutput::writes(const OutputTarget& target) const {
  return writesInto(directory_, target,
                    [this](const std::string& leaf) { return writesName(leaf); }) ||
         namesNewDirectory(target, directory_);
}

bool VtkOutput::open() { return makeOutputDirectory("--vtk", directory_); }

bool VtkOutput::finishSeries(OutputSet& set) {
  std::vector<SeriesStep> steps;
  steps.swap(series_);
  if (failed_ || steps.empty()) return !failed_;
  const std::filesystem::path directory(options_.vtkDirectory);
  failed_ = !writeWholeFile("--vtk", (directory / ("steps-" + aggregate_ + ".vtk.series")).string(),
                            [&](std::ostream& out) { writeStepSeries(out, std::move(steps)); },
                            set);
  return !failed_;
}

void VtkOutput::publishSeries() {
  OutputSet set;
  if (finishSeries(set) && !set.publish()) failed_ = true;
}

void VtkOutput::begin(int replicate, double intensity) {
  publishSeries();
  aggregate_ = std::to_string(replicate) + '-' + csvNumber(intensity);
}

void VtkOutput::endReplicate(int) { publishSeries(); }

void VtkOutput::step(const SweepRow& row, const StepAggregate& aggregate) {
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
  const std::string picture = "step-" + step + ".vtk";
  // The grain table outlives the set that holds it.
  std::optional<DescribedFile> grains;
  OutputSet set;
  try {
    grains.emplace("--vtk", (directory / ("grains-" + step + ".csv")).string(), "");
  } catch (const BadOption& e) {
    reportFailure(e.message);
    failed_ = true;
    return;
  }
  const VtkStep shown{row.replicate, row.intensity, para};
  failed_ = !writeWholeFile("--vtk", (directory / picture).string(),
                            [&](std::ostream& out) {
                              if (aggregate.board)
                                writeAggregateVtk(out, *aggregate.board, title,
                                                  options_.vtkBinary, shown);
                              else
                                writeTessellationVtk(out, *aggregate.tessellation,
                                                     options_.grainSize, title,
                                                     options_.vtkBinary, shown);
                            },
                            set) ||
            !grains->open();
  if (!failed_) {
    if (aggregate.board)
      writeGrainTable(grains->stream(), *aggregate.board);
    else
      writeCellTable(grains->stream(), *aggregate.tessellation);
    const std::span<const GrainColumn> columns =
        aggregate.board ? std::span<const GrainColumn>(kGrainColumns)
                        : std::span<const GrainColumn>(kCellColumns);
    failed_ = !grains->finish(grainTableMetadata(options_, description_, row, picture, columns),
                              set) ||
              !set.publish();
  }
  if (failed_) {
    set.abandon();
    grains->abandon();
    return;
  }
  series_.push_back({para, picture});
}

// The steps drawn of an aggregate that a failure left unfinished.
bool VtkOutput::commit(const RunEnd&, OutputSet& set) { return finishSeries(set); }

}  // namespace tetrastereo
