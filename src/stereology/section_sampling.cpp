#include <tetrastereo/stereology/section_sampling.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <tetrastereo/board/random_source.h>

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
    corners[n] =
        strained(strain, {(n & 1) ? box.high.x : box.low.x, (n & 2) ? box.high.y : box.low.y,
                          (n & 4) ? box.high.z : box.low.z});
  return corners;
}

}  // namespace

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

StrainMatrix inverseStrain(const StrainMatrix& s) {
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

SamplingBox bulkSamplingBox(int nx, int ny, int nz, double grainSize, double intensity,
                            bool scaled) {
  const double d = grainSize, margin = std::abs(intensity) * d / 8;
  const auto low = [&](int) { return scaled ? 2 * d : 1.5 * d + margin; };
  const auto high = [&](int n) { return scaled ? (n - 3) * d / 2 : (n - 2) * d / 2 - margin; };
  return {{low(nx), low(ny), low(nz)}, {high(nx), high(ny), high(nz)}};
}

SamplingBox periodBox(const SamplingBox& box, double grainSize) {
  const auto side = [&](double low, double high, double& from, double& to) {
    const double periods = std::floor((high - low) / grainSize);
    const double middle = (low + high) / 2, half = periods * grainSize / 2;
    from = middle - half;
    to = middle + half;
  };
  SamplingBox region;
  side(box.low.x, box.high.x, region.low.x, region.high.x);
  side(box.low.y, box.high.y, region.low.y, region.high.y);
  side(box.low.z, box.high.z, region.low.z, region.high.z);
  return region;
}

SectionStream::SectionStream(const StepKey& step, const PlaneFamily& family, int plane)
    : key_{step.seed,
           (static_cast<std::uint32_t>(1 + 3 * static_cast<int>(family.kind) + family.axis) << 24) |
               static_cast<std::uint32_t>(plane)},
      counter_{static_cast<std::uint32_t>(step.replicate),
               static_cast<std::uint32_t>(step.intensityIndex),
               static_cast<std::uint32_t>(step.paraIndex)} {}

double SectionStream::next() {
  const std::uint64_t n = draws_++;
  if (n % 2 == 0)
    block_ = philox4x32Block(
        {counter_[0], counter_[1], counter_[2], static_cast<std::uint32_t>(n / 2)}, key_);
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

std::array<double, 2> largestRectangleInCut(const std::vector<PlanePoint>& points, int heights) {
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
  std::vector<std::array<double, 2>> spans(heights + 1);
  std::vector<double> levels(heights + 1);
  for (int n = 0; n <= heights; ++n) {
    levels[n] = vLow + (vHigh - vLow) * n / heights;
    spans[n] = span(levels[n]);
  }
  std::array<double, 2> best{0.0, 0.0};
  for (int low = 0; low <= heights; ++low)
    for (int high = low + 1; high <= heights; ++high) {
      const double width =
          std::min(spans[low][1], spans[high][1]) - std::max(spans[low][0], spans[high][0]);
      const double height = levels[high] - levels[low];
      if (width > 0 && width * height > best[0] * best[1]) best = {width, height};
    }
  return best;
}

std::array<double, 2> centralRectangle(const SamplingBox& box, const StrainMatrix& strain,
                                       const SectionPlane& orientation) {
  SectionPlane plane = orientation;
  const Point3 centre = strained(
      strain,
      {(box.low.x + box.high.x) / 2, (box.low.y + box.high.y) / 2, (box.low.z + box.high.z) / 2});
  plane.position = planeHeight(plane, centre);
  return largestRectangleInCut(cutPoints(strainedCorners(box, strain), plane), kRectangleHeights);
}

std::array<double, 2> frameSize(const FrameChoice& choice, const SamplingBox& box,
                                const StrainMatrix& strain, const SectionPlane& orientation) {
  if (choice.width > 0) return {choice.width, choice.height};
  const auto central = centralRectangle(box, strain, orientation);
  return {choice.fraction * central[0], choice.fraction * central[1]};
}

SectionPlane drawnOrientation(const PlaneFamily& family, SectionStream& stream) {
  return family.kind == PlaneFamilyKind::kRandom
             ? SectionPlane{family.axis, 0.0}
             : verticalPlane(family.axis, 2 * std::numbers::pi * stream.next(), 0.0);
}

SampledPlane samplePlane(const PlaneFamily& family, int number, const StepKey& step,
                         const SamplingBox& box, const StrainMatrix& strain, double grainSize,
                         const FrameChoice& frame) {
  SectionStream stream(step, family, number);
  SectionPlane plane = drawnOrientation(family, stream);
  const auto size = frameSize(frame, box, strain, plane);
  // A plane without a frame goes through the box's centre.
  SampledPlane sampled{plane, {}, 0};
  sampled.plane.position = planeHeight(
      plane, strained(strain, {(box.low.x + box.high.x) / 2, (box.low.y + box.high.y) / 2,
                               (box.low.z + box.high.z) / 2}));
  if (box.empty() || !(size[0] > 0 && size[1] > 0)) return sampled;
  // The frame's corners from its lower left one, before the strain: the
  // corner may lie where all four lie inside the box, itself a box.
  const StrainMatrix undo = inverseStrain(strain);
  const Point3 origin = spacePoint(plane, 0.0, 0.0);
  const auto offset = [&](double u, double v) {
    const Point3 p = spacePoint(plane, u, v);
    return strained(undo, {p.x - origin.x, p.y - origin.y, p.z - origin.z});
  };
  const std::array<Point3, 4> corners{Point3{}, offset(size[0], 0.0), offset(0.0, size[1]),
                                      offset(size[0], size[1])};
  SamplingBox room{{-kInfinity, -kInfinity, -kInfinity}, {kInfinity, kInfinity, kInfinity}};
  for (const Point3& c : corners) {
    room.low = {std::max(room.low.x, box.low.x - c.x), std::max(room.low.y, box.low.y - c.y),
                std::max(room.low.z, box.low.z - c.z)};
    room.high = {std::min(room.high.x, box.high.x - c.x), std::min(room.high.y, box.high.y - c.y),
                 std::min(room.high.z, box.high.z - c.z)};
  }
  if (room.empty()) return sampled;
  // The translations of the lattice, before the strain, that take a point
  // of the cell into the room: a (d, 0, 0) + b (0, d, 0) + c (d/2, d/2, d/2).
  const double d = grainSize, half = d / 2;
  const auto first = [](double low, double at, double step) {
    return static_cast<std::int64_t>(std::ceil((low - at) / step));
  };
  const auto last = [](double high, double at, double step) {
    return static_cast<std::int64_t>(std::floor((high - at) / step));
  };
  for (sampled.tries = 1; sampled.tries <= kMostFrameResidues; ++sampled.tries) {
    const Point3 cell{d * stream.next(), d * stream.next(), half * stream.next()};
    const std::int64_t cLow = first(room.low.z, cell.z, half),
                       cHigh = last(room.high.z, cell.z, half);
    // For each c, the a and b that fit, and the translations up to it.
    struct Layer {
      std::int64_t c, aLow, bLow, bCount, end;
    };
    std::vector<Layer> layers;
    std::int64_t total = 0;
    for (std::int64_t c = cLow; c <= cHigh; ++c) {
      const double shift = static_cast<double>(c) * half;
      const std::int64_t aLow = first(room.low.x, cell.x + shift, d),
                         aHigh = last(room.high.x, cell.x + shift, d);
      const std::int64_t bLow = first(room.low.y, cell.y + shift, d),
                         bHigh = last(room.high.y, cell.y + shift, d);
      if (aHigh < aLow || bHigh < bLow) continue;
      total += (aHigh - aLow + 1) * (bHigh - bLow + 1);
      layers.push_back({c, aLow, bLow, bHigh - bLow + 1, total});
    }
    if (total == 0) continue;
    // The k-th of them, counted layer by layer, a before b.
    const std::int64_t k =
        std::min(static_cast<std::int64_t>(stream.next() * static_cast<double>(total)), total - 1);
    std::size_t n = 0;
    while (k >= layers[n].end) ++n;
    const Layer& layer = layers[n];
    const std::int64_t index = k - (n == 0 ? 0 : layers[n - 1].end);
    const std::int64_t c = layer.c, a = layer.aLow + index / layer.bCount,
                       b = layer.bLow + index % layer.bCount;
    const Point3 corner =
        strained(strain, {cell.x + (static_cast<double>(a) * d + static_cast<double>(c) * half),
                          cell.y + (static_cast<double>(b) * d + static_cast<double>(c) * half),
                          cell.z + static_cast<double>(c) * half});
    sampled.plane.position = planeHeight(plane, corner);
    const PlanePoint at = inPlane(sampled.plane, corner);
    sampled.frame = {at.u, at.v, at.u + size[0], at.v + size[1]};
    return sampled;
  }
  sampled.tries = kMostFrameResidues;
  return sampled;
}

}  // namespace tetrastereo
