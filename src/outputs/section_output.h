#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <iosfwd>
#include <map>
#include <string>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/run_metadata.h>
#include <tetrastereo/outputs/run_output.h>
#include <tetrastereo/outputs/vtk_output.h>
#include <tetrastereo/stereology/bulk_directions.h>
#include <tetrastereo/stereology/complex_section.h>
#include <tetrastereo/stereology/plane_section.h>
#include <tetrastereo/stereology/sampled_section.h>

namespace tetrastereo {

// The columns of sections.csv: those of the fixed planes' windows first,
// as they have been, then the families, the frame's count, the lineal
// intercepts and the cycloids.
inline constexpr const char* kSectionColumns =
    "replicate,intensity,para,epsplain,von_mises_strain,axis,position,u_axis,v_axis,window_u0,window_v0,window_"
    "width,"
    "window_height,window_area,profiles,cut_profiles,trace_length,triple_points,"
    "test_line_spacing,lines_u,line_length_u,intersections_u,lines_v,line_length_v,"
    "intersections_v,na,la,pa,pl_u,pl_v,sv_from_pl,sv_from_la,lv_from_pa,sv,lv,exact_la,"
    "exact_pa,exact_pl_u,exact_pl_v,family,plane,normal_x,normal_y,normal_z,counted_profiles,"
    "na_frame,caliper_na,intercept_u,intercept_v,mean_intercept,grain_size_number,cycloid_arcs,"
    "cycloid_length,cycloid_intersections,sv_cycloid";

// A column of sections.csv: its name, unit and meaning, in the order of
// kSectionColumns.
struct SectionColumn {
  const char* name;
  const char* unit;
  const char* meaning;
};
extern const std::array<SectionColumn, 55> kSectionColumnTable;

// How a section was placed.
enum class SectionFamily { kFixed, kRandom, kVertical };

// One section of a step with what its row needs beyond the cut: its
// family, its number there, the exact densities for its orientation of the
// region it samples (a family's: the sampling box, per unit of its volume)
// and of the bulk (per unit bulk volume; a fixed plane samples the bulk,
// and an axis plane's row takes them from the row), and the unit of
// length, where the run states it.
struct SectionRecord {
  SampledSection sampled;
  SectionFamily family = SectionFamily::kFixed;
  int plane = 0;
  BulkDirectionalSums exact{}, bulk{};
  std::optional<LengthUnit> unit;
};

// The terms of a ratio of sums over a family's sections: the test lines'
// length, their intersections, and the intersections that the exact P_L
// of the plane's orientation expects on them.
struct RatioTerms {
  double length, intersections, expected;
};

// What a section estimates, with the exact value of each: the exact
// expectation of the estimate on planes of its orientation in the region
// its family samples (svFromPl from the orientation's exact P_L, and so
// on; exactSv the region's Sv, which the cycloids estimate), the bulk's
// beside them, and the bulk's sv and lv of the row.
struct SectionValues {
  double na, naFrame, la, pa, plU, plV, svFromPl, svFromLa, lvFromPa, svCycloid;
  double interceptU, interceptV, meanIntercept, grainSizeNumber;
  double sv, lv, caliperNa, exactLa, exactPa, exactPlU, exactPlV;
  double exactSvFromPl, exactSvFromLa, exactLvFromPa, exactSv;
  // The bulk's, where a family's region differs from it.
  double bulkLa, bulkPa, bulkPlU, bulkPlV, bulkCaliperNa, bulkSvFromPl, bulkSvFromLa,
      bulkLvFromPa;
  double exactInterceptU, exactInterceptV, exactMeanIntercept, exactGrainSizeNumber;
  RatioTerms alongU, alongV, allLines;
};
SectionValues sectionValues(const SweepRow& row, const SectionRecord& record);

// ASTM E112's grain size number from the mean lineal intercept in mm:
// G = -6.643856 log10(l) - 3.288.
double grainSizeNumber(double interceptMillimetres);

// One row of sections.csv: the step, the plane and window, the counts, the
// densities they give, the isotropic estimates from them, the exact values
// of the row for the plane's normal and in-plane axes, and the family's
// columns after them.
void writeSectionRow(std::ostream& out, const SweepRow& row, const SectionRecord& record);

// The cut as a virtual micrograph: profiles filled by grain number (each
// a path with the id grain-N), boundaries black, triple points marked, the
// counting window, a sample of its test lines, a scale bar and the
// caption's lines below.
void writeSectionSvg(std::ostream& out, const MeasuredSection& measured,
                     const std::vector<std::string>& caption);

// A framed section as a micrograph: the same, with the counting frame's
// inclusion lines dashed and its exclusion line solid, drawn out to the
// picture's edges, a ring about each profile that the frame counts, and a
// sample of its cycloid arcs on a vertical section.
void writeFramedSectionSvg(std::ostream& out, const SampledSection& sampled,
                           const std::vector<std::string>& caption);

// The profiles of every section of a run, one table: each section's rows,
// ring by ring in the section's order, keyed by the step, the family, its
// axis and the plane's number there (as sections.csv names the plane), then
// the grain, bulk, area, perimeter, triple points among its corners,
// whether the window's or frame's rule counts it, and its centroid.
inline constexpr const char* kProfileColumns =
    "replicate,intensity,para,family,axis,plane,profile,grain,bulk,area,perimeter,triple_points,"
    "counted,centroid_u,centroid_v";
void writeProfileRows(std::ostream& out, const SweepRow& row, const SectionRecord& record);

// The columns of sections_summary.csv: for each family of planes of each
// step, each estimate over its sections (the mean of theirs, or for the
// intercepts and G the ratio of their sums), its standard error, the
// sections that give it and its exact expectation, where it has one.
std::string sectionSummaryHeader();

// An estimate of a family's sections as the summary gives it: the mean of
// theirs (or the ratio of their sums), its standard error, the sections
// that give it, its exact expectation and the bulk's value, where it has
// them.
struct FamilyEstimate {
  const char* name;
  double value, error;
  std::int64_t count;
  std::optional<double> exact, bulk;
};
// Each estimate of the summary, in the order of its columns.
std::vector<FamilyEstimate> familyEstimates(const std::vector<SectionValues>& values,
                                            const std::optional<LengthUnit>& unit);

// A family's estimates at one step over the run's replicates: for each
// estimate with an exact value, the sums of its value, of its exact value
// and of its standard error's square, and the mean of its difference from
// the exact value with the sum of the squares about it (Welford's updates,
// which stay 0 for equal differences), in the order of the replicates.
struct ReplicateMoments {
  double value = 0, exact = 0, errorSquares = 0, difference = 0, differenceSquares = 0;
  std::int64_t count = 0;
  void add(const FamilyEstimate& e);
};
struct FamilyOverReplicates {
  SectionFamily family;
  int axis;
  double intensity, para, epsplain, vonMisesStrain;
  std::vector<ReplicateMoments> estimates;  // in the order of familyEstimates
};

// The columns of sections_replicates.csv.
std::string replicateSummaryHeader();

// Calls visit for each section of a family at a step, plane by plane, as
// the output measures them: the planes drawn from their streams, each cut
// and measured in its frame, with the exact densities of its orientation
// of the region the family samples (periodBox of the sampling box) and of
// the bulk.
void forEachFamilySection(const SweepRow& row, const TetraBoard& board,
                          const Experiment& options, const PlaneFamily& family,
                          const std::function<void(const SectionRecord&)>& visit);

// The same for a tessellation's step: the planes drawn by
// sampleComplexPlane, each cut over its frame, with the exact densities of
// the bulk for its orientation, which is the region a periodic box's frames
// sample.
void forEachComplexFamilySection(const SweepRow& row, const TessellationStep& step,
                                 const ComplexCutIndex& index, const Experiment& options,
                                 const PlaneFamily& family,
                                 const std::function<void(const SectionRecord&)>& visit);

// The plane that a choice names in a step of this strain, through the
// middle of the tessellation's box as built when there is one (null: the
// packing's board).
SectionPlane chosenPlane(const SectionPlaneChoice& choice, const Experiment& options,
                         const StrainMatrix& strain, const TessellationStep* tessellation);

// The --sections output of a run: every chosen step's cuts as pictures,
// and sections.csv, sections_summary.csv and profiles.csv with their
// metadata (NAME.json). The tables are written as the steps are cut, each
// step's rows appended once it is cut, and committed with the run's other
// outputs at its end, with the rows of every step done (after a failure
// too), so that their cost grows with the steps; the pictures appear as they
// are drawn. The options are checked with the others (section_options.h),
// the directory and the files of the run that it holds already when the
// output is made; the directory and the tables' temporary files are made
// when it is opened. The first file that cannot be written ends the
// sections (the run goes on, and ends with status 1).
class SectionOutput : public RunOutput {
 public:
  // Throws BadOption.
  SectionOutput(const Experiment& options, const RunDescription& description);
  // Whether the run writes this file.
  bool writes(const OutputTarget& target) const;
  // The bytes the output holds at most: a step's values for the summary,
  // the cut being measured and the buffers of its tables.
  static std::uint64_t storageBytes(const Experiment& options);

  bool open() override;
  void step(const SweepRow& row, const StepAggregate& aggregate) override;
  bool commit(const RunEnd& end, OutputSet& set) override;
  void abandon() override;

 private:
  const Experiment& options_;
  const RunDescription& description_;
  OutputDirectory directory_;
  StepNames steps_;
  std::string configuration_;
  std::vector<std::string> labels_;  // of every plane of a step, as the pictures name them
  std::optional<DescribedFile> rows_, summary_, profiles_, replicates_;
  // By the step's places in the run and the family's in the step.
  std::map<std::array<int, 3>, FamilyOverReplicates> overReplicates_;
  // The cut index of the tessellation being cut, built at its replicate's
  // first cut step.
  std::optional<ComplexCutIndex> cutIndex_;
  int indexedReplicate_ = -1;
  bool failed_ = false;

  bool writesName(const std::string& leaf) const;
  // A section's picture; false after one line.
  bool writePicture(const SectionRecord& record, const std::string& label,
                    const std::string& step, const std::vector<std::string>& caption);
};

}  // namespace tetrastereo
