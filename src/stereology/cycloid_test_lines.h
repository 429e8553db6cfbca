#pragma once

#include <cstdint>
#include <vector>

#include <tetrastereo/stereology/plane_section.h>

namespace tetrastereo {

// Cycloid test lines on a vertical section, v the vertical (Baddeley,
// Gundersen and Cruz-Orive, 1986): arc n runs from its cusp (u_n, v_n) to its
// apex, (u_n + r (t - sin t), v_n + r (1 - cos t)) for t from 0 to π. Its
// minor axis, its height 2r, lies along the vertical, and the arc's length
// element whose tangent makes the angle β with the vertical is 4r sin β dβ:
// on vertical sections at uniform rotations about the vertical, the arcs are
// isotropic test lines, and Sv = 2 I / L for I crossings of boundaries along
// a length L of arc.
//
// The arcs of a frame fill a grid of cells πr wide and 2r high from its
// lower left corner, one arc from the lower left to the upper right corner
// of each cell that fits whole in the frame.
struct CycloidArcs {
  double u0 = 0.0, v0 = 0.0;  // the lower left corner of the first cell
  double radius = 0.0;        // r of the rolling circle
  std::int64_t columns = 0, rows = 0;
  double cellWidth() const;  // π r
  double cellHeight() const { return 2 * radius; }
  std::int64_t count() const { return columns * rows; }
  double length() const { return static_cast<double>(count()) * (4 * radius); }
  // The cusp of arc (column, row).
  PlanePoint cusp(std::int64_t column, std::int64_t row) const;
};

// The arcs of a frame: height 2r equal to the spacing of its test lines.
CycloidArcs cycloidArcs(const SectionWindow& frame, double spacing);

// The point of the arc with the cusp at `cusp` at its parameter t.
PlanePoint cycloidPoint(PlanePoint cusp, double radius, double t);

// How often the segment crosses the arc with its cusp at `cusp`. The arc is
// the graph u = c(v) of a convex increasing function over [v_n, v_n + 2r],
// so the segment's distance across it, u - c(v) along the segment, is
// concave: it changes sign at most twice, once where its ends lie on
// opposite sides, twice where both lie to the left and its largest value,
// at the segment's tangent point t = 2 atan(du/dv), lies to the right. A
// point on the arc counts as lying to its right, as if the arc were moved
// left by an infinitesimal: a trace through the arc's point at a corner of
// two segments is crossed once or twice according to the sides of its other
// two ends, and one that touches the arc twice. Each end's side depends on
// that point alone, so the segments of a trace agree about it.
int cycloidCrossings(const PlaneSegment& segment, PlanePoint cusp, double radius);

// The crossings of the arcs with the segments, each segment tested against
// the arcs of the cells its box meets.
std::int64_t cycloidIntersections(const std::vector<PlaneSegment>& segments,
                                  const CycloidArcs& arcs);

}  // namespace tetrastereo
