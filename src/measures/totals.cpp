// Totals over the board, the plain walks: each Tetra gathered into the
// scratch and measured there. Each Tetra's share is weighted by the number
// of Tetras that meet at it: two at a face, three at a crease edge, two at a
// face diagonal, which lies within a face. The weight is applied to each
// Tetra's term before it is added, and the terms are added in walk order.
// The batched measures (measures/aggregate_measures.h) give the same bits.
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>

namespace tetrastereo {

double TetraBoard::totalBoundaryArea() {
  double sum = 0.0;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    sum = sum + tetraSurfaceArea();
  });
  return 0.5 * sum;
}

double TetraBoard::totalCreaseLength() {
  double sum = 0.0;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    sum = sum + tetraCreaseLength() / 3.0;
  });
  return sum;
}

double TetraBoard::totalDiagonalLength() {
  double sum = 0.0;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    sum = sum + tetraDiagonalLength() / 2.0;
  });
  return sum;
}

double TetraBoard::totalLineLength() {
  double sum = 0.0;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    sum = sum + tetraCreaseLength() / 3.0;
    sum = sum + tetraDiagonalLength() / 2.0;
  });
  return sum;
}

// The centre is set afresh before each volume, which maps it by the strain.
double TetraBoard::totalVolume() {
  double sum = 0.0;
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    computeCenter(i, j, k);
    sum = sum + tetraVolume();
  });
  return sum;
}

}  // namespace tetrastereo
