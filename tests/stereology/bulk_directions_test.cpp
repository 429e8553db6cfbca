#include <tetrastereo/stereology/bulk_directions.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/measures/aggregate_measures.h>
#include <tetrastereo/stereology/section_sampling.h>

#include "step_board.h"

namespace tetrastereo {
namespace {

using testing::kGrain;
using testing::stepBoard;

// Along the axes the sums are those of the aggregate's bulk, which its
// meter adds from the grains' own terms in another way.
TEST(BulkDirections, AlongTheAxesAreTheAggregatesBulkSums) {
  const StrainMatrix strain{1.3, 0.2, 0.0, 0.0, 0.9, 0.1, 0.0, 0.0, 1 / 1.17};
  const auto board = stepBoard(9, 0.5, 4, strain);
  std::vector<PlaneDirections> axes;
  for (int axis = 0; axis < 3; ++axis) axes.push_back(planeDirections({axis, 0.0}));
  const auto sums = bulkDirectionalSums(*board, axes);
  AggregateMeter meter(*board);
  const AggregateMeasures m = meter.measure(*board);
  ASSERT_GT(m.bulkGrains, 20);
  for (int axis = 0; axis < 3; ++axis) {
    const auto in = inPlaneAxes(axis);
    EXPECT_NEAR(sums[axis].la, m.la[axis], 1e-12 * m.la[axis]) << axis;
    EXPECT_NEAR(sums[axis].pa, m.pa[axis], 1e-12 * m.pa[axis]) << axis;
    EXPECT_NEAR(sums[axis].plAcross, m.pl[in[0]], 1e-12 * m.pl[in[0]]) << axis;
    EXPECT_NEAR(sums[axis].plUp, m.pl[in[1]], 1e-12 * m.pl[in[1]]) << axis;
  }
}

double dot(const std::array<double, 3>& a, const Point3& b) {
  return a[0] * b.x + a[1] * b.y + a[2] * b.z;
}

// The perfect packing per cell of volume d³/2: three squares of d²/8, one
// normal to each axis, four hexagons of 3√3 d²/16 normal to (±1, ±1, 1)/√3,
// twelve edges of d√2/4, two along each of the six directions ⟨110⟩, and
// one grain whose vertices are the permutations of (0, ±d/4, ±d/2). In any
// direction the bulk of a regular board has exactly these densities.
TEST(BulkDirections, RegularPackingInEveryDirection) {
  const double d = kGrain, root3 = std::sqrt(3.0), root2 = std::sqrt(2.0);
  const double cell = d * d * d / 2;
  struct FaceOfCell {
    std::array<double, 3> normal;
    double area;
  };
  std::vector<FaceOfCell> faces;
  for (int axis = 0; axis < 3; ++axis)
    faces.push_back(
        {{axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0}, d * d / 8});
  for (const double a : {1.0, -1.0})
    for (const double b : {1.0, -1.0})
      faces.push_back({{a / root3, b / root3, 1 / root3}, 3 * root3 * d * d / 16});
  std::vector<std::array<double, 3>> edges;
  for (int axis = 0; axis < 3; ++axis)
    for (const double sign : {1.0, -1.0}) {
      std::array<double, 3> t{1 / root2, 1 / root2, 1 / root2};
      t[axis] = 0.0;
      t[(axis + 2) % 3] *= sign;
      edges.push_back(t);
      edges.push_back(t);
    }
  std::vector<std::array<double, 3>> vertices;
  for (int zero = 0; zero < 3; ++zero)
    for (const double q : {d / 4, -d / 4})
      for (const double h : {d / 2, -d / 2}) {
        std::array<double, 3> v{};
        v[(zero + 1) % 3] = q;
        v[(zero + 2) % 3] = h;
        vertices.push_back(v);
        std::swap(v[(zero + 1) % 3], v[(zero + 2) % 3]);
        vertices.push_back(v);
      }
  ASSERT_EQ(vertices.size(), 24u);

  const auto board = stepBoard(8, 0.0, 0, kIdentityStrain, 3);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> angle(0.0, std::acos(-1.0));
  std::vector<PlaneDirections> planes;
  for (int n = 0; n < 12; ++n)
    planes.push_back(planeDirections(verticalPlane(n % 3, angle(random), 0.0)));
  planes.push_back(planeDirections({1, 0.0}));
  const auto sums = bulkDirectionalSums(*board, planes);
  AggregateMeter meter(*board);
  const double volume = meter.measure(*board).bulkVolume;
  // A box of d³ inside the bulk, off the packing's planes, holds two cells
  // and two grains' centres.
  const SamplingBox box{{7.6, 7.6, 7.6}, {7.6 + d, 7.6 + d, 7.6 + d}};
  const auto region = regionDirectionalSums(*board, planes, box);
  const double boxVolume = regionVolume(box, kIdentityStrain);
  EXPECT_NEAR(boxVolume, d * d * d, 1e-12);
  for (std::size_t n = 0; n < planes.size(); ++n) {
    const PlaneDirections& p = planes[n];
    double la = 0, plAcross = 0, plUp = 0, pa = 0, high = -1e300;
    for (const FaceOfCell& f : faces) {
      const double c = dot(f.normal, p.normal);
      la += f.area * std::sqrt(1 - c * c);
      plAcross += f.area * std::abs(dot(f.normal, p.across));
      plUp += f.area * std::abs(dot(f.normal, p.up));
    }
    for (const auto& t : edges) pa += d * root2 / 4 * std::abs(dot(t, p.normal));
    for (const auto& v : vertices) high = std::max(high, dot(v, p.normal));
    EXPECT_NEAR(sums[n].la / volume, la / cell, 1e-12) << n;
    EXPECT_NEAR(sums[n].plAcross / volume, plAcross / cell, 1e-12) << n;
    EXPECT_NEAR(sums[n].plUp / volume, plUp / cell, 1e-12) << n;
    EXPECT_NEAR(sums[n].pa / volume, pa / cell, 1e-12) << n;
    EXPECT_NEAR(sums[n].calipers / volume, 2 * high / cell, 1e-12) << n;
    EXPECT_NEAR(region[n].la / boxVolume, la / cell, 1e-12) << n;
    EXPECT_NEAR(region[n].plAcross / boxVolume, plAcross / cell, 1e-12) << n;
    EXPECT_NEAR(region[n].plUp / boxVolume, plUp / cell, 1e-12) << n;
    EXPECT_NEAR(region[n].pa / boxVolume, pa / cell, 1e-12) << n;
    EXPECT_NEAR(region[n].calipers / boxVolume, 2 * high / cell, 1e-12) << n;
  }
  // The boundary area: three squares and four hexagons per cell.
  const double surface = (3 * d * d / 8 + 4 * 3 * root3 * d * d / 16) / cell;
  EXPECT_NEAR(sums[0].surface / volume, surface, 1e-12);
  EXPECT_NEAR(region[0].surface / boxVolume, surface, 1e-12);
}

// The shares of the pieces that a plane through the box splits add up to
// the whole box's sums, on a perturbed, scaled and sheared board; a box
// about the whole board takes every bulk grain whole, the bulk's bits.
TEST(BulkDirections, RegionSumsAddUpOverTheirParts) {
  const StrainMatrix shear{1, 0, 0.8, 0, 1, 0, 0.3, 0, 1};
  const auto board = stepBoard(12, 0.5, 4, shear);
  const std::vector<PlaneDirections> planes{planeDirections({2, 0.0}),
                                            planeDirections(verticalPlane(0, 1.1, 0.0))};
  const SamplingBox box = bulkSamplingBox(12, 12, 12, kGrain, 0.5, true);
  for (int axis = 0; axis < 3; ++axis) {
    SamplingBox lower = box, upper = box;
    const double middle = 15.3;  // of the box from 10 to 22.5
    (axis == 0 ? lower.high.x : axis == 1 ? lower.high.y : lower.high.z) = middle;
    (axis == 0 ? upper.low.x : axis == 1 ? upper.low.y : upper.low.z) = middle;
    const auto whole = regionDirectionalSums(*board, planes, box);
    const auto a = regionDirectionalSums(*board, planes, lower);
    const auto b = regionDirectionalSums(*board, planes, upper);
    EXPECT_NEAR(regionVolume(lower, shear) + regionVolume(upper, shear), regionVolume(box, shear),
                1e-9);
    for (std::size_t n = 0; n < planes.size(); ++n) {
      EXPECT_NEAR(a[n].la + b[n].la, whole[n].la, 1e-10 * whole[n].la) << axis;
      EXPECT_NEAR(a[n].pa + b[n].pa, whole[n].pa, 1e-10 * whole[n].pa) << axis;
      EXPECT_NEAR(a[n].plAcross + b[n].plAcross, whole[n].plAcross, 1e-10 * whole[n].plAcross);
      EXPECT_NEAR(a[n].plUp + b[n].plUp, whole[n].plUp, 1e-10 * whole[n].plUp);
      EXPECT_NEAR(a[n].surface + b[n].surface, whole[n].surface, 1e-10 * whole[n].surface);
      EXPECT_GT(a[n].la, 0.2 * whole[n].la) << axis;
      EXPECT_GT(b[n].la, 0.2 * whole[n].la) << axis;
    }
  }
  const SamplingBox everything{{-100, -100, -100}, {100, 100, 100}};
  const auto bulk = bulkDirectionalSums(*board, planes);
  const auto region = regionDirectionalSums(*board, planes, everything);
  EXPECT_EQ(std::memcmp(bulk.data(), region.data(), bulk.size() * sizeof(bulk[0])), 0);
}

TEST(BulkDirections, SameBitsForEveryThreadCount) {
  useThreadPool();
  const StrainMatrix shear{1, 0, 0.8, 0, 1, 0, 0, 0, 1};
  std::vector<PlaneDirections> planes{planeDirections({2, 0.0}),
                                      planeDirections(verticalPlane(0, 1.1, 0.0))};
  const SamplingBox box = periodBox(bulkSamplingBox(14, 14, 14, kGrain, 0.5, true), kGrain);
  std::vector<BulkDirectionalSums> first, firstRegion;
  for (const int threads : {1, 3, 8}) {
    const auto board = stepBoard(14, 0.5, 4, shear, threads);
    const auto sums = bulkDirectionalSums(*board, planes);
    const auto region = regionDirectionalSums(*board, planes, box);
    if (first.empty()) {
      first = sums;
      firstRegion = region;
    }
    EXPECT_EQ(std::memcmp(sums.data(), first.data(), sums.size() * sizeof(sums[0])), 0) << threads;
    EXPECT_EQ(std::memcmp(region.data(), firstRegion.data(), region.size() * sizeof(region[0])), 0)
        << threads;
  }
}

}  // namespace
}  // namespace tetrastereo
