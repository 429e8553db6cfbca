#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <tetrastereo/stereology/plane_section.h>

namespace tetrastereo {

// Gundersen's unbiased counting frame on the rectangle [u0, u1] × [v0, v1]:
// its upper and right edges are inclusion lines; its lower edge, its left
// edge with that edge's extension upwards and the extension of its right
// edge downwards are the exclusion line, which runs from v = +∞ down the
// left edge, along the lower edge and down from the lower right corner to
// v = -∞. A profile counts when it has a point in the closed frame and none
// on the exclusion line. Frames that tile the plane count every connected
// profile once: the one that holds the lowest point of the profile's part
// in the column of frames of its leftmost point.
bool countedByFrame(std::span<const PlanePoint> ring, const SectionWindow& frame);

// Each ring of the section, in the section's order: whether the frame
// counts it (none for an empty frame). A ring is a connected profile.
std::vector<bool> ringsCountedByFrame(const PlaneSection& section, const SectionWindow& frame);

// The rings the frame counts.
std::int64_t frameCount(const PlaneSection& section, const SectionWindow& frame);

}  // namespace tetrastereo
