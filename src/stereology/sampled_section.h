#pragma once

#include <cstdint>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/stereology/cycloid_test_lines.h>
#include <tetrastereo/stereology/plane_section.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace tetrastereo {

// A cut measured in its counting window (a fixed plane's largest rectangle)
// or its counting frame (a plane drawn at random), with the profiles that
// Gundersen's rule counts there and, on a vertical section, the cycloid
// test lines and their crossings with the boundary traces.
struct SampledSection {
  MeasuredSection measured;
  std::vector<bool> counted;  // each ring of the section
  std::int64_t countedProfiles = 0;
  CycloidArcs arcs;
  std::int64_t cycloidIntersections = 0;
};

// A measured cut with the rings that its window's or frame's rule counts.
SampledSection countedSection(MeasuredSection measured);

// A cut measured in a frame at the spacing (0: the frame's default), with
// cycloids where asked: arcs as high as the spacing of the test lines.
SampledSection measureCutInFrame(PlaneSection section, const SectionWindow& frame, double spacing,
                                 bool cycloids);

// A fixed plane in the window countingWindow finds; a spacing of 0 takes
// the window's default.
SampledSection measureInWindow(const TetraBoard& board, SectionPlane plane, double spacing);

// A sampled plane in its frame, as measureCutInFrame measures it.
SampledSection measureInFrame(const TetraBoard& board, const SampledPlane& sampled, double spacing,
                              bool cycloids);

// What each ring of a section is, for the profile tables.
struct RingMeasures {
  double area;       // of the whole ring
  double perimeter;  // its length
  PlanePoint centroid;
};
RingMeasures ringMeasures(const PlaneSection& section, std::int32_t ring);

}  // namespace tetrastereo
