#pragma once

namespace tetrastereo {

// A triple names a Tetra when its three indices are all even or all odd.
// The remainder truncates toward zero, so a negative odd index is neither.
enum class TetraParity { kEven, kOdd, kMixed };

inline TetraParity tetraParity(int i, int j, int k) {
  if (i % 2 == 1 && j % 2 == 1 && k % 2 == 1) return TetraParity::kOdd;
  if (i % 2 == 0 && j % 2 == 0 && k % 2 == 0) return TetraParity::kEven;
  return TetraParity::kMixed;
}

inline bool isTetra(int i, int j, int k) { return tetraParity(i, j, k) != TetraParity::kMixed; }

// The number of Tetras on a board: the all-even and the all-odd triples.
inline long long tetraCountOf(int nx, int ny, int nz) {
  const auto even = [](int n) -> long long { return (n + 1) / 2; };
  const auto odd = [](int n) -> long long { return n / 2; };
  return even(nx) * even(ny) * even(nz) + odd(nx) * odd(ny) * odd(nz);
}

// Where the Tetra (i, j, k) comes in the walk, counting from 0: the slabs of
// lower i, then the rows of lower j within its slab, then lower k.
inline long long walkPosition(int ny, int nz, int i, int j, int k) {
  const auto even = [](int n) -> long long { return (n + 1) / 2; };
  const auto odd = [](int n) -> long long { return n / 2; };
  const long long before = even(i) * even(ny) * even(nz) + odd(i) * odd(ny) * odd(nz);
  if (i % 2 == 0) return before + (j / 2) * even(nz) + k / 2;
  return before + ((j - 1) / 2) * odd(nz) + (k - 1) / 2;
}

// Every walk over the board visits the Tetras in this order: i outermost,
// k innermost, skipping triples of mixed parity. Sums, random draws and the
// sequential grain scaling all depend on it.
template <typename Visit>
void forEachTetra(int nx, int ny, int nz, Visit&& visit) {
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k)
        if (isTetra(i, j, k)) visit(i, j, k);
}

}  // namespace tetrastereo
