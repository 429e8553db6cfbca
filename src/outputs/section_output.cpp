#include "outputs/section_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <sstream>

#include "board/memory_allowance.h"
#include "board/tetra_index.h"
#include "driver/run_configuration.h"
#include "outputs/atomic_output.h"
#include "outputs/csv_output.h"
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
    largestFace = std::max(largestFace, multiplyBytes(sizes[(axis + 1) % 3], sizes[(axis + 2) % 3]));
  const auto grains = static_cast<std::uint64_t>(tetraCountOf(options.nx, options.ny, options.nz));
  const std::uint64_t cutGrains = std::min(grains, multiplyBytes(kCutLayers, largestFace / 2 + 1));
  return addBytes(multiplyBytes(cuts, kSectionRowBytes), multiplyBytes(cutGrains, kCutBytesPerGrain));
}

SectionOutput::SectionOutput(const SweepOptions& options)
    : options_(options), configuration_(configurationTitle(options)) {}

bool SectionOutput::open() {
  if (const auto refused = makeSectionDirectory(options_)) {
    reportLine(*refused);
    return false;
  }
  return writeRows();
}

bool SectionOutput::writeRows() {
  const std::filesystem::path file =
      std::filesystem::path(options_.sections.directory) / "sections.csv";
  return writeWholeFile("--sections", file.string(), [&](std::ostream& out) {
    out << kSectionColumns << '\n' << rows_;
  });
}

void SectionOutput::step(const SweepRow& row, const TetraBoard& board) {
  const double para = row.step.para;
  const auto& chosen = options_.sections.steps;
  if (failed_ || (!chosen.empty() && std::find(chosen.begin(), chosen.end(), para) == chosen.end()))
    return;
  const std::string step =
      std::to_string(row.replicate) + '-' + csvNumber(row.intensity) + '-' + csvNumber(para);
  const std::filesystem::path directory(options_.sections.directory);
  for (const SectionPlaneChoice& choice : options_.sections.planes) {
    const SectionPlane plane = chosenPlane(choice, options_, board);
    const MeasuredSection measured =
        measureSection(board, plane, options_.sections.testLineSpacing);
    std::ostringstream text;
    writeSectionRow(text, row, measured);
    rows_ += text.str();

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
    failed_ = !writeWholeFile("--sections", picture.string(), [&](std::ostream& out) {
      writeSectionSvg(out, measured, caption);
    });
    if (failed_) return;
  }
  failed_ = !writeRows();
}

}  // namespace tetrastereo
