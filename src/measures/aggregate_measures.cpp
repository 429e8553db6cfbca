#include "measures/aggregate_measures.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "board/fatal.h"
#include "board/parallel_chunks.h"
#include "board/tetra_index.h"
#include "geometry/face_neighbours.h"

namespace tetrastereo {
namespace {

constexpr const char* kNegativeVolume = "found negative volume\n";
constexpr const char* kLowMemory = "low memory, aborted\n";

// Grains measured before their terms are added: enough to keep every
// thread busy, few enough that their terms stay small.
constexpr std::int64_t kGrainsPerWave = 1 << 17;
constexpr std::int64_t kGrainsPerChunk = 64;

// What the sums take of each grain, one array per term across the grains
// of a wave, so that each sum reads only its own terms.
enum Term {
  kArea, kCrease, kDiagonal, kVolume, kShared, kInnerCrease, kInnerDiagonal,
  kPl, kLa = kPl + 3, kCreaseProjection = kLa + 3, kDiagonalProjection = kCreaseProjection + 3,
  kTermCount = kDiagonalProjection + 3
};

void storeTerms(const GrainRecord& r, double* terms, std::size_t stride) {
  const auto put = [&](int term, double value) { terms[term * stride] = value; };
  put(kArea, r.surface.surfaceArea);
  put(kCrease, r.surface.creaseLength);
  put(kDiagonal, r.surface.diagonalLength);
  put(kVolume, r.volume);
  put(kShared, r.inner.sharedArea);
  put(kInnerCrease, r.inner.innerCreaseLength);
  put(kInnerDiagonal, r.inner.innerDiagonalLength);
  for (int u = 0; u < 3; ++u) {
    put(kPl + u, r.inner.pl[u]);
    put(kLa + u, r.inner.la[u]);
    put(kCreaseProjection + u, r.inner.creaseProjection[u]);
    put(kDiagonalProjection + u, r.inner.diagonalProjection[u]);
  }
}

// Each sum adds one term per grain, or two for the lengths of lines, in
// walk order: sum = sum + term / weight, the weights 3 and 2 of the creases
// and diagonals applied to each term, a weight of 1 not applied at all.
struct SumTerms {
  int term;
  double weight;
  int second;  // -1: none
  double secondWeight;
};

constexpr std::array<SumTerms, 16> kSums{{
    {kArea, 1.0, -1, 1.0},
    {kCrease, 3.0, -1, 1.0},
    {kDiagonal, 2.0, -1, 1.0},
    {kCrease, 3.0, kDiagonal, 2.0},
    {kVolume, 1.0, -1, 1.0},
    {kShared, 1.0, -1, 1.0},
    {kInnerCrease, 3.0, kInnerDiagonal, 2.0},
    {kPl, 1.0, -1, 1.0},
    {kPl + 1, 1.0, -1, 1.0},
    {kPl + 2, 1.0, -1, 1.0},
    {kLa, 1.0, -1, 1.0},
    {kLa + 1, 1.0, -1, 1.0},
    {kLa + 2, 1.0, -1, 1.0},
    {kCreaseProjection, 3.0, kDiagonalProjection, 2.0},
    {kCreaseProjection + 1, 3.0, kDiagonalProjection + 1, 2.0},
    {kCreaseProjection + 2, 3.0, kDiagonalProjection + 2, 2.0},
}};
constexpr int kSumCount = static_cast<int>(kSums.size());

double weighted(double term, double weight) { return weight == 1.0 ? term : term / weight; }

// The sums [first, end) over the wave's grains, side by side so that their
// chains of additions overlap; each still adds its grains in walk order.
void addWave(int first, int end, const double* terms, std::size_t stride, std::size_t count,
             std::array<double, kSumCount>& sums) {
  std::array<double, kSumCount> totals = sums;
  for (std::size_t g = 0; g < count; ++g)
    for (int s = first; s < end; ++s) {
      const SumTerms& sum = kSums[s];
      totals[s] = totals[s] + weighted(terms[sum.term * stride + g], sum.weight);
      if (sum.second >= 0)
        totals[s] = totals[s] + weighted(terms[sum.second * stride + g], sum.secondWeight);
    }
  for (int s = first; s < end; ++s) sums[s] = totals[s];
}

}  // namespace

AggregateMeter::AggregateMeter(const TetraBoard& board)
    : wave_(static_cast<std::size_t>(
          std::min<std::int64_t>(kGrainsPerWave, tetraCountOf(board.nx, board.ny, board.nz)))) {
  try {
    terms_.resize(wave_ * kTermCount);
    inverted_.resize(wave_);
  } catch (const std::bad_alloc&) {
    fatal(kLowMemory, 1);
  }
}

AggregateMeasures AggregateMeter::measure(const TetraBoard& board) {
  const std::int64_t grains = tetraCountOf(board.nx, board.ny, board.nz);
  const LatticeStore& lattice = board.lattice;
  const LatticeGrains points{lattice.x(), lattice.y(), lattice.z(),
                             {lattice.tetraOffsets(false), lattice.tetraOffsets(true)}};
  std::array<double, kSumCount> sums{};
  for (std::int64_t wave = 0; wave < grains; wave += kGrainsPerWave) {
    const std::int64_t waveGrains = std::min(kGrainsPerWave, grains - wave);
    forEachChunk(board.threadCount, waveGrains, kGrainsPerChunk,
                 [&](std::int64_t begin, std::int64_t end) {
                   std::array<std::int64_t, kGrainsPerChunk> first;
                   std::array<std::uint8_t, kGrainsPerChunk> odd;
                   std::array<Point3, kGrainsPerChunk> centers;
                   std::array<SharedFaces, kGrainsPerChunk> shared;
                   std::array<GrainRecord, kGrainsPerChunk> records;
                   const auto count = static_cast<std::size_t>(end - begin);
                   WalkCursor cursor(board.nx, board.ny, board.nz, wave + begin);
                   for (std::size_t g = 0; g < count; ++g, cursor.next()) {
                     const int i = cursor.i(), j = cursor.j(), k = cursor.k();
                     // Even and odd Tetras alike have their base cell at half their index.
                     first[g] = lattice.storedIndex({i / 2, j / 2, k / 2}, 0);
                     odd[g] = i % 2;
                     centers[g] = strained(board.strainMatrix, *board.regularCenter(i, j, k));
                     shared[g] = sharedFaces(board.nx, board.ny, board.nz, i, j, k);
                   }
                   measureLatticeGrainRecords(
                       points, std::span(first.data(), count), std::span(odd.data(), count),
                       std::span(centers.data(), count), std::span(shared.data(), count),
                       board.coplanarTolerance, std::span(records.data(), count));
                   for (std::size_t g = 0; g < count; ++g) {
                     storeTerms(records[g], terms_.data() + begin + g, wave_);
                     inverted_[begin + g] = records[g].inverted;
                   }
                 });
    const auto count = static_cast<std::size_t>(waveGrains);
    for (std::size_t g = 0; g < count; ++g)
      if (inverted_[g]) fatal(kNegativeVolume, 1);
    // As many groups of sums as threads, each group in one pass.
    const int perGroup = (kSumCount + board.threadCount - 1) / board.threadCount;
    forEachChunk(board.threadCount, kSumCount, perGroup, [&](std::int64_t begin, std::int64_t end) {
      addWave(static_cast<int>(begin), static_cast<int>(end), terms_.data(), wave_, count, sums);
    });
  }
  AggregateMeasures m{};
  m.boundaryArea = 0.5 * sums[0];
  m.creaseLength = sums[1];
  m.diagonalLength = sums[2];
  m.lineLength = sums[3];
  m.volume = sums[4];
  m.sharedArea = 0.5 * sums[5];
  m.innerLineLength = sums[6];
  for (int u = 0; u < 3; ++u) {
    m.pl[u] = 0.5 * sums[7 + u];
    m.la[u] = 0.5 * sums[10 + u];
    m.pa[u] = sums[13 + u];
  }
  return m;
}

}  // namespace tetrastereo
