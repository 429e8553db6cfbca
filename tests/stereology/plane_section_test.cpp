#include <tetrastereo/stereology/plane_section.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/line_tables.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/stereology/section_sampling.h>

#include "step_board.h"

namespace tetrastereo {
namespace {

using testing::kGrain;
using testing::stepBoard;
const double kRoot2 = std::sqrt(2.0);

StrainMatrix stretchAlongZ(double para) {
  return {1 / std::sqrt(para), 0, 0, 0, 1 / std::sqrt(para), 0, 0, 0, para};
}

constexpr StrainMatrix kShear{1, 0, 0.8, 0, 1, 0, 0, 0, 1};

// Each face's fan about its centroid, the surface the sections cut: the
// triangle (centroid, corner n, corner n + 1) for each side of face f. The
// centroids are the library's points, inputs as the corners are.
template <typename Visit>
void forEachFaceTriangle(const TetraVertices& v, Visit&& visit) {
  const SurfacePoints s = surfacePoints(v);
  for (int f = 0; f < kFaceCount; ++f) {
    const Face& face = kFaces[f];
    for (int n = 0; n < face.count; ++n)
      visit(f, std::array<Point3, 3>{s[centroidPoint(f)], v[face.vertices[n]],
                                     v[face.vertices[(n + 1) % face.count]]});
  }
}

double coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

double segmentLength(const PlaneSegment& s) {
  return std::hypot(s.to.u - s.from.u, s.to.v - s.from.v);
}

double totalLength(const std::vector<PlaneSegment>& segments) {
  double sum = 0.0;
  for (const PlaneSegment& s : segments) sum += segmentLength(s);
  return sum;
}

double sumOfProfileAreas(const PlaneSection& section, const SectionWindow& window) {
  double sum = 0.0;
  for (const GrainProfile& p : section.profiles) sum += profileAreaInWindow(section, p, window);
  return sum;
}

// The distance from a position to the nearest multiple of d/2, the period
// of the regular packing's sections along an axis.
double phase(double position) {
  const double m = std::fmod(position, kGrain / 2);
  return std::min(m, kGrain / 2 - m);
}

// A section of the regular packing at phase m (0 to d/4) is a square array
// of octagons, the cuts of the grains whose centres lie m from the plane,
// with the diamonds of the other grains between them. Per cell of area d²,
// one of each: the octagon is the square of side d less four corners of leg
// d/4 + m, the diamond of half-diagonal d/4 + m. From their sides, counted
// once each:
double regularTraceDensity(double m) {  // L_A
  return (1 + kRoot2) / kGrain + 4 * (kRoot2 - 1) * m / (kGrain * kGrain);
}
double regularLineDensity(double m) {  // P_L along either in-plane axis
  return (1.5 + 2 * m / kGrain) / kGrain;
}
const double kRegularPointDensity = 4 / (kGrain * kGrain);  // P_A: two profiles, 3V = 2E
double octagonArea(double m) { return kGrain * kGrain - 2 * (kGrain / 4 + m) * (kGrain / 4 + m); }
double diamondArea(double m) { return 2 * (kGrain / 4 + m) * (kGrain / 4 + m); }

// Averaged over a period, the exact densities of the infinite packing.
const double kPackingTraceDensity = (1 + 3 * kRoot2) / (2 * kGrain);
const double kPackingLineDensity = 7 / (4 * kGrain);

// The middle of the regular aggregate, n + 1 quarters of d, shifted by
// `quarters` more.
double shiftedMiddle(int n, double quarters) { return (n + 1 + quarters) * kGrain / 4; }

TEST(PlaneSection, SharedFacesAreTracedByTheSameFanTriangles) {
  const auto board = stepBoard(5, 0.5, 1, stretchAlongZ(2));
  using Triangle = std::array<std::array<double, 3>, 3>;
  const auto fan = [](const TetraVertices& v, int face) {
    std::set<Triangle> triangles;
    forEachFaceTriangle(v, [&](int f, const std::array<Point3, 3>& corners) {
      if (f != face) return;
      Triangle t;
      for (int c = 0; c < 3; ++c) t[c] = {corners[c].x, corners[c].y, corners[c].z};
      std::sort(t.begin(), t.end());
      triangles.insert(t);
    });
    return triangles;
  };
  int shared = 0;
  forEachTetra(5, 5, 5, [&](int i, int j, int k) {
    TetraVertices here, there;
    board->gatherTetra(i, j, k, here);
    const SharedFaces faces = sharedFaces(5, 5, 5, i, j, k);
    for (int f = 0; f < kFaceCount; ++f) {
      if (!isShared(faces, f)) continue;
      const auto& step = kFaceNeighbours[f];
      board->gatherTetra(i + step[0], j + step[1], k + step[2], there);
      int opposite = 0;
      while (kFaceNeighbours[opposite][0] != -step[0] || kFaceNeighbours[opposite][1] != -step[1] ||
             kFaceNeighbours[opposite][2] != -step[2])
        ++opposite;
      EXPECT_EQ(fan(here, f), fan(there, opposite)) << i << ' ' << j << ' ' << k << " face " << f;
      ++shared;
    }
  });
  EXPECT_GT(shared, 200);
}

struct BoardCase {
  const char* name;
  int n;
  double intensity;
  int scaling;
  StrainMatrix strain;
};

const BoardCase kBoards[] = {
    {"regular", 8, 0.0, 0, kIdentityStrain},
    {"regular stretched", 8, 0.0, 0, stretchAlongZ(2.5)},
    {"perturbed and shrunk", 8, 0.5, 1, kIdentityStrain},
    {"perturbed, shrunk, stretched", 8, 1.0, 4, stretchAlongZ(3)},
    {"perturbed and sheared", 8, 0.5, 4, kShear},
};

// Positions through the middle and a quarter and a half grain beyond: on a
// regular board these hold vertices, edges and square faces.
const double kQuarterShifts[] = {0.0, 1.0, 2.0, 0.37};

TEST(PlaneSection, ProfilesTileTheWindow) {
  for (const BoardCase& c : kBoards) {
    const auto board = stepBoard(c.n, c.intensity, c.scaling, c.strain);
    for (int axis = 0; axis < 3; ++axis)
      for (const double quarters : kQuarterShifts) {
        const double position =
            middlePosition(c.strain, c.n, c.n, c.n, kGrain, axis) + quarters * kGrain / 4;
        const PlaneSection section = cutBoard(*board, {axis, position});
        const SectionWindow window = countingWindow(section);
        const std::string where = std::string(c.name) + " axis " + std::to_string(axis) + " at " +
                                  std::to_string(position);
        ASSERT_FALSE(window.empty()) << where;
        EXPECT_NEAR(sumOfProfileAreas(section, window), window.area(), 1e-9 * window.area())
            << where;
        // Pushed out by a hundredth of a grain on any side, it leaves the cut.
        const double push = kGrain / 100;
        for (int side = 0; side < 4; ++side) {
          SectionWindow larger = window;
          double* const sides[] = {&larger.u0, &larger.u1, &larger.v0, &larger.v1};
          *sides[side] += side % 2 == 0 ? -push : push;
          EXPECT_LT(sumOfProfileAreas(section, larger), larger.area() * (1 - 1e-9))
              << where << " side " << side;
        }
      }
  }
}

TEST(PlaneSection, RegularProfilesAreTheOctagonsAndDiamondsOfTheirPhase) {
  const auto board = stepBoard(6, 0.0, 0, kIdentityStrain);
  for (int axis = 0; axis < 3; ++axis)
    for (const double quarters : {0.0, 0.5, 1.0, 2.0, 1.3}) {
      const double position = shiftedMiddle(6, quarters);
      const double m = phase(position);
      const PlaneSection section = cutBoard(*board, {axis, position});
      const SectionWindow everything{-100, -100, 100, 100};
      int octagons = 0, diamonds = 0;
      for (const GrainProfile& p : section.profiles) {
        const double area = profileAreaInWindow(section, p, everything);
        if (std::abs(area - octagonArea(m)) < 1e-9)
          ++octagons;
        else if (std::abs(area - diamondArea(m)) < 1e-9)
          ++diamonds;
        else
          ADD_FAILURE() << "axis " << axis << " at " << position << ": a profile of area " << area
                        << ", neither " << octagonArea(m) << " nor " << diamondArea(m);
      }
      // One layer of three by three grains of each family.
      EXPECT_EQ(octagons + diamonds, 18) << axis << " at " << position;
      if (m < kGrain / 4) {
        EXPECT_EQ(octagons, 9) << axis << " at " << position;
      }
    }
}

// A second way to find what the section holds: every grain's fan triangles
// cut one by one, without the section's tables of lines and owners; each
// shared trace is found by both of its grains, each crease by its three and
// each diagonal by its two.
struct BruteForceCut {
  double sharedLength = 0.0;
  double freeLength = 0.0;
  double triplePoints = 0.0;
  std::set<long long> grains;
};

BruteForceCut cutEveryGrain(const TetraBoard& board, SectionPlane plane) {
  BruteForceCut cut;
  const auto axes = inPlaneAxes(plane.axis);
  const auto above = [&](const Point3& p) { return coordinate(p, plane.axis) >= plane.position; };
  const auto crossing = [&](const Point3& p, const Point3& q) {
    const Point3& low = above(p) ? q : p;
    const Point3& high = above(p) ? p : q;
    const double t = (plane.position - coordinate(low, plane.axis)) /
                     (coordinate(high, plane.axis) - coordinate(low, plane.axis));
    return PlanePoint{
        coordinate(low, axes[0]) + t * (coordinate(high, axes[0]) - coordinate(low, axes[0])),
        coordinate(low, axes[1]) + t * (coordinate(high, axes[1]) - coordinate(low, axes[1]))};
  };
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    TetraVertices v;
    board.gatherTetra(i, j, k, v);
    const SharedFaces shared = sharedFaces(board.nx, board.ny, board.nz, i, j, k);
    bool cutHere = false;
    forEachFaceTriangle(v, [&](int f, const std::array<Point3, 3>& corners) {
      std::vector<PlanePoint> ends;
      for (int c = 0; c < 3; ++c) {
        const Point3& p = corners[c];
        const Point3& q = corners[(c + 1) % 3];
        if (above(p) != above(q)) ends.push_back(crossing(p, q));
      }
      if (ends.empty()) return;
      cutHere = true;
      const double length = segmentLength({ends[0], ends[1]});
      (isShared(shared, f) ? cut.sharedLength : cut.freeLength) += length;
    });
    if (cutHere) cut.grains.insert(walkPosition(board.ny, board.nz, i, j, k));
    // Three grains meet at a triple line; a folded diagonal is no triple line.
    for (int e = 0; e < kEdgeCount; ++e) {
      const LineRow& row = kCreases[e];
      if (isInnerCrease(shared, e) && above(v[row.from]) != above(v[row.to]))
        cut.triplePoints += 1.0 / 3;
    }
  });
  return cut;
}

TEST(PlaneSection, FindsEveryTraceAndTriplePointOnceAndEveryGrainThatMeetsThePlane) {
  for (const BoardCase& c : kBoards) {
    const auto board = stepBoard(c.n, c.intensity, c.scaling, c.strain);
    for (int axis = 0; axis < 3; ++axis)
      for (const double quarters : kQuarterShifts) {
        const SectionPlane plane{
            axis, middlePosition(c.strain, c.n, c.n, c.n, kGrain, axis) + quarters * kGrain / 4};
        const PlaneSection section = cutBoard(*board, plane);
        const BruteForceCut expected = cutEveryGrain(*board, plane);
        const std::string where = std::string(c.name) + " axis " + std::to_string(axis) + " at " +
                                  std::to_string(plane.position);
        EXPECT_NEAR(2 * totalLength(section.boundaries), expected.sharedLength,
                    1e-12 * expected.sharedLength)
            << where;
        EXPECT_NEAR(totalLength(section.outline), expected.freeLength, 1e-12 * expected.freeLength)
            << where;
        EXPECT_NEAR(static_cast<double>(section.triplePoints.size()), expected.triplePoints, 1e-6)
            << where;
        std::set<long long> grains;
        for (const GrainProfile& p : section.profiles) grains.insert(p.grain);
        EXPECT_EQ(grains, expected.grains) << where;
        EXPECT_EQ(section.profiles.size(), expected.grains.size()) << where;
      }
  }
}

// Oblique planes, as vertical sections take them, against every grain's
// face triangles cut one by one along the plane's normal.
TEST(PlaneSection, ObliquePlanesFindEveryTraceTriplePointAndGrain) {
  for (const BoardCase& c : kBoards) {
    const auto board = stepBoard(c.n, c.intensity, c.scaling, c.strain);
    for (const double angle : {0.3, 1.2, 2.9})
      for (int axis = 0; axis < 3; ++axis) {
        SectionPlane plane = verticalPlane(axis, angle, 0.0);
        plane.position = planeHeight(
            plane, strained(c.strain, {(c.n + 1) * kGrain / 4, (c.n + 1) * kGrain / 4,
                                       (c.n + 1) * kGrain / 4}));
        const PlaneSection section = cutBoard(*board, plane);
        double shared = 0, free = 0, triple = 0;
        std::set<long long> grains;
        forEachTetra(c.n, c.n, c.n, [&](int i, int j, int k) {
          TetraVertices v;
          board->gatherTetra(i, j, k, v);
          const SharedFaces faces = sharedFaces(c.n, c.n, c.n, i, j, k);
          const auto height = [&](const Point3& p) {
            return p.x * plane.normal.x + p.y * plane.normal.y + p.z * plane.normal.z;
          };
          const auto crossing = [&](const Point3& p, const Point3& q) {
            const double t = (plane.position - height(p)) / (height(q) - height(p));
            return Point3{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
          };
          bool cutHere = false;
          forEachFaceTriangle(v, [&](int f, const std::array<Point3, 3>& corners) {
            std::vector<Point3> ends;
            for (int e = 0; e < 3; ++e) {
              const Point3& p = corners[e];
              const Point3& q = corners[(e + 1) % 3];
              if ((height(p) >= plane.position) != (height(q) >= plane.position))
                ends.push_back(crossing(p, q));
            }
            if (ends.empty()) return;
            cutHere = true;
            const double length = std::hypot(ends[0].x - ends[1].x, ends[0].y - ends[1].y,
                                              ends[0].z - ends[1].z);
            (isShared(faces, f) ? shared : free) += length;
          });
          if (cutHere) grains.insert(walkPosition(c.n, c.n, i, j, k));
          for (int e = 0; e < kEdgeCount; ++e)
            if (isInnerCrease(faces, e) &&
                (height(v[kCreases[e].from]) >= plane.position) !=
                    (height(v[kCreases[e].to]) >= plane.position))
              triple += 1.0 / 3;
        });
        const std::string where = std::string(c.name) + " about axis " + std::to_string(axis) +
                                  " at " + std::to_string(angle);
        EXPECT_NEAR(2 * totalLength(section.boundaries), shared, 1e-11 * shared) << where;
        EXPECT_NEAR(totalLength(section.outline), free, 1e-11 * free) << where;
        EXPECT_NEAR(static_cast<double>(section.triplePoints.size()), triple, 1e-6) << where;
        std::set<long long> found;
        for (const GrainProfile& p : section.profiles) found.insert(p.grain);
        EXPECT_EQ(found, grains) << where;
        // Its profiles tile the window found in it.
        const SectionWindow window = countingWindow(section);
        ASSERT_FALSE(window.empty()) << where;
        EXPECT_NEAR(sumOfProfileAreas(section, window), window.area(), 1e-9 * window.area())
            << where;
        // Three rings meet at every triple point, a corner of each.
        std::int64_t corners = 0;
        for (const std::int32_t n : section.ringTriplePoints) corners += n;
        EXPECT_EQ(corners, 3 * static_cast<std::int64_t>(section.triplePoints.size())) << where;
      }
  }
}

// The regular packing's sections at a generic phase: octagons with eight
// corners where three grains meet and diamonds with four, of the grains
// that share all their faces (the others lose corners at the outline).
TEST(PlaneSection, RingsKnowTheirTriplePointsAndBulk) {
  const auto board = stepBoard(8, 0.0, 0, kIdentityStrain);
  const double position = shiftedMiddle(8, 0.6), m = phase(position);
  const PlaneSection section = cutBoard(*board, {2, position});
  const SectionWindow everything{-100, -100, 100, 100};
  int octagons = 0, diamonds = 0;
  for (const GrainProfile& p : section.profiles) {
    ASSERT_EQ(p.endRing - p.firstRing, 1);
    const WalkCursor at(8, 8, 8, p.grain);
    EXPECT_EQ(p.bulk, sharedFaces(8, 8, 8, at.i(), at.j(), at.k()) == kAllFacesShared);
    if (!p.bulk) continue;
    const double area = profileAreaInWindow(section, p, everything);
    if (std::abs(area - octagonArea(m)) < 1e-9) {
      EXPECT_EQ(section.ringTriplePoints[p.firstRing], 8);
      ++octagons;
    } else {
      EXPECT_NEAR(area, diamondArea(m), 1e-9);
      EXPECT_EQ(section.ringTriplePoints[p.firstRing], 4);
      ++diamonds;
    }
  }
  EXPECT_GT(octagons, 3);
  EXPECT_GT(diamonds, 3);
}

// The reach bound holds where the scaling pulls a vertex furthest: factors
// near 0 and the largest fluctuation.
TEST(PlaneSection, GathersEveryGrainThatTheStepsCanBringToThePlane) {
  for (const StrainMatrix& strain : {kIdentityStrain, kShear, stretchAlongZ(0.3)}) {
    const auto board = stepBoard(7, 1.0, 1, strain);
    for (int axis = 0; axis < 3; ++axis)
      for (double offset = -2.0; offset <= 2.0; offset += 0.25) {
        const SectionPlane plane{
            axis, middlePosition(strain, 7, 7, 7, kGrain, axis) + offset * kGrain * 2};
        std::set<long long> grains;
        for (const GrainProfile& p : cutBoard(*board, plane).profiles) grains.insert(p.grain);
        EXPECT_EQ(grains, cutEveryGrain(*board, plane).grains) << axis << " at " << plane.position;
      }
  }
}

// On the regular board and under a stretch by 4, whose matrix (1/2, 1/2, 4)
// maps every lattice point exactly, the planes at whole quarter grains hold
// vertices and edges, at half grains square faces.
TEST(PlaneSection, PlanesThroughVerticesEdgesAndFacesAreLimitsFromBelow) {
  for (const double para : {1.0, 4.0}) {
    const auto board = stepBoard(8, 0.0, 0, stretchAlongZ(para));
    for (int axis = 0; axis < 3; ++axis)
      for (int quarter = 0; quarter < 4; ++quarter) {
        const double scale = axis == 2 ? para : 1 / std::sqrt(para);
        const double position = shiftedMiddle(8, quarter) * scale;
        const PlaneSection on = cutBoard(*board, {axis, position});
        const PlaneSection below = cutBoard(*board, {axis, position - 1e-9});
        const std::string where = "para " + std::to_string(para) + " axis " + std::to_string(axis) +
                                  " at " + std::to_string(position);
        EXPECT_EQ(on.profiles.size(), below.profiles.size()) << where;
        EXPECT_EQ(on.triplePoints.size(), below.triplePoints.size()) << where;
        EXPECT_NEAR(totalLength(on.boundaries), totalLength(below.boundaries), 1e-6) << where;
        EXPECT_NEAR(totalLength(on.outline), totalLength(below.outline), 1e-6) << where;
      }
  }
}

TEST(PlaneSection, SameSectionForEveryThreadCount) {
  const auto one = stepBoard(12, 0.5, 4, kShear, 1);
  const auto many = stepBoard(12, 0.5, 4, kShear, 5);
  const auto same = [](const std::vector<PlanePoint>& a, const std::vector<PlanePoint>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto p, auto q) {
             return p.u == q.u && p.v == q.v;
           });
  };
  const auto ends = [](const std::vector<PlaneSegment>& segments) {
    std::vector<PlanePoint> points;
    for (const PlaneSegment& s : segments) points.insert(points.end(), {s.from, s.to});
    return points;
  };
  for (int axis = 0; axis < 4; ++axis) {
    // The fourth, a vertical section about z.
    SectionPlane plane = verticalPlane(2, 0.8, 20.0);
    if (axis < 3) plane = {axis, middlePosition(kShear, 12, 12, 12, kGrain, axis)};
    const PlaneSection a = cutBoard(*one, plane), b = cutBoard(*many, plane);
    EXPECT_TRUE(same(a.points, b.points)) << axis;
    EXPECT_EQ(a.ringEnds, b.ringEnds) << axis;
    EXPECT_TRUE(same(ends(a.boundaries), ends(b.boundaries))) << axis;
    EXPECT_TRUE(same(ends(a.outline), ends(b.outline))) << axis;
    EXPECT_TRUE(same(a.triplePoints, b.triplePoints)) << axis;
    EXPECT_EQ(a.ringTriplePoints, b.ringTriplePoints) << axis;
    ASSERT_EQ(a.profiles.size(), b.profiles.size()) << axis;
    for (std::size_t p = 0; p < a.profiles.size(); ++p)
      EXPECT_EQ(a.profiles[p].grain, b.profiles[p].grain) << axis;
  }
}

struct Densities {
  double la, pa, plU, plV;
  double windowError;  // d (1/W + 1/H): the counting error's scale
};

Densities measuredDensities(const TetraBoard& board, SectionPlane plane) {
  const MeasuredSection m = measureSection(board, plane, 0.0);
  const SectionCounts& c = m.counts;
  const double area = m.window.area();
  return {c.traceLength / area, static_cast<double>(c.triplePoints) / area,
          static_cast<double>(c.intersections[0]) / c.lineLength[0],
          static_cast<double>(c.intersections[1]) / c.lineLength[1],
          kGrain * (1 / m.window.width() + 1 / m.window.height())};
}

// A single section of the periodic packing sees the densities of its phase;
// planes at the midpoints of eight equal parts of a period, where L_A and
// P_L are linear in the phase, average them to the packing's exact values.
TEST(PlaneSection, RegularBoardAgreesWithTheExactDensitiesWithinTheCountingError) {
  std::array<double, 2> averagedError{};
  const int sizes[] = {16, 40};
  for (int s = 0; s < 2; ++s) {
    const int n = sizes[s];
    const auto board = stepBoard(n, 0.0, 0, kIdentityStrain);
    for (int axis = 0; axis < 3; ++axis) {
      Densities mean{0, 0, 0, 0, 0};
      constexpr int kPositions = 8;
      for (int q = 0; q < kPositions; ++q) {
        const double position = shiftedMiddle(n, 2.0 * (q + 0.5) / kPositions);
        const Densities d = measuredDensities(*board, {axis, position});
        const double m = phase(position);
        const std::string where =
            std::to_string(n) + " axis " + std::to_string(axis) + " at " + std::to_string(position);
        EXPECT_NEAR(d.la, regularTraceDensity(m), d.windowError * regularTraceDensity(m)) << where;
        EXPECT_NEAR(d.pa, kRegularPointDensity, d.windowError * kRegularPointDensity) << where;
        EXPECT_NEAR(d.plU, regularLineDensity(m), d.windowError * regularLineDensity(m)) << where;
        EXPECT_NEAR(d.plV, regularLineDensity(m), d.windowError * regularLineDensity(m)) << where;
        mean = {mean.la + d.la / kPositions, mean.pa + d.pa / kPositions,
                mean.plU + d.plU / kPositions, mean.plV + d.plV / kPositions,
                std::max(mean.windowError, d.windowError)};
      }
      const double error = std::max({std::abs(mean.la / kPackingTraceDensity - 1),
                                     std::abs(mean.pa / kRegularPointDensity - 1),
                                     std::abs(mean.plU / kPackingLineDensity - 1),
                                     std::abs(mean.plV / kPackingLineDensity - 1)});
      EXPECT_LT(error, mean.windowError) << n << " axis " << axis;
      averagedError[s] = std::max(averagedError[s], error);
    }
  }
  EXPECT_LT(averagedError[1], averagedError[0] * 0.6);
}

// The stretch maps a plane's section to a scaled section of the regular
// packing: across by a = 1/sqrt(para), along z by b = para.
TEST(PlaneSection, StretchedRegularBoardScalesTheSectionsDensities) {
  const double para = 3, a = 1 / std::sqrt(para), b = para;
  const int n = 32;
  const auto board = stepBoard(n, 0.0, 0, stretchAlongZ(para));
  for (const double quarters : {0.5, 1.0, 1.5}) {
    const double undeformed = shiftedMiddle(n, quarters), m = phase(undeformed);
    const Densities across = measuredDensities(*board, {0, undeformed * a});  // y and z
    EXPECT_NEAR(across.plU, regularLineDensity(m) / a,
                across.windowError * regularLineDensity(m) / a);
    EXPECT_NEAR(across.plV, regularLineDensity(m) / b,
                across.windowError * regularLineDensity(m) / b);
    EXPECT_NEAR(across.pa, kRegularPointDensity / (a * b),
                across.windowError * kRegularPointDensity / (a * b));
    const Densities along = measuredDensities(*board, {2, undeformed * b});  // x and y
    EXPECT_NEAR(along.la, regularTraceDensity(m) / a,
                along.windowError * regularTraceDensity(m) / a);
    EXPECT_NEAR(along.plU, regularLineDensity(m) / a,
                along.windowError * regularLineDensity(m) / a);
    EXPECT_NEAR(along.pa, kRegularPointDensity / (a * a),
                along.windowError * kRegularPointDensity / (a * a));
  }
}

// The exact densities of the bulk, from the grains that share all their
// faces: half of each of their face triangles' A·sqrt(1 − (n·m)²) and
// A·|n·u| (the other half is the neighbour's), per unit of their volume.
struct BulkDensities {
  std::array<double, 3> la{}, pl{};
};

BulkDensities bulkDensities(const TetraBoard& board) {
  BulkDensities bulk;
  double volume = 0.0;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    if (sharedFaces(board.nx, board.ny, board.nz, i, j, k) != kAllFacesShared) return;
    TetraVertices v;
    board.gatherTetra(i, j, k, v);
    forEachFaceTriangle(v, [&](int, const std::array<Point3, 3>& corners) {
      // Relative to the first vertex, for the normal and the pyramid from
      // that vertex over the outward triangle.
      std::array<Point3, 3> r;
      for (int c = 0; c < 3; ++c)
        r[c] = {corners[c].x - v[0].x, corners[c].y - v[0].y, corners[c].z - v[0].z};
      const Point3 u{r[1].x - r[0].x, r[1].y - r[0].y, r[1].z - r[0].z},
          w{r[2].x - r[0].x, r[2].y - r[0].y, r[2].z - r[0].z};
      const Point3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
      const double twice = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      const double unit[] = {n.x / twice, n.y / twice, n.z / twice};
      for (int a = 0; a < 3; ++a) {
        bulk.la[a] += twice / 4 * std::sqrt(1 - unit[a] * unit[a]);
        bulk.pl[a] += twice / 4 * std::abs(unit[a]);
      }
      volume += (r[0].x * (r[1].y * r[2].z - r[1].z * r[2].y) +
                 r[0].y * (r[1].z * r[2].x - r[1].x * r[2].z) +
                 r[0].z * (r[1].x * r[2].y - r[1].y * r[2].x)) /
                6;
    });
  });
  for (int a = 0; a < 3; ++a) {
    bulk.la[a] /= volume;
    bulk.pl[a] /= volume;
  }
  return bulk;
}

// Perturbed boards have no closed form; their sections, averaged over a
// period of plane positions, scatter about the bulk's exact densities from
// replicate to replicate, within the counting error of the window.
TEST(PlaneSection, PerturbedSectionsScatterAboutTheExactDensities) {
  const int n = 16;
  for (const double para : {1.0, 2.5}) {
    TetraBoard board(n, n, n, kGrain, BoardSetup{nullptr});
    board.setThreadCount(4);
    std::vector<double> ratios;
    double windowError = 0.0;
    for (int replicate = 0; replicate < 3; ++replicate) {
      board.generateLattice();
      board.fluctuate(0.5);
      board.strainMatrix = stretchAlongZ(para);
      board.applyStrain();
      const BulkDensities exact = bulkDensities(board);
      for (int axis = 0; axis < 3; ++axis) {
        const auto axes = inPlaneAxes(axis);
        const double scale = axis == 2 ? para : 1 / std::sqrt(para);
        Densities mean{0, 0, 0, 0, 0};
        constexpr int kPositions = 4;
        for (int q = 0; q < kPositions; ++q) {
          const Densities d = measuredDensities(
              board, {axis, shiftedMiddle(n, 2.0 * (q + 0.5) / kPositions) * scale});
          mean = {mean.la + d.la / kPositions, 0, mean.plU + d.plU / kPositions,
                  mean.plV + d.plV / kPositions, std::max(mean.windowError, d.windowError)};
        }
        ratios.insert(ratios.end(), {mean.la / exact.la[axis], mean.plU / exact.pl[axes[0]],
                                     mean.plV / exact.pl[axes[1]]});
        windowError = std::max(windowError, mean.windowError);
      }
    }
    double sum = 0.0;
    for (const double r : ratios) sum += r;
    const double average = sum / static_cast<double>(ratios.size());
    EXPECT_NEAR(average, 1.0, windowError / 4) << "para " << para;
    EXPECT_GT(*std::max_element(ratios.begin(), ratios.end()) -
                  *std::min_element(ratios.begin(), ratios.end()),
              1e-3)
        << "para " << para;
  }
}

// Nine unit squares, [0, 3] × [0, 3], drawn by hand.
PlaneSection ninth() {
  PlaneSection s{{2, 0.0}, {}, {}, {}, {}, {}, {}, {}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double u = i, v = j;
      s.points.insert(s.points.end(), {{u, v}, {u + 1, v}, {u + 1, v + 1}, {u, v + 1}});
      s.ringEnds.push_back(static_cast<std::int32_t>(s.points.size()));
      const auto ring = static_cast<std::int32_t>(s.ringEnds.size());
      s.profiles.push_back({3 * i + j, ring - 1, ring});
    }
  for (int line = 0; line <= 3; ++line)
    for (int piece = 0; piece < 3; ++piece) {
      const double at = line, from = piece, to = piece + 1.0;
      auto& list = (line == 0 || line == 3) ? s.outline : s.boundaries;
      list.push_back({{at, from}, {at, to}});
      list.push_back({{from, at}, {to, at}});
    }
  for (const double u : {1.0, 2.0})
    for (const double v : {1.0, 2.0}) s.triplePoints.push_back({u, v});
  return s;
}

TEST(SectionCounts, FollowTheHalfProfileAndHalfOpenRules) {
  struct Case {
    const char* name;
    SectionWindow window;
    double spacing;
    SectionCounts expected;
  };
  const Case cases[] = {
      // The middle square inside, its eight neighbours cut; the four
      // inner lines 2 long each; four test lines each way, 2 long, each
      // crossing two lines.
      {"middle", {0.5, 0.5, 2.5, 2.5}, 0.5, {1, 8, 8.0, 4, 0.5, {4, 4}, {8.0, 8.0}, {8, 8}}},
      // Along its lower and left edges the window holds the traces and the
      // corner point; along its upper and right edges the next window does.
      // The neighbours only touch it.
      {"one square", {1, 1, 2, 2}, 0.25, {1, 0, 2.0, 1, 0.25, {4, 4}, {4.0, 4.0}, {4, 4}}},
      {"two squares", {1, 0, 3, 1}, 0.3, {2, 0, 2.0, 0, 0.3, {3, 7}, {6.0, 7.0}, {6, 0}}},
  };
  const PlaneSection section = ninth();
  for (const Case& c : cases) {
    const SectionCounts got = countSection(section, c.window, c.spacing);
    EXPECT_EQ(got.profiles, c.expected.profiles) << c.name;
    EXPECT_EQ(got.cutProfiles, c.expected.cutProfiles) << c.name;
    EXPECT_DOUBLE_EQ(got.traceLength, c.expected.traceLength) << c.name;
    EXPECT_EQ(got.triplePoints, c.expected.triplePoints) << c.name;
    EXPECT_EQ(got.lines, c.expected.lines) << c.name;
    EXPECT_DOUBLE_EQ(got.lineLength[0], c.expected.lineLength[0]) << c.name;
    EXPECT_DOUBLE_EQ(got.lineLength[1], c.expected.lineLength[1]) << c.name;
    EXPECT_EQ(got.intersections, c.expected.intersections) << c.name;
  }
}

// Each count returns, however many lines the span holds: the estimate is
// corrected a few steps at most, and counts from 2^50 on are capped there.
TEST(TestLineCount, CountsTheLinesBelowTheEndAndEndsForAnySpan) {
  struct Case {
    const char* name;
    double from, to, spacing;
    std::int64_t count;
  };
  const std::int64_t cap = std::int64_t{1} << 50;
  const Case cases[] = {
      {"the first line at 1 is past the end", 0, 1, 2.0, 0},
      {"one line at 0.9995", 0, 1, 1.999, 1},
      {"2.1, 2.3, 2.5, 2.7, 2.9", 2, 3, 0.2, 5},
      {"lines at n + 1/2 below a million", 0, 1e6, 1.0, 1000000},
      {"the last at 2^40 - 1/2", 0, 0x1p40, 1.0, std::int64_t{1} << 40},
      {"a span 10^20 spacings long", 0, 1e20, 1.0, cap},
      {"a spacing of 1e-300", 0, 1, 1e-300, cap},
      {"far from the origin, where a position no longer moves", 1e11, 2e11, 1e-6, cap},
      {"a spacing that underflows", 0, 1, 0.0, 0},
      {"an infinite span", 0, std::numeric_limits<double>::infinity(), 1.0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testLineCount(c.from, c.to, c.spacing), c.count) << c.name;
}

// A cut of hand-drawn outline: only the outline and the bounding box of the
// points shape the window.
PlaneSection outlined(const std::vector<PlanePoint>& polygon) {
  PlaneSection s{{2, 0.0}, {}, {}, polygon, {}, {}, {}, {}};
  for (std::size_t n = 0; n < polygon.size(); ++n)
    s.outline.push_back({polygon[n], polygon[(n + 1) % polygon.size()]});
  return s;
}

TEST(CountingWindow, IsTheLargestRectangleAboutTheMiddle) {
  // A square with a notch at a corner: the widest rectangle above it beats
  // the tallest beside it, 10 × 8 against 7 × 10.
  const SectionWindow notched =
      countingWindow(outlined({{3, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 2}, {3, 2}}));
  EXPECT_EQ(notched.u0, 0);
  EXPECT_EQ(notched.u1, 10);
  EXPECT_EQ(notched.v0, 2);
  EXPECT_EQ(notched.v1, 10);
  // In the diamond |u| + |v| <= 2 the largest rectangle is the square of
  // side 2; its corners touch the slanted sides between the vertices.
  const SectionWindow diamond = countingWindow(outlined({{2, 0}, {0, 2}, {-2, 0}, {0, -2}}));
  EXPECT_NEAR(diamond.area(), 4.0, 4.0 * 4 / kWindowHeightSteps);
  EXPECT_LE(diamond.area(), 4.0 + 1e-12);
  EXPECT_NEAR(diamond.u0 + diamond.u1, 0.0, 1e-12);
  // The middle of a U lies in its gap: no window.
  EXPECT_TRUE(countingWindow(
                  outlined({{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 3}, {3, 3}, {3, 10}, {0, 10}}))
                  .empty());
  EXPECT_TRUE(countingWindow(PlaneSection{{2, 0.0}, {}, {}, {}, {}, {}, {}, {}}).empty());
}

}  // namespace
}  // namespace tetrastereo
