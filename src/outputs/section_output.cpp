#include <tetrastereo/outputs/section_output.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <ostream>
#include <sstream>

#include <tetrastereo/board/memory_allowance.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/measures/orientation.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/outputs/vtk_output.h>

namespace tetrastereo {
namespace {

// matplotlib's tab20, as tools/render-aggregate colours grain g: entry
// 7 g mod 20, so that grains next to each other in the walk differ.
constexpr std::array<const char*, 20> kGrainColours{
    "#1f77b4", "#aec7e8", "#ff7f0e", "#ffbb78", "#2ca02c", "#98df8a", "#d62728",
    "#ff9896", "#9467bd", "#c5b0d5", "#8c564b", "#c49c94", "#e377c2", "#f7b6d2",
    "#7f7f7f", "#c7c7c7", "#bcbd22", "#dbdb8d", "#17becf", "#9edae5"};

const char* grainColour(std::int64_t grain) { return kGrainColours[grain * 7 % 20]; }

// In no colour of the grain palette.
constexpr const char* kMarkColour = "#ff00ff";

constexpr double kPictureSize = 800.0;  // pixels along the cut's longer side
constexpr double kMargin = 20.0;
constexpr double kLineHeight = 16.0;
constexpr double kCaptionWidth = 840.0;  // room for a caption line of 12-pixel text
constexpr int kDrawnTestLines = 10;      // at most, each way, and of cycloid arcs
constexpr int kCycloidPoints = 16;       // of a cycloid arc's polyline

double ratio(double count, double measure) { return count / measure; }

std::string pixels(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// 1, 2 or 5 times a power of ten, at most `most`.
double roundLength(double most) {
  const double power = std::pow(10.0, std::floor(std::log10(most)));
  for (const double step : {5.0, 2.0, 1.0})
    if (step * power <= most) return step * power;
  return power;
}

// The plane's part of a picture's name: the axis, and the position when
// one was chosen.
std::string planeLabel(const SectionPlaneChoice& choice) {
  const std::string axis(1, kAxisNames[choice.axis]);
  return choice.position ? axis + csvNumber(*choice.position) : axis;
}

}  // namespace

constexpr std::array<SectionColumn, 55> kSectionColumnTable{{
    {"replicate", "1", "repeat number, from 0"},
    {"intensity", "1", "vertex fluctuation intensity of the step"},
    {"para", "1", "deformation parameter of the step"},
    {"epsplain", "1", "equivalent strain of the step as the closed forms define it"},
    {"von_mises_strain", "1", "logarithmic equivalent strain of the step's deformation matrix"},
    {"axis", "axis", "the plane's normal: x, y or z"},
    {"position", "length", "the plane's position along its normal"},
    {"u_axis", "axis", "the in-plane axis across the picture"},
    {"v_axis", "axis", "the in-plane axis up the picture"},
    {"window_u0", "length", "the counting window's lower edge along u"},
    {"window_v0", "length", "the counting window's lower edge along v"},
    {"window_width", "length", "the counting window's extent along u"},
    {"window_height", "length", "the counting window's extent along v"},
    {"window_area", "length^2", "the counting window's area"},
    {"profiles", "1", "profiles inside the window"},
    {"cut_profiles", "1", "profiles cut by the window's edge"},
    {"trace_length", "length", "boundary trace length inside the window"},
    {"triple_points", "1", "triple points inside the window"},
    {"test_line_spacing", "length", "the spacing of the test lines"},
    {"lines_u", "1", "test lines along u"},
    {"line_length_u", "length", "the total length of the test lines along u"},
    {"intersections_u", "1", "intersections of the test lines along u with the boundary traces"},
    {"lines_v", "1", "test lines along v"},
    {"line_length_v", "length", "the total length of the test lines along v"},
    {"intersections_v", "1", "intersections of the test lines along v with the boundary traces"},
    {"na", "1/length^2", "(profiles + cut_profiles / 2) per unit window area"},
    {"la", "1/length", "boundary trace length per unit window area"},
    {"pa", "1/length^2", "triple points per unit window area"},
    {"pl_u", "1/length", "intersections per unit length of test line along u"},
    {"pl_v", "1/length", "intersections per unit length of test line along v"},
    {"sv_from_pl", "1/length", "the mean of 2 P_L over the two directions"},
    {"sv_from_la", "1/length", "(4/pi) L_A"},
    {"lv_from_pa", "1/length^2", "2 P_A"},
    {"sv", "1/length", "the step's exact boundary area per unit volume"},
    {"lv", "1/length^2", "the step's exact triple-line length per unit volume"},
    {"exact_la", "1/length", "the step's exact L_A of planes normal to axis"},
    {"exact_pa", "1/length^2", "the step's exact P_A of planes normal to axis"},
    {"exact_pl_u", "1/length", "the step's exact P_L along u_axis"},
    {"exact_pl_v", "1/length", "the step's exact P_L along v_axis"},
    {"family", "family",
     "how the plane was placed: fixed (a position or the middle), random (AXIS:K) or vertical"},
    {"plane", "1", "the plane's number in its family, from 0; a fixed plane's in --section-planes"},
    {"normal_x", "1", "the x component of the plane's unit normal"},
    {"normal_y", "1", "the y component of the plane's unit normal"},
    {"normal_z", "1", "the z component of the plane's unit normal"},
    {"counted_profiles", "1",
     "profiles that Gundersen's unbiased counting frame on the window counts"},
    {"na_frame", "1/length^2", "counted_profiles per unit window area"},
    {"caliper_na", "1/length^2",
     "the bulk's grains' extents along the normal per unit bulk volume: N_V times their mean "
     "caliper, the profiles per unit area of grains cut in one profile each (convex grains)"},
    {"intercept_u", "length", "the mean lineal intercept along u, 1/pl_u"},
    {"intercept_v", "length", "the mean lineal intercept along v, 1/pl_v"},
    {"mean_intercept", "length",
     "the mean lineal intercept of all test lines: their length over their intersections"},
    {"grain_size_number", "1",
     "ASTM E112 G = -6.643856 log10(mean_intercept in mm) - 3.288; nan without --length-unit"},
    {"cycloid_arcs", "1", "cycloid test arcs in the frame of a vertical section"},
    {"cycloid_length", "length", "their total length"},
    {"cycloid_intersections", "1", "their intersections with the boundary traces"},
    {"sv_cycloid", "1/length", "2 cycloid_intersections / cycloid_length"},
}};

namespace {

// The table's names, comma-separated, are the header.
constexpr bool tableIsTheHeader() {
  std::string_view header = kSectionColumns;
  for (std::size_t c = 0; c < kSectionColumnTable.size(); ++c) {
    const std::string_view name = kSectionColumnTable[c].name;
    if (header.substr(0, name.size()) != name) return false;
    header.remove_prefix(name.size());
    const bool last = c + 1 == kSectionColumnTable.size();
    if (last) return header.empty();
    if (header.empty() || header.front() != ',') return false;
    header.remove_prefix(1);
  }
  return false;
}
static_assert(tableIsTheHeader());

}  // namespace

double grainSizeNumber(double interceptMillimetres) {
  return -6.643856 * std::log10(interceptMillimetres) - 3.288;
}

SectionValues sectionValues(const SweepRow& row, const SectionRecord& record) {
  const MeasuredSection& measured = record.sampled.measured;
  const SectionPlane& plane = measured.section.plane;
  const SectionCounts& c = measured.counts;
  const double area = measured.window.area();
  SectionValues v{};
  v.na = ratio(static_cast<double>(c.profiles) + 0.5 * static_cast<double>(c.cutProfiles), area);
  v.naFrame = ratio(static_cast<double>(record.sampled.countedProfiles), area);
  v.la = ratio(c.traceLength, area);
  v.pa = ratio(static_cast<double>(c.triplePoints), area);
  v.plU = ratio(static_cast<double>(c.intersections[0]), c.lineLength[0]);
  v.plV = ratio(static_cast<double>(c.intersections[1]), c.lineLength[1]);
  v.svFromPl = v.plU + v.plV;
  v.svFromLa = 4.0 / std::numbers::pi * v.la;
  v.lvFromPa = 2.0 * v.pa;
  v.svCycloid = ratio(2.0 * static_cast<double>(record.sampled.cycloidIntersections),
                      record.sampled.arcs.length());
  const double lines = c.lineLength[0] + c.lineLength[1];
  v.interceptU = ratio(c.lineLength[0], static_cast<double>(c.intersections[0]));
  v.interceptV = ratio(c.lineLength[1], static_cast<double>(c.intersections[1]));
  v.meanIntercept = ratio(lines, static_cast<double>(c.intersections[0] + c.intersections[1]));
  v.sv = row.sv;
  v.lv = row.lv;
  v.caliperNa = record.exact.calipers;
  if (plane.axis == kObliquePlane) {
    v.exactLa = record.exact.la;
    v.exactPa = record.exact.pa;
    v.exactPlU = record.exact.plAcross;
    v.exactPlV = record.exact.plUp;
  } else {
    const auto axes = inPlaneAxes(plane.axis);
    v.exactLa = row.densities.la[plane.axis];
    v.exactPa = row.densities.pa[plane.axis];
    v.exactPlU = row.densities.pl[axes[0]];
    v.exactPlV = row.densities.pl[axes[1]];
  }
  v.exactInterceptU = 1 / v.exactPlU;
  v.exactInterceptV = 1 / v.exactPlV;
  // The intersections the exact densities expect on the same lines.
  v.exactMeanIntercept = lines / (c.lineLength[0] * v.exactPlU + c.lineLength[1] * v.exactPlV);
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  v.grainSizeNumber =
      record.unit ? grainSizeNumber(v.meanIntercept * record.unit->millimetres) : kNan;
  v.exactGrainSizeNumber =
      record.unit ? grainSizeNumber(v.exactMeanIntercept * record.unit->millimetres) : kNan;
  return v;
}

namespace {

constexpr std::array<const char*, 3> kFamilyNames{"fixed", "random", "vertical"};

const char* familyName(SectionFamily family) { return kFamilyNames[static_cast<int>(family)]; }

// An axis's name, or nothing for a direction that is no axis.
std::string axisName(int axis) { return axis < 0 ? "" : std::string(1, kAxisNames[axis]); }

// The axis a unit vector lies along, or -1.
int axisOf(const Point3& direction) {
  return direction.x == 1 ? 0 : direction.y == 1 ? 1 : direction.z == 1 ? 2 : -1;
}

}  // namespace

void writeSectionRow(std::ostream& out, const SweepRow& row, const SectionRecord& record) {
  const MeasuredSection& measured = record.sampled.measured;
  const SectionPlane& plane = measured.section.plane;
  const bool oblique = plane.axis == kObliquePlane;
  const auto axes = oblique ? std::array<int, 2>{-1, axisOf(plane.up)} : inPlaneAxes(plane.axis);
  const SectionWindow& w = measured.window;
  const SectionCounts& c = measured.counts;
  const SectionValues v = sectionValues(row, record);
  out << row.replicate << ',' << CsvNumber{row.intensity} << ',' << CsvNumber{row.step.para} << ','
      << CsvNumber{row.step.analytic.epsplain} << ',' << CsvNumber{row.vonMisesStrain} << ','
      << axisName(plane.axis) << ',' << CsvNumber{plane.position} << ',' << axisName(axes[0])
      << ',' << axisName(axes[1]) << ',' << CsvNumber{w.u0} << ',' << CsvNumber{w.v0} << ','
      << CsvNumber{w.width()} << ',' << CsvNumber{w.height()} << ',' << CsvNumber{w.area()} << ','
      << c.profiles << ',' << c.cutProfiles << ',' << CsvNumber{c.traceLength} << ','
      << c.triplePoints << ',' << CsvNumber{c.spacing} << ',' << c.lines[0] << ','
      << CsvNumber{c.lineLength[0]} << ',' << c.intersections[0] << ',' << c.lines[1] << ','
      << CsvNumber{c.lineLength[1]} << ',' << c.intersections[1] << ',' << CsvNumber{v.na} << ','
      << CsvNumber{v.la} << ',' << CsvNumber{v.pa} << ',' << CsvNumber{v.plU} << ','
      << CsvNumber{v.plV} << ',' << CsvNumber{v.svFromPl} << ',' << CsvNumber{v.svFromLa} << ','
      << CsvNumber{v.lvFromPa} << ',' << CsvNumber{row.sv} << ',' << CsvNumber{row.lv} << ','
      << CsvNumber{v.exactLa} << ',' << CsvNumber{v.exactPa} << ',' << CsvNumber{v.exactPlU} << ','
      << CsvNumber{v.exactPlV};
  const PlaneDirections directions = planeDirections(plane);
  out << ',' << familyName(record.family) << ',' << record.plane << ','
      << CsvNumber{directions.normal.x} << ',' << CsvNumber{directions.normal.y} << ','
      << CsvNumber{directions.normal.z} << ',' << record.sampled.countedProfiles << ','
      << CsvNumber{v.naFrame} << ',' << CsvNumber{v.caliperNa} << ',' << CsvNumber{v.interceptU}
      << ',' << CsvNumber{v.interceptV} << ',' << CsvNumber{v.meanIntercept} << ','
      << CsvNumber{v.grainSizeNumber} << ',' << record.sampled.arcs.count() << ','
      << CsvNumber{record.sampled.arcs.length()} << ',' << record.sampled.cycloidIntersections
      << ',' << CsvNumber{v.svCycloid} << '\n';
}

namespace {

// What a framed section's picture draws beyond a window's.
struct Framing {
  const SampledSection* sampled;
};

void writeSvg(std::ostream& out, const MeasuredSection& measured,
              const std::vector<std::string>& caption, const Framing* framing) {
  const PlaneSection& section = measured.section;
  const SectionWindow& w = measured.window;
  const SectionCounts& counts = measured.counts;
  PlanePoint low{0.0, 0.0}, high{0.0, 0.0};
  if (!section.points.empty()) {
    low = high = section.points.front();
    for (const PlanePoint& p : section.points) {
      low = {std::min(low.u, p.u), std::min(low.v, p.v)};
      high = {std::max(high.u, p.u), std::max(high.v, p.v)};
    }
  }
  const double extent = std::max(high.u - low.u, high.v - low.v);
  const double scale = extent > 0 ? kPictureSize / extent : 1.0;
  const auto x = [&](double u) { return pixels(kMargin + (u - low.u) * scale); };
  const auto y = [&](double v) { return pixels(kMargin + (high.v - v) * scale); };
  const double pictureWidth = 2 * kMargin + (high.u - low.u) * scale;
  const double cutBottom = 2 * kMargin + (high.v - low.v) * scale;
  const double width = std::max(pictureWidth, kCaptionWidth);
  const double height =
      cutBottom + 2 * kLineHeight + kLineHeight * static_cast<double>(caption.size()) + kMargin;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << pixels(width) << "\" height=\""
      << pixels(height) << "\" viewBox=\"0 0 " << pixels(width) << ' ' << pixels(height)
      << "\">\n<title>" << escaped(caption.empty() ? std::string("section") : caption.front())
      << "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

  out << "<g stroke=\"black\" stroke-width=\"0.6\" stroke-linejoin=\"round\">\n";
  for (const GrainProfile& profile : section.profiles) {
    out << "<path id=\"grain-" << profile.grain << "\" fill=\"" << grainColour(profile.grain)
        << "\" d=\"";
    for (std::int32_t r = profile.firstRing; r < profile.endRing; ++r) {
      const std::int32_t begin = ringBegin(section, r);
      for (std::int32_t n = begin; n < section.ringEnds[r]; ++n)
        out << (n == begin ? 'M' : 'L') << x(section.points[n].u) << ' ' << y(section.points[n].v);
      out << 'Z';
    }
    out << "\"/>\n";
  }
  out << "</g>\n";

  const bool cycloids = framing && framing->sampled->arcs.count() > 0;
  if (!w.empty()) {
    out << "<g stroke=\"black\" stroke-width=\"0.8\" stroke-opacity=\"0.5\""
        << (cycloids ? " fill=\"none\"" : "") << ">\n";
    const auto stride = [](std::int64_t lines) {
      return std::max<std::int64_t>(1, (lines + kDrawnTestLines - 1) / kDrawnTestLines);
    };
    if (cycloids) {
      const CycloidArcs& arcs = framing->sampled->arcs;
      for (std::int64_t row = 0; row < arcs.rows; row += stride(arcs.rows))
        for (std::int64_t column = 0; column < arcs.columns; column += stride(arcs.columns)) {
          out << "<path d=\"";
          for (int n = 0; n <= kCycloidPoints; ++n) {
            const PlanePoint p = cycloidPoint(arcs.cusp(column, row), arcs.radius,
                                              std::numbers::pi * n / kCycloidPoints);
            out << (n == 0 ? 'M' : 'L') << x(p.u) << ' ' << y(p.v);
          }
          out << "\"/>\n";
        }
    } else {
      for (std::int64_t n = 0; n < counts.lines[0]; n += stride(counts.lines[0])) {
        const double v = w.v0 + (static_cast<double>(n) + 0.5) * counts.spacing;
        out << "<line x1=\"" << x(w.u0) << "\" y1=\"" << y(v) << "\" x2=\"" << x(w.u1)
            << "\" y2=\"" << y(v) << "\"/>\n";
      }
      for (std::int64_t n = 0; n < counts.lines[1]; n += stride(counts.lines[1])) {
        const double u = w.u0 + (static_cast<double>(n) + 0.5) * counts.spacing;
        out << "<line x1=\"" << x(u) << "\" y1=\"" << y(w.v0) << "\" x2=\"" << x(u)
            << "\" y2=\"" << y(w.v1) << "\"/>\n";
      }
    }
    out << "</g>\n";
    if (!framing) {
      out << "<rect x=\"" << x(w.u0) << "\" y=\"" << y(w.v1) << "\" width=\""
          << pixels(w.width() * scale) << "\" height=\"" << pixels(w.height() * scale)
          << "\" fill=\"none\" stroke=\"" << kMarkColour
          << "\" stroke-width=\"2\" stroke-dasharray=\"8 4\"/>\n";
    } else {
      // The inclusion lines dashed; the exclusion line from the picture's
      // top down the left edge, along the lower edge and on down to the
      // cut's bottom.
      out << "<path id=\"inclusion-lines\" d=\"M" << x(w.u0) << ' ' << y(w.v1) << 'L' << x(w.u1)
          << ' ' << y(w.v1) << 'L' << x(w.u1) << ' ' << y(w.v0) << "\" fill=\"none\" stroke=\""
          << kMarkColour << "\" stroke-width=\"2\" stroke-dasharray=\"8 4\"/>\n"
          << "<path id=\"exclusion-line\" d=\"M" << x(w.u0) << ' ' << pixels(0) << 'L' << x(w.u0)
          << ' ' << y(w.v0) << 'L' << x(w.u1) << ' ' << y(w.v0) << 'L' << x(w.u1) << ' '
          << pixels(cutBottom) << "\" fill=\"none\" stroke=\"" << kMarkColour
          << "\" stroke-width=\"2\"/>\n";
      out << "<g id=\"counted\" fill=\"none\" stroke=\"" << kMarkColour
          << "\" stroke-width=\"1.2\">\n";
      for (std::size_t r = 0; r < framing->sampled->counted.size(); ++r)
        if (framing->sampled->counted[r]) {
          const PlanePoint c = ringMeasures(section, static_cast<std::int32_t>(r)).centroid;
          out << "<circle cx=\"" << x(c.u) << "\" cy=\"" << y(c.v) << "\" r=\"4\"/>\n";
        }
      out << "</g>\n";
    }
  }

  out << "<g fill=\"" << kMarkColour << "\" stroke=\"black\" stroke-width=\"0.4\">\n";
  for (const PlanePoint& p : section.triplePoints)
    out << "<circle cx=\"" << x(p.u) << "\" cy=\"" << y(p.v) << "\" r=\"1.8\"/>\n";
  out << "</g>\n";

  if (extent > 0) {
    const double bar = roundLength(extent / 4);
    const double barY = cutBottom + kLineHeight / 2;
    out << "<rect x=\"" << pixels(kMargin) << "\" y=\"" << pixels(barY) << "\" width=\""
        << pixels(bar * scale) << "\" height=\"4\" fill=\"black\"/>\n"
        << "<text x=\"" << pixels(kMargin + bar * scale + 8) << "\" y=\"" << pixels(barY + 6)
        << "\" font-family=\"sans-serif\" font-size=\"12\">" << csvNumber(bar)
        << " (unit of length)</text>\n";
  }
  double line = cutBottom + 2 * kLineHeight + kLineHeight / 2;
  for (const std::string& text : caption) {
    out << "<text x=\"" << pixels(kMargin) << "\" y=\"" << pixels(line)
        << "\" font-family=\"sans-serif\" font-size=\"12\">" << escaped(text) << "</text>\n";
    line += kLineHeight;
  }
  out << "</svg>\n";
}

}  // namespace

void writeSectionSvg(std::ostream& out, const MeasuredSection& measured,
                     const std::vector<std::string>& caption) {
  writeSvg(out, measured, caption, nullptr);
}

void writeFramedSectionSvg(std::ostream& out, const SampledSection& sampled,
                           const std::vector<std::string>& caption) {
  const Framing framing{&sampled};
  writeSvg(out, sampled.measured, caption, &framing);
}

void writeProfileTable(std::ostream& out, const SampledSection& sampled) {
  const PlaneSection& section = sampled.measured.section;
  out << kProfileColumns << '\n';
  std::int64_t number = 0;
  for (const GrainProfile& profile : section.profiles)
    for (std::int32_t r = profile.firstRing; r < profile.endRing; ++r) {
      const RingMeasures m = ringMeasures(section, r);
      out << number++ << ',' << profile.grain << ',' << (profile.bulk ? 1 : 0) << ','
          << CsvNumber{m.area} << ',' << CsvNumber{m.perimeter} << ','
          << section.ringTriplePoints[r] << ',' << (sampled.counted[r] ? 1 : 0) << ','
          << CsvNumber{m.centroid.u} << ',' << CsvNumber{m.centroid.v} << '\n';
    }
}

SectionPlane chosenPlane(const SectionPlaneChoice& choice, const Experiment& options,
                         const TetraBoard& board) {
  if (choice.position) return {choice.axis, *choice.position};
  return {choice.axis, middlePosition(board.strainMatrix, options.nx, options.ny, options.nz,
                                      options.grainSize, choice.axis)};
}

namespace {

// A row of sections.csv has 55 fields of at most 24 characters, a row of
// the summary 66; a grain in a cut takes its profile, some ten points, its
// traces and triple points, about 700 bytes, and twice that while the
// threads' parts are joined.
constexpr std::uint64_t kSectionRowBytes = 56 * 25;
constexpr std::uint64_t kSummaryRowBytes = 67 * 25;
constexpr std::uint64_t kCutBytesPerGrain = 2048;
// The grains whose reach meets a plane lie in a few layers of index
// positions across it; an oblique plane meets more of them than one normal
// to an axis, at most √3 times as many.
constexpr std::uint64_t kCutLayers = 16;

// The planes of a step: the fixed ones, then the families'.
std::uint64_t planesPerStep(const Experiment& options) {
  std::uint64_t planes = options.sections.planes.size();
  for (const PlaneFamily& family : options.sections.families)
    planes = addBytes(planes, static_cast<std::uint64_t>(family.count));
  return planes;
}

}  // namespace

std::uint64_t SectionOutput::storageBytes(const Experiment& options) {
  if (options.sections.directory.empty()) return 0;
  const std::uint64_t steps =
      options.sections.steps.empty() ? options.paras.size() : options.sections.steps.size();
  std::uint64_t cutSteps =
      static_cast<std::uint64_t>(options.endReplicate - options.firstReplicate);
  for (const std::uint64_t factor : {std::uint64_t{options.intensities.size()}, steps})
    cutSteps = multiplyBytes(cutSteps, factor);
  const std::uint64_t cuts = multiplyBytes(cutSteps, planesPerStep(options));
  const std::uint64_t families =
      multiplyBytes(cutSteps, options.sections.planes.size() + options.sections.families.size());
  const std::uint64_t sizes[] = {static_cast<std::uint64_t>(options.nx),
                                 static_cast<std::uint64_t>(options.ny),
                                 static_cast<std::uint64_t>(options.nz)};
  std::uint64_t largestFace = 0;
  for (int axis = 0; axis < 3; ++axis)
    largestFace =
        std::max(largestFace, multiplyBytes(sizes[(axis + 1) % 3], sizes[(axis + 2) % 3]));
  const auto grains = static_cast<std::uint64_t>(tetraCountOf(options.nx, options.ny, options.nz));
  const std::uint64_t cutGrains = std::min(grains, multiplyBytes(kCutLayers, largestFace / 2 + 1));
  return addBytes(addBytes(multiplyBytes(cuts, kSectionRowBytes),
                           multiplyBytes(families, kSummaryRowBytes)),
                  multiplyBytes(cutGrains, kCutBytesPerGrain));
}

namespace {

constexpr const char* kRowsName = "sections.csv";
constexpr const char* kRowsMetadataName = "sections.csv.json";
constexpr const char* kSummaryName = "sections_summary.csv";
constexpr const char* kSummaryMetadataName = "sections_summary.csv.json";

// An estimate of the summary: its name, unit and meaning, the value of a
// section and the exact value beside it.
struct SummaryEstimate {
  const char* name;
  const char* unit;
  const char* meaning;
  double SectionValues::*value;
  double SectionValues::*exact;
};

constexpr std::array<SummaryEstimate, 14> kSummaryEstimates{{
    {"na", "1/length^2",
     "profiles in the window, those cut by its edge by halves, per unit area, against caliper_na",
     &SectionValues::na, &SectionValues::caliperNa},
    {"na_frame", "1/length^2",
     "profiles that the unbiased counting frame counts, per unit area, against caliper_na",
     &SectionValues::naFrame, &SectionValues::caliperNa},
    {"la", "1/length", "boundary trace length per unit area", &SectionValues::la,
     &SectionValues::exactLa},
    {"pa", "1/length^2", "triple points per unit area", &SectionValues::pa,
     &SectionValues::exactPa},
    {"pl_u", "1/length", "intersections per unit length of test line along u",
     &SectionValues::plU, &SectionValues::exactPlU},
    {"pl_v", "1/length", "intersections per unit length of test line along v",
     &SectionValues::plV, &SectionValues::exactPlV},
    {"sv_from_pl", "1/length", "the mean of 2 P_L over u and v, against sv",
     &SectionValues::svFromPl, &SectionValues::sv},
    {"sv_from_la", "1/length", "(4/pi) L_A, against sv", &SectionValues::svFromLa,
     &SectionValues::sv},
    {"lv_from_pa", "1/length^2", "2 P_A, against lv", &SectionValues::lvFromPa,
     &SectionValues::lv},
    {"sv_cycloid", "1/length", "2 I/L of the cycloid arcs of vertical sections, against sv",
     &SectionValues::svCycloid, &SectionValues::sv},
    {"intercept_u", "length", "the mean lineal intercept along u, against 1/exact P_L",
     &SectionValues::interceptU, &SectionValues::exactInterceptU},
    {"intercept_v", "length", "the mean lineal intercept along v, against 1/exact P_L",
     &SectionValues::interceptV, &SectionValues::exactInterceptV},
    {"mean_intercept", "length", "the mean lineal intercept of all test lines",
     &SectionValues::meanIntercept, &SectionValues::exactMeanIntercept},
    {"grain_size_number", "1", "ASTM E112 G from mean_intercept; nan without --length-unit",
     &SectionValues::grainSizeNumber, &SectionValues::exactGrainSizeNumber},
}};

// The columns of the summary before the estimates'.
constexpr std::array<SectionColumn, 10> kSummaryLeadColumns{{
    {"replicate", "1", "repeat number, from 0"},
    {"intensity", "1", "vertex fluctuation intensity of the step"},
    {"para", "1", "deformation parameter of the step"},
    {"epsplain", "1", "equivalent strain of the step as the closed forms define it"},
    {"von_mises_strain", "1", "logarithmic equivalent strain of the step's deformation matrix"},
    {"family", "family", "fixed (one plane), random (AXIS:K) or vertical (--vertical-sections)"},
    {"axis", "axis", "the planes' normal, or a vertical family's axis"},
    {"position", "length", "a fixed plane's position; nan for a family"},
    {"planes", "1", "the family's planes"},
    {"framed", "1", "of them, those with a window or frame that is not empty"},
}};

constexpr std::array<std::pair<const char*, const char*>, 4> kSummaryStatistics{{
    {"_mean", "the mean over the sections that give it"},
    {"_se", "its standard error: the sample standard deviation over the square root of _count"},
    {"_count", "the sections that give it, a finite number"},
    {"_exact", "the bulk's exact value, the mean of theirs"},
}};

JsonValue numberOrNull(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : jsonNull();
}

// A column's name, unit and meaning, as the metadata lists them.
struct NamedColumn {
  std::string name, unit, meaning;
};

JsonValue columnsJson(const std::vector<NamedColumn>& table) {
  JsonValue::Array columns;
  for (const NamedColumn& column : table)
    columns.push_back(jsonObject({{"name", jsonString(column.name)},
                                  {"unit", jsonString(column.unit)},
                                  {"meaning", jsonString(column.meaning)}}));
  return jsonArray(std::move(columns));
}

template <typename Table>
std::vector<NamedColumn> namedColumns(const Table& table) {
  std::vector<NamedColumn> columns;
  for (const SectionColumn& column : table)
    columns.push_back({column.name, column.unit, column.meaning});
  return columns;
}

std::vector<NamedColumn> summaryColumns() {
  std::vector<NamedColumn> columns = namedColumns(kSummaryLeadColumns);
  for (const SummaryEstimate& estimate : kSummaryEstimates)
    for (const auto& [suffix, meaning] : kSummaryStatistics)
      columns.push_back({std::string(estimate.name) + suffix,
                         std::string_view(suffix) == "_count" ? "1" : estimate.unit,
                         std::string(estimate.meaning) + ": " + meaning});
  return columns;
}

// The sections' metadata: what the run's files begin with, the
// deformation and its main axis, the units of length, the section
// options, the box the families sample at each intensity and the columns.
JsonValue::Object sectionsHeader(const Experiment& options, const RunDescription& description,
                                 const char* content) {
  JsonValue::Object members = metadataHeader(options, description, content);
  members.emplace_back("mode", jsonInteger(options.deformationMode));
  members.emplace_back("deformation_axis",
                       jsonString(std::string(1, kAxisNames[mainAxisOf(options.deformationMode)])));
  members.emplace_back("unit_of_length", jsonString(kUnitOfLength));
  members.emplace_back("length_unit", options.sections.lengthUnit
                                          ? jsonString(options.sections.lengthUnit->name)
                                          : jsonNull());
  return members;
}

JsonValue familiesJson(const Experiment& options, PlaneFamilyKind kind) {
  JsonValue::Array families;
  for (const PlaneFamily& family : options.sections.families) {
    if (family.kind != kind) continue;
    const auto axes = inPlaneAxes(family.axis);
    JsonValue::Object members{{"axis", jsonString(std::string(1, kAxisNames[family.axis]))},
                              {"planes", jsonInteger(family.count)}};
    if (kind == PlaneFamilyKind::kRandom) {
      members.emplace_back("u_axis", jsonString(std::string(1, kAxisNames[axes[0]])));
      members.emplace_back("v_axis", jsonString(std::string(1, kAxisNames[axes[1]])));
    }
    families.push_back(jsonObject(std::move(members)));
  }
  return jsonArray(std::move(families));
}

JsonValue sectionsMetadata(const Experiment& options, const RunDescription& description,
                           const char* content, JsonValue columns) {
  JsonValue::Object members = sectionsHeader(options, description, content);
  JsonValue::Array planes;
  for (const SectionPlaneChoice& choice : options.sections.planes) {
    const auto axes = inPlaneAxes(choice.axis);
    planes.push_back(jsonObject({{"axis", jsonString(std::string(1, kAxisNames[choice.axis]))},
                                 {"position", numberOrNull(choice.position)},
                                 {"u_axis", jsonString(std::string(1, kAxisNames[axes[0]]))},
                                 {"v_axis", jsonString(std::string(1, kAxisNames[axes[1]]))}}));
  }
  members.emplace_back("planes", jsonArray(std::move(planes)));
  members.emplace_back("random_planes", familiesJson(options, PlaneFamilyKind::kRandom));
  members.emplace_back("vertical_sections", familiesJson(options, PlaneFamilyKind::kVertical));
  const FrameChoice& frame = options.sections.frame;
  members.emplace_back("counting_frame",
                       frame.width > 0
                           ? jsonObject({{"width", jsonNumber(frame.width)},
                                         {"height", jsonNumber(frame.height)}})
                           : jsonObject({{"fraction", jsonNumber(frame.fraction)}}));
  JsonValue::Array boxes;
  for (const double intensity : options.intensities) {
    const SamplingBox box = samplingBox(options, intensity);
    boxes.push_back(jsonObject(
        {{"intensity", jsonNumber(intensity)},
         {"low", jsonArray({jsonNumber(box.low.x), jsonNumber(box.low.y), jsonNumber(box.low.z)})},
         {"high",
          jsonArray({jsonNumber(box.high.x), jsonNumber(box.high.y), jsonNumber(box.high.z)})}}));
  }
  members.emplace_back("sampling_box", options.sections.families.empty()
                                           ? jsonNull()
                                           : jsonArray(std::move(boxes)));
  JsonValue::Array steps;
  for (const double para : options.sections.steps) steps.push_back(jsonNumber(para));
  members.emplace_back("steps", options.sections.steps.empty() ? jsonNull()
                                                               : jsonArray(std::move(steps)));
  members.emplace_back("test_line_spacing",
                       options.sections.testLineSpacing > 0
                           ? jsonNumber(options.sections.testLineSpacing)
                           : jsonNull());
  members.emplace_back("columns", std::move(columns));
  members.emplace_back("started", jsonString(utcTime(description.started)));
  members.emplace_back("ended", jsonString(utcTime(std::chrono::system_clock::now())));
  return jsonObject(std::move(members));
}

// The plane's part of a file's name for a family's plane.
std::string familyLabel(const PlaneFamily& family, int plane) {
  return std::string(family.kind == PlaneFamilyKind::kRandom ? "random-" : "vertical-") +
         kAxisNames[family.axis] + '-' + std::to_string(plane);
}

constexpr std::array<const char*, 3> kDataPrefixes{"section-", "profiles-", "profiles-"};
constexpr std::array<const char*, 3> kDataSuffixes{".svg", ".csv", ".csv.json"};

// The metadata of a profile table.
JsonValue profileMetadata(const Experiment& options, const RunDescription& description,
                          const SweepRow& row, const SectionRecord& record,
                          const std::string& label) {
  JsonValue::Object members = sectionsHeader(options, description, "profiles");
  members.emplace_back("step", jsonObject({{"replicate", jsonInteger(row.replicate)},
                                           {"intensity", jsonNumber(row.intensity)},
                                           {"para", jsonNumber(row.step.para)}}));
  const MeasuredSection& m = record.sampled.measured;
  const PlaneDirections d = planeDirections(m.section.plane);
  const auto vector = [](const Point3& p) {
    return jsonArray({jsonNumber(p.x), jsonNumber(p.y), jsonNumber(p.z)});
  };
  members.emplace_back(
      "plane", jsonObject({{"label", jsonString(label)},
                           {"family", jsonString(familyName(record.family))},
                           {"number", jsonInteger(record.plane)},
                           {"position", jsonNumber(m.section.plane.position)},
                           {"normal", vector(d.normal)},
                           {"u_direction", vector(d.across)},
                           {"v_direction", vector(d.up)}}));
  members.emplace_back("counting",
                       jsonString(record.family == SectionFamily::kFixed ? "window" : "frame"));
  members.emplace_back("window", jsonObject({{"u0", jsonNumber(m.window.u0)},
                                             {"v0", jsonNumber(m.window.v0)},
                                             {"width", jsonNumber(m.window.width())},
                                             {"height", jsonNumber(m.window.height())}}));
  const std::vector<NamedColumn> columns{
      {"profile", "1", "the profile's number in the section: its rings in walk order of grains"},
      {"grain", "1", "the grain's number in walk order"},
      {"bulk", "1", "1 for a grain whose 14 faces are all shared"},
      {"area", "length^2", "the profile's area"},
      {"perimeter", "length", "the length of its outline"},
      {"triple_points", "1", "its corners where three grains meet"},
      {"counted", "1", "1 where Gundersen's unbiased counting frame on the window counts it"},
      {"centroid_u", "length", "its centroid along u"},
      {"centroid_v", "length", "its centroid along v"}};
  members.emplace_back("columns", columnsJson(columns));
  return jsonObject(std::move(members));
}

// A family's sections of one step, as the summary takes them.
struct FamilyRows {
  SectionFamily family;
  int axis;
  double position;
  int planes = 0, framed = 0;
  std::vector<SectionValues> values;
};

void writeSummaryRow(std::ostream& out, const SweepRow& row, const FamilyRows& rows) {
  out << row.replicate << ',' << CsvNumber{row.intensity} << ',' << CsvNumber{row.step.para} << ','
      << CsvNumber{row.step.analytic.epsplain} << ',' << CsvNumber{row.vonMisesStrain} << ','
      << familyName(rows.family) << ',' << kAxisNames[rows.axis] << ','
      << CsvNumber{rows.position} << ',' << rows.planes << ',' << rows.framed;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  for (const SummaryEstimate& estimate : kSummaryEstimates) {
    // Summed in the order of the planes.
    double sum = 0.0, exact = 0.0;
    std::int64_t count = 0;
    for (const SectionValues& v : rows.values)
      if (std::isfinite(v.*estimate.value)) {
        sum += v.*estimate.value;
        exact += v.*estimate.exact;
        ++count;
      }
    const double mean = count > 0 ? sum / static_cast<double>(count) : kNan;
    double squares = 0.0;
    for (const SectionValues& v : rows.values)
      if (std::isfinite(v.*estimate.value))
        squares += (v.*estimate.value - mean) * (v.*estimate.value - mean);
    const double error =
        count > 1 ? std::sqrt(squares / static_cast<double>(count - 1)) /
                        std::sqrt(static_cast<double>(count))
                  : kNan;
    out << ',' << CsvNumber{mean} << ',' << CsvNumber{error} << ',' << count << ','
        << CsvNumber{count > 0 ? exact / static_cast<double>(count) : kNan};
  }
  out << '\n';
}

}  // namespace

std::string sectionSummaryHeader() {
  std::string header;
  for (const NamedColumn& column : summaryColumns())
    header += (header.empty() ? "" : ",") + column.name;
  return header;
}

SectionOutput::SectionOutput(const Experiment& options, const RunDescription& description)
    : options_(options), description_(description),
      directory_(findOutputDirectory("--sections", options.sections.directory)),
      steps_(options, options.sections.steps.empty() ? options.paras : options.sections.steps),
      configuration_(configurationTitle(options)) {
  for (const SectionPlaneChoice& choice : options.sections.planes)
    labels_.push_back(planeLabel(choice));
  for (const PlaneFamily& family : options.sections.families)
    for (int plane = 0; plane < family.count; ++plane)
      labels_.push_back(familyLabel(family, plane));
  // What the run will replace must be replaceable.
  findReplacedFiles("--sections", directory_, [this](const std::string& leaf) { return writesName(leaf); });
}

bool SectionOutput::writesName(const std::string& leaf) const {
  if (leaf == kRowsName || leaf == kRowsMetadataName || leaf == kSummaryName ||
      leaf == kSummaryMetadataName)
    return true;
  const std::string_view name = leaf;
  for (std::size_t kind = 0; kind < kDataPrefixes.size(); ++kind) {
    const std::string_view prefix = kDataPrefixes[kind], suffix = kDataSuffixes[kind];
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
      continue;
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // A picture only of the planes that get one: the fixed planes, which
    // come first, or every plane, or none.
    const std::size_t pictured =
        options_.sections.pictures == SectionPictures::kAll     ? labels_.size()
        : options_.sections.pictures == SectionPictures::kFixed ? options_.sections.planes.size()
                                                                : 0;
    const std::size_t labelsNamed = kind == 0 ? pictured : labels_.size();
    for (std::size_t index = 0; index < labelsNamed; ++index) {
      const std::string& label = labels_[index];
      const std::string plane = '-' + label;
      if (middle.size() > plane.size() && middle.substr(middle.size() - plane.size()) == plane &&
          steps_.contains(middle.substr(0, middle.size() - plane.size())))
        return true;
    }
  }
  return false;
}

bool SectionOutput::writes(const OutputTarget& target) const {
  return writesInto(directory_, target,
                    [this](const std::string& leaf) { return writesName(leaf); }) ||
         namesNewDirectory(target, directory_);
}

bool SectionOutput::open() {
  if (!makeOutputDirectory("--sections", directory_)) return false;
  std::optional<DescribedFile> rows, summary;
  OutputSet set;
  return writeTables(set, rows, summary) && set.publish();
}

bool SectionOutput::writeTables(OutputSet& set, std::optional<DescribedFile>& rows,
                                std::optional<DescribedFile>& summary) {
  const std::filesystem::path directory(options_.sections.directory);
  try {
    rows.emplace("--sections", (directory / kRowsName).string(), "");
    summary.emplace("--sections", (directory / kSummaryName).string(), "");
  } catch (const BadOption& e) {
    reportFailure(e.message);
    return false;
  }
  if (!rows->open()) return false;
  rows->stream() << kSectionColumns << '\n' << rows_;
  if (!rows->finish(sectionsMetadata(options_, description_, "sections",
                                     columnsJson(namedColumns(kSectionColumnTable))),
                    set) ||
      !summary->open())
    return false;
  summary->stream() << sectionSummaryHeader() << '\n' << summaryRows_;
  return summary->finish(
      sectionsMetadata(options_, description_, "sections_summary", columnsJson(summaryColumns())),
      set);
}

bool SectionOutput::writeSectionFiles(const SweepRow& row, const SectionRecord& record,
                                      const std::string& label, const std::string& step,
                                      const std::vector<std::string>& caption, bool picture) {
  const std::filesystem::path directory(options_.sections.directory);
  // Each section's files alone, so that a step of many planes holds few
  // files open.
  OutputSet set;
  std::optional<DescribedFile> profiles;
  try {
    profiles.emplace("--sections",
                     (directory / ("profiles-" + step + '-' + label + ".csv")).string(), "");
  } catch (const BadOption& e) {
    reportFailure(e.message);
    return false;
  }
  const bool framed = record.family != SectionFamily::kFixed;
  bool written =
      !picture ||
      writeWholeFile("--sections",
                     (directory / ("section-" + step + '-' + label + ".svg")).string(),
                     [&](std::ostream& out) {
                       if (framed)
                         writeFramedSectionSvg(out, record.sampled, caption);
                       else
                         writeSectionSvg(out, record.sampled.measured, caption);
                     },
                     set);
  written = written && profiles->open();
  if (written) {
    writeProfileTable(profiles->stream(), record.sampled);
    written = profiles->finish(profileMetadata(options_, description_, row, record, label), set) &&
              set.publish();
  }
  if (!written) {
    set.abandon();
    profiles->abandon();
  }
  return written;
}

namespace {

// The caption's lines about the plane, its window or frame and its counts.
std::vector<std::string> sectionCaption(const std::string& configuration, const SweepRow& row,
                                        const SectionRecord& record,
                                        const SectionPlaneChoice* choice, int familyPlanes) {
  const SectionPlane& plane = record.sampled.measured.section.plane;
  const SectionWindow& w = record.sampled.measured.window;
  const SectionCounts& c = record.sampled.measured.counts;
  std::vector<std::string> caption{
      configuration, "step: replicate " + std::to_string(row.replicate) + ", intensity " +
                         csvNumber(row.intensity) + ", para " + csvNumber(row.step.para)};
  if (record.family == SectionFamily::kFixed) {
    const auto axes = inPlaneAxes(plane.axis);
    caption.push_back(std::string("plane ") + kAxisNames[plane.axis] + " = " +
                      shortNumber(plane.position) + (choice->position ? "" : " (the middle)") +
                      ", " + kAxisNames[axes[0]] + " across, " + kAxisNames[axes[1]] +
                      " up; counting window " + shortNumber(w.width()) + " x " +
                      shortNumber(w.height()) + " (dashed)");
    caption.push_back(std::to_string(c.profiles) + " profiles inside it and " +
                      std::to_string(c.cutProfiles) + " cut by its edge, " +
                      std::to_string(c.triplePoints) + " triple points (dots), " +
                      std::to_string(c.lines[0]) + " + " + std::to_string(c.lines[1]) +
                      " test lines " + shortNumber(c.spacing) + " apart (at most " +
                      std::to_string(kDrawnTestLines) + " drawn each way)");
    return caption;
  }
  const PlaneDirections d = planeDirections(plane);
  const std::string number =
      std::to_string(record.plane) + " of " + std::to_string(familyPlanes);
  if (record.family == SectionFamily::kRandom) {
    const auto axes = inPlaneAxes(plane.axis);
    caption.push_back("random plane " + number + ", " + kAxisNames[plane.axis] + " = " +
                      shortNumber(plane.position) + ", " + kAxisNames[axes[0]] + " across, " +
                      kAxisNames[axes[1]] + " up");
  } else {
    caption.push_back("vertical section " + number + ", normal (" + shortNumber(d.normal.x) +
                      ", " + shortNumber(d.normal.y) + ", " + shortNumber(d.normal.z) +
                      ") at " + shortNumber(plane.position) + ", the vertical up");
  }
  if (w.empty()) {
    caption.push_back("no counting frame fitted in the sampling box");
    return caption;
  }
  caption.push_back("counting frame " + shortNumber(w.width()) + " x " + shortNumber(w.height()) +
                    ": inclusion lines dashed, the exclusion line solid; " +
                    std::to_string(record.sampled.countedProfiles) + " profiles counted (rings)");
  const std::string lines =
      record.sampled.arcs.count() > 0
          ? std::to_string(record.sampled.arcs.count()) + " cycloid arcs " +
                shortNumber(record.sampled.arcs.cellHeight()) + " high (at most " +
                std::to_string(kDrawnTestLines) + " drawn each way), " +
                std::to_string(record.sampled.cycloidIntersections) + " intersections"
          : std::to_string(c.lines[0]) + " + " + std::to_string(c.lines[1]) + " test lines " +
                shortNumber(c.spacing) + " apart (at most " + std::to_string(kDrawnTestLines) +
                " drawn each way)";
  caption.push_back(std::to_string(c.triplePoints) + " triple points (dots), " + lines);
  return caption;
}

}  // namespace

namespace {

// The bulk's exact densities per unit of its volume, not-a-number on a
// board without a bulk.
std::vector<BulkDirectionalSums> exactDensities(const SweepRow& row, const TetraBoard& board,
                                                const std::vector<PlaneDirections>& directions) {
  std::vector<BulkDirectionalSums> exact = bulkDirectionalSums(board, directions);
  const double volume =
      row.bulkGrains > 0 ? row.bulkVolume : std::numeric_limits<double>::quiet_NaN();
  for (BulkDirectionalSums& e : exact)
    e = {e.la / volume, e.pa / volume, e.plAcross / volume, e.plUp / volume, e.calipers / volume};
  return exact;
}

}  // namespace

void forEachFamilySection(const SweepRow& row, const TetraBoard& board,
                          const Experiment& options, const PlaneFamily& family,
                          const std::function<void(const SectionRecord&)>& visit) {
  const SectionOptions& sections = options.sections;
  const StepKey key{options.seed, row.replicate, row.intensityIndex, row.paraIndex};
  const SamplingBox box = samplingBox(options, row.intensity);
  std::vector<SampledPlane> planes;
  for (int n = 0; n < family.count; ++n)
    planes.push_back(
        samplePlane(family, n, key, box, board.strainMatrix, board.grainSize, sections.frame));
  // An axis family's planes share one orientation.
  const bool vertical = family.kind == PlaneFamilyKind::kVertical;
  std::vector<PlaneDirections> directions;
  if (vertical)
    for (const SampledPlane& plane : planes) directions.push_back(planeDirections(plane.plane));
  else
    directions.push_back(planeDirections({family.axis, 0.0}));
  const std::vector<BulkDirectionalSums> exact = exactDensities(row, board, directions);
  for (std::size_t n = 0; n < planes.size(); ++n) {
    SectionRecord record;
    record.family = vertical ? SectionFamily::kVertical : SectionFamily::kRandom;
    record.plane = static_cast<int>(n);
    record.unit = sections.lengthUnit;
    record.exact = exact[vertical ? n : 0];
    record.sampled = measureInFrame(board, planes[n], sections.testLineSpacing, vertical);
    visit(record);
  }
}

void SectionOutput::step(const SweepRow& row, const TetraBoard& board) {
  const double para = row.step.para;
  const auto& chosen = options_.sections.steps;
  if (failed_ || (!chosen.empty() && std::find(chosen.begin(), chosen.end(), para) == chosen.end()))
    return;
  const std::string step =
      std::to_string(row.replicate) + '-' + csvNumber(row.intensity) + '-' + csvNumber(para);
  const SectionOptions& sections = options_.sections;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  std::string rows;
  std::vector<FamilyRows> groups;
  std::size_t label = 0;
  const auto record = [&](const SectionRecord& r, FamilyRows& group, int familyPlanes,
                          const SectionPlaneChoice* choice) {
    std::ostringstream text;
    writeSectionRow(text, row, r);
    rows += text.str();
    ++group.planes;
    if (!r.sampled.measured.window.empty()) ++group.framed;
    group.values.push_back(sectionValues(row, r));
    const bool picture =
        sections.pictures == SectionPictures::kAll ||
        (sections.pictures == SectionPictures::kFixed && r.family == SectionFamily::kFixed);
    failed_ = failed_ ||
              !writeSectionFiles(row, r, labels_[label], step,
                                 picture ? sectionCaption(configuration_, row, r, choice,
                                                          familyPlanes)
                                         : std::vector<std::string>{},
                                 picture);
    ++label;
  };

  // The fixed planes, their exact numbers of profiles from the calipers
  // along their axes.
  std::vector<PlaneDirections> axes;
  for (int axis = 0; axis < 3; ++axis) axes.push_back(planeDirections({axis, 0.0}));
  const std::vector<BulkDirectionalSums> exact =
      sections.planes.empty() ? std::vector<BulkDirectionalSums>{}
                              : exactDensities(row, board, axes);
  for (std::size_t n = 0; n < sections.planes.size() && !failed_; ++n) {
    const SectionPlaneChoice& choice = sections.planes[n];
    SectionRecord r;
    r.plane = static_cast<int>(n);
    r.unit = sections.lengthUnit;
    r.exact = exact[static_cast<std::size_t>(choice.axis)];
    r.sampled =
        measureInWindow(board, chosenPlane(choice, options_, board), sections.testLineSpacing);
    groups.push_back({SectionFamily::kFixed, choice.axis, r.sampled.measured.section.plane.position,
                      0, 0, {}});
    record(r, groups.back(), 1, &choice);
  }
  for (const PlaneFamily& family : sections.families) {
    if (failed_) break;
    groups.push_back({family.kind == PlaneFamilyKind::kRandom ? SectionFamily::kRandom
                                                               : SectionFamily::kVertical,
                      family.axis, kNan, 0, 0, {}});
    forEachFamilySection(row, board, options_, family, [&](const SectionRecord& r) {
      if (!failed_) record(r, groups.back(), family.count, nullptr);
    });
  }
  if (failed_) return;
  std::ostringstream summary;
  for (const FamilyRows& group : groups) writeSummaryRow(summary, row, group);
  rows_ += rows;
  summaryRows_ += summary.str();
  std::optional<DescribedFile> rowsFile, summaryFile;
  OutputSet set;
  failed_ = !writeTables(set, rowsFile, summaryFile) || !set.publish();
}

}  // namespace tetrastereo
