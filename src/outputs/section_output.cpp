#include "outputs/section_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <sstream>

#include "board/memory_allowance.h"
#include "board/tetra_index.h"
#include "driver/run_configuration.h"
#include "measures/orientation.h"
#include "outputs/atomic_output.h"
#include "outputs/csv_output.h"
#include "outputs/json.h"
#include "outputs/vtk_output.h"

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
constexpr int kDrawnTestLines = 10;      // at most, each way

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

constexpr std::array<SectionColumn, 39> kSectionColumnTable{{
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

void writeSectionRow(std::ostream& out, const SweepRow& row, const MeasuredSection& measured) {
  const SectionPlane& plane = measured.section.plane;
  const auto axes = inPlaneAxes(plane.axis);
  const SectionWindow& w = measured.window;
  const SectionCounts& c = measured.counts;
  const double area = w.area();
  const double na =
      ratio(static_cast<double>(c.profiles) + 0.5 * static_cast<double>(c.cutProfiles), area);
  const double la = ratio(c.traceLength, area);
  const double pa = ratio(static_cast<double>(c.triplePoints), area);
  const double plU = ratio(static_cast<double>(c.intersections[0]), c.lineLength[0]);
  const double plV = ratio(static_cast<double>(c.intersections[1]), c.lineLength[1]);
  const auto& exact = row.densities;
  out << row.replicate << ',' << CsvNumber{row.intensity} << ',' << CsvNumber{row.step.para} << ','
      << CsvNumber{row.step.analytic.epsplain} << ',' << CsvNumber{row.vonMisesStrain} << ',' << kAxisNames[plane.axis] << ','
      << CsvNumber{plane.position} << ',' << kAxisNames[axes[0]] << ',' << kAxisNames[axes[1]]
      << ',' << CsvNumber{w.u0} << ',' << CsvNumber{w.v0} << ',' << CsvNumber{w.width()} << ','
      << CsvNumber{w.height()} << ',' << CsvNumber{area} << ',' << c.profiles << ','
      << c.cutProfiles << ',' << CsvNumber{c.traceLength} << ',' << c.triplePoints << ','
      << CsvNumber{c.spacing} << ',' << c.lines[0] << ',' << CsvNumber{c.lineLength[0]} << ','
      << c.intersections[0] << ',' << c.lines[1] << ',' << CsvNumber{c.lineLength[1]} << ','
      << c.intersections[1] << ',' << CsvNumber{na} << ',' << CsvNumber{la} << ',' << CsvNumber{pa}
      << ',' << CsvNumber{plU} << ',' << CsvNumber{plV} << ',' << CsvNumber{plU + plV} << ','
      << CsvNumber{4.0 / std::numbers::pi * la} << ',' << CsvNumber{2.0 * pa} << ','
      << CsvNumber{row.sv} << ',' << CsvNumber{row.lv} << ',' << CsvNumber{exact.la[plane.axis]}
      << ',' << CsvNumber{exact.pa[plane.axis]} << ',' << CsvNumber{exact.pl[axes[0]]} << ','
      << CsvNumber{exact.pl[axes[1]]} << '\n';
}

void writeSectionSvg(std::ostream& out, const MeasuredSection& measured,
                     const std::vector<std::string>& caption) {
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
      const std::int32_t begin = r == 0 ? 0 : section.ringEnds[r - 1];
      for (std::int32_t n = begin; n < section.ringEnds[r]; ++n)
        out << (n == begin ? 'M' : 'L') << x(section.points[n].u) << ' ' << y(section.points[n].v);
      out << 'Z';
    }
    out << "\"/>\n";
  }
  out << "</g>\n";

  if (!w.empty()) {
    out << "<g stroke=\"black\" stroke-width=\"0.8\" stroke-opacity=\"0.5\">\n";
    const auto stride = [](std::int64_t lines) {
      return std::max<std::int64_t>(1, (lines + kDrawnTestLines - 1) / kDrawnTestLines);
    };
    for (std::int64_t n = 0; n < counts.lines[0]; n += stride(counts.lines[0])) {
      const double v = w.v0 + (static_cast<double>(n) + 0.5) * counts.spacing;
      out << "<line x1=\"" << x(w.u0) << "\" y1=\"" << y(v) << "\" x2=\"" << x(w.u1) << "\" y2=\""
          << y(v) << "\"/>\n";
    }
    for (std::int64_t n = 0; n < counts.lines[1]; n += stride(counts.lines[1])) {
      const double u = w.u0 + (static_cast<double>(n) + 0.5) * counts.spacing;
      out << "<line x1=\"" << x(u) << "\" y1=\"" << y(w.v0) << "\" x2=\"" << x(u) << "\" y2=\""
          << y(w.v1) << "\"/>\n";
    }
    out << "</g>\n<rect x=\"" << x(w.u0) << "\" y=\"" << y(w.v1) << "\" width=\""
        << pixels(w.width() * scale) << "\" height=\"" << pixels(w.height() * scale)
        << "\" fill=\"none\" stroke=\"" << kMarkColour
        << "\" stroke-width=\"2\" stroke-dasharray=\"8 4\"/>\n";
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

SectionPlane chosenPlane(const SectionPlaneChoice& choice, const SweepOptions& options,
                         const TetraBoard& board) {
  if (choice.position) return {choice.axis, *choice.position};
  return {choice.axis, middlePosition(board.strainMatrix, options.nx, options.ny, options.nz,
                                      options.grainSize, choice.axis)};
}

namespace {

// A row of sections.csv has 39 fields of at most 24 characters; a grain in
// a cut takes its profile, some ten points, its traces and triple points,
// about 700 bytes, and twice that while the threads' parts are joined.
constexpr std::uint64_t kSectionRowBytes = 40 * 25;
constexpr std::uint64_t kCutBytesPerGrain = 2048;
// The grains whose reach meets a plane normal to an axis lie in a few layers
// of index positions across it.
constexpr std::uint64_t kCutLayers = 8;

}  // namespace

std::uint64_t SectionOutput::storageBytes(const SweepOptions& options) {
  if (options.sections.directory.empty()) return 0;
  const std::uint64_t steps =
      options.sections.steps.empty() ? options.paras.size() : options.sections.steps.size();
  std::uint64_t cuts = static_cast<std::uint64_t>(options.endReplicate - options.firstReplicate);
  for (const std::uint64_t factor : {std::uint64_t{options.intensities.size()}, steps,
                                     std::uint64_t{options.sections.planes.size()}})
    cuts = multiplyBytes(cuts, factor);
  const std::uint64_t sizes[] = {static_cast<std::uint64_t>(options.nx),
                                 static_cast<std::uint64_t>(options.ny),
                                 static_cast<std::uint64_t>(options.nz)};
  std::uint64_t largestFace = 0;
  for (int axis = 0; axis < 3; ++axis)
    largestFace =
        std::max(largestFace, multiplyBytes(sizes[(axis + 1) % 3], sizes[(axis + 2) % 3]));
  const auto grains = static_cast<std::uint64_t>(tetraCountOf(options.nx, options.ny, options.nz));
  const std::uint64_t cutGrains = std::min(grains, multiplyBytes(kCutLayers, largestFace / 2 + 1));
  return addBytes(multiplyBytes(cuts, kSectionRowBytes),
                  multiplyBytes(cutGrains, kCutBytesPerGrain));
}

namespace {

constexpr const char* kRowsName = "sections.csv";
constexpr const char* kRowsMetadataName = "sections.csv.json";

JsonValue numberOrNull(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : jsonNull();
}

// The metadata of sections.csv: what the run's files begin with, the
// deformation and its main axis, the unit of length, the section options
// and the columns.
JsonValue sectionsMetadata(const SweepOptions& options, const RunDescription& description) {
  JsonValue::Object members = metadataHeader(options, description, "sections");
  members.emplace_back("mode", jsonInteger(options.deformationMode));
  members.emplace_back("deformation_axis",
                       jsonString(std::string(1, kAxisNames[mainAxisOf(options.deformationMode)])));
  members.emplace_back("unit_of_length", jsonString(kUnitOfLength));
  JsonValue::Array planes;
  for (const SectionPlaneChoice& choice : options.sections.planes) {
    const auto axes = inPlaneAxes(choice.axis);
    planes.push_back(jsonObject({{"axis", jsonString(std::string(1, kAxisNames[choice.axis]))},
                                 {"position", numberOrNull(choice.position)},
                                 {"u_axis", jsonString(std::string(1, kAxisNames[axes[0]]))},
                                 {"v_axis", jsonString(std::string(1, kAxisNames[axes[1]]))}}));
  }
  members.emplace_back("planes", jsonArray(std::move(planes)));
  JsonValue::Array steps;
  for (const double para : options.sections.steps) steps.push_back(jsonNumber(para));
  members.emplace_back("steps", options.sections.steps.empty() ? jsonNull()
                                                               : jsonArray(std::move(steps)));
  members.emplace_back("test_line_spacing",
                       options.sections.testLineSpacing > 0
                           ? jsonNumber(options.sections.testLineSpacing)
                           : jsonNull());
  JsonValue::Array columns;
  for (const SectionColumn& column : kSectionColumnTable)
    columns.push_back(jsonObject({{"name", jsonString(column.name)},
                                  {"unit", jsonString(column.unit)},
                                  {"meaning", jsonString(column.meaning)}}));
  members.emplace_back("columns", jsonArray(std::move(columns)));
  members.emplace_back("started", jsonString(utcTime(description.started)));
  members.emplace_back("ended", jsonString(utcTime(std::chrono::system_clock::now())));
  return jsonObject(std::move(members));
}

}  // namespace

SectionOutput::SectionOutput(const SweepOptions& options, const RunDescription& description)
    : options_(options), description_(description),
      directory_(findOutputDirectory("--sections", options.sections.directory)),
      steps_(options, options.sections.steps.empty() ? options.paras : options.sections.steps),
      configuration_(configurationTitle(options)) {
  // What the run will replace must be replaceable.
  const std::filesystem::path directory(options.sections.directory);
  for (const std::string& entry : entriesOf(directory_))
    if (writesName(entry)) findOutputTarget("--sections", (directory / entry).string());
}

bool SectionOutput::writesName(const std::string& leaf) const {
  if (leaf == kRowsName || leaf == kRowsMetadataName) return true;
  const std::string_view name = leaf, prefix = "section-", suffix = ".svg";
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (const SectionPlaneChoice& choice : options_.sections.planes) {
    const std::string plane = '-' + planeLabel(choice);
    if (middle.size() > plane.size() && middle.substr(middle.size() - plane.size()) == plane &&
        steps_.contains(middle.substr(0, middle.size() - plane.size())))
      return true;
  }
  return false;
}

bool SectionOutput::writes(const OutputTarget& target) const {
  return inDirectory(target, directory_) && writesName(target.leaf);
}

bool SectionOutput::open() {
  if (mkdir(directory_.path.c_str(), 0777) != 0) {
    const int error = errno;
    struct stat status {};
    if (error != EEXIST || stat(directory_.path.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode)) {
      reportFailure("--sections " + options_.sections.directory +
                    ": cannot make the directory: " + std::strerror(error));
      return false;
    }
  }
  std::optional<DescribedFile> file;
  OutputSet set;
  return writeRows(set, file) && set.publish();
}

bool SectionOutput::writeRows(OutputSet& set, std::optional<DescribedFile>& file) {
  try {
    file.emplace("--sections",
                 (std::filesystem::path(options_.sections.directory) / kRowsName).string(), "");
  } catch (const BadOption& e) {
    reportFailure(e.message);
    return false;
  }
  if (!file->open()) return false;
  file->stream() << kSectionColumns << '\n' << rows_;
  return file->finish(sectionsMetadata(options_, description_), set);
}

void SectionOutput::step(const SweepRow& row, const TetraBoard& board) {
  const double para = row.step.para;
  const auto& chosen = options_.sections.steps;
  if (failed_ || (!chosen.empty() && std::find(chosen.begin(), chosen.end(), para) == chosen.end()))
    return;
  const std::string step =
      std::to_string(row.replicate) + '-' + csvNumber(row.intensity) + '-' + csvNumber(para);
  const std::filesystem::path directory(options_.sections.directory);
  std::string rows;
  for (const SectionPlaneChoice& choice : options_.sections.planes) {
    const SectionPlane plane = chosenPlane(choice, options_, board);
    const MeasuredSection measured =
        measureSection(board, plane, options_.sections.testLineSpacing);
    std::ostringstream text;
    writeSectionRow(text, row, measured);
    rows += text.str();

    const auto axes = inPlaneAxes(plane.axis);
    const SectionWindow& w = measured.window;
    const SectionCounts& c = measured.counts;
    const std::vector<std::string> caption{
        configuration_,
        "step: replicate " + std::to_string(row.replicate) + ", intensity " +
            csvNumber(row.intensity) + ", para " + csvNumber(para),
        std::string("plane ") + kAxisNames[plane.axis] + " = " + shortNumber(plane.position) +
            (choice.position ? "" : " (the middle)") + ", " + kAxisNames[axes[0]] + " across, " +
            kAxisNames[axes[1]] + " up; counting window " + shortNumber(w.width()) + " x " +
            shortNumber(w.height()) + " (dashed)",
        std::to_string(c.profiles) + " profiles inside it and " + std::to_string(c.cutProfiles) +
            " cut by its edge, " + std::to_string(c.triplePoints) + " triple points (dots), " +
            std::to_string(c.lines[0]) + " + " + std::to_string(c.lines[1]) + " test lines " +
            shortNumber(c.spacing) + " apart (at most " + std::to_string(kDrawnTestLines) +
            " drawn each way)"};
    const std::filesystem::path picture =
        directory / ("section-" + step + '-' + planeLabel(choice) + ".svg");
    // Each picture alone, so that a step of many planes holds few files open.
    OutputSet pictureSet;
    failed_ = !writeWholeFile("--sections", picture.string(),
                              [&](std::ostream& out) { writeSectionSvg(out, measured, caption); },
                              pictureSet) ||
              !pictureSet.publish();
    if (failed_) return;
  }
  rows_ += rows;
  std::optional<DescribedFile> file;
  OutputSet set;
  failed_ = !writeRows(set, file) || !set.publish();
}

}  // namespace tetrastereo
