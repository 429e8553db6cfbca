/*
 * Reads the options that say where sections are cut and how they are sampled, and refuses before
 * the run those that the geometry cannot serve. checkSectionOptions drives it all: the texts are
 * parsed into the experiment's section settings first, then planes, frames, spacing and amount of
 * work are checked at each intensity and each chosen para. Helpers throw a Refused, which ends the
 * checks at once and comes back as the message. The functions after it give the sampling box, the
 * middle and the bounds of the aggregate on which the checks rest.
 */
#include <tetrastereo/experiment/section_options.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/stereology/plane_section.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace tetrastereo {
namespace {

// More cycloid arcs in a frame would take long to count and say nothing
// more; the most test lines each way are plane_section.h's.
constexpr double kMostCycloidArcs = 1e7;

// How finely the largest rectangle in a convex cut is searched: any one
// found lies inside, so a coarse search only makes the bound safer.
constexpr int kRectangleSearchSteps = 32;

// Thrown by the parsers and checks and caught in checkSectionOptions. An exception is used because
// many refusals arise inside callbacks nested in several loops, which have no return value to
// carry a message.
struct Refused {
  std::string message;
};

// The section options' text, as given.
struct SectionOptionText {
  // Kept beside the parsed values because a refusal found late, in a geometric check, still quotes
  // the option as it was typed.
  std::string steps, planes, spacing, vertical, frame, lengthUnit, pictures;
};

// Builds the message and leaves the throwing to the caller. A spacing of 0 gives
// "--test-line-spacing 0: expected a finite number greater than 0".
Refused refused(const char* option, const std::string& value, const std::string& accepted) {
  return {std::string(option) + " " + value + ": expected " + accepted};
}

// Empty parts are kept: "x,,y" gives three parts and an empty text gives one. The parsers then
// refuse a stray comma as a bad value instead of passing over it.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  // What follows the last separator, or the whole text when there is none, so the result has at
  // least one part.
  parts.push_back(text.substr(start));
  return parts;
}

// from_chars depends on no locale and skips no leading space, so " 1" and "+1" are refused. A
// value too large for a double, such as 1e999, comes back as an error.
std::optional<double> parseFinite(const std::string& text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be that of the text, or "0.5mm" would pass as 0.5. The test for finiteness is
  // needed because from_chars accepts "inf" and "nan".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Names a plane in the form the option takes, from its parsed value: z=0.50 is quoted as z=0.5,
// and a plane through the middle as z alone.
std::string planeText(const SectionPlaneChoice& plane) {
  const std::string axis(1, kAxisNames[plane.axis]);
  return plane.position ? axis + "=" + csvNumber(*plane.position) : axis;
}

// A whole number of planes K of AXIS:K, 1 to kMostFamilyPlanes.
std::optional<int> parsePlaneCount(const std::string& text) {
  // Read as an int, so "2.5" stops at the point and "3:4" at the colon, and both are refused by
  // the test of the end; a number beyond int is refused by the error code.
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 1 ||
      count > kMostFamilyPlanes)
    return std::nullopt;
  return count;
}

// Gives the index in kAxisNames that the geometry below uses, where coordinate() takes 0 as x, 1
// as y and any other value as z. An empty text and one of several characters go the same way as an
// unknown letter.
std::optional<int> parseAxis(const std::string& text) {
  const auto axis = text.size() == 1
                        ? std::find(kAxisNames.begin(), kAxisNames.end(), text[0])
                        : kAxisNames.end();
  if (axis == kAxisNames.end()) return std::nullopt;
  return static_cast<int>(axis - kAxisNames.begin());
}

// A family AXIS:K of --section-planes or --vertical-sections.
PlaneFamily parseFamily(const char* option, const std::string& text, const std::string& part,
                        PlaneFamilyKind kind, const std::string& accepted) {
  // The part must hold a colon, which both callers make sure of. Without one, find gives npos,
  // npos + 1 wraps to 0, and the whole part would be read as the count.
  const std::size_t colon = part.find(':');
  const auto axis = parseAxis(part.substr(0, colon));
  if (!axis)
    throw refused(option, text, accepted + "; '" + part.substr(0, colon) + "' is no axis");
  const auto count = parsePlaneCount(part.substr(colon + 1));
  if (!count)
    throw refused(option, text,
                  accepted + "; '" + part.substr(colon + 1) +
                      "' is no whole number of planes from 1 to " +
                      std::to_string(kMostFamilyPlanes));
  return {kind, *axis, *count};
}

// A family is known by its kind and axis together, whatever its count. So x:3,x:5 is refused,
// while x:3 given to both --section-planes and --vertical-sections is accepted.
void addFamily(const char* option, const std::string& text, std::vector<PlaneFamily>& families,
               const PlaneFamily& family) {
  for (const PlaneFamily& other : families)
    if (other.kind == family.kind && other.axis == family.axis)
      throw refused(option, text, "one family of planes per axis");
  families.push_back(family);
}

// Families are appended to the options as they are met, and fixed planes are gathered in a local
// list until every part has passed.
void parsePlanes(const std::string& text, SectionOptions& sections) {
  const std::string accepted =
      "comma-separated planes AXIS=POSITION, AXIS (through the middle) or AXIS:K (K planes at "
      "random positions), AXIS one of x, y, z";
  std::vector<SectionPlaneChoice> planes;
  for (const std::string& part : split(text, ',')) {
    // The colon is looked for first, so a mixed form such as x=1:2 is taken as a family and
    // refused because "x=1" is no axis.
    if (part.find(':') != std::string::npos) {
      addFamily("--section-planes", text, sections.families,
                parseFamily("--section-planes", text, part, PlaneFamilyKind::kRandom, accepted));
      continue;
    }
    // With no equals sign this is npos and the next line takes the whole part as the axis.
    const std::size_t equals = part.find('=');
    const std::string axisText = part.substr(0, equals);
    const auto axis = parseAxis(axisText);
    if (!axis)
      throw refused("--section-planes", text, accepted + "; '" + axisText + "' is no axis");
    // No position stands for the middle of the aggregate, which is worked out anew for each step
    // because the strain moves it.
    SectionPlaneChoice plane{*axis, std::nullopt};
    if (equals != std::string::npos) {
      plane.position = parseFinite(part.substr(equals + 1));
      if (!plane.position)
        throw refused("--section-planes", text,
                      accepted + "; '" + part.substr(equals + 1) + "' is no finite number");
    }
    // Compares parsed values and not their text, so x=1,x=1.0 is refused as a repeat.
    if (std::find(planes.begin(), planes.end(), plane) != planes.end())
      throw refused("--section-planes", text, "distinct planes");
    planes.push_back(plane);
  }
  // Replaces the list the options came with. A text of families alone therefore leaves no fixed
  // plane.
  sections.planes = planes;
}

// Adds to the same list of families that parsePlanes fills; the kind keeps the two apart from here
// on.
void parseVertical(const std::string& text, SectionOptions& sections) {
  const std::string accepted =
      "comma-separated families AXIS:K, K vertical sections that contain the axis, AXIS one of "
      "x, y, z";
  for (const std::string& part : split(text, ',')) {
    // A bare axis means a plane through the middle in --section-planes but nothing here, so it is
    // refused. The test also gives parseFamily the colon it relies on.
    if (part.find(':') == std::string::npos)
      throw refused("--vertical-sections", text, accepted + "; '" + part + "' has no :K");
    addFamily("--vertical-sections", text, sections.families,
              parseFamily("--vertical-sections", text, part, PlaneFamilyKind::kVertical, accepted));
  }
}

// The choice is told apart later by its width alone: "0.5" gives {0.5, 0, 0}, a share of the cut,
// and "2,1" gives {0, 2, 1}, a fixed size. The fields that do not apply must therefore stay 0.
FrameChoice parseFrame(const std::string& text) {
  const char* accepted =
      "a fraction above 0 and at most 1 of the sampling box's cut, or WIDTH,HEIGHT above 0 in "
      "the unit of length";
  const auto parts = split(text, ',');
  if (parts.size() == 1) {
    const auto fraction = parseFinite(parts[0]);
    if (!fraction || !(*fraction > 0 && *fraction <= 1))
      throw refused("--counting-frame", text, accepted);
    return {*fraction, 0.0, 0.0};
  }
  // Three or more parts leave both sides unset, so they end in the same refusal as a bad number.
  const auto width = parts.size() == 2 ? parseFinite(parts[0]) : std::nullopt;
  const auto height = parts.size() == 2 ? parseFinite(parts[1]) : std::nullopt;
  if (!width || !height || !(*width > 0) || !(*height > 0))
    throw refused("--counting-frame", text, accepted);
  return {0.0, *width, *height};
}

// Exact comparison, as --vtk-steps: a para is chosen by the text the rows
// print for it.
std::vector<double> parseSteps(const std::string& text, const std::vector<double>& paras) {
  // The steps keep the order in which they were typed, not that of the sweep.
  std::vector<double> steps;
  for (const std::string& part : split(text, ',')) {
    const auto para = parseFinite(part);
    if (!para) throw refused("--section-steps", text, "comma-separated para values of the sweep");
    // No tolerance is applied: 0.3 does not find a para that arithmetic left at
    // 0.30000000000000004, which has to be given with all its digits.
    if (std::find(paras.begin(), paras.end(), *para) == paras.end())
      throw refused("--section-steps", text,
                    "para values of the sweep, as its rows print them; " + part + " is not one");
    if (std::find(steps.begin(), steps.end(), *para) != steps.end())
      throw refused("--section-steps", text, "distinct values");
    steps.push_back(*para);
  }
  return steps;
}

double coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The corners of the box [low, high] mapped by the strain.
std::array<Point3, 8> strainedCorners(const StrainMatrix& strain, const Point3& low,
                                      const Point3& high) {
  // Bit 0 of a corner's number chooses x, bit 1 y and bit 2 z, so corner 5 has high x, low y and
  // high z. rectangleInCut finds the box's edges from this numbering, so the two must change
  // together.
  std::array<Point3, 8> corners;
  for (int n = 0; n < 8; ++n)
    corners[n] = strained(
        strain, {(n & 1) ? high.x : low.x, (n & 2) ? high.y : low.y, (n & 4) ? high.z : low.z});
  return corners;
}

// The cut of the strained box by the plane, a convex polygon, and a large
// axis-aligned rectangle inside it.
std::array<double, 2> rectangleInCut(const std::array<Point3, 8>& corners, int axis,
                                     double position) {
  // Cuts each edge of the box with the plane and hands the points met to the search. They come in
  // the order of the edges, not round the polygon, and a corner that lies on the plane comes once
  // for each of its three edges. When the plane misses the box there are none.
  const auto axes = inPlaneAxes(axis);
  std::vector<PlanePoint> points;
  for (int a = 0; a < 8; ++a)
    for (int bit = 1; bit < 8; bit <<= 1) {
      // An edge joins two corners whose numbers differ in one bit. Taking it only from the corner
      // where that bit is clear gives each of the 12 edges once.
      if (a & bit) continue;
      const Point3 p = corners[a], q = corners[a | bit];
      const double pa = coordinate(p, axis) - position, qa = coordinate(q, axis) - position;
      // Skips an edge only when both ends lie strictly on one side, so one that merely touches the
      // plane still gives a point.
      if ((pa < 0 && qa < 0) || (pa > 0 && qa > 0)) continue;
      // Equal distances that got past the test above are both zero: the edge lies in the plane and
      // both ends count. Handling it here also keeps the division below from being 0 / 0.
      if (pa == qa) {
        points.push_back({coordinate(p, axes[0]), coordinate(p, axes[1])});
        points.push_back({coordinate(q, axes[0]), coordinate(q, axes[1])});
        continue;
      }
      // The share of the way from p to q at which the plane is met. With pa = -1 and qa = 3 it is
      // -1 / -4 = 0.25, and it stays between 0 and 1 because the ends are not on the same side.
      const double t = pa / (pa - qa);
      points.push_back(
          {coordinate(p, axes[0]) + t * (coordinate(q, axes[0]) - coordinate(p, axes[0])),
           coordinate(p, axes[1]) + t * (coordinate(q, axes[1]) - coordinate(p, axes[1]))});
    }
  return largestRectangleInCut(points, kRectangleSearchSteps);
}

// Every step that is cut: each intensity at each chosen para.
template <typename Check>
void forEachCutStep(const Experiment& options, const std::vector<double>& paras, Check check) {
  // The strain depends on para and not on intensity, but the intensity is passed on because the
  // sampling box and the bounds depend on it. The last argument names the step for a refusal. A
  // check may throw, which leaves both loops.
  for (const double intensity : options.intensities)
    for (const double para : paras)
      check(intensity, para, stepDeformation({options.deformationMode, options.scalingType, kFixedRun.step.mode5Shear}, para),
            "intensity " + csvNumber(intensity) + ", para " + csvNumber(para));
}

// Every fixed plane of every cut step, with the bounds of its cut: at its
// position, or through the middle of the step's aggregate.
template <typename Visit>
void forEachFixedCut(const Experiment& options, const std::vector<double>& paras, Visit visit) {
  for (const SectionPlaneChoice& plane : options.sections.planes)
    forEachCutStep(
        options, paras,
        [&](double intensity, double, const StrainMatrix& strain, const std::string& step) {
          // The middle is looked up for this step's strain, so a plane given as an axis alone has
          // a position of its own at each para.
          const double position =
              plane.position ? *plane.position : aggregateMiddle(options, strain, plane.axis);
          visit(plane, sectionBounds(options, strain, intensity, plane.axis, position), step);
        });
}

void checkPlanes(const std::string& text, const Experiment& options,
                 const std::vector<double>& paras) {
  for (const SectionPlaneChoice& plane : options.sections.planes) {
    // A plane through the middle has no position that could lie outside.
    if (!plane.position) continue;
    forEachCutStep(
        options, paras,
        [&](double intensity, double, const StrainMatrix& strain, const std::string& step) {
          // The comparison below is strict, so a plane that only touches an end of the aggregate
          // is refused. For a periodic box the bounds are infinite and any finite position passes.
          const SectionBounds b =
              sectionBounds(options, strain, intensity, plane.axis, *plane.position);
          // + 0.0 prints a bound of -0 as 0.
          if (!(b.low < *plane.position && *plane.position < b.high))
            throw refused("--section-planes", text,
                          "planes that cut the aggregate; " + planeText(plane) + " lies outside " +
                              csvNumber(b.low + 0.0) + " to " + csvNumber(b.high) + " at " + step);
        });
  }
}

// The orientations of a family's planes whose frames the checks try: the
// axis plane, or vertical sections every degree about the axis.
constexpr int kCheckedRotations = 180;

// A rotation by π gives the same cut with across reversed, the same frame.
std::vector<SectionPlane> familyOrientations(const PlaneFamily& family,
                                             int rotations = kCheckedRotations) {
  // The planes of a random family differ in position only, so one orientation stands for them all.
  if (family.kind == PlaneFamilyKind::kRandom) return {SectionPlane{family.axis, 0.0}};
  std::vector<SectionPlane> planes;
  // Half a turn is divided evenly: 180 rotations are one degree apart, from 0 to 179, and the 12
  // of the work check are 15 degrees apart.
  for (int n = 0; n < rotations; ++n)
    planes.push_back(verticalPlane(family.axis, std::numbers::pi * n / rotations, 0.0));
  return planes;
}

// The rotations at which the work of a vertical family is foreseen: every
// step is checked, and the default spacing bounds the rotations between.
constexpr int kWorkRotations = 12;

// Rebuilds the option from the parsed family, as in "--vertical-sections z:6", so that a refusal
// about the frame or the spacing says which family caused it.
std::string familyText(const PlaneFamily& family) {
  return std::string(family.kind == PlaneFamilyKind::kRandom ? "--section-planes "
                                                             : "--vertical-sections ") +
         kAxisNames[family.axis] + ":" + std::to_string(family.count);
}

// The least share of its cut's side that a counting frame may have.
constexpr double kSmallestFrameShare = 1e-6;

// Every family needs a sampling box at every intensity, and a frame that
// fits in its cuts and is not vanishingly small beside them.
void checkFamilies(const std::string& frameText, const Experiment& options,
                   const std::vector<double>& paras) {
  for (const PlaneFamily& family : options.sections.families)
    for (const double intensity : options.intensities) {
      // Comes before anything is asked of the sampling box, since for a tessellation samplingBox
      // returns the whole cube whether the box is free or periodic, and so would not show the
      // difference.
      if (options.tessellation.isTessellation() &&
          options.tessellation.box == TessellationBox::kFree)
        throw refused(family.kind == PlaneFamilyKind::kRandom ? "--section-planes"
                                                              : "--vertical-sections",
                      std::string(1, kAxisNames[family.axis]) + ":" + std::to_string(family.count) +
                          " with --box free",
                      "--box periodic, whose tiling a frame samples anywhere; a free box's "
                      "sections are its fixed planes");
      // Tested once for each intensity before a frame is tried, so that centralRectangle below is
      // given a box that has room in it.
      if (samplingBox(options, intensity).empty()) {
        const bool scaled = options.scalingType != kKeepGrainSize;
        throw refused(family.kind == PlaneFamilyKind::kRandom ? "--section-planes"
                                                              : "--vertical-sections",
                      std::string(1, kAxisNames[family.axis]) + ":" + std::to_string(family.count),
                      std::string("a board whose bulk holds a box to sample, at least ") +
                          (scaled ? "8" : "6") + " index positions along each axis" +
                          (scaled ? " with grain scaling" : " without grain scaling"));
      }
      const FrameChoice& frame = options.sections.frame;
      forEachCutStep(options, paras,
                     [&](double stepIntensity, double, const StrainMatrix& strain,
                         const std::string& step) {
                       // forEachCutStep goes through all intensities, while the loop outside has
                       // already fixed one whose box was tested. Skipping the others keeps each
                       // step from being checked again for every intensity.
                       if (stepIntensity != intensity) return;
                       for (const SectionPlane& plane : familyOrientations(family)) {
                         const auto room =
                             centralRectangle(samplingBox(options, intensity), strain, plane);
                         // A frame far smaller than its cut vanishes beside
                         // the cut's coordinates (its corners round to one
                         // point): it counts nothing, every density
                         // not-a-number.
                         const double width = frame.width > 0 ? frame.width
                                                              : frame.fraction * room[0];
                         const double height = frame.width > 0 ? frame.height
                                                               : frame.fraction * room[1];
                         // Written as a negated >= so that a size that is not a number is refused
                         // too. For a frame given as a fraction this comes down to the fraction
                         // itself: 1e-7 of the cut is refused.
                         if (!(width >= kSmallestFrameShare * room[0] &&
                               height >= kSmallestFrameShare * room[1]))
                           throw refused("--counting-frame", frameText,
                                         "a frame of at least a millionth of the sampling "
                                         "box's cut along each side: at " + step + ", " +
                                             csvNumber(width) + " by " + csvNumber(height) +
                                             " of " + csvNumber(room[0]) + " by " +
                                             csvNumber(room[1]));
                         // A fraction is at most 1 of the cut, so only a frame of fixed size can
                         // be too large.
                         if (!(frame.width > 0)) continue;
                         // Strictly smaller on both sides: a frame exactly as wide as the cut is
                         // refused. The check runs at each rotation because the cut of a turned
                         // plane changes size.
                         if (frame.width < room[0] && frame.height < room[1]) continue;
                         throw refused("--counting-frame", frameText,
                                       "a frame that fits in the sampling box's cuts of " +
                                           familyText(family) + " at " + step + ", at most " +
                                           csvNumber(room[0]) + " by " + csvNumber(room[1]));
                       }
                     });
    }
}

void checkSpacing(const std::string& text, Experiment& options,
                  const std::vector<double>& paras) {
  // Changes the options only after every plane and family has passed; checkWork reads the stored
  // value and has to come later.
  const auto spacing = parseFinite(text);
  if (!spacing || !(*spacing > 0))
    throw refused("--test-line-spacing", text, "a finite number greater than 0");
  forEachFixedCut(
      options, paras,
      [&](const SectionPlaneChoice& plane, const SectionBounds& b, const std::string& step) {
        // The inner rectangle lies in the cut whatever the fluctuations do within their bound, so
        // the limit taken from it can be told before anything is cut.
        const double shorter = std::min(b.innerWidth, b.innerHeight);
        const std::string cut = "plane " + planeText(plane) + " at " + step;
        // Comes first because the next test would otherwise ask for a spacing below 0, which
        // nobody can give.
        if (!(shorter > 0))
          throw refused("--test-line-spacing", text,
                        "no spacing for " + cut +
                            ": no window is sure to fit in its cut; given "
                            "no spacing, each window chooses its own");
        // With a shorter side of 0.4 a spacing of 0.7 passes, as 0.35 < 0.4, and 0.8 is refused.
        if (!(*spacing / 2 < shorter))
          throw refused("--test-line-spacing", text,
                        "a spacing below " + csvNumber(2 * shorter) +
                            ", so that a test line crosses the rectangle that every cut of " +
                            cut + " is sure to hold each way");
      });
  // The size of a family's frame is known before the run, so the limit uses the frame itself and
  // not a bound, at each of the orientations tried.
  for (const PlaneFamily& family : options.sections.families)
    forEachCutStep(
        options, paras,
        [&](double intensity, double, const StrainMatrix& strain, const std::string& step) {
          for (const SectionPlane& plane : familyOrientations(family)) {
            const auto size =
                frameSize(options.sections.frame, samplingBox(options, intensity), strain, plane);
            const double shorter = std::min(size[0], size[1]);
            if (!(*spacing / 2 < shorter))
              throw refused("--test-line-spacing", text,
                            "a spacing below " + csvNumber(2 * shorter) +
                                ", so that a test line crosses every frame of " +
                                familyText(family) + " at " + step + " each way");
          }
        });
  options.sections.testLineSpacing = *spacing;
}

// The work of a section, bounded before the start: the test lines each way
// and the cycloid arcs of a window or frame of this size, at the spacing
// given or the default one (a fiftieth of the shorter side, before the
// bound that the cut itself keeps to).
struct SectionWork {
  // Both are doubles and not whole numbers, so that an absurdly small spacing gives a huge figure
  // to compare with the limits instead of an overflow.
  double lines, arcs;
};
// A frame 10 wide and 4 high at spacing 0.5 takes 10 / 0.5 = 20 lines and 8 rows of 12.7 arcs,
// about 102.
SectionWork sectionWork(double width, double height, double spacing, bool cycloids) {
  const double longer = std::max(width, height), shorter = std::min(width, height);
  // With no spacing given, the number of lines becomes longer / shorter times kLeastTestLines: it
  // grows with how elongated the window is, not with its size. The shorter side must then be above
  // 0, or this leads to a division by zero.
  const double chosen = spacing > 0 ? spacing : shorter / kLeastTestLines;
  // Arcs 2r = chosen high, πr wide.
  const double arcs = cycloids ? (height / chosen) * (width / (std::numbers::pi * chosen / 2)) : 0;
  return {longer / chosen, arcs};
}

// Three significant digits are enough for a message: 1234567 prints as 1.23e+06.
std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Every plane of every cut step leaves at most a million test lines each
// way and ten million cycloid arcs. A fixed plane's window is known only
// once it is cut: the rectangle sure to lie in every cut stands for its
// shorter side and the aggregate's extent for its longer, and the default
// spacing keeps to the bound whatever the window (plane_section.h).
void checkWork(const std::string& spacingText, const Experiment& options,
               const std::vector<double>& paras) {
  // A value that is not above 0 stands for the default spacing, both here and in sectionWork.
  const double spacing = options.sections.testLineSpacing;
  const auto refuse = [&](const std::string& what, const std::string& step, const char* unit,
                          double most, double work) {
    // The wording is chosen by comparing the limit with kMostTestLines, so callers have to pass
    // one of the two constants themselves.
    const std::string accepted = std::string("a set of sections of at most ") +
                                 (most == kMostTestLines ? "a million test lines each way"
                                                         : "ten million cycloid arcs") +
                                 " per plane; " + what + " at " + step + " takes " +
                                 figure(work) + " " + unit;
    // Names the option that can be changed: the spacing when one was given, otherwise --sections,
    // with the advice to set a spacing.
    if (spacing > 0) throw refused("--test-line-spacing", spacingText, accepted);
    throw refused("--sections", options.sections.directory,
                  accepted + " with the default spacing, a fiftieth of its shorter side: give "
                             "--test-line-spacing, or steps of less strain");
  };
  forEachFixedCut(
      options, paras,
      [&](const SectionPlaneChoice& plane, const SectionBounds& b, const std::string& step) {
        const double longer = std::max(b.outerWidth, b.outerHeight);
        const double shorter = std::min(b.innerWidth, b.innerHeight);
        // With neither a rectangle to rely on nor a spacing, there is nothing to estimate and
        // sectionWork would divide by zero. The spacing is then chosen from the window once it is
        // cut, and stays within the limit by itself.
        if (!(shorter > 0) && !(spacing > 0)) return;
        // The largest extent against the smallest sure side overstates the work, so a passing
        // estimate covers the window. When only a spacing is known, the extent serves for both
        // sides. Fixed planes carry no cycloids, hence the false.
        const SectionWork work = sectionWork(shorter > 0 ? shorter : longer, longer,
                                             spacing, false);
        if (work.lines > kMostTestLines)
          refuse("plane " + planeText(plane), step, "test lines", kMostTestLines, work.lines);
      });
  for (const PlaneFamily& family : options.sections.families)
    forEachCutStep(
        options, paras,
        [&](double intensity, double, const StrainMatrix& strain, const std::string& step) {
          // Uses the coarse set of rotations, where checkSpacing and checkFamilies use the fine
          // one.
          for (const SectionPlane& plane : familyOrientations(family, kWorkRotations)) {
            const auto size =
                frameSize(options.sections.frame, samplingBox(options, intensity), strain, plane);
            const SectionWork work = sectionWork(size[0], size[1], spacing,
                                                 family.kind == PlaneFamilyKind::kVertical);
            if (work.lines > kMostTestLines)
              refuse(familyText(family), step, "test lines", kMostTestLines, work.lines);
            // Only a vertical family can get here with arcs above 0, since sectionWork returns
            // none for the other kind.
            if (work.arcs > kMostCycloidArcs)
              refuse(familyText(family), step, "cycloid arcs", kMostCycloidArcs, work.arcs);
          }
        });
}

}  // namespace

// Returns nothing when the options are accepted and one message when they are not. The settings
// are filled in as parsing goes on, so after a message they may be partly changed. Only a Refused
// becomes a message; any other exception passes through.
std::optional<std::string> checkSectionOptions(const GivenOptions& given, Experiment& options) {
  // Without --sections the other section options are neither parsed nor checked here.
  if (!isGiven(given, "--sections")) return std::nullopt;
  // Whether an option was given decides if it is parsed, not whether its text is empty, so an
  // empty --section-planes is refused and not ignored.
  const auto has = [&](const char* name) { return isGiven(given, name); };
  const SectionOptionText text{givenText(given, "--section-steps"),
                               givenText(given, "--section-planes"),
                               givenText(given, "--test-line-spacing"),
                               givenText(given, "--vertical-sections"),
                               givenText(given, "--counting-frame"),
                               givenText(given, "--length-unit"),
                               givenText(given, "--section-pictures")};
  try {
    // Tested before any parsing, as summarizing reads row files and has no aggregate to cut.
    if (!options.summarizeInputs.empty())
      throw refused("--summarize", "with --sections", "row files, --output and --quiet only");
    if (options.sections.directory.empty()) throw refused("--sections", "''", "a directory name");
    if (has("--section-planes")) parsePlanes(text.planes, options.sections);
    if (has("--vertical-sections")) parseVertical(text.vertical, options.sections);
    if (has("--counting-frame")) options.sections.frame = parseFrame(text.frame);
    if (has("--length-unit")) {
      const auto unit =
          std::find_if(std::begin(kLengthUnits), std::end(kLengthUnits),
                       [&](const LengthUnit& u) { return text.lengthUnit == u.name; });
      if (unit == std::end(kLengthUnits))
        throw refused("--length-unit", text.lengthUnit, "mm, um or nm");
      options.sections.lengthUnit = *unit;
    }
    if (has("--section-pictures")) {
      const std::pair<const char*, SectionPictures> choices[] = {
          {"all", SectionPictures::kAll},
          {"fixed", SectionPictures::kFixed},
          {"none", SectionPictures::kNone}};
      const auto choice = std::find_if(std::begin(choices), std::end(choices),
                                       [&](const auto& c) { return text.pictures == c.first; });
      if (choice == std::end(choices))
        throw refused("--section-pictures", text.pictures, "all, fixed or none");
      options.sections.pictures = choice->second;
    }
    // Needs the sweep's paras to be filled in already, because each chosen step must be one of
    // them.
    if (has("--section-steps"))
      options.sections.steps = parseSteps(text.steps, options.paras);
    // An empty choice means every para of the sweep. The reference is bound to a list inside the
    // options, so the checks below must not change either list.
    const std::vector<double>& paras =
        options.sections.steps.empty() ? options.paras : options.sections.steps;
    // The order matters: planes are known to cut the aggregate and families to have a sampling box
    // before a spacing is measured against them, and checkSpacing stores the spacing that
    // checkWork then reads.
    checkPlanes(text.planes, options, paras);
    checkFamilies(text.frame, options, paras);
    if (has("--test-line-spacing")) checkSpacing(text.spacing, options, paras);
    checkWork(text.spacing, options, paras);
  } catch (const Refused& e) {
    return e.message;
  }
  return std::nullopt;
}

// Gives the box before straining; callers pass it on together with the step's strain. For a
// tessellation it is the whole cube from the origin, the same at every intensity, while a board's
// box also depends on the fluctuation and on whether grains are scaled.
SamplingBox samplingBox(const Experiment& options, double intensity) {
  if (options.tessellation.isTessellation()) {
    const double side = tessellationSide(options);
    return {{0.0, 0.0, 0.0}, {side, side, side}};
  }
  return bulkSamplingBox(options.nx, options.ny, options.nz, options.grainSize, intensity,
                         options.scalingType != kKeepGrainSize);
}

double aggregateMiddle(const Experiment& options, const StrainMatrix& strain, int axis) {
  if (!options.tessellation.isTessellation())
    return middlePosition(strain, options.nx, options.ny, options.nz, options.grainSize, axis);
  return tessellationMiddle(tessellationSide(options), strain, axis);
}

// Maps the cube's centre by the strain and then reads one coordinate. With side 2 the centre is at
// 1, and a pure stretch of 1.5 along that axis moves it to 1.5.
double tessellationMiddle(double side, const StrainMatrix& strain, int axis) {
  const double half = side / 2;
  return coordinate(strained(strain, {half, half, half}), axis);
}

// Says between which positions a plane meets the aggregate, a rectangle sure to fit in its cut,
// and the extent that no cut exceeds. The first serves checkPlanes, the other two the checks of
// spacing and work.
SectionBounds sectionBounds(const Experiment& options, const StrainMatrix& strain,
                            double intensity, int axis, double position) {
  const bool tessellation = options.tessellation.isTessellation();
  // The absolute value keeps a negative intensity from shrinking the outer box. An intensity of
  // 0.4 with grain size 2 gives 0.1.
  const double d = options.grainSize, fluctuation = std::abs(intensity) * d / 8;
  const double side = tessellation ? tessellationSide(options) : 0.0;
  const Point3 extent = tessellation ? Point3{side, side, side}
                                     : Point3{(options.nx + 1) * d / 2, (options.ny + 1) * d / 2,
                                              (options.nz + 1) * d / 2};
  // A periodic tiling has no end, so each position is within bounds and the one asked for is not
  // used: the inner rectangle is taken at the middle of the strained cube and the outer size is
  // that of the whole cube.
  if (tessellation && options.tessellation.box == TessellationBox::kPeriodic) {
    constexpr double kEverywhere = std::numeric_limits<double>::infinity();
    const auto corners = strainedCorners(strain, {0.0, 0.0, 0.0}, extent);
    const auto axes = inPlaneAxes(axis);
    std::array<double, 2> low{kEverywhere, kEverywhere}, high{-kEverywhere, -kEverywhere};
    for (const Point3& corner : corners)
      for (int n = 0; n < 2; ++n) {
        low[n] = std::min(low[n], coordinate(corner, axes[n]));
        high[n] = std::max(high[n], coordinate(corner, axes[n]));
      }
    const auto inner = rectangleInCut(corners, axis, aggregateMiddle(options, strain, axis));
    return {-kEverywhere, kEverywhere, inner[0], inner[1], high[0] - low[0], high[1] - low[1]};
  }
  // The box is grown by the fluctuation on each side before it is strained, so the growth is
  // deformed along with the aggregate.
  const auto outer =
      strainedCorners(strain, {-fluctuation, -fluctuation, -fluctuation},
                      {extent.x + fluctuation, extent.y + fluctuation, extent.z + fluctuation});
  const auto axes = inPlaneAxes(axis);
  // Starts from a real corner and not from 0, which might lie outside the strained box and would
  // then widen the range. The inner sizes stay 0 unless the block at the end sets them.
  SectionBounds bounds{coordinate(outer[0], axis), coordinate(outer[0], axis), 0.0, 0.0, 0.0, 0.0};
  std::array<double, 2> low{coordinate(outer[0], axes[0]), coordinate(outer[0], axes[1])};
  std::array<double, 2> high = low;
  for (const Point3& corner : outer) {
    bounds.low = std::min(bounds.low, coordinate(corner, axis));
    bounds.high = std::max(bounds.high, coordinate(corner, axis));
    for (int n = 0; n < 2; ++n) {
      low[n] = std::min(low[n], coordinate(corner, axes[n]));
      high[n] = std::max(high[n], coordinate(corner, axes[n]));
    }
  }
  bounds.outerWidth = high[0] - low[0];
  bounds.outerHeight = high[1] - low[1];
  // The inner box leaves out one grain size at each face, so it exists only if every side is
  // longer than two. With grain size 1, nx = 3 gives a side of 2 and no rectangle, nx = 4 gives
  // 2.5 and leaves 0.5. A size of 0 tells the callers that no rectangle is certain.
  if (extent.x > 2 * d && extent.y > 2 * d && extent.z > 2 * d) {
    const auto inner = rectangleInCut(
        strainedCorners(strain, {d, d, d}, {extent.x - d, extent.y - d, extent.z - d}), axis,
        position);
    bounds.innerWidth = inner[0];
    bounds.innerHeight = inner[1];
  }
  return bounds;
}

}  // namespace tetrastereo
