#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <iosfwd>
#include <string>

#include "board/tetra_board.h"
#include "stereology/plane_section.h"
#include "outputs/atomic_output.h"
#include "outputs/run_metadata.h"
#include "outputs/run_output.h"
#include "outputs/vtk_output.h"
#include "sweep/sweep_options.h"
#include "sweep/sweep_runner.h"

namespace tetrastereo {

inline constexpr const char* kSectionColumns =
    "replicate,intensity,para,epsplain,von_mises_strain,axis,position,u_axis,v_axis,window_u0,window_v0,window_"
    "width,"
    "window_height,window_area,profiles,cut_profiles,trace_length,triple_points,"
    "test_line_spacing,lines_u,line_length_u,intersections_u,lines_v,line_length_v,"
    "intersections_v,na,la,pa,pl_u,pl_v,sv_from_pl,sv_from_la,lv_from_pa,sv,lv,exact_la,"
    "exact_pa,exact_pl_u,exact_pl_v";

// A column of sections.csv: its name, unit and meaning, in the order of
// kSectionColumns.
struct SectionColumn {
  const char* name;
  const char* unit;
  const char* meaning;
};
extern const std::array<SectionColumn, 39> kSectionColumnTable;

// One row of sections.csv: the step, the plane and window, the counts, the
// densities they give, the isotropic estimates from them and the exact
// values of the row for the plane's normal and in-plane axes.
void writeSectionRow(std::ostream& out, const SweepRow& row, const MeasuredSection& measured);

// The cut as a virtual micrograph: profiles filled by grain number (each
// a path with the id grain-N), boundaries black, triple points marked, the
// counting window, a sample of its test lines, a scale bar and the
// caption's lines below.
void writeSectionSvg(std::ostream& out, const MeasuredSection& measured,
                     const std::vector<std::string>& caption);

// The plane that a choice names in a step.
SectionPlane chosenPlane(const SectionPlaneChoice& choice, const SweepOptions& options,
                         const TetraBoard& board);

// The --sections output of a run: every chosen step's cuts as pictures, and
// sections.csv with its metadata (sections.csv.json), rewritten with the
// rows of every step cut so far, all committed together once a step is
// cut, so that they are whole files of the steps done however the run
// ends. The options are checked with the others (section_options.h), the
// directory and the files of the run that it holds already when the output
// is made; the directory and a sections.csv of the header alone are made
// when it is opened. The first file that cannot be written ends the
// sections (the run goes on, and ends with status 1).
class SectionOutput : public RunOutput {
 public:
  // Throws BadOption.
  SectionOutput(const SweepOptions& options, const RunDescription& description);
  // Whether the run writes this file.
  bool writes(const OutputTarget& target) const;
  // The bytes the output holds at most: the rows of every cut and the cut
  // being measured.
  static std::uint64_t storageBytes(const SweepOptions& options);

  bool open() override;
  void step(const SweepRow& row, const TetraBoard& board) override;
  bool commit(const RunEnd&, OutputSet&) override { return !failed_; }
  void abandon() override {}

 private:
  const SweepOptions& options_;
  const RunDescription& description_;
  OutputDirectory directory_;
  StepNames steps_;
  std::string configuration_;
  std::string rows_;
  bool failed_ = false;

  bool writesName(const std::string& leaf) const;
  // Adds sections.csv and its metadata to the set; false after one line.
  bool writeRows(OutputSet& set, std::optional<DescribedFile>& file);
};

}  // namespace tetrastereo
