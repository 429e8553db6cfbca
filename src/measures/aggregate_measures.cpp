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
// walk order: sum = sum + term, the weights 1/3 and 1/2 of the creases and
// diagonals applied to each term. The sums run side by side, each on its own.
constexpr int kSumCount = 16;

double addOne(const double* a, std::size_t count, double total) {
  for (std::size_t g = 0; g < count; ++g) total = total + a[g];
  return total;
}

double addLines(const double* creases, const double* diagonals, std::size_t count, double total) {
  for (std::size_t g = 0; g < count; ++g) {
    total = total + creases[g] / 3.0;
    total = total + diagonals[g] / 2.0;
  }
  return total;
}

double addWeighted(const double* a, double weight, std::size_t count, double total) {
  for (std::size_t g = 0; g < count; ++g) total = total + a[g] / weight;
  return total;
}

double addWave(int sum, const double* terms, std::size_t stride, std::size_t count, double total) {
  const auto term = [&](int t) { return terms + t * stride; };
  switch (sum) {
    case 0: return addOne(term(kArea), count, total);
    case 1: return addWeighted(term(kCrease), 3.0, count, total);
    case 2: return addWeighted(term(kDiagonal), 2.0, count, total);
    case 3: return addLines(term(kCrease), term(kDiagonal), count, total);
    case 4: return addOne(term(kVolume), count, total);
    case 5: return addOne(term(kShared), count, total);
    case 6: return addLines(term(kInnerCrease), term(kInnerDiagonal), count, total);
    default: break;
  }
  const int axis = (sum - 7) % 3;
  if (sum < 10) return addOne(term(kPl + axis), count, total);
  if (sum < 13) return addOne(term(kLa + axis), count, total);
  return addLines(term(kCreaseProjection + axis), term(kDiagonalProjection + axis), count, total);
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
  std::array<double, kSumCount> sums{};
  for (std::int64_t wave = 0; wave < grains; wave += kGrainsPerWave) {
    const std::int64_t waveGrains = std::min(kGrainsPerWave, grains - wave);
    forEachChunk(board.threadCount, waveGrains, kGrainsPerChunk,
                 [&](std::int64_t begin, std::int64_t end) {
                   std::array<TetraVertices, kGrainsPerChunk> vertices;
                   std::array<Point3, kGrainsPerChunk> centers;
                   std::array<SharedFaces, kGrainsPerChunk> shared;
                   std::array<GrainRecord, kGrainsPerChunk> records;
                   const auto count = static_cast<std::size_t>(end - begin);
                   WalkCursor cursor(board.nx, board.ny, board.nz, wave + begin);
                   for (std::size_t g = 0; g < count; ++g, cursor.next()) {
                     const int i = cursor.i(), j = cursor.j(), k = cursor.k();
                     board.gatherTetra(i, j, k, vertices[g]);
                     centers[g] = strained(board.strainMatrix, *board.regularCenter(i, j, k));
                     shared[g] = sharedFaces(board.nx, board.ny, board.nz, i, j, k);
                   }
                   measureGrainRecords(std::span(vertices.data(), count),
                                       std::span(centers.data(), count),
                                       std::span(shared.data(), count), board.coplanarTolerance,
                                       std::span(records.data(), count));
                   for (std::size_t g = 0; g < count; ++g) {
                     storeTerms(records[g], terms_.data() + begin + g, wave_);
                     inverted_[begin + g] = records[g].inverted;
                   }
                 });
    const auto count = static_cast<std::size_t>(waveGrains);
    for (std::size_t g = 0; g < count; ++g)
      if (inverted_[g]) fatal(kNegativeVolume, 1);
    forEachChunk(board.threadCount, kSumCount, 1, [&](std::int64_t sum, std::int64_t) {
      sums[sum] = addWave(static_cast<int>(sum), terms_.data(), wave_, count, sums[sum]);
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
