#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/experiment/given_options.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace tetrastereo {

struct Experiment;

// A plane of --section-planes: normal to axis 0, 1 or 2, at a position, or
// with none through the middle of each step's aggregate.
struct SectionPlaneChoice {
  int axis;
  std::optional<double> position;
  bool operator==(const SectionPlaneChoice&) const = default;
};

// The units of length a run may state, and the factor that takes each to
// millimetres, in which the grain size number is defined.
struct LengthUnit {
  const char* name;
  double millimetres;
};
inline constexpr LengthUnit kLengthUnits[] = {{"mm", 1.0}, {"um", 1e-3}, {"nm", 1e-6}};

// Which sections get a picture.
enum class SectionPictures { kAll, kFixed, kNone };

// The --sections output of a run.
struct SectionOptions {
  std::string directory;      // empty: no sections
  std::vector<double> steps;  // the paras whose steps are cut; empty: every step
  // The planes at fixed positions, or through the middle.
  std::vector<SectionPlaneChoice> planes{{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}};
  // The families of planes drawn for each step: those of --section-planes
  // AXIS:K, then those of --vertical-sections, each in the order given.
  std::vector<PlaneFamily> families;
  double testLineSpacing = 0.0;  // 0: a fiftieth of each window's or frame's shorter side
  FrameChoice frame;
  std::optional<LengthUnit> lengthUnit;  // none: the unit of --grain is not stated
  SectionPictures pictures = SectionPictures::kAll;
};

// Reads and checks the section options once every other option is read;
// the message of a refused value, in the form of the other options' ones.
std::optional<std::string> checkSectionOptions(const GivenOptions& given, Experiment& options);

// Bounds of the deformed aggregate that hold before the run. A periodic
// tessellation tiles space: a plane at any position cuts it, and its cut's
// region (complex_section.h) holds the rectangle in the strained box's cut
// through the box's middle. A free one fills at most its strained box
// [0, side]^3, and the box shrunk by a grain size d, about a cell's
// diameter, on every side stands for the part its cells surely fill. The regular
// aggregate fills [0, (n + 1) d/2] along each axis; the fluctuation moves a
// point at most |intensity| d/8 along each, the grain scaling moves points
// only towards grain centres inside that box, and the strain maps the box
// to a parallelepiped. Inside, the free outline of the regular aggregate
// lies within d/2 of the box's faces, and every point of a free face keeps
// within d of them through fluctuation and scaling, so the box shrunk by d
// on every side lies inside the aggregate in every replicate.
struct SectionBounds {
  double low, high;                // of the outer parallelepiped along the plane's normal
  double innerWidth, innerHeight;  // a rectangle inside every cut of the plane
  double outerWidth, outerHeight;  // the outer parallelepiped's extent along u and v
};
SectionBounds sectionBounds(const Experiment& options, const StrainMatrix& strain,
                            double intensity, int axis, double position);

// The box the families of a step sample: inside the bulk of every
// replicate at that intensity (section_sampling.h); a tessellation's box,
// [0, side)^3, whose periodic tiling every frame samples alike.
SamplingBox samplingBox(const Experiment& options, double intensity);

// The position of a plane normal to the axis through the middle of the
// step's aggregate: the strained middle of the packing's box or of the
// tessellation's.
double aggregateMiddle(const Experiment& options, const StrainMatrix& strain, int axis);

// The strained middle of a tessellation's box of this side, which a dense
// packing may have grown beyond the one the options give.
double tessellationMiddle(double side, const StrainMatrix& strain, int axis);

}  // namespace tetrastereo
