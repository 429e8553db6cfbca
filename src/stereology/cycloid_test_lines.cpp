#include <tetrastereo/stereology/cycloid_test_lines.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tetrastereo {
namespace {

// How far p lies to the right of the arc at p's height, which must lie
// within the arc's: u - c(v), with c(v) = u_n + r (t - sin t) at the t where
// r (1 - cos t) = v - v_n, that is tan(t/2) = sqrt(y / (2r - y)).
double acrossArc(PlanePoint p, PlanePoint cusp, double radius) {
  const double y = std::max(0.0, p.v - cusp.v);
  const double rest = std::max(0.0, 2 * radius - y);
  const double t = 2 * std::atan2(std::sqrt(y), std::sqrt(rest));
  return (p.u - cusp.u) - radius * (t - std::sin(t));
}

// The whole cells of `size` from `from` that fit below `to`, exact and
// capped as test lines are counted (plane_section.h): a few corrections of
// the estimate each way, never a loop on a double that no longer moves.
std::int64_t wholeCells(double from, double to, double size) {
  if (!(size > 0) || !std::isfinite(to - from) || !(from + size <= to)) return 0;
  constexpr int kMostCorrections = 4;
  const double estimate = std::floor((to - from) / size);
  if (!(estimate < kMostLineCount)) return static_cast<std::int64_t>(kMostLineCount);
  auto count = static_cast<std::int64_t>(estimate);
  for (int n = 0; n < kMostCorrections && count > 0 &&
                  !(from + static_cast<double>(count) * size <= to);
       ++n)
    --count;
  for (int n = 0; n < kMostCorrections && from + static_cast<double>(count + 1) * size <= to; ++n)
    ++count;
  return count;
}

}  // namespace

double CycloidArcs::cellWidth() const { return std::numbers::pi * radius; }

PlanePoint CycloidArcs::cusp(std::int64_t column, std::int64_t row) const {
  return {u0 + static_cast<double>(column) * cellWidth(),
          v0 + static_cast<double>(row) * cellHeight()};
}

CycloidArcs cycloidArcs(const SectionWindow& frame, double spacing) {
  CycloidArcs arcs;
  arcs.u0 = frame.u0;
  arcs.v0 = frame.v0;
  arcs.radius = spacing / 2;
  if (frame.empty() || !(spacing > 0)) return arcs;
  arcs.columns = wholeCells(frame.u0, frame.u1, arcs.cellWidth());
  arcs.rows = wholeCells(frame.v0, frame.v1, arcs.cellHeight());
  if (arcs.columns == 0 || arcs.rows == 0) arcs.columns = arcs.rows = 0;
  return arcs;
}

PlanePoint cycloidPoint(PlanePoint cusp, double radius, double t) {
  return {cusp.u + radius * (t - std::sin(t)), cusp.v + radius * (1 - std::cos(t))};
}

int cycloidCrossings(const PlaneSegment& segment, PlanePoint cusp, double radius) {
  const double top = cusp.v + 2 * radius;
  const bool forward = segment.from.v < segment.to.v ||
                       (segment.from.v == segment.to.v && segment.from.u <= segment.to.u);
  const PlanePoint low = forward ? segment.from : segment.to;
  const PlanePoint high = forward ? segment.to : segment.from;
  if (high.v < cusp.v || low.v > top) return 0;
  if (low.v == high.v)
    return (acrossArc(low, cusp, radius) >= 0) != (acrossArc(high, cusp, radius) >= 0) ? 1 : 0;
  const double du = high.u - low.u, dv = high.v - low.v;
  const auto at = [&](double v) { return PlanePoint{low.u + (v - low.v) / dv * du, v}; };
  // The part of the segment at the arc's heights; its ends that are the
  // segment's own keep their bits.
  const PlanePoint a = low.v >= cusp.v ? low : at(cusp.v);
  const PlanePoint b = high.v <= top ? high : at(top);
  const bool aRight = acrossArc(a, cusp, radius) >= 0, bRight = acrossArc(b, cusp, radius) >= 0;
  if (aRight != bRight) return 1;
  // Both to the right: concave, so right all the way. Both to the left: the
  // largest distance, where the arc's slope du/dv = tan(t/2) equals the
  // segment's, decides; a segment that leans left has none inside.
  if (aRight || !(du > 0)) return 0;
  const double t = 2 * std::atan2(du, dv);
  const double v = cusp.v + radius * (1 - std::cos(t));
  if (!(a.v < v && v < b.v)) return 0;
  const double largest = (at(v).u - cusp.u) - radius * (t - std::sin(t));
  return largest >= 0 ? 2 : 0;
}

std::int64_t cycloidIntersections(const std::vector<PlaneSegment>& segments,
                                  const CycloidArcs& arcs) {
  std::int64_t count = 0;
  if (arcs.count() == 0) return count;
  const double width = arcs.cellWidth(), height = arcs.cellHeight();
  // The cells a box meets, one more each way for the rounding of the cells'
  // corners.
  const auto cells = [](double low, double high, double from, double size, std::int64_t n) {
    const double first = std::floor((low - from) / size) - 1,
                 last = std::floor((high - from) / size) + 1;
    return std::array<std::int64_t, 2>{
        static_cast<std::int64_t>(std::clamp(first, 0.0, static_cast<double>(n - 1))),
        static_cast<std::int64_t>(std::clamp(last, 0.0, static_cast<double>(n - 1)))};
  };
  for (const PlaneSegment& s : segments) {
    const double uLow = std::min(s.from.u, s.to.u), uHigh = std::max(s.from.u, s.to.u);
    const double vLow = std::min(s.from.v, s.to.v), vHigh = std::max(s.from.v, s.to.v);
    if (uHigh < arcs.u0 || vHigh < arcs.v0 ||
        uLow > arcs.u0 + static_cast<double>(arcs.columns) * width ||
        vLow > arcs.v0 + static_cast<double>(arcs.rows) * height)
      continue;
    const auto columns = cells(uLow, uHigh, arcs.u0, width, arcs.columns);
    const auto rows = cells(vLow, vHigh, arcs.v0, height, arcs.rows);
    for (std::int64_t row = rows[0]; row <= rows[1]; ++row)
      for (std::int64_t column = columns[0]; column <= columns[1]; ++column)
        count += cycloidCrossings(s, arcs.cusp(column, row), arcs.radius);
  }
  return count;
}

}  // namespace tetrastereo
