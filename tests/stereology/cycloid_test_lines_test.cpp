#include <tetrastereo/stereology/cycloid_test_lines.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tetrastereo {
namespace {

constexpr double kPi = std::numbers::pi;

// The arc's length and the sine weighting of its directions, from its
// parametric form by the midpoint rule: the length element whose tangent
// makes the angle β with the vertical is 4r sin β dβ, so the mean of
// |cos β| over the length, as of an isotropic line's direction in space,
// is 1/2.
TEST(CycloidArcs, AreSineWeightedAboutTheVertical) {
  const double r = 0.7;
  const PlanePoint cusp{1.0, 2.0};
  constexpr int kSteps = 200000;
  double length = 0.0, vertical = 0.0;
  for (int n = 0; n < kSteps; ++n) {
    const PlanePoint a = cycloidPoint(cusp, r, kPi * n / kSteps);
    const PlanePoint b = cycloidPoint(cusp, r, kPi * (n + 1) / kSteps);
    const double du = b.u - a.u, dv = b.v - a.v, ds = std::hypot(du, dv);
    length += ds;
    vertical += std::abs(dv);  // ds |cos β|
  }
  EXPECT_NEAR(length, 4 * r, 1e-9);
  EXPECT_NEAR(vertical / length, 0.5, 1e-9);
  const PlanePoint apex = cycloidPoint(cusp, r, kPi);
  EXPECT_NEAR(apex.u - cusp.u, kPi * r, 1e-15);
  EXPECT_NEAR(apex.v - cusp.v, 2 * r, 1e-15);

  // A frame 10 wide and 3 high with lines 0.5 apart holds arcs of radius
  // 0.25 in cells π/4 wide and 0.5 high: 12 columns and 6 rows.
  const CycloidArcs arcs = cycloidArcs({-1, 2, 9, 5}, 0.5);
  EXPECT_EQ(arcs.columns, 12);
  EXPECT_EQ(arcs.rows, 6);
  EXPECT_DOUBLE_EQ(arcs.length(), 72 * 1.0);
  EXPECT_EQ(cycloidArcs({0, 0, 0.7, 3}, 0.5).count(), 0);  // no whole cell across
}

// A second count of the crossings of a segment with an arc: the line's
// signed distance along the arc, f(t) = n · (arc(t) - p), changes sign
// where they cross; f' vanishes where the arc's tangent is parallel to the
// line, so [0, π] splits into at most two monotone pieces, on each of which
// a change of sign is found by bisection and its point kept when it lies on
// the segment.
int bisectedCrossings(const PlaneSegment& s, PlanePoint cusp, double r) {
  const double nu = -(s.to.v - s.from.v), nv = s.to.u - s.from.u;
  const auto f = [&](double t) {
    const PlanePoint p = cycloidPoint(cusp, r, t);
    return nu * (p.u - s.from.u) + nv * (p.v - s.from.v);
  };
  std::vector<double> ends{0.0};
  // f'(t) ∝ 2 sin(t/2) (nu sin(t/2) + nv cos(t/2)): zero where tan(t/2) = -nv/nu.
  const double turn = 2 * std::atan2(-nv, nu);
  for (const double t : {turn, turn + 2 * kPi, turn - 2 * kPi})
    if (0 < t && t < kPi) ends.push_back(t);
  ends.push_back(kPi);
  int count = 0;
  for (std::size_t k = 0; k + 1 < ends.size(); ++k) {
    double a = ends[k], b = ends[k + 1];
    if ((f(a) < 0) == (f(b) < 0)) continue;
    for (int n = 0; n < 200; ++n) {
      const double m = (a + b) / 2;
      ((f(a) < 0) == (f(m) < 0) ? a : b) = m;
    }
    const PlanePoint p = cycloidPoint(cusp, r, (a + b) / 2);
    const double along =
        ((p.u - s.from.u) * (s.to.u - s.from.u) + (p.v - s.from.v) * (s.to.v - s.from.v)) /
        ((s.to.u - s.from.u) * (s.to.u - s.from.u) + (s.to.v - s.from.v) * (s.to.v - s.from.v));
    if (0 <= along && along <= 1) ++count;
  }
  return count;
}

TEST(CycloidArcs, CrossingsAgreeWithRootsFoundByBisection) {
  std::mt19937_64 random(20);
  std::uniform_real_distribution<double> place(-1.0, 4.0);
  const PlanePoint cusp{0.0, 0.0};
  const double r = 1.0;
  std::array<int, 3> seen{};
  for (int n = 0; n < 20000; ++n) {
    const PlaneSegment s{{place(random), place(random)}, {place(random), place(random)}};
    const int expected = bisectedCrossings(s, cusp, r);
    ASSERT_EQ(cycloidCrossings(s, cusp, r), expected)
        << s.from.u << ' ' << s.from.v << " to " << s.to.u << ' ' << s.to.v;
    ++seen[expected];
  }
  // The cases that matter all came up.
  EXPECT_GT(seen[0], 1000);
  EXPECT_GT(seen[1], 1000);
  EXPECT_GT(seen[2], 100);
}

// Where a trace passes through a point of the arc at a corner of two of its
// segments, or touches it, the counts of its segments keep the parity of a
// closed trace: a polygon crosses the arc an even number of times when both
// ends of the arc lie outside it.
TEST(CycloidArcs, TracesThroughPointsOfTheArcKeepTheirParity) {
  const PlanePoint cusp{0.0, 0.0};
  const double r = 1.0;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> parameter(0.1, kPi - 0.1), offset(-0.6, 0.6);
  for (int n = 0; n < 5000; ++n) {
    // A quadrilateral about the arc's middle with two corners on the arc
    // itself and two off it, on either side or on one.
    const PlanePoint a = cycloidPoint(cusp, r, parameter(random));
    const PlanePoint b = cycloidPoint(cusp, r, parameter(random));
    const PlanePoint c{1.5 + offset(random), 1.0 + offset(random)};
    const PlanePoint e{1.5 + offset(random), 1.0 + offset(random)};
    const std::vector<PlanePoint> polygon{a, c, b, e};
    int count = 0;
    for (std::size_t k = 0; k < polygon.size(); ++k)
      count += cycloidCrossings({polygon[k], polygon[(k + 1) % polygon.size()]}, cusp, r);
    EXPECT_EQ(count % 2, 0) << n;
  }
  // A segment along the tangent at t = π/2, where du/dv = 1, lies left of
  // the convex arc and touches it: no crossing or two, never one. Moved right
  // it crosses twice, moved left it misses.
  const PlanePoint touch = cycloidPoint(cusp, r, kPi / 2);
  const auto tangent = [&](double shift) {
    return PlaneSegment{{touch.u + shift - 0.5, touch.v - 0.5},
                        {touch.u + shift + 0.5, touch.v + 0.5}};
  };
  EXPECT_EQ(cycloidCrossings(tangent(0.0), cusp, r) % 2, 0);
  EXPECT_EQ(cycloidCrossings(tangent(1e-9), cusp, r), 2);
  EXPECT_EQ(cycloidCrossings(tangent(-1e-9), cusp, r), 0);
  // A vertical line meets the arc once across its width, a horizontal one
  // once across its height.
  EXPECT_EQ(cycloidCrossings({{1.0, -5}, {1.0, 5}}, cusp, r), 1);
  EXPECT_EQ(cycloidCrossings({{4.0, -5}, {4.0, 5}}, cusp, r), 0);
  EXPECT_EQ(cycloidCrossings({{-5, 0.3}, {5, 0.3}}, cusp, r), 1);
  EXPECT_EQ(cycloidCrossings({{-5, 2.3}, {5, 2.3}}, cusp, r), 0);
}

// The crossings of a grid of arcs with many segments, against each arc
// tried against each segment.
TEST(CycloidArcs, CellsFindTheArcsEverySegmentMeets) {
  const CycloidArcs arcs = cycloidArcs({0.3, -0.2, 7.9, 5.1}, 0.37);
  ASSERT_GT(arcs.count(), 100);
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> place(-0.5, 8.5), step(-0.6, 0.6);
  std::vector<PlaneSegment> segments;
  for (int n = 0; n < 3000; ++n) {
    const PlanePoint p{place(random), place(random) * 0.7};
    segments.push_back({p, {p.u + step(random), p.v + step(random)}});
  }
  std::int64_t expected = 0;
  for (const PlaneSegment& s : segments)
    for (std::int64_t row = 0; row < arcs.rows; ++row)
      for (std::int64_t column = 0; column < arcs.columns; ++column)
        expected += cycloidCrossings(s, arcs.cusp(column, row), arcs.radius);
  EXPECT_GT(expected, 1000);
  EXPECT_EQ(cycloidIntersections(segments, arcs), expected);
}

}  // namespace
}  // namespace tetrastereo
