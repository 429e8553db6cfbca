#include <tetrastereo/stereology/sampled_section.h>

#include <algorithm>
#include <cmath>

#include <tetrastereo/stereology/counting_frame.h>

namespace tetrastereo {
SampledSection countedSection(MeasuredSection measured) {
  SampledSection sampled;
  sampled.counted = ringsCountedByFrame(measured.section, measured.window);
  sampled.countedProfiles = std::count(sampled.counted.begin(), sampled.counted.end(), true);
  sampled.measured = std::move(measured);
  return sampled;
}

SampledSection measureCutInFrame(PlaneSection section, const SectionWindow& frame, double spacing,
                                 bool cycloids) {
  MeasuredSection measured{std::move(section), frame, {}};
  const double chosen = spacing > 0 ? spacing : defaultTestLineSpacing(frame);
  measured.counts = countSection(measured.section, frame, chosen);
  SampledSection sampled = countedSection(std::move(measured));
  if (cycloids) {
    sampled.arcs = cycloidArcs(frame, chosen);
    sampled.cycloidIntersections =
        cycloidIntersections(sampled.measured.section.boundaries, sampled.arcs);
  }
  return sampled;
}

SampledSection measureInWindow(const TetraBoard& board, SectionPlane plane, double spacing) {
  return countedSection(measureSection(board, plane, spacing));
}

SampledSection measureInFrame(const TetraBoard& board, const SampledPlane& plane, double spacing,
                              bool cycloids) {
  return measureCutInFrame(cutBoard(board, plane.plane), plane.frame, spacing, cycloids);
}

RingMeasures ringMeasures(const PlaneSection& section, std::int32_t ring) {
  const std::int32_t begin = ringBegin(section, ring), end = section.ringEnds[ring];
  // About the ring's first point, for precision.
  const PlanePoint origin = section.points[begin];
  double doubled = 0.0, perimeter = 0.0, cu = 0.0, cv = 0.0;
  for (std::int32_t n = begin; n < end; ++n) {
    const PlanePoint p = section.points[n], q = section.points[n + 1 < end ? n + 1 : begin];
    const double pu = p.u - origin.u, pv = p.v - origin.v, qu = q.u - origin.u, qv = q.v - origin.v;
    const double cross = pu * qv - qu * pv;
    doubled += cross;
    cu += (pu + qu) * cross;
    cv += (pv + qv) * cross;
    perimeter += std::hypot(q.u - p.u, q.v - p.v);
  }
  const double area = doubled / 2;
  return {area, perimeter, {origin.u + cu / (3 * doubled), origin.v + cv / (3 * doubled)}};
}

}  // namespace tetrastereo
