// The surface of the aggregate's measures: fans about the faces' centroids,
// shared exactly by the grains that meet at a face, with no direction of
// their own.
#include <tetrastereo/geometry/grain_surface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/grain_shape.h>
#include "regular_tetra.h"

namespace tetrastereo {
namespace {

bool sameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void perturb(TetraBoard& board) {
  board.randomSource = RandomSource(RandomGenerator::kPhilox, 17u);
  board.setStrainMatrix(1.3, 0.2, 0.0, 0.0, 0.9, 0.1, 0.3, 0.0, 0.8);
  prepareLattice(board, 0.9, 1, GrainScalingRule::kMeanPull, true);
}

// Every rotation and reflection of a face's list of corners names the same
// polygon, and gives its centroid to the bit.
TEST(GrainSurface, CentroidIsTheSameForEveryNumberingOfItsFace) {
  TetraBoard board(4, 4, 4, 3.0, BoardSetup{nullptr});
  perturb(board);
  TetraVertices v;
  board.gatherTetra(1, 1, 1, v);
  for (const Face& face : kFaces) {
    const Point3 centroid = faceCentroid(v, face);
    for (int turn = 0; turn < face.count; ++turn)
      for (const bool reflected : {false, true}) {
        Face renumbered = face;
        for (int n = 0; n < face.count; ++n) {
          const int from = reflected ? (turn - n + face.count) % face.count : (turn + n) % face.count;
          renumbered.vertices[n] = face.vertices[from];
        }
        EXPECT_TRUE(sameBits(faceCentroid(v, renumbered), centroid))
            << face.count << " corners, turn " << turn << (reflected ? ", reflected" : "");
      }
  }
}

// The two grains at a face share its centroid and so the same triangles,
// each written the other way round.
TEST(GrainSurface, GrainsAtAFaceShareItsTriangles) {
  TetraBoard board(6, 6, 6, 3.0, BoardSetup{nullptr});
  perturb(board);
  int shared = 0;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    TetraVertices v;
    board.gatherTetra(i, j, k, v);
    const SurfacePoints s = surfacePoints(v);
    for (int f = 0; f < kFaceCount; ++f) {
      const auto& step = kFaceNeighbours[f];
      const int a = i + step[0], b = j + step[1], c = k + step[2];
      if (a < 0 || b < 0 || c < 0 || a >= board.nx || b >= board.ny || c >= board.nz) continue;
      TetraVertices w;
      board.gatherTetra(a, b, c, w);
      const SurfacePoints t = surfacePoints(w);
      // The neighbour's face is the one whose corners are these points.
      int match = -1;
      for (int g = 0; g < kFaceCount; ++g)
        if (kFaces[g].count == kFaces[f].count &&
            std::all_of(kFaces[g].vertices.begin(), kFaces[g].vertices.begin() + kFaces[g].count,
                        [&](int n) {
                          return std::any_of(
                              kFaces[f].vertices.begin(),
                              kFaces[f].vertices.begin() + kFaces[f].count,
                              [&](int m) { return sameBits(w[n], v[m]); });
                        }))
          match = g;
      ASSERT_GE(match, 0) << "no face of the neighbour has the corners of face " << f;
      EXPECT_TRUE(sameBits(s[centroidPoint(f)], t[centroidPoint(match)]));
      ++shared;
    }
  });
  EXPECT_GT(shared, 0);
}

// The perturbed grain with its coordinates exchanged, x to y, y to z, z to
// x, is a grain of the packing too, with its vertices numbered otherwise;
// its measures are the first grain's along the exchanged axes. The fixed
// fans of the face table split each warped face along a diagonal of their
// own choosing, and fail this.
TEST(GrainSurface, ExchangedAxesExchangeTheMeasures) {
  TetraBoard board(4, 4, 4, 2.0, BoardSetup{nullptr});
  board.generateLattice();
  TetraVertices regular;
  board.gatherTetra(1, 1, 1, regular);
  const Point3 center = *board.regularCenter(1, 1, 1);
  const auto turned = [&](const Point3& p) {
    return Point3{center.x + (p.z - center.z), center.y + (p.x - center.x),
                  center.z + (p.y - center.y)};
  };
  // Vertex n of the grain goes to vertex image[n] of the turned grain.
  std::array<int, kTetraVertexCount> image{};
  for (int n = 0; n < kTetraVertexCount; ++n) {
    const Point3 p = turned(regular[n]);
    image[n] = -1;
    for (int m = 0; m < kTetraVertexCount; ++m)
      if (std::hypot(regular[m].x - p.x, regular[m].y - p.y, regular[m].z - p.z) < 1e-12)
        image[n] = m;
    ASSERT_GE(image[n], 0);
  }
  board.randomSource = RandomSource(RandomGenerator::kPhilox, 3u);
  board.fluctuate(1.0);
  TetraVertices v;
  board.gatherTetra(1, 1, 1, v);
  TetraVertices w;
  for (int n = 0; n < kTetraVertexCount; ++n) w[image[n]] = turned(v[n]);
  const BulkTerms mv = bulkTerms(v, kCoordinateAxes), mw = bulkTerms(w, kCoordinateAxes);
  EXPECT_NEAR(mw.surfaceArea, mv.surfaceArea, 1e-13 * mv.surfaceArea);
  for (int u = 0; u < 3; ++u) {
    // Axis u of the grain is axis u + 1 of the turned one.
    EXPECT_NEAR(mw.pl[(u + 1) % 3], mv.pl[u], 1e-13 * mv.pl[u]) << u;
    EXPECT_NEAR(mw.la[(u + 1) % 3], mv.la[u], 1e-13 * mv.la[u]) << u;
  }
  EXPECT_NEAR(grainShape(w, center).volume, grainShape(v, center).volume, 1e-13);
  // The fixed fans' projections do not follow the axes on this grain.
  double fixed[3] = {}, fixedTurned[3] = {};
  for (const auto& t : kVolumeTriangles) {
    const auto cross = [&](const TetraVertices& p) {
      const Point3 a = p[t[0]], b = p[t[1]], c = p[t[2]];
      const Point3 e{b.x - a.x, b.y - a.y, b.z - a.z}, f{c.x - a.x, c.y - a.y, c.z - a.z};
      return std::array{std::fabs(e.y * f.z - e.z * f.y), std::fabs(e.z * f.x - e.x * f.z),
                        std::fabs(e.x * f.y - e.y * f.x)};
    };
    for (int u = 0; u < 3; ++u) {
      fixed[u] += cross(v)[u];
      fixedTurned[u] += cross(w)[u];
    }
  }
  double largest = 0.0;
  for (int u = 0; u < 3; ++u)
    largest = std::max(largest, std::fabs(fixedTurned[(u + 1) % 3] - fixed[u]) / fixed[u]);
  EXPECT_GT(largest, 1e-4);
}

// The volume the fans enclose, by the divergence theorem from another
// point, each centroid the plain mean of its corners: the regular grain's
// d^3/2, and a perturbed grain's from any apex.
TEST(GrainSurface, VolumeIsTheEnclosedSolids) {
  TetraBoard board(4, 4, 4, 2.0, BoardSetup{nullptr});
  board.generateLattice();
  TetraVertices v;
  board.gatherTetra(1, 1, 1, v);
  const Point3 center = *board.regularCenter(1, 1, 1);
  EXPECT_NEAR(grainShape(v, center).volume, 4.0, 1e-14);
  board.randomSource = RandomSource(RandomGenerator::kPhilox, 8u);
  board.fluctuate(0.8);
  board.gatherTetra(1, 1, 1, v);
  double divergence = 0.0;  // Σ p·n A / 3 over the triangles, from the origin
  for (const Face& face : kFaces) {
    const Point3 c = testing::meanOfCorners(v, face);
    for (int n = 0; n < face.count; ++n) {
      const Point3 a = v[face.vertices[n]], b = v[face.vertices[(n + 1) % face.count]];
      // Outward: the face lists run counter-clockwise seen from outside.
      divergence += (c.x * (a.y * b.z - a.z * b.y) + c.y * (a.z * b.x - a.x * b.z) +
                     c.z * (a.x * b.y - a.y * b.x)) /
                    6.0;
    }
  }
  for (const Point3& apex : {center, Point3{0.0, 0.0, 0.0}, Point3{-5.0, 2.0, 9.0}})
    EXPECT_NEAR(grainShape(v, apex).volume, divergence, 1e-12);
}

}  // namespace
}  // namespace tetrastereo
