#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/tetra_board.h>

namespace tetrastereo {

// The axis of a plane whose normal is no board axis.
inline constexpr int kObliquePlane = -1;

// A plane normal to a board axis (0 x, 1 y, 2 z) at a position in the unit
// of length, or an oblique plane: unit vectors across and up in it and its
// unit normal, (across, up, normal) right-handed, at a position along the
// normal. The height of a point is its coordinate along the axis, or
// normal.x * x + normal.y * y + normal.z * z in that order, and its place in
// the plane (u, v) its coordinates along the in-plane axes, or along across
// and up, taken the same way.
struct SectionPlane {
  int axis;
  double position;
  Point3 normal{}, across{}, up{};
};

inline constexpr std::array<char, 3> kAxisNames{'x', 'y', 'z'};

// The plane's two axes in increasing order: u across, v up. For the plane
// normal to y they are x and z, which look at it from -y.
constexpr std::array<int, 2> inPlaneAxes(int axis) {
  if (axis == 0) return {1, 2};
  if (axis == 1) return {0, 2};
  return {0, 1};
}

struct PlanePoint {
  double u, v;
};

double planeHeight(const SectionPlane& plane, const Point3& p);
PlanePoint inPlane(const SectionPlane& plane, const Point3& p);

struct PlaneSegment {
  PlanePoint from, to;
};

// The cut of one grain: rings [firstRing, endRing) of the section, each a
// closed polygon running counter-clockwise in (u, v), apart from the others.
struct GrainProfile {
  std::int64_t grain;  // the grain's number in walk order
  std::int32_t firstRing, endRing;
  bool bulk = false;   // whether the grain shares all its 14 faces
};

// The planar subdivision that a plane makes with the grains' fan triangles.
// A lattice point whose coordinate along the normal is at least the
// position counts as above the plane, every other as below: the cut is the
// limit of cuts just below the position, so that a plane through vertices,
// along edges or in faces finds every profile, trace and triple point once.
// Each edge is cut from its lower end towards its upper end, so that the
// grains on either side of a face, which share its lattice points and fan
// triangles, trace it with the same bits.
struct PlaneSection {
  SectionPlane plane;
  std::vector<GrainProfile> profiles;  // in walk order
  std::vector<std::int32_t> ringEnds;  // ring r is points [ringEnds[r - 1] or 0, ringEnds[r])
  std::vector<PlanePoint> points;
  // Traces on faces that two grains share, each once (from the grain that
  // comes first in the walk), and on the faces that are not shared: the
  // aggregate's free outline.
  std::vector<PlaneSegment> boundaries;
  std::vector<PlaneSegment> outline;
  // Where the triple lines cross the plane: the edges where three grains of
  // the board meet, whether or not the surface folds along them, each once
  // (from the grain of the three that comes first in the walk). A folded
  // fan diagonal is where a warped face bends, between two grains only.
  std::vector<PlanePoint> triplePoints;
  // For each ring, its corners that are triple points: where it crosses an
  // edge at which three grains of the board meet.
  std::vector<std::int32_t> ringTriplePoints;
};

// Ring r's points: [ringBegin(section, r), section.ringEnds[r]).
inline std::int32_t ringBegin(const PlaneSection& section, std::int32_t r) {
  return r == 0 ? 0 : section.ringEnds[r - 1];
}

// How far a vertex can lie from its grain's regular centre along each axis
// before the strain, in grain sizes: d/2 in the regular packing and d/8 more
// by the fluctuation, and the grain scaling moves a vertex only towards the
// regular centres of its grains, which lie within d of each of them. The
// step pipeline keeps every vertex within that reach.
inline constexpr double kVertexReach = 1.0;

// Cuts the deformed board, gathering only the grains whose reach under the
// board's strain matrix meets the plane, in chunks on the board's threads,
// joined in walk order: the same section for every thread count.
PlaneSection cutBoard(const TetraBoard& board, SectionPlane plane);

// An axis-aligned rectangle of the plane. Counts take it as half-open,
// [u0, u1) × [v0, v1), so that windows side by side count everything once.
struct SectionWindow {
  double u0 = 0.0, v0 = 0.0, u1 = 0.0, v1 = 0.0;
  double width() const { return u1 - u0; }
  double height() const { return v1 - v0; }
  double area() const { return width() * height(); }
  bool empty() const { return !(u1 > u0 && v1 > v0); }
};

// The counting window: the largest axis-aligned rectangle inside the cut
// that contains the middle of the cut's bounding box, among those whose
// lower and upper edges lie at heights of vertices of the outline or at
// heights no further apart than kWindowHeightSteps parts of the cut's
// height; its left and right edges then touch the outline. It falls short
// of the largest rectangle by at most two of those parts of the height.
// Empty when the middle lies outside the cut.
inline constexpr int kWindowHeightSteps = 1024;
SectionWindow countingWindow(const PlaneSection& section);

// The area of a profile inside the window.
double profileAreaInWindow(const PlaneSection& section, const GrainProfile& profile,
                           const SectionWindow& window);

// What a metallographer counts in the window. Profiles inside it count 1,
// profiles cut by its edge one half; test lines run along u and along v, at
// (n + 1/2) spacings from the window's lower edge, across the window.
struct SectionCounts {
  std::int64_t profiles;     // profiles inside the window
  std::int64_t cutProfiles;  // profiles cut by its edge
  double traceLength;        // of the shared boundaries inside it
  std::int64_t triplePoints;
  double spacing;                             // between test lines
  std::array<std::int64_t, 2> lines;          // test lines along u, along v
  std::array<double, 2> lineLength;           // their total length
  std::array<std::int64_t, 2> intersections;  // with the shared boundaries
};

// At least 50 test lines each way, and at most a million: a window or frame
// more than 20000 times as long as it is wide takes the spacing that leaves
// a million lines along its longer side, so that the default spacing bounds
// the work of every cut (the section checks refuse such steps before the
// start where they can foresee them).
inline constexpr int kLeastTestLines = 50;
inline constexpr double kMostTestLines = 1e6;
double defaultTestLineSpacing(const SectionWindow& window);

// The number of test lines at from + (n + 1/2) × spacing below `to`, exact
// below kMostLineCount lines and capped there. Below it a position is off by
// less than a quarter of the spacing, so the estimate lies within two lines
// of the count and at most four steps each way correct it: no loop waits on
// a double that no longer moves.
inline constexpr double kMostLineCount = 0x1p50;
std::int64_t testLineCount(double from, double to, double spacing);

SectionCounts countSection(const PlaneSection& section, const SectionWindow& window,
                           double spacing);

// A cut with its window and counts; a spacing of 0 takes the window's
// default.
struct MeasuredSection {
  PlaneSection section;
  SectionWindow window;
  SectionCounts counts;
};
MeasuredSection measureSection(const TetraBoard& board, SectionPlane plane, double spacing);

// The middle of the regular aggregate's box, [0, (n + 1) d/2] along each
// axis, mapped by the strain: the middle of the deformed box's bounding box.
double middlePosition(const StrainMatrix& strain, int nx, int ny, int nz, double grainSize,
                      int axis);

}  // namespace tetrastereo
