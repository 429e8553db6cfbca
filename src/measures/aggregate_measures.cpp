#include "measures/aggregate_measures.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>

#include "board/fatal.h"
#include "board/parallel_chunks.h"
#include "board/tetra_index.h"
#include "geometry/face_neighbours.h"

namespace tetrastereo {
namespace {

constexpr const char* kNegativeVolume = "found negative volume\n";
constexpr const char* kLowMemory = "low memory, aborted\n";

// Grains measured before their terms are added: enough to keep every
// thread busy, few enough that their records stay small.
constexpr std::int64_t kGrainsPerWave = 1 << 15;
constexpr std::int64_t kGrainsPerChunk = 64;

// Each sum adds one term per grain, or two for the line lengths, in walk
// order; the sums run side by side, each on its own.
constexpr int kSumCount = 16;

template <typename Term>
double addAll(std::span<const GrainRecord> records, double total, Term term) {
  for (const GrainRecord& r : records) total = term(total, r);
  return total;
}

double addWave(int sum, std::span<const GrainRecord> records, double total) {
  switch (sum) {
    case 0:
      return addAll(records, total, [](double t, const GrainRecord& r) {
        return t + r.surface.surfaceArea;
      });
    case 1:
      return addAll(records, total, [](double t, const GrainRecord& r) {
        return t + r.surface.creaseLength / 3.0;
      });
    case 2:
      return addAll(records, total, [](double t, const GrainRecord& r) {
        return t + r.surface.diagonalLength / 2.0;
      });
    case 3:
      return addAll(records, total, [](double t, const GrainRecord& r) {
        return t + r.surface.creaseLength / 3.0 + r.surface.diagonalLength / 2.0;
      });
    case 4:
      return addAll(records, total, [](double t, const GrainRecord& r) { return t + r.volume; });
    case 5:
      return addAll(records, total, [](double t, const GrainRecord& r) {
        return t + r.inner.sharedArea;
      });
    case 6:
      return addAll(records, total, [](double t, const GrainRecord& r) {
        return t + r.inner.innerCreaseLength / 3.0 + r.inner.innerDiagonalLength / 2.0;
      });
    default:
      break;
  }
  const int axis = (sum - 7) % 3;
  if (sum < 10)
    return addAll(records, total, [axis](double t, const GrainRecord& r) {
      return t + r.inner.pl[axis];
    });
  if (sum < 13)
    return addAll(records, total, [axis](double t, const GrainRecord& r) {
      return t + r.inner.la[axis];
    });
  return addAll(records, total, [axis](double t, const GrainRecord& r) {
    return t + r.inner.creaseProjection[axis] / 3.0 + r.inner.diagonalProjection[axis] / 2.0;
  });
}

}  // namespace

AggregateMeter::AggregateMeter(const TetraBoard& board) {
  try {
    records_.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(kGrainsPerWave, tetraCountOf(board.nx, board.ny, board.nz))));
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
                                       std::span(records_).subspan(begin, count));
                 });
    const std::span<const GrainRecord> records(records_.data(),
                                               static_cast<std::size_t>(waveGrains));
    for (const GrainRecord& record : records)
      if (record.inverted) fatal(kNegativeVolume, 1);
    forEachChunk(board.threadCount, kSumCount, 1, [&](std::int64_t sum, std::int64_t) {
      sums[sum] = addWave(static_cast<int>(sum), records, sums[sum]);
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
