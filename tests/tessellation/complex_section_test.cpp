// The cut of a tessellation's complex: the Voronoi cells of body-centred
// seeds are the packing's regular Tetras, so their cut equals the packing's
// own at the same plane; the same bits on any number of threads; and a
// frame of one period of the tiling counts each cell that the plane meets
// once, their areas filling it.
#include <tetrastereo/stereology/complex_section.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/stereology/bulk_directions.h>
#include <tetrastereo/stereology/counting_frame.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/seeds.h>

#include "body_centred_seeds.h"

namespace tetrastereo {
namespace {

constexpr double kD = 5.0;
constexpr int kCubes = 4;
constexpr int kBoardGrains = 16;

TessellationSeeds bodyCentredSeeds() { return testing::bodyCentredSeeds(kCubes, kD); }

bool near(double actual, double expected, double scale) {
  return std::fabs(actual - expected) <= 1e-12 * scale;
}

Point3 unit(Point3 p) {
  const double n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  return {p.x / n, p.y / n, p.z / n};
}

Point3 cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// An oblique plane of unit normal n, across ⊥ n, up = n × across.
SectionPlane obliquePlane(Point3 normal, Point3 across) {
  const Point3 n = unit(normal), a = unit(across);
  return {kObliquePlane, 0.0, n, a, cross(n, a)};
}

struct PlaneCase {
  const char* name;
  StrainMatrix strain;
  SectionPlane plane;
};

const PlaneCase kPlaneCases[] = {
    {"z, undeformed", kIdentityStrain, {2, 0.0}},
    {"y, plane strain", planeStrainMatrix(1.3), {1, 0.0}},
    {"x, shear", shearMatrix(0.3), {0, 0.0}},
    {"oblique, general", {1.1, 0.2, -0.1, 0.05, 0.9, 0.3, 0.0, -0.2, 1.2},
     obliquePlane({1, 2, 2}, {2, -1, 0})},
    {"oblique, undeformed", kIdentityStrain, obliquePlane({0.3, -0.5, 1}, {1, 0.6, 0})},
};

// The points' pairs in order of u, then v.
std::vector<PlanePoint> sortedPoints(std::vector<PlanePoint> points) {
  std::sort(points.begin(), points.end(),
            [](PlanePoint a, PlanePoint b) { return a.u != b.u ? a.u < b.u : a.v < b.v; });
  return points;
}

TEST(ComplexSection, BodyCentredCellsCutAsThePackingsRegularBoard) {
  const CellComplex complex = buildCellComplex(bodyCentredSeeds());
  const ComplexCutIndex index = indexComplexForCuts(complex);
  for (const PlaneCase& c : kPlaneCases) {
    TetraBoard board(kBoardGrains, kBoardGrains, kBoardGrains, kD, BoardSetup{nullptr});
    board.generateLattice();
    board.strainMatrix = c.strain;
    board.applyStrain();
    // Through the board's middle, off its lattice's planes by an odd amount.
    const double middle = (kBoardGrains + 1) * kD / 4;
    const Point3 centre = strained(c.strain, {middle, middle, middle});
    SectionPlane plane = c.plane;
    plane.position = planeHeight(plane, centre) + 0.3137;
    const PlanePoint at = inPlane(plane, centre);
    const SectionWindow window{at.u - 9.1, at.v - 8.3, at.u + 8.7, at.v + 9.4};

    const PlaneSection packing = cutBoard(board, plane);
    const PlaneSection cells = cutComplex(complex, index, c.strain, plane, window, 1);
    const double spacing = 0.37;
    const SectionCounts expected = countSection(packing, window, spacing);
    const SectionCounts actual = countSection(cells, window, spacing);
    EXPECT_GT(expected.profiles, 8) << c.name;
    EXPECT_EQ(actual.profiles, expected.profiles) << c.name;
    EXPECT_EQ(actual.cutProfiles, expected.cutProfiles) << c.name;
    EXPECT_EQ(actual.triplePoints, expected.triplePoints) << c.name;
    EXPECT_EQ(actual.intersections, expected.intersections) << c.name;
    EXPECT_TRUE(near(actual.traceLength, expected.traceLength, expected.traceLength))
        << c.name << " " << actual.traceLength << " " << expected.traceLength;
    EXPECT_EQ(ringsCountedByFrame(cells, window).size(), cells.ringEnds.size());
    EXPECT_EQ(frameCount(cells, window), frameCount(packing, window)) << c.name;
    for (const GrainProfile& p : cells.profiles) EXPECT_TRUE(p.bulk);

    // Every profile of the cells that meets the window is a packing's
    // profile: the same area, perimeter and centroid.
    int matched = 0;
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(cells.ringEnds.size()); ++r) {
      const RingMeasures ring = ringMeasures(cells, r);
      if (!(ring.centroid.u > window.u0 && ring.centroid.u < window.u1 &&
            ring.centroid.v > window.v0 && ring.centroid.v < window.v1))
        continue;
      bool found = false;
      for (std::int32_t q = 0; q < static_cast<std::int32_t>(packing.ringEnds.size()) && !found; ++q) {
        const RingMeasures other = ringMeasures(packing, q);
        if (!(std::hypot(other.centroid.u - ring.centroid.u, other.centroid.v - ring.centroid.v) <
              1e-9))
          continue;
        found = true;
        EXPECT_TRUE(near(ring.area, other.area, other.area)) << c.name << " " << ring.area;
        EXPECT_TRUE(near(ring.perimeter, other.perimeter, other.perimeter)) << c.name;
        EXPECT_TRUE(near(ring.centroid.u, other.centroid.u, kBoardGrains * kD)) << c.name;
        EXPECT_TRUE(near(ring.centroid.v, other.centroid.v, kBoardGrains * kD)) << c.name;
      }
      EXPECT_TRUE(found) << c.name << " ring " << r;
      ++matched;
    }
    EXPECT_GT(matched, 12) << c.name;

    const auto inside = [&](const std::vector<PlanePoint>& points) {
      std::vector<PlanePoint> kept;
      for (const PlanePoint& p : points)
        if (p.u > window.u0 && p.u < window.u1 && p.v > window.v0 && p.v < window.v1)
          kept.push_back(p);
      return sortedPoints(kept);
    };
    const auto triples = inside(cells.triplePoints), packingTriples = inside(packing.triplePoints);
    ASSERT_EQ(triples.size(), packingTriples.size()) << c.name;
    for (std::size_t n = 0; n < triples.size(); ++n) {
      EXPECT_TRUE(near(triples[n].u, packingTriples[n].u, kBoardGrains * kD)) << c.name;
      EXPECT_TRUE(near(triples[n].v, packingTriples[n].v, kBoardGrains * kD)) << c.name;
    }

    // The exact densities' sums, per cell, are the packing's per bulk grain.
    const std::vector<PlaneDirections> directions{planeDirections(plane)};
    const BulkDirectionalSums grains = bulkDirectionalSums(board, directions)[0];
    const BulkDirectionalSums complexSums =
        complexDirectionalSums(complex, c.strain, directions, 1)[0];
    int bulkGrains = 0;
    for (int i = 0; i < kBoardGrains; ++i)
      for (int j = i % 2; j < kBoardGrains; j += 2)
        for (int k = i % 2; k < kBoardGrains; k += 2)
          bulkGrains += sharedFaces(kBoardGrains, kBoardGrains, kBoardGrains, i, j, k) ==
                                kAllFacesShared
                            ? 1
                            : 0;
    const double cellCount = static_cast<double>(complex.cellCount());
    const auto perGrain = [&](double sum) { return sum / bulkGrains; };
    const auto perCell = [&](double sum) { return sum / cellCount; };
    for (const auto member : {&BulkDirectionalSums::la, &BulkDirectionalSums::pa,
                              &BulkDirectionalSums::plAcross, &BulkDirectionalSums::plUp,
                              &BulkDirectionalSums::calipers, &BulkDirectionalSums::surface})
      EXPECT_TRUE(near(perCell(complexSums.*member), perGrain(grains.*member),
                       perGrain(grains.*member)))
          << c.name << " " << perCell(complexSums.*member) << " " << perGrain(grains.*member);
  }
}

TEST(ComplexSection, IsTheSameBitsOnAnyNumberOfThreads) {
  useThreadPool();
  const CellComplex complex = buildCellComplex(uniformSeeds(6000, 18.0, 11u, 2u));
  const ComplexCutIndex index = indexComplexForCuts(complex);
  const StrainMatrix strain{1.2, 0.1, 0.3, 0.0, 0.9, -0.2, 0.1, 0.0, 0.95};
  SectionPlane plane = obliquePlane({0.2, 0.4, 1}, {1, 0, -0.2});
  plane.position = 7.7;
  const SectionWindow region = fixedPlaneRegion(complex, strain, plane);
  const PlaneSection one = cutComplex(complex, index, strain, plane, region, 1);
  ASSERT_GT(one.profiles.size(), 300u);
  const auto same = [](const auto& a, const auto& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
  };
  for (int threads : {2, usableCpus()}) {
    const PlaneSection many = cutComplex(complex, index, strain, plane, region, threads);
    ASSERT_EQ(one.profiles.size(), many.profiles.size()) << threads;
    for (std::size_t n = 0; n < one.profiles.size(); ++n) {
      EXPECT_EQ(one.profiles[n].grain, many.profiles[n].grain);
      EXPECT_EQ(one.profiles[n].firstRing, many.profiles[n].firstRing);
      EXPECT_EQ(one.profiles[n].endRing, many.profiles[n].endRing);
    }
    EXPECT_TRUE(same(one.ringEnds, many.ringEnds)) << threads;
    EXPECT_TRUE(same(one.points, many.points)) << threads;
    EXPECT_TRUE(same(one.boundaries, many.boundaries)) << threads;
    EXPECT_TRUE(same(one.outline, many.outline)) << threads;
    EXPECT_TRUE(same(one.triplePoints, many.triplePoints)) << threads;
    EXPECT_TRUE(same(one.ringTriplePoints, many.ringTriplePoints)) << threads;
  }
}

// Each crossing of an edge is computed from the edge's two ends alone, so
// the three cells around it make its corner with the same bits: every
// triple point is a corner of exactly three rings, bit for bit, and every
// boundary's ends are corners of the two rings beside it.
TEST(ComplexSection, TheCellsAroundAnEdgeShareItsCrossingBitForBit) {
  const CellComplex complex = buildCellComplex(uniformSeeds(4000, 16.0, 13u, 4u));
  const ComplexCutIndex index = indexComplexForCuts(complex);
  const StrainMatrix strain{1.3, -0.2, 0.4, 0.1, 0.8, 0.0, -0.3, 0.2, 1.1};
  SectionPlane plane = obliquePlane({-0.4, 0.7, 0.5}, {0.7, 0.4, 0});
  plane.position = 3.3;
  const PlaneSection section =
      cutComplex(complex, index, strain, plane, fixedPlaneRegion(complex, strain, plane), 1);
  const auto bits = [](PlanePoint p) {
    std::array<unsigned char, sizeof p> b{};
    std::memcpy(b.data(), &p, sizeof p);
    return b;
  };
  std::map<std::array<unsigned char, sizeof(PlanePoint)>, int> corners;
  for (const PlanePoint& p : section.points) ++corners[bits(p)];
  ASSERT_GT(section.triplePoints.size(), 500u);
  for (const PlanePoint& p : section.triplePoints) ASSERT_EQ(corners[bits(p)], 3);
  for (const PlaneSegment& s : section.boundaries) {
    ASSERT_GE(corners[bits(s.from)], 2);
    ASSERT_GE(corners[bits(s.to)], 2);
  }
}

// A plane normal to z under a strain that keeps z planes: the tiling's
// period in the plane is the rectangle of the deformed box's first two
// sides. A frame of one period, placed across the box's faces, counts each
// cell that meets the plane once, and its counted profiles' areas add up
// to the period's.
TEST(ComplexSection, AFrameOfOnePeriodCountsEachCellOnceAcrossTheBox) {
  const CellComplex complex = buildCellComplex(uniformSeeds(1500, 12.0, 5u, 3u));
  const ComplexCutIndex index = indexComplexForCuts(complex);
  const double side = complex.side;
  struct WrapCase {
    const char* name;
    StrainMatrix strain;
    double position, u0, v0;
  };
  const WrapCase cases[] = {
      {"undeformed", kIdentityStrain, 5.123, 4.4, -3.1},
      {"plane strain", planeStrainMatrix(1.25), 11.9, -7.3, 2.2},
      {"shear", shearMatrix(0.4), 0.37, 1.7, 9.8},
  };
  for (const WrapCase& c : cases) {
    const double width = c.strain[0] * side, height = c.strain[4] * side;
    const SectionWindow frame{c.u0, c.v0, c.u0 + width, c.v0 + height};
    const SectionPlane plane{2, c.position};
    const PlaneSection section = cutComplex(complex, index, c.strain, plane, frame, 1);
    const std::vector<bool> counted = ringsCountedByFrame(section, frame);
    std::int64_t rings = 0;
    double area = 0.0;
    for (std::size_t r = 0; r < counted.size(); ++r)
      if (counted[r]) {
        ++rings;
        area += ringMeasures(section, static_cast<std::int32_t>(r)).area;
      }
    // The cells whose corners lie on both sides of the plane at some image
    // along z, from the complex's own corners.
    std::int64_t crossing = 0;
    for (std::uint32_t cell = 0; cell < complex.cellCount(); ++cell) {
      bool found = false;
      for (int m = -2; m <= 2 && !found; ++m) {
        bool above = false, below = false;
        for (std::uint32_t k = complex.cellFaceStart[cell]; k < complex.cellFaceStart[cell + 1]; ++k) {
          const CellFace use = complex.cellFaces[k];
          const ComplexFace& face = complex.faces[use.face];
          for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
            const FaceCorner& corner = complex.corners[face.firstCorner + n];
            const int shift = (use.second ? corner.shift.z - face.across.z : corner.shift.z) + m;
            const double z = c.strain[8] * (complex.vertices[corner.vertex].z + shift * side);
            (z >= c.position ? above : below) = true;
          }
        }
        found = above && below;
      }
      crossing += found ? 1 : 0;
    }
    EXPECT_GT(crossing, 50) << c.name;
    EXPECT_EQ(rings, crossing) << c.name;
    EXPECT_NEAR(area, width * height, 1e-9 * width * height) << c.name;
  }
}

}  // namespace
}  // namespace tetrastereo
