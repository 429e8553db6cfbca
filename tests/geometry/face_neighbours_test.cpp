#include <tetrastereo/geometry/face_neighbours.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>

namespace tetrastereo {
namespace {

using Position = std::tuple<double, double, double>;

std::set<Position> facePoints(const TetraVertices& v, int face) {
  std::set<Position> points;
  for (int n = 0; n < kFaces[face].count; ++n) {
    const Point3& p = v[kFaces[face].vertices[n]];
    points.insert({p.x, p.y, p.z});
  }
  return points;
}

// On the regular lattice the grain across each face holds the same lattice
// points as one of its own faces; no other grain shares three of them.
TEST(FaceNeighbours, TheGrainAcrossEachFaceHasTheSamePoints) {
  TetraBoard board(5, 5, 5, 1.0, BoardSetup{nullptr});
  board.generateLattice();
  forEachTetra(5, 5, 5, [&](int i, int j, int k) {
    TetraVertices own, other;
    board.gatherTetra(i, j, k, own);
    const SharedFaces shared = sharedFaces(5, 5, 5, i, j, k);
    for (int f = 0; f < kFaceCount; ++f) {
      const auto& offset = kFaceNeighbours[f];
      const int ni = i + offset[0], nj = j + offset[1], nk = k + offset[2];
      const bool onBoard = 0 <= ni && ni < 5 && 0 <= nj && nj < 5 && 0 <= nk && nk < 5;
      ASSERT_EQ(isShared(shared, f), onBoard);
      if (!onBoard) continue;
      board.gatherTetra(ni, nj, nk, other);
      bool matched = false;
      for (int g = 0; g < kFaceCount; ++g) matched |= facePoints(other, g) == facePoints(own, f);
      EXPECT_TRUE(matched) << i << j << k << " face " << f;
    }
  });
}

// The grain (2, 2, 2) of a 5³ board has all fourteen neighbours; a corner
// grain of it three squares and one hexagon.
TEST(FaceNeighbours, InnerAndCornerGrains) {
  EXPECT_EQ(sharedFaces(5, 5, 5, 2, 2, 2), kAllFacesShared);
  const SharedFaces corner = sharedFaces(5, 5, 5, 0, 0, 0);
  EXPECT_EQ(corner, (1u << 0) | (1u << 3) | (1u << 4) | (1u << 6));
  int innerEdges = 0;
  for (int e = 0; e < kEdgeCount; ++e) innerEdges += isInnerCrease(corner, e);
  // The hexagon (+, +, +) meets each of the three squares along one edge,
  // and the squares meet no other shared face.
  EXPECT_EQ(innerEdges, 3);
}

// Every edge lies on two faces and every fan diagonal in one, as the crease
// table's and the diagonal table's rows name them.
TEST(FaceNeighbours, EdgesAndDiagonalsFindTheirFaces) {
  EXPECT_EQ(kCreaseFaces[0], (std::array<int, 2>{0, 6}));   // 0-1: square +z, hexagon (+, +, +)
  EXPECT_EQ(kCreaseFaces[35], (std::array<int, 2>{10, 13}));  // 3-21: hexagons (+, -, +), (-, -, +)
  EXPECT_EQ(kDiagonalFaces[1], 4);   // 17-19 in square +y
  EXPECT_EQ(kDiagonalFaces[9], 12);  // 23-11 in hexagon (-, -, -)
  std::array<int, kFaceCount> diagonalsPerFace{};
  for (const int f : kDiagonalFaces) ++diagonalsPerFace[f];
  for (int f = 0; f < kFaceCount; ++f) EXPECT_EQ(diagonalsPerFace[f], kFaces[f].count - 3);
}

}  // namespace
}  // namespace tetrastereo
