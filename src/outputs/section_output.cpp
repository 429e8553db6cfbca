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
#include <unordered_map>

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
    {"na", "1/length^2",
     "(profiles + cut_profiles / 2) per unit window area: biased by design, see na_frame"},
    {"la", "1/length", "boundary trace length per unit window area"},
    {"pa", "1/length^2", "triple points per unit window area"},
    {"pl_u", "1/length", "intersections per unit length of test line along u"},
    {"pl_v", "1/length", "intersections per unit length of test line along v"},
    {"sv_from_pl", "1/length", "the mean of 2 P_L over the two directions"},
    {"sv_from_la", "1/length", "(4/pi) L_A"},
    {"lv_from_pa", "1/length^2", "2 P_A"},
    {"sv", "1/length", "the step's exact boundary area per unit volume"},
    {"lv", "1/length^2", "the step's exact triple-line length per unit volume"},
    {"exact_la", "1/length",
     "the exact L_A of planes of this orientation: the bulk's for a fixed plane, that of the "
     "region its family samples for a family's"},
    {"exact_pa", "1/length^2", "the exact P_A of planes of this orientation, the same way"},
    {"exact_pl_u", "1/length", "the exact P_L along u, the same way"},
    {"exact_pl_v", "1/length", "the exact P_L along v, the same way"},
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
     "the grains' extents along the normal per unit volume, of the bulk or of the family's "
     "region: N_V times their mean caliper, the profiles per unit area of grains cut in one "
     "profile each (convex grains)"},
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
template <typename Table>
constexpr bool tableIsTheHeader(const Table& table, std::string_view header) {
  for (std::size_t c = 0; c < table.size(); ++c) {
    const std::string_view name = table[c].name;
    if (header.substr(0, name.size()) != name) return false;
    header.remove_prefix(name.size());
    const bool last = c + 1 == table.size();
    if (last) return header.empty();
    if (header.empty() || header.front() != ',') return false;
    header.remove_prefix(1);
  }
  return false;
}
static_assert(tableIsTheHeader(kSectionColumnTable, kSectionColumns));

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
  v.bulkCaliperNa = record.bulk.calipers;
  if (plane.axis == kObliquePlane) {
    v.bulkLa = record.bulk.la;
    v.bulkPa = record.bulk.pa;
    v.bulkPlU = record.bulk.plAcross;
    v.bulkPlV = record.bulk.plUp;
  } else {
    const auto axes = inPlaneAxes(plane.axis);
    v.bulkLa = row.densities.la[plane.axis];
    v.bulkPa = row.densities.pa[plane.axis];
    v.bulkPlU = row.densities.pl[axes[0]];
    v.bulkPlV = row.densities.pl[axes[1]];
  }
  const bool fixed = record.family == SectionFamily::kFixed;
  v.exactLa = fixed ? v.bulkLa : record.exact.la;
  v.exactPa = fixed ? v.bulkPa : record.exact.pa;
  v.exactPlU = fixed ? v.bulkPlU : record.exact.plAcross;
  v.exactPlV = fixed ? v.bulkPlV : record.exact.plUp;
  v.exactSv = fixed ? row.sv : record.exact.surface;
  v.bulkSvFromPl = v.bulkPlU + v.bulkPlV;
  v.bulkSvFromLa = 4.0 / std::numbers::pi * v.bulkLa;
  v.bulkLvFromPa = 2.0 * v.bulkPa;
  v.exactSvFromPl = v.exactPlU + v.exactPlV;
  v.exactSvFromLa = 4.0 / std::numbers::pi * v.exactLa;
  v.exactLvFromPa = 2.0 * v.exactPa;
  v.alongU = {c.lineLength[0], static_cast<double>(c.intersections[0]),
              c.lineLength[0] * v.exactPlU};
  v.alongV = {c.lineLength[1], static_cast<double>(c.intersections[1]),
              c.lineLength[1] * v.exactPlV};
  v.allLines = {lines, v.alongU.intersections + v.alongV.intersections,
                v.alongU.expected + v.alongV.expected};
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
  // A tessellation's cell can show at several images of its box: the second
  // and later take ids grain-N-2, grain-N-3, ... so that each id is one path.
  std::unordered_map<std::int64_t, int> shown;
  for (const GrainProfile& profile : section.profiles) {
    const int image = ++shown[profile.grain];
    out << "<path id=\"grain-" << profile.grain;
    if (image > 1) out << '-' << image;
    out << "\" fill=\"" << grainColour(profile.grain) << "\" d=\"";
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

void writeProfileRows(std::ostream& out, const SweepRow& row, const SectionRecord& record) {
  const SampledSection& sampled = record.sampled;
  const PlaneSection& section = sampled.measured.section;
  const SectionPlane& plane = section.plane;
  const int axis = plane.axis == kObliquePlane ? axisOf(plane.up) : plane.axis;
  std::ostringstream key;
  key << row.replicate << ',' << CsvNumber{row.intensity} << ',' << CsvNumber{row.step.para} << ','
      << familyName(record.family) << ',' << axisName(axis) << ',' << record.plane << ',';
  const std::string lead = key.str();
  std::int64_t number = 0;
  for (const GrainProfile& profile : section.profiles)
    for (std::int32_t r = profile.firstRing; r < profile.endRing; ++r) {
      const RingMeasures m = ringMeasures(section, r);
      out << lead << number++ << ',' << profile.grain << ',' << (profile.bulk ? 1 : 0) << ','
          << CsvNumber{m.area} << ',' << CsvNumber{m.perimeter} << ','
          << section.ringTriplePoints[r] << ',' << (sampled.counted[r] ? 1 : 0) << ','
          << CsvNumber{m.centroid.u} << ',' << CsvNumber{m.centroid.v} << '\n';
    }
}

SectionPlane chosenPlane(const SectionPlaneChoice& choice, const Experiment& options,
                         const StrainMatrix& strain, const TessellationStep* tessellation) {
  if (choice.position) return {choice.axis, *choice.position};
  if (tessellation)
    return {choice.axis, tessellationMiddle(tessellation->complex.side, strain, choice.axis)};
  return {choice.axis, aggregateMiddle(options, strain, choice.axis)};
}

namespace {

// A grain in a cut takes its profile, some ten points, its traces and
// triple points, about 700 bytes, and twice that while the threads' parts
// are joined.
constexpr std::uint64_t kCutBytesPerGrain = 2048;
// The grains whose reach meets a plane lie in a few layers of index
// positions across it; an oblique plane meets more of them than one normal
// to an axis, at most √3 times as many.
constexpr std::uint64_t kCutLayers = 16;
// A tessellation's cut: the cells of as many as this many of the box's cuts,
// and its cut index, the faces' sides, the edges' cells and the cells'
// bounds with the index's transient lists while it is built.
constexpr std::uint64_t kCutImages = 8;
constexpr std::uint64_t kCutIndexBytesPerCell = 2048;
// The tables open beside the files that the run counts open at once
// (sections.csv and a picture): the summary, the profile table and the
// replicates' table.
constexpr std::uint64_t kMoreOpenTables = 3;

constexpr const char* kRowsName = "sections.csv";
constexpr const char* kRowsMetadataName = "sections.csv.json";
constexpr const char* kSummaryName = "sections_summary.csv";
constexpr const char* kSummaryMetadataName = "sections_summary.csv.json";
constexpr const char* kProfilesName = "profiles.csv";
constexpr const char* kProfilesMetadataName = "profiles.csv.json";
constexpr const char* kReplicatesName = "sections_replicates.csv";
constexpr const char* kReplicatesMetadataName = "sections_replicates.csv.json";

// An estimate of the summary: its name, unit and meaning, and how it is
// taken over a family's sections. A mean of the sections' values, beside
// the mean of their exact expectations (none for an estimate biased by
// design); or a ratio of sums, ΣL/ΣI, beside ΣL/ΣE, E the intersections
// that the exact P_L expects, with its standard error by the delta method,
// or E112's G of that ratio.
enum class SummaryKind { kMean, kRatio, kGrainSize };
struct SummaryEstimate {
  const char* name;
  const char* unit;
  const char* meaning;
  SummaryKind kind;
  double SectionValues::*value = nullptr;
  double SectionValues::*exact = nullptr;
  RatioTerms SectionValues::*terms = nullptr;
  double SectionValues::*bulk = nullptr;
};

constexpr std::array<SummaryEstimate, 14> kSummaryEstimates{{
    {"na", "1/length^2",
     "profiles in the window, those cut by its edge by halves, per unit area: biased by design "
     "(a larger profile is likelier to be cut), and so without an exact value; na_frame is the "
     "unbiased count",
     SummaryKind::kMean, &SectionValues::na},
    {"na_frame", "1/length^2",
     "profiles that the unbiased counting frame counts, per unit area, against caliper_na",
     SummaryKind::kMean, &SectionValues::naFrame, &SectionValues::caliperNa, nullptr,
     &SectionValues::bulkCaliperNa},
    {"la", "1/length", "boundary trace length per unit area, against exact_la",
     SummaryKind::kMean, &SectionValues::la, &SectionValues::exactLa, nullptr,
     &SectionValues::bulkLa},
    {"pa", "1/length^2", "triple points per unit area, against exact_pa", SummaryKind::kMean,
     &SectionValues::pa, &SectionValues::exactPa, nullptr, &SectionValues::bulkPa},
    {"pl_u", "1/length", "intersections per unit length of test line along u, against exact_pl_u",
     SummaryKind::kMean, &SectionValues::plU, &SectionValues::exactPlU, nullptr,
     &SectionValues::bulkPlU},
    {"pl_v", "1/length", "intersections per unit length of test line along v, against exact_pl_v",
     SummaryKind::kMean, &SectionValues::plV, &SectionValues::exactPlV, nullptr,
     &SectionValues::bulkPlV},
    {"sv_from_pl", "1/length",
     "the mean of 2 P_L over u and v, against exact_pl_u + exact_pl_v of the planes' orientation "
     "(the rows' sv is the bulk's Sv)",
     SummaryKind::kMean, &SectionValues::svFromPl, &SectionValues::exactSvFromPl, nullptr,
     &SectionValues::bulkSvFromPl},
    {"sv_from_la", "1/length", "(4/pi) L_A, against (4/pi) exact_la of the planes' orientation",
     SummaryKind::kMean, &SectionValues::svFromLa, &SectionValues::exactSvFromLa, nullptr,
     &SectionValues::bulkSvFromLa},
    {"lv_from_pa", "1/length^2", "2 P_A, against 2 exact_pa of the planes' orientation",
     SummaryKind::kMean, &SectionValues::lvFromPa, &SectionValues::exactLvFromPa, nullptr,
     &SectionValues::bulkLvFromPa},
    {"sv_cycloid", "1/length",
     "2 I/L of the cycloid arcs of vertical sections, against the region's Sv",
     SummaryKind::kMean, &SectionValues::svCycloid, &SectionValues::exactSv},
    {"intercept_u", "length",
     "the mean lineal intercept along u, the family's line length over its intersections",
     SummaryKind::kRatio, nullptr, nullptr, &SectionValues::alongU},
    {"intercept_v", "length",
     "the mean lineal intercept along v, the family's line length over its intersections",
     SummaryKind::kRatio, nullptr, nullptr, &SectionValues::alongV},
    {"mean_intercept", "length",
     "the mean lineal intercept of all the family's test lines, their length over their "
     "intersections; it mixes the directions they run in",
     SummaryKind::kRatio, nullptr, nullptr, &SectionValues::allLines},
    {"grain_size_number", "1",
     "ASTM E112 G of mean_intercept, of the directions it mixes; nan without --length-unit",
     SummaryKind::kGrainSize, nullptr, nullptr, &SectionValues::allLines},
}};

// The columns of the summary before the estimates'.
constexpr std::array<SectionColumn, 12> kSummaryLeadColumns{{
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
    {"sv", "1/length", "the bulk's exact boundary area per unit volume, as in the rows"},
    {"lv", "1/length^2", "the bulk's exact triple-line length per unit volume, as in the rows"},
}};

// A statistic of an estimate: its suffix and meaning for each kind.
struct SummaryStatistic {
  const char* suffix;
  const char* mean;
  const char* ratio;
};
constexpr std::array<SummaryStatistic, 5> kSummaryStatistics{{
    {"_mean", "the mean over the sections that give it",
     "the ratio of the sums over the sections that give it"},
    {"_se", "its standard error: the sample standard deviation over the square root of _count",
     "its standard error by the delta method: sqrt(sum (L - R I)^2 / (n (n - 1))) / mean I"},
    {"_count", "the sections that give it, a finite number", "the sections with test lines"},
    {"_exact",
     "the mean of the sections' exact expectations in the region they sample: for a family, "
     "the sampling box",
     "the same ratio with the intersections that the exact P_L expects on the same lines"},
    {"_bulk", "the mean of the bulk's exact values, where a family's region differs from it", ""},
}};

bool hasExact(const SummaryEstimate& estimate) {
  return estimate.kind != SummaryKind::kMean || estimate.exact != nullptr;
}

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

// The G of the principal directions, a figure of the step on each of its
// rows.
constexpr std::array<SectionColumn, 4> kPrincipalColumns{{
    {"grain_size_number_principal_mean", "1",
     "ASTM E112 G for grains that are not equiaxed, of the step: from the cube root of the "
     "product of the mean intercepts along x, y and z, each the ratio of the sums of the random "
     "families' lines along it; the principal directions where the strain matrix is diagonal, "
     "nan otherwise and without families on all three axes or --length-unit"},
    {"grain_size_number_principal_se", "1",
     "its standard error by the delta method, the three intercepts taken as independent"},
    {"grain_size_number_principal_count", "1", "the sections whose lines it takes, each way"},
    {"grain_size_number_principal_exact", "1",
     "the same of the intersections that the exact P_L expects on the same lines"},
}};

std::vector<NamedColumn> summaryColumns() {
  std::vector<NamedColumn> columns = namedColumns(kSummaryLeadColumns);
  for (const SummaryEstimate& estimate : kSummaryEstimates)
    for (const SummaryStatistic& statistic : kSummaryStatistics) {
      const std::string_view suffix = statistic.suffix;
      if ((suffix == "_exact" && !hasExact(estimate)) || (suffix == "_bulk" && !estimate.bulk))
        continue;
      columns.push_back(
          {std::string(estimate.name) + statistic.suffix, suffix == "_count" ? "1" : estimate.unit,
           std::string(estimate.meaning) + ": " +
               (estimate.kind == SummaryKind::kMean ? statistic.mean : statistic.ratio)});
    }
  for (const NamedColumn& column : namedColumns(kPrincipalColumns)) columns.push_back(column);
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

constexpr const char* kPicturePrefix = "section-";
constexpr const char* kPictureSuffix = ".svg";

// The columns of profiles.csv, in the order of kProfileColumns.
constexpr std::array<SectionColumn, 15> kProfileColumnTable{{
    {"replicate", "1", "repeat number, from 0"},
    {"intensity", "1", "vertex fluctuation intensity of the step"},
    {"para", "1", "deformation parameter of the step"},
    {"family", "family", "the section's family: fixed, random or vertical, as in sections.csv"},
    {"axis", "axis",
     "the plane's normal, or a vertical section's axis (its v_axis in sections.csv)"},
    {"plane", "1", "the plane's number in its family, as in sections.csv"},
    {"profile", "1", "the profile's number in the section: its rings in walk order of grains"},
    {"grain", "1", "the grain's number in walk order"},
    {"bulk", "1", "1 for a grain whose 14 faces are all shared"},
    {"area", "length^2", "the profile's area"},
    {"perimeter", "length", "the length of its outline"},
    {"triple_points", "1", "its corners where three grains meet"},
    {"counted", "1",
     "1 where Gundersen's unbiased counting frame on the window or frame counts it"},
    {"centroid_u", "length", "its centroid along u"},
    {"centroid_v", "length", "its centroid along v"},
}};
static_assert(tableIsTheHeader(kProfileColumnTable, kProfileColumns));

// The metadata of the profile table: the run once, and the columns that
// join its rows to those of sections.csv, which give each plane's position,
// normal and window.
JsonValue profileMetadata(const Experiment& options, const RunDescription& description) {
  JsonValue::Object members = sectionsHeader(options, description, "profiles");
  JsonValue::Array keys;
  for (const char* key : {"replicate", "intensity", "para", "family", "axis", "plane"})
    keys.push_back(jsonString(key));
  members.emplace_back("section_key", jsonArray(std::move(keys)));
  members.emplace_back("columns", columnsJson(namedColumns(kProfileColumnTable)));
  members.emplace_back("started", jsonString(utcTime(description.started)));
  members.emplace_back("ended", jsonString(utcTime(std::chrono::system_clock::now())));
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

// The mean of the sections' values and its standard error, in plane order.
FamilyEstimate meanOf(const SummaryEstimate& estimate, const std::vector<SectionValues>& values) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0, exact = 0.0, bulk = 0.0;
  std::int64_t count = 0;
  for (const SectionValues& v : values)
    if (std::isfinite(v.*estimate.value)) {
      sum += v.*estimate.value;
      if (estimate.exact) exact += v.*estimate.exact;
      if (estimate.bulk) bulk += v.*estimate.bulk;
      ++count;
    }
  const double n = static_cast<double>(count);
  const double mean = count > 0 ? sum / n : kNan;
  double squares = 0.0;
  for (const SectionValues& v : values)
    if (std::isfinite(v.*estimate.value))
      squares += (v.*estimate.value - mean) * (v.*estimate.value - mean);
  const double error =
      count > 1 ? std::sqrt(squares / static_cast<double>(count - 1)) / std::sqrt(n) : kNan;
  return {estimate.name,
          mean,
          error,
          count,
          estimate.exact ? (count > 0 ? exact / n : kNan) : std::optional<double>{},
          estimate.bulk ? (count > 0 ? bulk / n : kNan) : std::optional<double>{}};
}

// The ratio R = ΣL/ΣI over the sections with test lines, in plane order:
// the mean intercept of all their lines, a consistent estimate of 1/P_L
// where a mean of the sections' own ratios is not. Its variance by the
// delta method: Σ(L - R I)² / (n (n - 1) Ī²). E112's G is a function of it,
// its error the ratio's times |dG/dR| = 6.643856 / (R ln 10).
FamilyEstimate ratioOf(const SummaryEstimate& estimate, const std::vector<SectionValues>& values,
                       const std::optional<LengthUnit>& unit) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  double length = 0.0, intersections = 0.0, expected = 0.0;
  std::int64_t count = 0;
  for (const SectionValues& v : values) {
    const RatioTerms& t = v.*estimate.terms;
    if (!(t.length > 0)) continue;
    length += t.length;
    intersections += t.intersections;
    expected += t.expected;
    ++count;
  }
  const double ratio = count > 0 ? length / intersections : kNan;
  double squares = 0.0;
  for (const SectionValues& v : values) {
    const RatioTerms& t = v.*estimate.terms;
    if (t.length > 0)
      squares += (t.length - ratio * t.intersections) * (t.length - ratio * t.intersections);
  }
  const double n = static_cast<double>(count);
  double error = count > 1 ? std::sqrt(squares / (n * (n - 1))) / (intersections / n) : kNan;
  double value = ratio, exact = count > 0 ? length / expected : kNan;
  if (estimate.kind == SummaryKind::kGrainSize) {
    const double millimetres = unit ? unit->millimetres : kNan;
    value = grainSizeNumber(ratio * millimetres);
    exact = grainSizeNumber(exact * millimetres);
    error = unit ? 6.643856 / std::log(10.0) * error / ratio : kNan;
  }
  return {estimate.name, value, error, count, exact, std::nullopt};
}

}  // namespace

std::vector<FamilyEstimate> familyEstimates(const std::vector<SectionValues>& values,
                                            const std::optional<LengthUnit>& unit) {
  std::vector<FamilyEstimate> estimates;
  for (const SummaryEstimate& estimate : kSummaryEstimates)
    estimates.push_back(estimate.kind == SummaryKind::kMean ? meanOf(estimate, values)
                                                            : ratioOf(estimate, values, unit));
  return estimates;
}

namespace {

void writeSummaryRow(std::ostream& out, const SweepRow& row, const FamilyRows& rows,
                     const std::vector<FamilyEstimate>& estimates) {
  out << row.replicate << ',' << CsvNumber{row.intensity} << ',' << CsvNumber{row.step.para} << ','
      << CsvNumber{row.step.analytic.epsplain} << ',' << CsvNumber{row.vonMisesStrain} << ','
      << familyName(rows.family) << ',' << kAxisNames[rows.axis] << ','
      << CsvNumber{rows.position} << ',' << rows.planes << ',' << rows.framed << ','
      << CsvNumber{row.sv} << ',' << CsvNumber{row.lv};
  for (const FamilyEstimate& e : estimates) {
    out << ',' << CsvNumber{e.value} << ',' << CsvNumber{e.error} << ',' << e.count;
    if (e.exact) out << ',' << CsvNumber{*e.exact};
    if (e.bulk) out << ',' << CsvNumber{*e.bulk};
  }
}

// The step's mean intercept along each board axis, a ratio of the sums of
// the random families' lines along it, and E112's G for grains that are not
// equiaxed: from ℓ̄ = (ℓ_x ℓ_y ℓ_z)^(1/3), the intercepts along the three
// principal directions, which are the board's axes where the strain matrix
// is diagonal. Its error by the delta method, var(ln ℓ̄) = Σ var(ℓ_a)/(9 ℓ_a²)
// (the two directions of one plane's lines taken as independent); nan
// without lines along an axis, for a strain whose principal directions are
// not the axes, and without --length-unit.
FamilyEstimate principalGrainSize(const std::array<std::vector<RatioTerms>, 3>& alongAxis,
                                  const StrainMatrix& strain,
                                  const std::optional<LengthUnit>& unit) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const bool diagonal = strain[1] == 0 && strain[2] == 0 && strain[3] == 0 && strain[5] == 0 &&
                        strain[6] == 0 && strain[7] == 0;
  double logIntercept = 0.0, logExact = 0.0, logVariance = 0.0;
  std::int64_t count = 0;
  for (const std::vector<RatioTerms>& terms : alongAxis) {
    double length = 0.0, intersections = 0.0, expected = 0.0;
    std::int64_t n = 0;
    for (const RatioTerms& t : terms)
      if (t.length > 0) {
        length += t.length;
        intersections += t.intersections;
        expected += t.expected;
        ++n;
      }
    if (n < 2 || !diagonal || !unit) return {"grain_size_number_principal", kNan, kNan, 0, kNan, std::nullopt};
    const double ratio = length / intersections, m = static_cast<double>(n);
    double squares = 0.0;
    for (const RatioTerms& t : terms)
      if (t.length > 0)
        squares += (t.length - ratio * t.intersections) * (t.length - ratio * t.intersections);
    const double error = std::sqrt(squares / (m * (m - 1))) / (intersections / m);
    logIntercept += std::log(ratio * unit->millimetres);
    logExact += std::log(length / expected * unit->millimetres);
    logVariance += (error / ratio) * (error / ratio) / 9;
    count += n;
  }
  // G = -6.643856 log10(ℓ̄) - 3.288, ln ℓ̄ the mean of the three logarithms.
  const double toG = -6.643856 / std::log(10.0);
  return {"grain_size_number_principal", toG * (logIntercept / 3) - 3.288,
          -toG * std::sqrt(logVariance), count, toG * (logExact / 3) - 3.288, std::nullopt};
}

}  // namespace

void ReplicateMoments::add(const FamilyEstimate& e) {
  if (!e.exact || !std::isfinite(e.value)) return;
  value += e.value;
  exact += *e.exact;
  errorSquares += e.error * e.error;
  ++count;
  const double d = e.value - *e.exact, step = d - difference;
  difference += step / static_cast<double>(count);
  differenceSquares += step * (d - difference);
}

namespace {

// The columns of sections_replicates.csv before the estimates', and each
// estimate's statistics over the replicates.
constexpr std::array<SectionColumn, 7> kReplicateLeadColumns{{
    {"intensity", "1", "vertex fluctuation intensity of the step"},
    {"para", "1", "deformation parameter of the step"},
    {"epsplain", "1", "equivalent strain of the step as the closed forms define it"},
    {"von_mises_strain", "1", "logarithmic equivalent strain of the step's deformation matrix"},
    {"family", "family", "fixed, random or vertical, as in sections_summary.csv"},
    {"axis", "axis", "the planes' normal, or a vertical family's axis"},
    {"replicates", "1", "the replicates whose family gives the estimates"},
}};
constexpr std::array<SectionColumn, 5> kReplicateStatistics{{
    {"_mean", "", "the mean over the replicates of the family's value (its _mean in the summary)"},
    {"_se", "", "the standard error of _mean less _exact: _scatter over the square root of _count"},
    {"_exact", "", "the mean over the replicates of the family's exact value"},
    {"_scatter", "",
     "the standard deviation over the replicates of the family's value less its exact value: "
     "the standard error of one replicate's family value measured from the replicates, which "
     "covers what its own _se does not"},
    {"_inflation", "1",
     "_scatter over the root mean square of the summary's _se: how far the within-family "
     "standard error understates the scatter"},
}};

std::vector<NamedColumn> replicateColumns() {
  std::vector<NamedColumn> columns = namedColumns(kReplicateLeadColumns);
  for (const SummaryEstimate& estimate : kSummaryEstimates) {
    if (!hasExact(estimate)) continue;
    for (const SectionColumn& statistic : kReplicateStatistics)
      columns.push_back({std::string(estimate.name) + statistic.name,
                         *statistic.unit ? statistic.unit : estimate.unit,
                         std::string(estimate.meaning) + ": " + statistic.meaning});
  }
  return columns;
}

bool writeReplicateSummary(std::ostream& out,
                           const std::map<std::array<int, 3>, FamilyOverReplicates>& families) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  out << replicateSummaryHeader() << '\n';
  for (const auto& [key, f] : families) {
    std::int64_t replicates = 0;
    for (const ReplicateMoments& m : f.estimates) replicates = std::max(replicates, m.count);
    out << CsvNumber{f.intensity} << ',' << CsvNumber{f.para} << ',' << CsvNumber{f.epsplain}
        << ',' << CsvNumber{f.vonMisesStrain} << ',' << familyName(f.family) << ','
        << kAxisNames[f.axis] << ',' << replicates;
    for (std::size_t e = 0; e < kSummaryEstimates.size(); ++e) {
      if (!hasExact(kSummaryEstimates[e])) continue;
      const ReplicateMoments& m = f.estimates[e];
      const double n = static_cast<double>(m.count);
      const double mean = m.count > 0 ? m.value / n : kNan;
      const double scatter = m.count > 1 ? std::sqrt(m.differenceSquares / (n - 1)) : kNan;
      const double rms = m.count > 0 ? std::sqrt(m.errorSquares / n) : kNan;
      out << ',' << CsvNumber{mean} << ',' << CsvNumber{m.count > 1 ? scatter / std::sqrt(n) : kNan}
          << ',' << CsvNumber{m.count > 0 ? m.exact / n : kNan} << ',' << CsvNumber{scatter}
          << ',' << CsvNumber{scatter / rms};
    }
    out << '\n';
  }
  return true;
}

}  // namespace

std::uint64_t SectionOutput::storageBytes(const Experiment& options) {
  if (options.sections.directory.empty()) return 0;
  // A family's planes, their exact densities and values until its summary
  // row is written.
  std::uint64_t largestFamily = 1;
  for (const PlaneFamily& family : options.sections.families)
    largestFamily = std::max(largestFamily, static_cast<std::uint64_t>(family.count));
  const std::uint64_t sizes[] = {static_cast<std::uint64_t>(options.nx),
                                 static_cast<std::uint64_t>(options.ny),
                                 static_cast<std::uint64_t>(options.nz)};
  std::uint64_t largestFace = 0;
  for (int axis = 0; axis < 3; ++axis)
    largestFace =
        std::max(largestFace, multiplyBytes(sizes[(axis + 1) % 3], sizes[(axis + 2) % 3]));
  const auto grains = static_cast<std::uint64_t>(tetraCountOf(options.nx, options.ny, options.nz));
  std::uint64_t cutGrains = std::min(grains, multiplyBytes(kCutLayers, largestFace / 2 + 1));
  std::uint64_t indexBytes = 0;
  if (options.tessellation.isTessellation()) {
    // A cut's region spans about the box's cut, up to a few of its images
    // under strain, and the cut index holds each cell's sides and edges.
    const auto cells = static_cast<std::uint64_t>(options.tessellation.cells);
    const auto across = static_cast<std::uint64_t>(std::ceil(std::cbrt(static_cast<double>(cells))));
    cutGrains = multiplyBytes(kCutImages, multiplyBytes(across, across));
    indexBytes = multiplyBytes(cells, kCutIndexBytesPerCell);
  }
  constexpr std::uint64_t kPlaneBytes = sizeof(SampledPlane) + sizeof(PlaneDirections) +
                                        sizeof(BulkDirectionalSums) + sizeof(SectionValues);
  // Each step's families over the replicates, with a map node each.
  const std::uint64_t steps = options.sections.steps.empty() ? options.paras.size()
                                                            : options.sections.steps.size();
  const std::uint64_t families = multiplyBytes(
      multiplyBytes(options.intensities.size(), steps),
      options.sections.planes.size() + options.sections.families.size());
  constexpr std::uint64_t kFamilyBytes =
      sizeof(FamilyOverReplicates) + 64 + kSummaryEstimates.size() * sizeof(ReplicateMoments);
  return addBytes(addBytes(addBytes(addBytes(multiplyBytes(largestFamily, kPlaneBytes),
                                             multiplyBytes(cutGrains, kCutBytesPerGrain)),
                                    multiplyBytes(families, kFamilyBytes)),
                           kMoreOpenTables * kOutputBufferBytes),
                  indexBytes);
}

std::string replicateSummaryHeader() {
  std::string header;
  for (const NamedColumn& column : replicateColumns())
    header += (header.empty() ? "" : ",") + column.name;
  return header;
}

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
  for (const char* table : {kRowsName, kRowsMetadataName, kSummaryName, kSummaryMetadataName,
                            kProfilesName, kProfilesMetadataName, kReplicatesName,
                            kReplicatesMetadataName})
    if (leaf == table) return true;
  const std::string_view name = leaf, prefix = kPicturePrefix, suffix = kPictureSuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A picture only of the planes that get one: the fixed planes, which come
  // first, or every plane, or none.
  const std::size_t pictured =
      options_.sections.pictures == SectionPictures::kAll     ? labels_.size()
      : options_.sections.pictures == SectionPictures::kFixed ? options_.sections.planes.size()
                                                              : 0;
  for (std::size_t index = 0; index < pictured; ++index) {
    const std::string plane = '-' + labels_[index];
    if (middle.size() > plane.size() && middle.substr(middle.size() - plane.size()) == plane &&
        steps_.contains(middle.substr(0, middle.size() - plane.size())))
      return true;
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
  const std::filesystem::path directory(options_.sections.directory);
  const std::pair<std::optional<DescribedFile>*, const char*> tables[] = {
      {&rows_, kRowsName},
      {&summary_, kSummaryName},
      {&profiles_, kProfilesName},
      {&replicates_, kReplicatesName}};
  try {
    for (const auto& [table, name] : tables)
      table->emplace("--sections", (directory / name).string(), "");
  } catch (const BadOption& e) {
    reportFailure(e.message);
    return false;
  }
  for (const auto& [table, name] : tables)
    if (!(*table)->open()) return false;
  rows_->stream() << kSectionColumns << '\n';
  summary_->stream() << sectionSummaryHeader() << '\n';
  profiles_->stream() << kProfileColumns << '\n';
  return true;
}

// A step's rows are appended once it is cut, so the tables hold the steps
// done, after a failure too.
bool SectionOutput::commit(const RunEnd&, OutputSet& set) {
  return !failed_ &&
         rows_->finish(sectionsMetadata(options_, description_, "sections",
                                        columnsJson(namedColumns(kSectionColumnTable))),
                       set) &&
         summary_->finish(sectionsMetadata(options_, description_, "sections_summary",
                                           columnsJson(summaryColumns())),
                          set) &&
         profiles_->finish(profileMetadata(options_, description_), set) &&
         writeReplicateSummary(replicates_->stream(), overReplicates_) &&
         replicates_->finish(sectionsMetadata(options_, description_, "sections_replicates",
                                              columnsJson(replicateColumns())),
                             set);
}

void SectionOutput::abandon() {
  for (std::optional<DescribedFile>* table : {&rows_, &summary_, &profiles_, &replicates_})
    if (*table) (*table)->abandon();
}

bool SectionOutput::writePicture(const SectionRecord& record, const std::string& label,
                                 const std::string& step,
                                 const std::vector<std::string>& caption) {
  const std::filesystem::path directory(options_.sections.directory);
  OutputSet set;
  const bool framed = record.family != SectionFamily::kFixed;
  const bool written =
      writeWholeFile("--sections",
                     (directory / (kPicturePrefix + step + '-' + label + kPictureSuffix)).string(),
                     [&](std::ostream& out) {
                       if (framed)
                         writeFramedSectionSvg(out, record.sampled, caption);
                       else
                         writeSectionSvg(out, record.sampled.measured, caption);
                     },
                     set) &&
      set.publish();
  if (!written) set.abandon();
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

std::vector<BulkDirectionalSums> perVolume(std::vector<BulkDirectionalSums> sums,
                                           double volume) {
  for (BulkDirectionalSums& e : sums)
    e = {e.la / volume, e.pa / volume, e.plAcross / volume, e.plUp / volume, e.calipers / volume,
         e.surface / volume};
  return sums;
}

double bulkVolumeOf(const SweepRow& row) {
  return row.bulkGrains > 0 ? row.bulkVolume : std::numeric_limits<double>::quiet_NaN();
}

// The bulk's exact densities per unit of its volume, not-a-number on a
// board without a bulk.
std::vector<BulkDirectionalSums> exactDensities(const SweepRow& row, const TetraBoard& board,
                                                const std::vector<PlaneDirections>& directions) {
  return perVolume(bulkDirectionalSums(board, directions), bulkVolumeOf(row));
}

std::vector<BulkDirectionalSums> exactDensities(const SweepRow& row, const TessellationStep& step,
                                                const std::vector<PlaneDirections>& directions,
                                                int threads) {
  return perVolume(complexDirectionalSums(step.complex, step.strain, directions, threads),
                   bulkVolumeOf(row));
}

// A family's planes' orientations: one for an axis family, each plane's
// own for vertical sections.
std::vector<PlaneDirections> familyDirections(const PlaneFamily& family,
                                              const std::vector<SampledPlane>& planes) {
  std::vector<PlaneDirections> directions;
  if (family.kind == PlaneFamilyKind::kVertical)
    for (const SampledPlane& plane : planes) directions.push_back(planeDirections(plane.plane));
  else
    directions.push_back(planeDirections({family.axis, 0.0}));
  return directions;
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
  const bool vertical = family.kind == PlaneFamilyKind::kVertical;
  const std::vector<PlaneDirections> directions = familyDirections(family, planes);
  const std::vector<BulkDirectionalSums> bulk = exactDensities(row, board, directions);
  const SamplingBox periods = periodBox(box, board.grainSize);
  const std::vector<BulkDirectionalSums> region =
      periods.empty() ? bulk
                      : perVolume(regionDirectionalSums(board, directions, periods),
                                  regionVolume(periods, board.strainMatrix));
  for (std::size_t n = 0; n < planes.size(); ++n) {
    SectionRecord record;
    record.family = vertical ? SectionFamily::kVertical : SectionFamily::kRandom;
    record.plane = static_cast<int>(n);
    record.unit = sections.lengthUnit;
    record.exact = region[vertical ? n : 0];
    record.bulk = bulk[vertical ? n : 0];
    record.sampled = measureInFrame(board, planes[n], sections.testLineSpacing, vertical);
    visit(record);
  }
}

void forEachComplexFamilySection(const SweepRow& row, const TessellationStep& step,
                                 const ComplexCutIndex& index, const Experiment& options,
                                 const PlaneFamily& family,
                                 const std::function<void(const SectionRecord&)>& visit) {
  const SectionOptions& sections = options.sections;
  const StepKey key{options.seed, row.replicate, row.intensityIndex, row.paraIndex};
  std::vector<SampledPlane> planes;
  for (int n = 0; n < family.count; ++n)
    planes.push_back(
        sampleComplexPlane(family, n, key, step.complex, step.strain, sections.frame));
  const bool vertical = family.kind == PlaneFamilyKind::kVertical;
  const std::vector<BulkDirectionalSums> bulk =
      exactDensities(row, step, familyDirections(family, planes), options.threads);
  for (std::size_t n = 0; n < planes.size(); ++n) {
    SectionRecord record;
    record.family = vertical ? SectionFamily::kVertical : SectionFamily::kRandom;
    record.plane = static_cast<int>(n);
    record.unit = sections.lengthUnit;
    record.exact = record.bulk = bulk[vertical ? n : 0];
    record.sampled = measureComplexInFrame(step.complex, index, step.strain, planes[n],
                                           sections.testLineSpacing, vertical, options.threads);
    visit(record);
  }
}

void SectionOutput::step(const SweepRow& row, const StepAggregate& aggregate) {
  const TetraBoard* board = aggregate.board;
  const TessellationStep* tessellation = aggregate.tessellation;
  const StrainMatrix& strain = board ? board->strainMatrix : tessellation->strain;
  const double para = row.step.para;
  const auto& chosen = options_.sections.steps;
  if (failed_ || (!chosen.empty() && std::find(chosen.begin(), chosen.end(), para) == chosen.end()))
    return;
  const std::string step =
      std::to_string(row.replicate) + '-' + csvNumber(row.intensity) + '-' + csvNumber(para);
  const SectionOptions& sections = options_.sections;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  std::ostream& rows = rows_->stream();
  std::ostream& profiles = profiles_->stream();
  std::size_t label = 0;
  // Each family's values for its summary row, one family at a time.
  FamilyRows group{SectionFamily::kFixed, 0, kNan, 0, 0, {}};
  const auto record = [&](const SectionRecord& r, int familyPlanes,
                          const SectionPlaneChoice* choice) {
    writeSectionRow(rows, row, r);
    writeProfileRows(profiles, row, r);
    ++group.planes;
    if (!r.sampled.measured.window.empty()) ++group.framed;
    group.values.push_back(sectionValues(row, r));
    const bool picture =
        sections.pictures == SectionPictures::kAll ||
        (sections.pictures == SectionPictures::kFixed && r.family == SectionFamily::kFixed);
    failed_ = failed_ ||
              (picture && !writePicture(r, labels_[label], step,
                                        sectionCaption(configuration_, row, r, choice,
                                                       familyPlanes)));
    ++label;
  };
  int slot = 0;
  // The step's summary rows wait for the G of the principal directions,
  // which takes every random family of the step; the random families'
  // test lines by the axis they run along.
  std::vector<std::string> summaryLines;
  std::array<std::vector<RatioTerms>, 3> alongAxis;
  const auto summarize = [&] {
    const std::vector<FamilyEstimate> estimates =
        familyEstimates(group.values, sections.lengthUnit);
    std::ostringstream line;
    writeSummaryRow(line, row, group, estimates);
    summaryLines.push_back(line.str());
    if (group.family == SectionFamily::kRandom) {
      const auto inPlane = inPlaneAxes(group.axis);
      for (const SectionValues& v : group.values) {
        alongAxis[static_cast<std::size_t>(inPlane[0])].push_back(v.alongU);
        alongAxis[static_cast<std::size_t>(inPlane[1])].push_back(v.alongV);
      }
    }
    FamilyOverReplicates& over = overReplicates_[{row.intensityIndex, row.paraIndex, slot++}];
    if (over.estimates.empty())
      over = {group.family, group.axis, row.intensity, para, row.step.analytic.epsplain,
              row.vonMisesStrain, std::vector<ReplicateMoments>(estimates.size())};
    for (std::size_t e = 0; e < estimates.size(); ++e) over.estimates[e].add(estimates[e]);
    group.values.clear();
  };

  // The fixed planes, their exact numbers of profiles from the calipers
  // along their axes.
  std::vector<PlaneDirections> axes;
  for (int axis = 0; axis < 3; ++axis) axes.push_back(planeDirections({axis, 0.0}));
  if (tessellation && indexedReplicate_ != row.replicate) {
    cutIndex_ = indexComplexForCuts(tessellation->complex);
    indexedReplicate_ = row.replicate;
  }
  const std::vector<BulkDirectionalSums> exact =
      sections.planes.empty() ? std::vector<BulkDirectionalSums>{}
      : board                 ? exactDensities(row, *board, axes)
                              : exactDensities(row, *tessellation, axes, options_.threads);
  for (std::size_t n = 0; n < sections.planes.size() && !failed_; ++n) {
    const SectionPlaneChoice& choice = sections.planes[n];
    SectionRecord r;
    r.plane = static_cast<int>(n);
    r.unit = sections.lengthUnit;
    r.exact = r.bulk = exact[static_cast<std::size_t>(choice.axis)];
    const SectionPlane plane = chosenPlane(choice, options_, strain, tessellation);
    r.sampled = board ? measureInWindow(*board, plane, sections.testLineSpacing)
                      : measureComplexInWindow(tessellation->complex, *cutIndex_, strain, plane,
                                               sections.testLineSpacing, options_.threads);
    group = {SectionFamily::kFixed, choice.axis, r.sampled.measured.section.plane.position, 0, 0,
             {}};
    record(r, 1, &choice);
    summarize();
  }
  for (const PlaneFamily& family : sections.families) {
    if (failed_) break;
    group = {family.kind == PlaneFamilyKind::kRandom ? SectionFamily::kRandom
                                                     : SectionFamily::kVertical,
             family.axis, kNan, 0, 0, {}};
    const auto visit = [&](const SectionRecord& r) {
      if (!failed_) record(r, family.count, nullptr);
    };
    if (board)
      forEachFamilySection(row, *board, options_, family, visit);
    else
      forEachComplexFamilySection(row, *tessellation, *cutIndex_, options_, family, visit);
    summarize();
  }
  const FamilyEstimate principal = principalGrainSize(alongAxis, strain, sections.lengthUnit);
  for (const std::string& line : summaryLines)
    summary_->stream() << line << ',' << CsvNumber{principal.value} << ','
                       << CsvNumber{principal.error} << ',' << principal.count << ','
                       << CsvNumber{*principal.exact} << '\n';
  for (std::optional<DescribedFile>* table : {&rows_, &summary_, &profiles_}) {
    (*table)->lineDone();
    failed_ = failed_ || (*table)->failed();
  }
}

}  // namespace tetrastereo
