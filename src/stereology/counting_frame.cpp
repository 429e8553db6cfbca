#include <tetrastereo/stereology/counting_frame.h>

#include <algorithm>
#include <limits>

namespace tetrastereo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Where the side p-q meets the line u = at, computed from the end lower in u
// (then v), so that every frame asks the same question of a side with the
// same bits; nothing when it does not reach the line. A side along the line
// gives its span of v.
struct Meeting {
  bool meets;
  double low, high;  // of v
};

Meeting meetsVertical(PlanePoint p, PlanePoint q, double at) {
  if (p.u == at && q.u == at) return {true, std::min(p.v, q.v), std::max(p.v, q.v)};
  if (p.u == at) return {true, p.v, p.v};
  if (q.u == at) return {true, q.v, q.v};
  if ((p.u < at) == (q.u < at)) return {false, 0.0, 0.0};
  const bool forward = p.u < q.u || (p.u == q.u && p.v <= q.v);
  const PlanePoint a = forward ? p : q, b = forward ? q : p;
  const double v = a.v + (at - a.u) / (b.u - a.u) * (b.v - a.v);
  return {true, v, v};
}

PlanePoint transposed(PlanePoint p) { return {p.v, p.u}; }

// Whether the ring has a point on the line u = at with v in [from, to].
bool touchesVertical(std::span<const PlanePoint> ring, double at, double from, double to) {
  for (std::size_t n = 0; n < ring.size(); ++n) {
    const Meeting m = meetsVertical(ring[n], ring[(n + 1) % ring.size()], at);
    if (m.meets && m.high >= from && m.low <= to) return true;
  }
  return false;
}

// The same for the line v = at with u in [from, to].
bool touchesHorizontal(std::span<const PlanePoint> ring, double at, double from, double to) {
  for (std::size_t n = 0; n < ring.size(); ++n) {
    const Meeting m =
        meetsVertical(transposed(ring[n]), transposed(ring[(n + 1) % ring.size()]), at);
    if (m.meets && m.high >= from && m.low <= to) return true;
  }
  return false;
}

// Whether p lies inside the ring: the ring crosses the ray from p towards
// -u an odd number of times, with the half-open rule.
bool insideRing(std::span<const PlanePoint> ring, PlanePoint p) {
  bool inside = false;
  for (std::size_t n = 0; n < ring.size(); ++n) {
    const PlanePoint a = ring[n], b = ring[(n + 1) % ring.size()];
    if ((a.v >= p.v) == (b.v >= p.v)) continue;
    const bool forward = a.v < b.v;
    const PlanePoint low = forward ? a : b, high = forward ? b : a;
    if (low.u + (p.v - low.v) / (high.v - low.v) * (high.u - low.u) < p.u) inside = !inside;
  }
  return inside;
}

// Whether the ring has a point in the closed frame: a corner inside it, a
// side across one of its edges, or the frame inside the ring.
bool meetsFrame(std::span<const PlanePoint> ring, const SectionWindow& f) {
  for (const PlanePoint& p : ring)
    if (f.u0 <= p.u && p.u <= f.u1 && f.v0 <= p.v && p.v <= f.v1) return true;
  return touchesVertical(ring, f.u0, f.v0, f.v1) || touchesVertical(ring, f.u1, f.v0, f.v1) ||
         touchesHorizontal(ring, f.v0, f.u0, f.u1) || touchesHorizontal(ring, f.v1, f.u0, f.u1) ||
         insideRing(ring, {f.u0, f.v0});
}

}  // namespace

bool countedByFrame(std::span<const PlanePoint> ring, const SectionWindow& frame) {
  return meetsFrame(ring, frame) && !touchesVertical(ring, frame.u0, frame.v0, kInfinity) &&
         !touchesHorizontal(ring, frame.v0, frame.u0, frame.u1) &&
         !touchesVertical(ring, frame.u1, -kInfinity, frame.v0);
}

std::vector<bool> ringsCountedByFrame(const PlaneSection& section, const SectionWindow& frame) {
  std::vector<bool> counted(section.ringEnds.size(), false);
  // An empty window counts nothing.
  if (frame.empty()) return counted;
  for (std::size_t r = 0; r < section.ringEnds.size(); ++r) {
    const std::span<const PlanePoint> ring(
        section.points.data() + ringBegin(section, static_cast<std::int32_t>(r)),
        section.points.data() + section.ringEnds[r]);
    // A ring whose box misses the closed frame has no point in it.
    double uLow = kInfinity, uHigh = -kInfinity, vLow = kInfinity, vHigh = -kInfinity;
    for (const PlanePoint& p : ring) {
      uLow = std::min(uLow, p.u);
      uHigh = std::max(uHigh, p.u);
      vLow = std::min(vLow, p.v);
      vHigh = std::max(vHigh, p.v);
    }
    if (uHigh < frame.u0 || uLow > frame.u1 || vHigh < frame.v0 || vLow > frame.v1) continue;
    counted[r] = countedByFrame(ring, frame);
  }
  return counted;
}

std::int64_t frameCount(const PlaneSection& section, const SectionWindow& frame) {
  const std::vector<bool> counted = ringsCountedByFrame(section, frame);
  return std::count(counted.begin(), counted.end(), true);
}

}  // namespace tetrastereo
