#include <tetrastereo/stereology/section_sampling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <tetrastereo/board/random_source.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/tetra_measures.h>
#include <tetrastereo/stereology/sampled_section.h>
#include "step_board.h"

namespace tetrastereo {
namespace {

using testing::kGrain;

// Strict on all six sides: a point on the box's surface counts as outside, so a border face may
// touch the box.
bool strictlyInside(const SamplingBox& box, const Point3& p) {
  return box.low.x < p.x && p.x < box.high.x && box.low.y < p.y && p.y < box.high.y &&
         box.low.z < p.z && p.z < box.high.z;
}

// Where the steps move points furthest, at the largest fluctuations and with
// grains shrunk almost onto their centres, no face between a grain of the
// bulk and one outside it reaches into the box; the box is whole half
// grains where nothing moves the bulk's border.
TEST(SamplingBox, LiesInsideTheBulkOfEveryStep) {
  struct Case {
    int n;
    double intensity;
    int scaling;  // 0 for none
  };
  const Case cases[] = {{8, 1.0, 1},  {9, -1.0, 1}, {8, 0.3, 4}, {6, 1.0, 0},
                        {7, -0.5, 0}, {10, 0.0, 0}, {9, 0.0, 3}};
  for (const Case& c : cases) {
    const SamplingBox box = bulkSamplingBox(c.n, c.n, c.n, kGrain, c.intensity, c.scaling != 0);
    const std::string name = std::to_string(c.n) + " at " + std::to_string(c.intensity) +
                             ", scaling " + std::to_string(c.scaling);
    ASSERT_FALSE(box.empty()) << name;
    if (c.intensity == 0) {
      // Half a grain is 2.5, which a double holds exactly, so the remainder can be compared with
      // zero without a tolerance.
      for (const double side : {box.high.x - box.low.x, box.high.y - box.low.y})
        EXPECT_EQ(std::fmod(side, kGrain / 2), 0.0) << name;
    }
    for (int seed = 1; seed <= 3; ++seed) {
      TetraBoard board(c.n, c.n, c.n, kGrain, BoardSetup{nullptr});
      board.randomSource = RandomSource(RandomGenerator::kLcg15, static_cast<std::uint32_t>(seed));
      board.generateLattice();
      board.fluctuate(c.intensity);
      if (c.scaling != 0) board.scaleTetras(c.scaling);
      int border = 0;
      forEachTetra(c.n, c.n, c.n, [&](int i, int j, int k) {
        if (sharedFaces(c.n, c.n, c.n, i, j, k) != kAllFacesShared) return;
        TetraVertices v;
        board.gatherTetra(i, j, k, v);
        for (int f = 0; f < kFaceCount; ++f) {
          const auto& step = kFaceNeighbours[f];
          // A neighbour that is bulk too makes this an inner face; the faces left after this test
          // form the bulk's border.
          if (sharedFaces(c.n, c.n, c.n, i + step[0], j + step[1], k + step[2]) == kAllFacesShared)
            continue;
          ++border;
          for (int n = 0; n < kFaces[f].count; ++n)
            EXPECT_FALSE(strictlyInside(box, v[kFaces[f].vertices[n]]))
                << name << ", grain " << i << ' ' << j << ' ' << k << " face " << f;
        }
      });
      // Without a border face the checks above would never run and the case would pass empty.
      EXPECT_GT(border, 0) << name;
    }
  }
  // Boards too small for a box: seven positions with scaling, five without.
  EXPECT_TRUE(bulkSamplingBox(7, 9, 9, kGrain, 0.0, true).empty());
  EXPECT_TRUE(bulkSamplingBox(9, 9, 5, kGrain, 0.0, false).empty());
}

TEST(SectionStream, IsKeyedByTheStepAndThePlaneAlone) {
  const StepKey step{7, 2, 1, 3};
  const PlaneFamily family{PlaneFamilyKind::kRandom, 1, 8};
  // Each call starts a new stream, so equal keys must give the same first five values whatever was
  // drawn before.
  const auto draws = [](const StepKey& s, const PlaneFamily& f, int plane) {
    SectionStream stream(s, f, plane);
    std::vector<double> values;
    for (int n = 0; n < 5; ++n) values.push_back(stream.next());
    return values;
  };
  const auto reference = draws(step, family, 4);
  EXPECT_EQ(draws(step, family, 4), reference);
  // The reference and seven variants, each with one value changed: the four of the step key, the
  // plane number, the family's axis and its kind. Two equal sequences would merge in the set and
  // bring its size below 8.
  std::set<std::vector<double>> others{reference};
  others.insert(draws({8, 2, 1, 3}, family, 4));
  others.insert(draws({7, 3, 1, 3}, family, 4));
  others.insert(draws({7, 2, 0, 3}, family, 4));
  others.insert(draws({7, 2, 1, 4}, family, 4));
  others.insert(draws(step, family, 5));
  others.insert(draws(step, {PlaneFamilyKind::kRandom, 2, 8}, 4));
  others.insert(draws(step, {PlaneFamilyKind::kVertical, 1, 8}, 4));
  EXPECT_EQ(others.size(), 8u);
  // Not the experiment's own deviates of the same seed.
  RandomSource experiment(RandomGenerator::kPhilox, 7);
  for (int n = 0; n < 5; ++n) EXPECT_NE(experiment.nextDeviate(), reference[n]);
  // Uniform in [0, 1): the mean of many within five standard errors of 1/2.
  SectionStream stream(step, family, 0);
  double sum = 0.0;
  constexpr int kDraws = 100000;
  for (int n = 0; n < kDraws; ++n) {
    const double u = stream.next();
    ASSERT_TRUE(0.0 <= u && u < 1.0);
    sum += u;
  }
  // A uniform deviate has variance 1/12, so the mean of 100000 has a standard error of about
  // 0.00091 and the tolerance is about 0.0046.
  EXPECT_NEAR(sum / kDraws, 0.5, 5 * std::sqrt(1.0 / 12 / kDraws));
}

// Every frame lies inside the strained box with its four corners, and its
// plane has the family's orientation and goes through the frame.
TEST(SamplePlane, FramesLieInsideTheBoxInTheFamilysPlanes) {
  const SamplingBox box = bulkSamplingBox(12, 10, 14, kGrain, 0.3, false);
  // Row by row, as the solve below reads them: no strain, a fourfold stretch in z with x and y
  // halved, a shear of x by 0.8 z, and a stretch with shear that takes x to 2x + 8z.
  const StrainMatrix strains[] = {kIdentityStrain,
                                  {0.5, 0, 0, 0, 0.5, 0, 0, 0, 4},
                                  {1, 0, 0.8, 0, 1, 0, 0, 0, 1},
                                  {2, 0, 8, 0, 1, 0, 0, 0, 2}};
  // Fraction, width, height: the first two size the frame by a fraction, the third asks for 2 by
  // 3.
  const FrameChoice choices[] = {{0.5, 0, 0}, {0.9, 0, 0}, {0, 2.0, 3.0}};
  for (const StrainMatrix& strain : strains)
    for (const FrameChoice& choice : choices) {
      const std::string where = "strain (" + std::to_string(strain[0]) + ", " +
                                std::to_string(strain[2]) + ", " + std::to_string(strain[8]) +
                                "), frame " + std::to_string(choice.fraction) + " " +
                                std::to_string(choice.width);
      for (const PlaneFamilyKind kind : {PlaneFamilyKind::kRandom, PlaneFamilyKind::kVertical})
        for (int axis = 0; axis < 3; ++axis) {
          const PlaneFamily family{kind, axis, 40};
          for (int n = 0; n < family.count; ++n) {
            const SampledPlane p =
                samplePlane(family, n, {3, 0, 0, 1}, box, strain, kGrain, choice);
            ASSERT_FALSE(p.frame.empty())
                << where << ", axis " << axis << ", plane " << n
                << (kind == PlaneFamilyKind::kVertical ? ", vertical" : "");
            // Takes frame coordinates to a point in space. For an axis plane, c is complete only
            // because inPlaneAxes gives the two axes other than the plane's own; an oblique plane
            // goes position along its normal, then u across and v up.
            const auto point = [&](double u, double v) {
              if (p.plane.axis != kObliquePlane) {
                double c[3];
                const auto axes = inPlaneAxes(p.plane.axis);
                c[p.plane.axis] = p.plane.position;
                c[axes[0]] = u;
                c[axes[1]] = v;
                return Point3{c[0], c[1], c[2]};
              }
              const SectionPlane& q = p.plane;
              return Point3{q.position * q.normal.x + u * q.across.x + v * q.up.x,
                            q.position * q.normal.y + u * q.across.y + v * q.up.y,
                            q.position * q.normal.z + u * q.across.z + v * q.up.z};
            };
            // Back through the strain by solving it, as a second way.
            for (const auto& [u, v] : {std::pair{p.frame.u0, p.frame.v0},
                                       {p.frame.u1, p.frame.v0},
                                       {p.frame.u0, p.frame.v1},
                                       {p.frame.u1, p.frame.v1}}) {
              // The strained box is the linear image of a box and so convex: four corners inside
              // put the whole frame inside.
              const Point3 x = point(u, v);
              // Upper triangular strains: z, then y, then x.
              const double z = x.z / strain[8];
              const double y = (x.y - strain[5] * z) / strain[4];
              // With the last strain, (10, 5, 6) goes to (68, 5, 12); back again, z = 12 / 2 = 6,
              // y = 5 and px = (68 - 8 * 6) / 2 = 10.
              const double px = (x.x - strain[1] * y - strain[2] * z) / strain[0];
              const double slack = 1e-9;
              EXPECT_TRUE(box.low.x - slack <= px && px <= box.high.x + slack &&
                          box.low.y - slack <= y && y <= box.high.y + slack &&
                          box.low.z - slack <= z && z <= box.high.z + slack)
                  << axis << ' ' << n;
              EXPECT_NEAR(planeHeight(p.plane, x), p.plane.position, 1e-9);
            }
            if (kind == PlaneFamilyKind::kVertical) {
              const SectionPlane& q = p.plane;
              // The array lets the family's axis pick the component. A vertical plane contains
              // that axis, so its normal has no part along it, and v advances along it at unit
              // rate.
              const double axisPart[] = {q.normal.x, q.normal.y, q.normal.z};
              EXPECT_EQ(axisPart[axis], 0.0);
              EXPECT_NEAR(std::hypot(q.normal.x, q.normal.y, q.normal.z), 1.0, 1e-15);
              const double up[] = {q.up.x, q.up.y, q.up.z};
              EXPECT_EQ(up[axis], 1.0);
            } else {
              EXPECT_EQ(p.plane.axis, axis);
            }
            // A frame of given size must come out at that size, not cut down to fit the box.
            if (choice.width > 0) {
              EXPECT_NEAR(p.frame.width(), choice.width, 1e-12);
              EXPECT_NEAR(p.frame.height(), choice.height, 1e-12);
            }
          }
        }
    }
}

// Whole periods of d along each axis, centred in the box.
TEST(SamplingBox, PeriodBoxHoldsWholePeriodsAboutTheMiddle) {
  struct Case {
    SamplingBox box;
    SamplingBox periods;
  };
  const Case cases[] = {
      {{{7.5, 7.5, 7.5}, {25, 25, 25}}, {{8.75, 8.75, 8.75}, {23.75, 23.75, 23.75}}},
      {{{0, 2, -1}, {10, 9.9, 4.5}}, {{0, 3.45, -0.75}, {10, 8.45, 4.25}}},
      {{{0, 0, 0}, {4.9, 20, 20}}, {{2.45, 0, 0}, {2.45, 20, 20}}},
  };
  for (const Case& c : cases) {
    const SamplingBox got = periodBox(c.box, kGrain);
    EXPECT_DOUBLE_EQ(got.low.x, c.periods.low.x);
    EXPECT_DOUBLE_EQ(got.low.y, c.periods.low.y);
    EXPECT_DOUBLE_EQ(got.low.z, c.periods.low.z);
    EXPECT_DOUBLE_EQ(got.high.x, c.periods.high.x);
    EXPECT_DOUBLE_EQ(got.high.y, c.periods.high.y);
    EXPECT_DOUBLE_EQ(got.high.z, c.periods.high.z);
    EXPECT_EQ(got.empty(), c.periods.empty());
  }
}

// Sv of the bulk from the grains' own surfaces and volumes, as the kernel
// measures them: half of each bulk grain's surface per unit bulk volume.
double bulkSv(const TetraBoard& board) {
  double area = 0.0, volumeSum = 0.0;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    if (sharedFaces(board.nx, board.ny, board.nz, i, j, k) != kAllFacesShared) return;
    TetraVertices v;
    board.gatherTetra(i, j, k, v);
    area += surfaceArea(v) / 2;
    volumeSum += volume(v, strained(board.strainMatrix, *board.regularCenter(i, j, k)));
  });
  return area / volumeSum;
}

// Cycloids on vertical sections at uniform rotations over the whole circle
// estimate Sv of any structure, the sheared one (mode 4: x += shear z)
// included, whose mirror image is another: on the regular packing, whose
// every place the frames sample alike, the mean of 2 I / L over the planes
// is Sv. Over half the circle every arc would rise the same way, and the
// mean stand 16% above Sv at shear 1 and 22% at shear 2 about z. The
// per-plane values scatter by up to 40% about x, where some rotations
// leave thin frames: 2048 planes hold the mean within 1%.
TEST(SamplePlane, CycloidsOfVerticalSectionsEstimateSvOfAShearedPacking) {
  constexpr int kPlanes = 2048;
  for (const double shear : {1.0, 2.0}) {
    const StrainMatrix strain = shearMatrix(shear);
    const auto board = testing::stepBoard(12, 0.0, 0, strain);
    const double sv = bulkSv(*board);
    const SamplingBox box = bulkSamplingBox(12, 12, 12, kGrain, 0.0, false);
    for (int axis = 0; axis < 3; ++axis) {
      const PlaneFamily family{PlaneFamilyKind::kVertical, axis, kPlanes};
      double sum = 0.0, squares = 0.0;
      for (int n = 0; n < kPlanes; ++n) {
        const SampledPlane plane =
            samplePlane(family, n, {7, 0, 0, 0}, box, strain, kGrain, {0.5, 0, 0});
        const SampledSection s = measureInFrame(*board, plane, 0.0, true);
        const double estimate = 2 * static_cast<double>(s.cycloidIntersections) / s.arcs.length();
        sum += estimate;
        squares += estimate * estimate;
      }
      const double mean = sum / kPlanes;
      const double error = std::sqrt((squares / kPlanes - mean * mean) / (kPlanes - 1));
      const std::string where = "shear " + std::to_string(shear) + ", about " + kAxisNames[axis];
      const std::string found =
          where + ": " + std::to_string(mean) + " ± " + std::to_string(error) + ", sv " +
          std::to_string(sv);
      EXPECT_NEAR(mean, sv, 4 * error) << found;
      EXPECT_NEAR(mean / sv, 1.0, 0.03) << found;
    }
  }
}

}  // namespace
}  // namespace tetrastereo
