// The board's measures of its scratch Tetra: thin calls on the plain
// functions of one Tetra's vertices.
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/geometry/tetra_measures.h>

namespace tetrastereo {

double TetraBoard::distance(int i, int j) const {
  return tetrastereo::distance(tetraVertices, i, j);
}

double TetraBoard::triangleArea(int a, int b, int c) const {
  return tetrastereo::triangleArea(tetraVertices, a, b, c);
}

double TetraBoard::quadArea(int a, int b, int c, int d) const {
  return tetrastereo::quadArea(tetraVertices, a, b, c, d);
}

double TetraBoard::hexagonArea(int a, int b, int c, int d, int e, int f) const {
  return tetrastereo::hexagonArea(tetraVertices, a, b, c, d, e, f);
}

bool TetraBoard::isCoplanar(int a, int b, int c, int d) const {
  return tetrastereo::isCoplanar(tetraVertices, a, b, c, d, coplanarTolerance);
}

double TetraBoard::pyramidVolume(int a, int b, int c) const {
  return tetrastereo::pyramidVolume(tetraVertices, tetraCenter, a, b, c);
}

double TetraBoard::tetraSurfaceArea() const { return surfaceArea(tetraVertices); }

// The centre follows the deformation of the vertices before it becomes the
// apex of the pyramids; a second call without a fresh centre maps it again.
double TetraBoard::tetraVolume() {
  deformCenter();
  return volume(tetraVertices, tetraCenter);
}

double TetraBoard::regularSurfaceArea() const {
  return tetrastereo::regularSurfaceArea(tetraVertices);
}

double TetraBoard::tetraCreaseLength() const {
  return creaseLength(tetraVertices, coplanarTolerance);
}

double TetraBoard::tetraDiagonalLength() const {
  return diagonalLength(tetraVertices, coplanarTolerance);
}

double TetraBoard::tetraLineLength() const {
  return 0.0 + tetraCreaseLength() + tetraDiagonalLength();
}

double TetraBoard::tetraLineCreasePart() const { return tetraCreaseLength(); }

double TetraBoard::tetraLineDiagonalPart() const { return tetraDiagonalLength(); }

double TetraBoard::regularEdgeLength() const {
  return tetrastereo::regularEdgeLength(tetraVertices);
}

}  // namespace tetrastereo
