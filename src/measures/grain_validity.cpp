#include <tetrastereo/measures/grain_validity.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/geometry/surface_crossing.h>

namespace tetrastereo {
namespace {

double dot(const Point3& n, const Point3& p) { return n.x * p.x + n.y * p.y + n.z * p.z; }

bool onBoard(const TetraBoard& board, int i, int j, int k) {
  return 0 <= i && i < board.nx && 0 <= j && j < board.ny && 0 <= k && k < board.nz;
}

// A grain and its face neighbours on the board, gathered.
struct Neighbourhood {
  std::array<std::int64_t, 1 + kFaceCount> grain;
  std::array<TetraVertices, 1 + kFaceCount> vertices;
  int count = 0;
};

Neighbourhood neighbourhoodOf(const TetraBoard& board, std::int64_t grain) {
  Neighbourhood n;
  const WalkCursor cursor(board.nx, board.ny, board.nz, grain);
  const int i = cursor.i(), j = cursor.j(), k = cursor.k();
  n.grain[0] = grain;
  board.gatherTetra(i, j, k, n.vertices[0]);
  n.count = 1;
  for (const auto& step : kFaceNeighbours) {
    const int a = i + step[0], b = j + step[1], c = k + step[2];
    if (!onBoard(board, a, b, c)) continue;
    n.grain[n.count] = walkPosition(board.ny, board.nz, a, b, c);
    board.gatherTetra(a, b, c, n.vertices[n.count]);
    ++n.count;
  }
  return n;
}

constexpr int rank(Fault f) { return static_cast<int>(f); }

// The first of two faults of one grain: by kind, then by the other grain.
bool before(const BrokenGrain& a, const BrokenGrain& b) {
  if (a.grain != b.grain) return a.grain < b.grain;
  if (a.fault != b.fault) return rank(a.fault) < rank(b.fault);
  return a.other < b.other;
}

std::vector<BrokenGrain> firstOfEach(std::vector<BrokenGrain> all) {
  std::sort(all.begin(), all.end(), before);
  all.erase(std::unique(all.begin(), all.end(),
                        [](const BrokenGrain& a, const BrokenGrain& b) {
                          return a.grain == b.grain;
                        }),
            all.end());
  return all;
}

}  // namespace

bool foldsOutward(const TetraBoard& board, int i, int j, int k, const TetraVertices& v,
                  SharedFaces shared) {
  const SurfacePoints s = surfacePoints(v);
  for (int f = 0; f < kFaceCount; ++f) {
    if (isShared(shared, f)) continue;
    // The centre of a position off the board, as regularCenter places one on it.
    const Point3 across{(i + kFaceNeighbours[f][0] + 1) * board.halfGrain,
                        (j + kFaceNeighbours[f][1] + 1) * board.halfGrain,
                        (k + kFaceNeighbours[f][2] + 1) * board.halfGrain};
    const Point3 apex = strained(board.strainMatrix, across);
    for (int n = 0; n < kSurfaceTriangleCount; ++n) {
      if (kSurfaceTriangleFaces[n] != f) continue;
      // The cross product points into the grain, so the centre across the
      // face must lie on its other side.
      const Point3 c = surfaceNormal(s, n);
      if (!(dot(c, apex) - dot(c, s[kSurfaceTriangles[n][0]]) < 0.0)) return true;
    }
  }
  return false;
}

std::vector<BrokenGrain> crossingsAround(const TetraBoard& board,
                                         std::span<const Suspect> suspects) {
  std::vector<BrokenGrain> found;
  std::mutex mutex;
  forEachChunk(board.threadCount, static_cast<std::int64_t>(suspects.size()), 1,
               [&](std::int64_t begin, std::int64_t end) {
                 std::vector<BrokenGrain> local;
                 for (std::int64_t s = begin; s < end; ++s) {
                   const Suspect& suspect = suspects[s];
                   const Neighbourhood n = neighbourhoodOf(board, suspect.grain);
                   const bool crosses = !suspect.starShaped && crossesItself(n.vertices[0]);
                   if (crosses) local.push_back({n.grain[0], Fault::kCrossesItself, -1});
                   if (!crosses && !suspect.foldsOutward) continue;
                   for (int a = 0; a < n.count; ++a)
                     for (int b = a + 1; b < n.count; ++b)
                       if (crossEachOther(n.vertices[a], n.vertices[b])) {
                         local.push_back({n.grain[a], Fault::kCrossesAnother, n.grain[b]});
                         local.push_back({n.grain[b], Fault::kCrossesAnother, n.grain[a]});
                       }
                 }
                 const std::lock_guard lock(mutex);
                 found.insert(found.end(), local.begin(), local.end());
               });
  // The chunks finish in any order; sorting makes the list the same for
  // every thread count.
  return firstOfEach(std::move(found));
}

GrainFaults mergedFaults(std::vector<BrokenGrain> negativeVolume,
                         const std::vector<std::int64_t>& noVolume,
                         std::vector<BrokenGrain> crossings) {
  negativeVolume.insert(negativeVolume.end(), crossings.begin(), crossings.end());
  GrainFaults faults{firstOfEach(std::move(negativeVolume)), {}};
  // Both lists run in walk order.
  auto broken = faults.broken.begin();
  for (const std::int64_t grain : noVolume) {
    while (broken != faults.broken.end() && broken->grain < grain) ++broken;
    if (broken == faults.broken.end() || broken->grain != grain)
      faults.degenerate.push_back(grain);
  }
  return faults;
}

GrainFaults grainFaultsOf(const TetraBoard& board) {
  std::vector<BrokenGrain> negativeVolume;
  std::vector<std::int64_t> noVolume;
  std::vector<Suspect> suspects;
  std::int64_t grain = 0;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    TetraVertices v;
    board.gatherTetra(i, j, k, v);
    const GrainShape shape =
        grainShape(v, strained(board.strainMatrix, *board.regularCenter(i, j, k)));
    const bool empty = shape.volume == 0.0;
    if (!(shape.volume >= 0.0)) negativeVolume.push_back({grain, Fault::kNegativeVolume, -1});
    if (empty) noVolume.push_back(grain);
    const SharedFaces shared = sharedFaces(board.nx, board.ny, board.nz, i, j, k);
    const bool folds = shared != kAllFacesShared && foldsOutward(board, i, j, k, v, shared);
    if (!shape.starShaped || folds || empty)
      suspects.push_back({grain, shape.starShaped && !empty, folds || empty});
    ++grain;
  });
  return mergedFaults(std::move(negativeVolume), noVolume, crossingsAround(board, suspects));
}

std::vector<BrokenGrain> brokenGrainsOf(const TetraBoard& board) {
  return grainFaultsOf(board).broken;
}

}  // namespace tetrastereo
