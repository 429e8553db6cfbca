#pragma once

#include <iosfwd>
#include <string>

#include "board/tetra_board.h"
#include "stereology/plane_section.h"
#include "sweep/sweep_options.h"
#include "sweep/sweep_runner.h"

namespace tetrastereo {

inline constexpr const char* kSectionColumns =
    "replicate,intensity,para,epsplain,axis,position,u_axis,v_axis,window_u0,window_v0,window_"
    "width,"
    "window_height,window_area,profiles,cut_profiles,trace_length,triple_points,"
    "test_line_spacing,lines_u,line_length_u,intersections_u,lines_v,line_length_v,"
    "intersections_v,na,la,pa,pl_u,pl_v,sv_from_pl,sv_from_la,lv_from_pa,sv,lv,exact_la,"
    "exact_pa,exact_pl_u,exact_pl_v";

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

// The --sections output of a run: every chosen step's cuts as pictures,
// each complete before the next is begun, and sections.csv, rewritten with
// the rows of every step cut so far once the step's pictures are written.
// A header-only sections.csv is written at the start.
class SectionWriter {
 public:
  explicit SectionWriter(const SweepOptions& options);

  // Cuts the step when its para was chosen; false, after a message on
  // standard error, once a file of the run could not be written.
  bool write(const SweepRow& row, const TetraBoard& board);

 private:
  const SweepOptions& options_;
  std::string configuration_;
  std::string rows_;
  bool written_ = true;

  bool commitRows();
};

}  // namespace tetrastereo
