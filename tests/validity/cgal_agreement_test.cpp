// The library's broken grains against CGAL's exact test of the same
// surfaces (bench/cgal-agreement): every grain the library passes neither
// crosses itself nor another grain. First the check itself on grains made by
// hand, so that an agreement cannot come from a check that finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iostream>
#include <string>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/measures/grain_validity.h>
#include "samples.h"
#include "surface_check.h"

namespace tetrastereo::agreement {
namespace {

// The threads the comparison runs on; CI machines have a few cores.
constexpr int kThreads = 4;
constexpr std::array<int, 3> kBoard{TETRASTEREO_AGREEMENT_BOARD};

class CgalAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { useThreadPool(); }
};

struct HandMadeCase {
  const char* name;
  // Changes the regular grain (2, 2, 2) of a 6 x 6 x 6 board.
  void (*change)(TetraBoard& board);
  bool crossesItself, crossesAnother, contact;
  bool listed, degenerate;  // by the library
};

void reflectVertex(TetraBoard& board) {
  // Vertex 0 through the centre to beyond the opposite side: its fans fold
  // through the grain and into the neighbours across. A little off the line
  // through the centre: on it, by the regular grain's symmetry, the fans
  // about the centroids meet it in touches that the check counts as "other
  // touch", which it does not expect.
  TetraVertices v;
  board.gatherTetra(2, 2, 2, v);
  const Point3 c = *board.regularCenter(2, 2, 2);
  v[0] = {c.x - 1.5 * (v[0].x - c.x), c.y - 1.5 * (v[0].y - c.y) + 0.1,
          c.z - 1.5 * (v[0].z - c.z)};
  board.scatterTetra(2, 2, 2, v);
}

void nudgeVertex(TetraBoard& board) {
  TetraVertices v;
  board.gatherTetra(2, 2, 2, v);
  v[5].x += 0.1;
  v[5].y -= 0.05;
  board.scatterTetra(2, 2, 2, v);
}

TEST_F(CgalAgreement, TheCheckTellsCrossingsFromContacts) {
  const HandMadeCase cases[] = {
      {"regular", [](TetraBoard&) {}, false, false, false, false, false},
      {"a vertex nudged", nudgeVertex, false, false, false, false, false},
      {"a vertex reflected through the centre", reflectVertex, true, true, false, true, false},
      // Every vertex on the centre: no volume, and its neighbours meet there
      // without crossing, so the library measures it as degenerate.
      {"collapsed", [](TetraBoard& b) { b.scaleTetra(2, 2, 2, 0.0); }, false, false, true, false,
       true},
  };
  for (const HandMadeCase& c : cases) {
    TetraBoard board(6, 6, 6, 5.0, BoardSetup{nullptr});
    prepareLattice(board, 0.0, kKeepGrainSize, GrainScalingRule::kMeanPull);
    c.change(board);
    const BoardCheck check = checkSurfaces(board, kThreads);
    const std::int64_t grain = walkPosition(6, 6, 2, 2, 2);
    const GrainFinding& f = check.grains[static_cast<std::size_t>(grain)];
    EXPECT_EQ(f.ownCrossing, c.crossesItself) << c.name;
    EXPECT_EQ(f.neighbourCrossing, c.crossesAnother) << c.name;
    EXPECT_EQ(f.ownContact || f.neighbourContact, c.contact) << c.name;
    EXPECT_EQ(check.pairs.unmatchedFaces, 0) << c.name;
    // Every shared face once: half the faces each grain shares.
    std::int64_t shared = 0;
    forEachTetra(6, 6, 6, [&](int i, int j, int k) {
      shared += std::popcount(sharedFaces(6, 6, 6, i, j, k));
    });
    EXPECT_EQ(check.pairs.sharedFaces, shared / 2) << c.name;
    const GrainFaults faults = grainFaultsOf(board);
    bool listed = false;
    for (const BrokenGrain& b : faults.broken) listed = listed || b.grain == grain;
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(std::find(faults.degenerate.begin(), faults.degenerate.end(), grain) !=
                  faults.degenerate.end(),
              c.degenerate)
        << c.name;
  }
}

// The comparison over samples of every intensity; at least 10^5 grain-steps
// per intensity where the build is optimised, a small board's under the
// sanitizers.
TEST_F(CgalAgreement, EveryGrainTheLibraryPassesIsWhole) {
  std::cout << markdownHeader();
  Tally all;
  std::vector<std::string> passedCrossing, listedWhole;
  for (std::size_t n = 0; n < kAgreementIntensities.size(); ++n) {
    Tally atIntensity;
    for (const Sample& sample :
         agreementSamples(kAgreementIntensities[n], static_cast<std::uint32_t>(n + 1),
                          TETRASTEREO_AGREEMENT_GRAIN_STEPS, kBoard))
      atIntensity += runSample(sample, kThreads, passedCrossing, listedWhole);
    std::cout << markdownRow("intensity " + std::to_string(kAgreementIntensities[n]), atIntensity);
    EXPECT_GE(atIntensity.grainSteps, TETRASTEREO_AGREEMENT_GRAIN_STEPS);
    all += atIntensity;
  }
  std::cout << markdownRow("all", all) << '\n' << markdownPairs(all);
  for (const std::string& text : listedWhole) std::cout << "listed, no crossing: " << text << '\n';
  for (const std::string& text : passedCrossing) ADD_FAILURE() << "passed but crossing: " << text;
  EXPECT_EQ(all.passedCrossing, 0);
  EXPECT_EQ(all.pairs.unmatchedFaces, 0);
  // The samples hold crossing grains, and the full one grains that collapsed.
  EXPECT_GT(all.brokenCrossing, 0);
  if (TETRASTEREO_AGREEMENT_GRAIN_STEPS >= 100000) {
    EXPECT_GT(all.contactOnly, 0);
  }
}

}  // namespace
}  // namespace tetrastereo::agreement
