#pragma once

#include <optional>
#include <string>
#include <vector>

#include "deform/strain_matrix.h"

namespace CLI {
class App;
}

namespace tetrastereo {

struct SweepOptions;

// A plane of --section-planes: normal to axis 0, 1 or 2, at a position, or
// with none through the middle of each step's aggregate.
struct SectionPlaneChoice {
  int axis;
  std::optional<double> position;
  bool operator==(const SectionPlaneChoice&) const = default;
};

// The --sections output of a run.
struct SectionOptions {
  std::string directory;      // empty: no sections
  std::vector<double> steps;  // the paras whose steps are cut; empty: every step
  std::vector<SectionPlaneChoice> planes{{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}};
  double testLineSpacing = 0.0;  // 0: a fiftieth of each window's shorter side
};

// The options' text, as the command line gave it.
struct SectionOptionText {
  std::string steps, planes, spacing;
};

void addSectionOptions(CLI::App& app, SweepOptions& options, SectionOptionText& text);

// Reads and checks the section options once every other option is read;
// the message of a refused value, in the form of the other options' ones.
std::optional<std::string> checkSectionOptions(const CLI::App& app, const SectionOptionText& text,
                                               SweepOptions& options);

// Bounds of the deformed aggregate that hold before the run. The regular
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
SectionBounds sectionBounds(const SweepOptions& options, const StrainMatrix& strain,
                            double intensity, int axis, double position);

}  // namespace tetrastereo
