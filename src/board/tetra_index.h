#pragma once

#include <cstdint>
#include <limits>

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

// The even and the odd indices among n index positions, in 64 bits: n + 1
// overflows an int at its largest value.
inline long long evenIndices(int n) { return (static_cast<long long>(n) + 1) / 2; }
inline long long oddIndices(int n) { return static_cast<long long>(n) / 2; }

// The number of Tetras on a board: the all-even and the all-odd triples, or
// the largest long long when the count does not fit one (three sizes near
// the largest int give some 2.5e27), which no store can hold.
inline long long tetraCountOf(int nx, int ny, int nz) {
  long long even = 0, odd = 0, count = 0;
  if (__builtin_mul_overflow(evenIndices(nx), evenIndices(ny), &even) ||
      __builtin_mul_overflow(even, evenIndices(nz), &even) ||
      __builtin_mul_overflow(oddIndices(nx), oddIndices(ny), &odd) ||
      __builtin_mul_overflow(odd, oddIndices(nz), &odd) ||
      __builtin_add_overflow(even, odd, &count))
    return std::numeric_limits<long long>::max();
  return count;
}

// Where the Tetra (i, j, k) comes in the walk, counting from 0: the slabs of
// lower i, then the rows of lower j within its slab, then lower k.
inline long long walkPosition(int ny, int nz, int i, int j, int k) {
  const long long before = evenIndices(i) * evenIndices(ny) * evenIndices(nz) +
                           oddIndices(i) * oddIndices(ny) * oddIndices(nz);
  if (i % 2 == 0) return before + (j / 2) * evenIndices(nz) + k / 2;
  return before + ((j - 1) / 2) * oddIndices(nz) + (k - 1) / 2;
}

// The Tetra at a walk position, and from there on in walk order.
class WalkCursor {
 public:
  WalkCursor(int nx, int ny, int nz, long long position) : nx_(nx), ny_(ny), nz_(nz) {
    const long long evenSlab = evenIndices(ny) * evenIndices(nz);
    const long long oddSlab = oddIndices(ny) * oddIndices(nz);
    const long long pair = position / (evenSlab + oddSlab);
    long long rest = position % (evenSlab + oddSlab);
    const bool oddTetra = rest >= evenSlab;
    if (oddTetra) rest -= evenSlab;
    const long long row = oddTetra ? oddIndices(nz) : evenIndices(nz);
    const int offset = oddTetra ? 1 : 0;
    i_ = static_cast<int>(2 * pair) + offset;
    j_ = static_cast<int>(2 * (rest / row)) + offset;
    k_ = static_cast<int>(2 * (rest % row)) + offset;
  }

  int i() const { return i_; }
  int j() const { return j_; }
  int k() const { return k_; }

  // Past the last Tetra the cursor stands off the board.
  void next() {
    k_ += 2;
    if (k_ < nz_) return;
    j_ += 2;
    k_ = j_ % 2;
    if (j_ < ny_ && k_ < nz_) return;
    // The next slab, and the one after when that has no Tetra of its parity.
    do {
      ++i_;
      j_ = i_ % 2;
      k_ = i_ % 2;
    } while (i_ < nx_ && (j_ >= ny_ || k_ >= nz_));
  }

 private:
  int nx_, ny_, nz_;
  int i_, j_, k_;
};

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
