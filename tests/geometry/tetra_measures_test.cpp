/*
 * Checks the measures of a whole grain (surface area, crease and diagonal length, volume) and the
 * tables behind them. The tests load a grain into the board's scratch, sometimes strain the board
 * or move a vertex, and compare the results with closed formulas, worked numbers or sums over the
 * tables. Order matters around the volume, which maps the scratch centre by the strain matrix as
 * it measures. The last test checks that the face, line and triangle tables agree with one
 * another.
 */
#include <tetrastereo/geometry/tetra_measures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include "child_process.h"
#include <tetrastereo/geometry/primitives.h>
#include "regular_tetra.h"

namespace tetrastereo {
namespace {

using testing::fetchRegularTetra;
using testing::runInChild;
using Pair = std::pair<int, int>;

// Puts the smaller vertex first, so that 21-14 and 14-21 are one key.
Pair unordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// The diagonals whose test finds the face folded.
std::set<Pair> foldedDiagonals(const TetraBoard& board) {
  std::set<Pair> folded;
  for (const LineRow& row : kDiagonals)
    if (!board.isCoplanar(row.test[0], row.test[1], row.test[2], row.test[3]))
      folded.insert(unordered(row.from, row.to));
  return folded;
}

// Adds the rows without consulting their coplanarity tests, so agreement with tetraCreaseLength
// shows that no edge was dropped.
double allEdgesLength(const TetraBoard& board) {
  double sum = 0.0;
  for (const LineRow& row : kCreases) sum += board.distance(row.from, row.to);
  return sum;
}

TEST(TetraMeasures, RegularTetraOfAnyGrainSize) {
  for (const double d : {5.0, 1.0, 0.3, 17.25}) {
    TetraBoard board(3, 2, 2, d);
    fetchRegularTetra(board);
    // Six squares of d²/8 and eight hexagons of 3√3·d²/16 give this sum.
    EXPECT_DOUBLE_EQ(board.tetraSurfaceArea(), (6 + 12 * std::sqrt(3.0)) * d * d / 8) << d;
    EXPECT_DOUBLE_EQ(board.regularSurfaceArea(), (6 + 12 * std::sqrt(3.0)) * d * d / 8) << d;
    // 36 edges of d·√2/4 each.
    EXPECT_NEAR(board.tetraCreaseLength(), 9 * std::sqrt(2.0) * d, 1e-13 * d) << d;
    EXPECT_DOUBLE_EQ(board.regularEdgeLength(), 9 * std::sqrt(2.0) * d) << d;
    EXPECT_EQ(board.tetraDiagonalLength(), 0.0) << d;
    EXPECT_EQ(board.tetraLineLength(), board.tetraCreaseLength()) << d;
    EXPECT_EQ(board.tetraLineCreasePart(), board.tetraCreaseLength());
    EXPECT_EQ(board.tetraLineDiagonalPart(), 0.0);
    EXPECT_NEAR(board.tetraVolume(), d * d * d / 2, 1e-13 * d * d * d) << d;
  }
  TetraBoard board(3, 2, 2, 5.0);
  fetchRegularTetra(board);
  EXPECT_NEAR(board.tetraSurfaceArea(), 83.702, 5e-4);
  EXPECT_NEAR(board.tetraCreaseLength(), 63.640, 5e-4);
}

TEST(TetraMeasures, TetraDeformedByAMatrixKeepsPlaneFaces) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.setUniaxialZ(4.0);  // diag(0.5, 0.5, 4)
  board.applyStrain();
  board.fetchTetra(0, 0, 0);
  board.computeCenter(0, 0, 0);
  EXPECT_NEAR(board.tetraSurfaceArea(), 133.042, 5e-4);
  EXPECT_NEAR(board.tetraCreaseLength(), 131.540, 5e-4);
  EXPECT_NEAR(board.tetraCreaseLength(), allEdgesLength(board), 1e-12);
  EXPECT_EQ(board.tetraDiagonalLength(), 0.0);
  // The matrix has determinant 0.5 · 0.5 · 4 = 1, so the volume stays 5³/2 = 62.5.
  EXPECT_NEAR(board.tetraVolume(), 62.5, 1e-12);
  // These hold only after tetraVolume, which has mapped the centre (2.5, 2.5, 2.5) by the matrix.
  EXPECT_EQ(board.tetraCenter.x, 1.25);
  EXPECT_EQ(board.tetraCenter.y, 1.25);
  EXPECT_EQ(board.tetraCenter.z, 10.0);
}

TEST(TetraMeasures, SecondVolumeMapsTheCentreAgain) {
  TetraBoard board(3, 2, 2, 5.0);
  fetchRegularTetra(board);
  const double first = board.tetraVolume();
  EXPECT_EQ(board.tetraVolume(), first);  // the identity leaves the centre where it is

  board.setUniaxialZ(4.0);
  board.applyStrain();
  board.fetchTetra(0, 0, 0);
  board.computeCenter(0, 0, 0);
  // Called for its effect on the centre, now (1.25, 1.25, 10). The next call maps it again to z =
  // 40, above the strained top square at z = 20, so a pyramid comes out negative.
  board.tetraVolume();
  const auto r = runInChild([&] { board.tetraVolume(); });  // from (0.625, 0.625, 40)
  EXPECT_EQ(r.output, "found negative volume\n");
  EXPECT_EQ(r.status, 1);
}

TEST(TetraMeasures, VertexZeroRaisedWarpsThreeFaces) {
  TetraBoard board(3, 2, 2, 5.0);
  fetchRegularTetra(board);
  board.tetraVertices[0].z += 0.01;
  EXPECT_NEAR(board.tetraSurfaceArea(), 83.7237, 5e-5);
  // Only diagonals bordering a tilted fan triangle fold. In the hexagon fanned from 1, vertex 0
  // tilts just the triangle 1-0-14, hence 1-14; in the one fanned from 21 it tilts two triangles,
  // hence 14-21 and 0-21.
  EXPECT_EQ(foldedDiagonals(board), (std::set<Pair>{{1, 3}, {1, 14}, {14, 21}, {0, 21}}));
  EXPECT_DOUBLE_EQ(board.tetraDiagonalLength(), board.distance(1, 3) + board.distance(1, 14) +
                                                    board.distance(21, 14) + board.distance(21, 0));
  EXPECT_DOUBLE_EQ(board.tetraCreaseLength(), allEdgesLength(board));
  // The volume is linear in the height of one vertex: 0.01 · d²/16 = 0.015625 is added to 62.5.
  EXPECT_NEAR(board.tetraVolume(), 62.515625, 1e-12);
}

TEST(TetraMeasures, VertexSixMovedInItsSquare) {
  TetraBoard board(3, 2, 2, 5.0);
  fetchRegularTetra(board);
  board.tetraVertices[6].y += 0.01;
  // The move stays in the plane of the square, so no square diagonal folds, only diagonals of the
  // hexagons that meet vertex 6.
  EXPECT_EQ(foldedDiagonals(board), (std::set<Pair>{{5, 11}, {6, 11}, {7, 10}}));
  // Two short hexagon diagonals of about 3.062 and a long one of 3.536 make 9.659; the shift adds
  // the rest.
  EXPECT_NEAR(board.tetraDiagonalLength(), 9.663, 5e-4);
  EXPECT_DOUBLE_EQ(board.tetraCreaseLength(), allEdgesLength(board));
}

TEST(TetraMeasures, CollapsedTetraMeasuresNothing) {
  TetraBoard board(3, 2, 2, 5.0);
  fetchRegularTetra(board);
  board.tetraVertices.fill(board.tetraCenter);
  EXPECT_EQ(board.tetraSurfaceArea(), 0.0);
  EXPECT_EQ(board.tetraCreaseLength(), 0.0);
  EXPECT_EQ(board.tetraDiagonalLength(), 0.0);
  EXPECT_EQ(board.tetraVolume(), 0.0);
}

// The tables describe one surface: each edge borders exactly two faces, the
// volume triangles are the fan triangles, and the diagonal rows are the fans'
// diagonals.
TEST(TetraTables, DescribeOneClosedSurface) {
  std::map<Pair, int> edgeFaces;
  std::multiset<std::set<int>> fanTriangles;
  std::set<Pair> fanDiagonals;
  for (const Face& face : kFaces) {
    const auto& f = face.vertices;
    // The modulo closes the loop from the last vertex back to the first.
    for (int n = 0; n < face.count; ++n) ++edgeFaces[unordered(f[n], f[(n + 1) % face.count])];
    // A fan from f[0] gives count - 2 triangles and count - 3 diagonals: 4 and 3 for a hexagon, 2
    // and 1 for a square.
    for (int n = 1; n + 1 < face.count; ++n) fanTriangles.insert({f[0], f[n], f[n + 1]});
    for (int n = 2; n + 1 < face.count; ++n) fanDiagonals.insert(unordered(f[0], f[n]));
  }
  EXPECT_EQ(edgeFaces.size(), 36u);
  for (const auto& [edge, faces] : edgeFaces) EXPECT_EQ(faces, 2) << edge.first << "-" << edge.second;

  std::set<Pair> creaseEdges, diagonalRows;
  for (const LineRow& row : kCreases) creaseEdges.insert(unordered(row.from, row.to));
  for (const LineRow& row : kDiagonals) diagonalRows.insert(unordered(row.from, row.to));
  std::set<Pair> faceEdges;
  for (const auto& entry : edgeFaces) faceEdges.insert(entry.first);
  EXPECT_EQ(creaseEdges, faceEdges);
  EXPECT_EQ(diagonalRows, fanDiagonals);
  // 6 · 1 from the squares and 8 · 3 from the hexagons.
  EXPECT_EQ(diagonalRows.size(), 30u);

  std::multiset<std::set<int>> volumeTriangles;
  // As sets, triangles compare without regard to winding or starting vertex; the multiset keeps
  // repeats, so a triangle listed twice would show.
  for (const auto& t : kVolumeTriangles) volumeTriangles.insert({t[0], t[1], t[2]});
  EXPECT_EQ(volumeTriangles, fanTriangles);
}

}  // namespace
}  // namespace tetrastereo
