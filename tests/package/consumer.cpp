#include <tetrastereo/board/tetra_board.h>

#include <cstdio>

// Three regular grains of size 5: half the cube of the grain size each.
int main() {
  tetrastereo::TetraBoard board(3, 2, 2, 5.0, tetrastereo::BoardSetup{nullptr});
  board.generateLattice();
  std::printf("%g\n", board.totalVolume());
  return 0;
}
