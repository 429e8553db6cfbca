#include "stereology/section_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "deform/random_source.h"

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The heights at which the largest rectangle in a cut is searched: any one
// found lies inside, so a coarse search only makes the frame smaller.
constexpr int kRectangleHeights = 64;

double& coordinate(Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

std::array<Point3, 8> strainedCorners(const SamplingBox& box, const StrainMatrix& strain) {
  std::array<Point3, 8> corners;
  for (int n = 0; n < 8; ++n)
    corners[n] = strained(strain, {(n & 1) ? box.high.x : box.low.x,
                                   (n & 2) ? box.high.y : box.low.y,
                                   (n & 4) ? box.high.z : box.low.z});
  return corners;
}

// The strain's inverse, from its adjugate.
StrainMatrix inverse(const StrainMatrix& s) {
  const double c00 = s[4] * s[8] - s[5] * s[7], c01 = s[5] * s[6] - s[3] * s[8],
               c02 = s[3] * s[7] - s[4] * s[6];
  const double determinant = s[0] * c00 + s[1] * c01 + s[2] * c02;
  return {c00 / determinant,
          (s[2] * s[7] - s[1] * s[8]) / determinant,
          (s[1] * s[5] - s[2] * s[4]) / determinant,
          c01 / determinant,
          (s[0] * s[8] - s[2] * s[6]) / determinant,
          (s[2] * s[3] - s[0] * s[5]) / determinant,
          c02 / determinant,
          (s[1] * s[6] - s[0] * s[7]) / determinant,
          (s[0] * s[4] - s[1] * s[3]) / determinant};
}

// The point of the plane at (u, v).
Point3 spacePoint(const SectionPlane& plane, double u, double v) {
  if (plane.axis != kObliquePlane) {
    Point3 p;
    const auto axes = inPlaneAxes(plane.axis);
    coordinate(p, plane.axis) = plane.position;
    coordinate(p, axes[0]) = u;
    coordinate(p, axes[1]) = v;
    return p;
  }
  const Point3 &n = plane.normal, &a = plane.across, &b = plane.up;
  const double s = plane.position;
  return {s * n.x + u * a.x + v * b.x, s * n.y + u * a.y + v * b.y, s * n.z + u * a.z + v * b.z};
}

// The cut of the strained box by the plane: the points where its edges
// cross it, whose convex hull the cut is.
std::vector<PlanePoint> cutPoints(const std::array<Point3, 8>& corners, const SectionPlane& plane) {
  std::vector<PlanePoint> points;
  for (int a = 0; a < 8; ++a)
    for (int bit = 1; bit < 8; bit <<= 1) {
      if (a & bit) continue;
      const Point3 p = corners[a], q = corners[a | bit];
      const double hp = planeHeight(plane, p) - plane.position;
      const double hq = planeHeight(plane, q) - plane.position;
      if ((hp < 0 && hq < 0) || (hp > 0 && hq > 0)) continue;
      const PlanePoint pp = inPlane(plane, p), pq = inPlane(plane, q);
      if (hp == hq) {
        points.insert(points.end(), {pp, pq});
        continue;
      }
      const double t = hp / (hp - hq);
      points.push_back({pp.u + t * (pq.u - pp.u), pp.v + t * (pq.v - pp.v)});
    }
  return points;
}

}  // namespace

SamplingBox bulkSamplingBox(int nx, int ny, int nz, double grainSize, double intensity,
                            bool scaled) {
  const double d = grainSize, margin = std::abs(intensity) * d / 8;
  const auto low = [&](int) { return scaled ? 2 * d : 1.5 * d + margin; };
  const auto high = [&](int n) { return scaled ? (n - 3) * d / 2 : (n - 2) * d / 2 - margin; };
  return {{low(nx), low(ny), low(nz)}, {high(nx), high(ny), high(nz)}};
}

SectionStream::SectionStream(const StepKey& step, const PlaneFamily& family, int plane)
    : key_{step.seed, (static_cast<std::uint32_t>(1 + 3 * static_cast<int>(family.kind) +
                                                  family.axis)
                       << 24) |
                          static_cast<std::uint32_t>(plane)},
      counter_{static_cast<std::uint32_t>(step.replicate),
               static_cast<std::uint32_t>(step.intensityIndex),
               static_cast<std::uint32_t>(step.paraIndex)} {}

double SectionStream::next() {
  const std::uint64_t n = draws_++;
  if (n % 2 == 0)
    block_ = philox4x32Block({counter_[0], counter_[1], counter_[2],
                              static_cast<std::uint32_t>(n / 2)},
                             key_);
  const std::uint32_t high = block_[n % 2 == 0 ? 0 : 2], low = block_[n % 2 == 0 ? 1 : 3];
  const std::uint64_t bits = (static_cast<std::uint64_t>(high) << 32) | low;
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

SectionPlane verticalPlane(int axis, double angle, double position) {
  const auto others = inPlaneAxes(axis);
  Point3 normal, up;
  coordinate(normal, others[0]) = std::cos(angle);
  coordinate(normal, others[1]) = std::sin(angle);
  coordinate(up, axis) = 1.0;
  const Point3 across{up.y * normal.z - up.z * normal.y, up.z * normal.x - up.x * normal.z,
                      up.x * normal.y - up.y * normal.x};
  return {kObliquePlane, position, normal, across, up};
}

std::array<double, 2> centralRectangle(const SamplingBox& box, const StrainMatrix& strain,
                                       const SectionPlane& orientation) {
  SectionPlane plane = orientation;
  const Point3 centre = strained(strain, {(box.low.x + box.high.x) / 2,
                                          (box.low.y + box.high.y) / 2,
                                          (box.low.z + box.high.z) / 2});
  plane.position = planeHeight(plane, centre);
  const std::vector<PlanePoint> points = cutPoints(strainedCorners(box, strain), plane);
  if (points.size() < 3) return {0.0, 0.0};
  double vLow = kInfinity, vHigh = -kInfinity;
  for (const PlanePoint& p : points) {
    vLow = std::min(vLow, p.v);
    vHigh = std::max(vHigh, p.v);
  }
  // The cut at height v spans the u of the segments between its points
  // that reach v: the cut is their convex hull.
  const auto span = [&](double v) {
    double left = kInfinity, right = -kInfinity;
    for (const PlanePoint& p : points)
      for (const PlanePoint& q : points) {
        if ((p.v - v) * (q.v - v) > 0) continue;
        const double u = p.v == q.v ? p.u : p.u + (v - p.v) / (q.v - p.v) * (q.u - p.u);
        left = std::min(left, u);
        right = std::max(right, u);
      }
    return std::array<double, 2>{left, right};
  };
  std::array<std::array<double, 2>, kRectangleHeights + 1> spans;
  std::array<double, kRectangleHeights + 1> heights;
  for (int n = 0; n <= kRectangleHeights; ++n) {
    heights[n] = vLow + (vHigh - vLow) * n / kRectangleHeights;
    spans[n] = span(heights[n]);
  }
  std::array<double, 2> best{0.0, 0.0};
  for (int low = 0; low <= kRectangleHeights; ++low)
    for (int high = low + 1; high <= kRectangleHeights; ++high) {
      const double width =
          std::min(spans[low][1], spans[high][1]) - std::max(spans[low][0], spans[high][0]);
      const double height = heights[high] - heights[low];
      if (width > 0 && width * height > best[0] * best[1]) best = {width, height};
    }
  return best;
}

std::array<double, 2> frameSize(const FrameChoice& choice, const SamplingBox& box,
                                const StrainMatrix& strain, const SectionPlane& orientation) {
  if (choice.width > 0) return {choice.width, choice.height};
  const auto central = centralRectangle(box, strain, orientation);
  return {choice.fraction * central[0], choice.fraction * central[1]};
}

SampledPlane samplePlane(const PlaneFamily& family, int number, const StepKey& step,
                         const SamplingBox& box, const StrainMatrix& strain, double grainSize,
                         const FrameChoice& frame) {
  SectionStream stream(step, family, number);
  SectionPlane plane = family.kind == PlaneFamilyKind::kRandom
                           ? SectionPlane{family.axis, 0.0}
                           : verticalPlane(family.axis, std::numbers::pi * stream.next(), 0.0);
  const auto size = frameSize(frame, box, strain, plane);
  SampledPlane sampled{plane, {}, 0};
  if (box.empty() || !(size[0] > 0 && size[1] > 0)) {
    sampled.plane.position = planeHeight(
        plane, strained(strain, {(box.low.x + box.high.x) / 2, (box.low.y + box.high.y) / 2,
                                 (box.low.z + box.high.z) / 2}));
    return sampled;
  }
  const StrainMatrix undo = inverse(strain);
  const auto insideBox = [&](const Point3& p) {
    const Point3 q = strained(undo, p);
    return box.low.x <= q.x && q.x <= box.high.x && box.low.y <= q.y && q.y <= box.high.y &&
           box.low.z <= q.z && q.z <= box.high.z;
  };
  // The translations of the lattice, before the strain: a (d, 0, 0) +
  // b (0, d, 0) + c (d/2, d/2, d/2), each of a, b and c within what can
  // take a corner of the cell into the box.
  const double d = grainSize, half = d / 2;
  const auto cLow = static_cast<std::int64_t>(std::floor(box.low.z / half)) - 1;
  const auto cHigh = static_cast<std::int64_t>(std::floor(box.high.z / half));
  const auto range = [&](double low, double high) {
    return std::array<std::int64_t, 2>{
        static_cast<std::int64_t>(std::floor((low - static_cast<double>(cHigh) * half) / d)) - 1,
        static_cast<std::int64_t>(std::floor((high - static_cast<double>(cLow) * half) / d))};
  };
  const auto aRange = range(box.low.x, box.high.x), bRange = range(box.low.y, box.high.y);
  const auto pick = [&](std::int64_t low, std::int64_t high) {
    const auto count = static_cast<double>(high - low + 1);
    return low + std::min(static_cast<std::int64_t>(stream.next() * count), high - low);
  };
  for (int residue = 0; residue < kMostFrameResidues; ++residue) {
    const Point3 cell{d * stream.next(), d * stream.next(), half * stream.next()};
    for (int t = 0; t < kMostFrameTranslations; ++t) {
      ++sampled.tries;
      const auto a = pick(aRange[0], aRange[1]), b = pick(bRange[0], bRange[1]);
      const auto c = pick(cLow, cHigh);
      const Point3 corner = strained(
          strain, {cell.x + (static_cast<double>(a) * d + static_cast<double>(c) * half),
                   cell.y + (static_cast<double>(b) * d + static_cast<double>(c) * half),
                   cell.z + static_cast<double>(c) * half});
      plane.position = planeHeight(plane, corner);
      const PlanePoint at = inPlane(plane, corner);
      const SectionWindow candidate{at.u, at.v, at.u + size[0], at.v + size[1]};
      if (insideBox(spacePoint(plane, candidate.u0, candidate.v0)) &&
          insideBox(spacePoint(plane, candidate.u1, candidate.v0)) &&
          insideBox(spacePoint(plane, candidate.u0, candidate.v1)) &&
          insideBox(spacePoint(plane, candidate.u1, candidate.v1))) {
        sampled.plane = plane;
        sampled.frame = candidate;
        return sampled;
      }
    }
  }
  sampled.plane = plane;
  return sampled;
}

}  // namespace tetrastereo
