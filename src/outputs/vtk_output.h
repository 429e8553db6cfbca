#pragma once

#include <array>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {

// The legacy format indexes points and cell lists with 32-bit integers.
inline constexpr long long kMostVtkGrains = 2147483647LL / (4 * kSurfaceTriangleCount);

// For each face of the face table, whether it folds across one of its fan
// diagonals.
std::array<bool, kFaceCount> foldedFaces(const TetraVertices& v, double coplanarTolerance);

// The steps of a run as the pictures' file names name them, "R-I-P": a
// replicate of the run, one of its intensities and one of the chosen
// paras, each as the rows print it; and its aggregates, a replicate and an
// intensity, "R-I". A name is looked up by its numbers, however many steps
// the run has.
class StepNames {
 public:
  StepNames(const Experiment& options, std::vector<double> paras);
  bool contains(std::string_view name) const;
  bool containsAggregate(std::string_view name) const;

 private:
  int firstReplicate_, endReplicate_;
  std::vector<double> intensities_, paras_;  // sorted

  // The name after its replicate's "R-", empty unless R is a replicate of
  // the run.
  std::optional<std::string_view> afterReplicate(std::string_view name) const;
};

// The configuration of a run in one line, for the pictures' titles.
std::string configurationTitle(const Experiment& options);

// The step a picture shows, as its field data records it.
struct VtkStep {
  int replicate;
  double intensity;
  double para;
};

// The board's grains as a legacy VTK unstructured grid: each grain its own
// closed surface of 38 points (its 24 vertices, then its 14 faces'
// centroids) and 72 triangles, each face a fan about its centroid, in
// face-table order, with the
// cell scalars grain (walk order, from 0), face (1 to 14) and folded (0 or 1),
// and the field data grain_size (the board's grain size, in the unit of
// every coordinate), replicate, intensity and para. `title` must be one
// line, and the board hold at most kMostVtkGrains grains.
void writeAggregateVtk(std::ostream& out, const TetraBoard& board, const std::string& title,
                       bool binary, const VtkStep& step);

// A column of the grain table: its name, unit and meaning.
struct GrainColumn {
  const char* name;
  const char* unit;
  const char* meaning;
};
extern const std::array<GrainColumn, 16> kGrainColumns;

// One row per grain in walk order, the columns of kGrainColumns.
void writeGrainTable(std::ostream& out, const TetraBoard& board);

// A tessellation's step as a legacy VTK unstructured grid: each bounded cell
// its own closed surface of polygons (its faces' corners as the cell meets
// them, deformed, each face turning counterclockwise seen from outside),
// with the cell scalars grain (the cell's number, from 0) and face (1 up, in
// the cell's order of faces), and the field data of writeAggregateVtk,
// grain_size the run's --grain. A cell of a free box that is not bounded is
// not drawn.
void writeTessellationVtk(std::ostream& out, const TessellationStep& step, double grainSize,
                          const std::string& title, bool binary, const VtkStep& vtkStep);

// The most cells a tessellation's VTK file may have: its point indices are
// 32-bit, and a cell has about 80 corners of faces.
inline constexpr long long kMostVtkCells = 10000000;

// The grain table of a tessellation: one row per cell, the columns of
// kCellColumns.
extern const std::array<GrainColumn, 14> kCellColumns;
void writeCellTable(std::ostream& out, const TessellationStep& step);

// A ParaView file series of the steps of one aggregate (a replicate and an
// intensity), "steps-R-I.vtk.series": JSON naming each step's VTK file with
// its para as the time, in order of para. ParaView opens it as one data
// set whose time steps play the aggregate's deformation (ParaView 5.5 and
// later; a .pvd collection would name XML data sets only).
struct SeriesStep {
  double para;
  std::string file;  // the step's VTK file, in the series' own directory
};
void writeStepSeries(std::ostream& out, std::vector<SeriesStep> steps);

// The --vtk output of a run: every chosen step's VTK file, its grain table
// and the table's metadata, committed together before the next step is
// begun; and once an aggregate's steps are drawn, the file series of them,
// committed on its own (or with the run's files, for the steps drawn when
// the run ends). The first file that cannot be written ends the pictures
// (the run goes on, and ends with status 1).
class VtkOutput : public RunOutput {
 public:
  // Checks --vtk, the files of the run that the directory holds already,
  // --vtk-steps and the board's size; throws BadOption.
  VtkOutput(const Experiment& options, const RunDescription& description);

  // Whether the run writes this file.
  bool writes(const OutputTarget& target) const;

  // Makes the directory when it is missing.
  bool open() override;
  void begin(int replicate, double intensity) override;
  void step(const SweepRow& row, const StepAggregate& aggregate) override;
  void endReplicate(int replicate) override;
  bool commit(const RunEnd& end, OutputSet& set) override;
  void abandon() override {}

 private:
  const Experiment& options_;
  const RunDescription& description_;
  OutputDirectory directory_;
  std::vector<double> chosen_;  // the paras whose steps are drawn; empty: every step
  StepNames steps_;
  std::string configuration_;
  bool failed_ = false;
  // The aggregate being drawn, "R-I", and its steps drawn so far.
  std::string aggregate_;
  std::vector<SeriesStep> series_;

  bool writesName(const std::string& leaf) const;
  // Adds the series of the aggregate being drawn to the set, if any of its
  // steps were drawn, and empties it; false after one line.
  bool finishSeries(OutputSet& set);
  // The same as a set of its own, published at once.
  void publishSeries();
};

}  // namespace tetrastereo
