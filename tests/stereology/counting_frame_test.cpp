#include <tetrastereo/stereology/counting_frame.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/stereology/plane_section.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace tetrastereo {
namespace {

constexpr double kGrain = 5.0;

// The frame [0, 4] × [0, 2] against profiles drawn by hand, each a polygon
// counter-clockwise. The exclusion line runs down x = 0 from +∞ to the lower
// left corner, along the lower edge y = 0 and down x = 4 from the lower right
// corner to -∞.
TEST(CountingFrame, CountsByGundersensRule) {
  const SectionWindow frame{0, 0, 4, 2};
  struct Case {
    const char* name;
    std::vector<PlanePoint> ring;
    bool counted;
  };
  const auto square = [](double u, double v, double side) {
    return std::vector<PlanePoint>{{u, v}, {u + side, v}, {u + side, v + side}, {u, v + side}};
  };
  const Case cases[] = {
      {"inside", square(1, 0.5, 0.5), true},
      {"across the upper edge", square(1, 1.8, 0.5), true},
      {"across the right edge", square(3.8, 1, 0.5), true},
      {"across the upper right corner", square(3.8, 1.8, 0.5), true},
      {"touching the upper edge from above", square(1, 2, 0.5), true},
      {"touching the right edge from the right", square(4, 1, 0.5), true},
      {"across the lower edge", square(1, -0.2, 0.5), false},
      {"across the left edge", square(-0.2, 1, 0.5), false},
      {"touching the lower edge from below", square(1, -0.5, 0.5), false},
      {"touching the left edge from the left", square(-0.5, 1, 0.5), false},
      {"across the lower right corner", square(3.8, -0.2, 0.5), false},
      {"outside, to the right", square(4.5, 1, 0.5), false},
      {"outside, above", square(1, 2.5, 0.5), false},
      // Into the frame through its upper edge from the upper left, where it
      // meets the left edge's extension upwards.
      {"hooked over the left extension",
       {{-1, 3}, {2, 3}, {2, 1}, {2.5, 1}, {2.5, 3.5}, {-1, 3.5}},
       false},
      // The same hook to the right of the frame stays clear of it.
      {"hooked from the right over the upper edge",
       {{5, 3}, {5, 3.5}, {2.5, 3.5}, {2.5, 1}, {3, 1}, {3, 3}},
       true},
      // Into the frame through its right edge from below, where it meets
      // the right edge's extension downwards.
      {"hooked under the right extension",
       {{3, -1}, {6, -1}, {6, 1}, {3.5, 1}, {3.5, 1.5}, {6.5, 1.5}, {6.5, -1.5}, {3, -1.5}},
       false},
      // A profile that holds the whole frame meets its exclusion line.
      {"around the frame", square(-1, -1, 6), false},
  };
  for (const Case& c : cases) EXPECT_EQ(countedByFrame(c.ring, frame), c.counted) << c.name;
}

std::unique_ptr<TetraBoard> stepBoard(int n, double intensity, const StrainMatrix& strain) {
  auto board = std::make_unique<TetraBoard>(n, n, n, kGrain, BoardSetup{nullptr});
  board->generateLattice();
  board->fluctuate(intensity);
  board->strainMatrix = strain;
  board->applyStrain();
  return board;
}

std::int64_t rings(const PlaneSection& section) {
  return static_cast<std::int64_t>(section.ringEnds.size());
}

// Frames that tile a section, from an offset on, count each profile once:
// the counts of a grid of frames that covers the cut add up to its rings,
// for frames of any size and offset, also where the frames' edges run along
// the regular packing's sides and through its corners.
TEST(CountingFrame, FramesThatTileASectionCountEveryProfileOnce) {
  const StrainMatrix stretch{0.5, 0, 0, 0, 0.5, 0, 0, 0, 4};
  const StrainMatrix shear{1, 0, 0.8, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* name;
    double intensity;
    StrainMatrix strain;
    SectionPlane plane;
    double width, height, u0, v0;
  };
  const double d = kGrain;
  const Case cases[] = {
      {"regular, frames on the packing's lines",
       0.0,
       kIdentityStrain,
       {2, 5 * d / 4},
       d / 2,
       d / 4,
       0.0,
       0.0},
      {"regular, frames through its corners",
       0.0,
       kIdentityStrain,
       {0, 2 * d},
       d / 4,
       d / 4,
       d / 4,
       0.0},
      {"regular, frames at an offset", 0.0, kIdentityStrain, {1, 3.3}, 1.7, 2.3, 0.37, -0.41},
      {"stretched, frames on the lines", 0.0, stretch, {2, 4 * d}, d / 8, d, 0.0, 0.0},
      {"perturbed", 0.5, kIdentityStrain, {2, 11.3}, 2.1, 1.3, 0.2, 0.1},
      {"perturbed and sheared", 0.5, shear, {0, 20.3}, 3.3, 0.9, -0.4, 0.3},
      {"perturbed, vertical section", 0.5, stretch, verticalPlane(2, 0.7, 7.9), 1.9, 2.9, 0.1, 0.2},
  };
  for (const Case& c : cases) {
    const auto board = stepBoard(8, c.intensity, c.strain);
    const PlaneSection section = cutBoard(*board, c.plane);
    ASSERT_GT(rings(section), 20) << c.name;
    PlanePoint low = section.points.front(), high = low;
    for (const PlanePoint& p : section.points) {
      low = {std::min(low.u, p.u), std::min(low.v, p.v)};
      high = {std::max(high.u, p.u), std::max(high.v, p.v)};
    }
    const auto first = [](double from, double offset, double size) {
      return offset + std::floor((from - offset) / size - 1) * size;
    };
    std::int64_t counted = 0;
    // Each frame's edges computed alike in its neighbours: u0 + k w.
    const double u = first(low.u, c.u0, c.width), v = first(low.v, c.v0, c.height);
    for (int i = 0; u + i * c.width <= high.u + c.width; ++i)
      for (int j = 0; v + j * c.height <= high.v + c.height; ++j)
        counted += frameCount(section, {u + i * c.width, v + j * c.height, u + (i + 1) * c.width,
                                        v + (j + 1) * c.height});
    EXPECT_EQ(counted, rings(section)) << c.name;
  }
}

}  // namespace
}  // namespace tetrastereo
