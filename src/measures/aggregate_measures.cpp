#include <tetrastereo/measures/aggregate_measures.h>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <span>
#include <vector>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/vector_lanes.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/measures/grain_validity.h>

// The packs of the sums are passed only between functions inlined into one
// another, so the calling convention for them, which differs with AVX, never
// applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo {
namespace {

constexpr const char* kNegativeVolume = "found negative volume\n";
constexpr const char* kLowMemory = "low memory, aborted\n";

// Grains measured before their terms are added: enough to keep every
// thread busy, few enough that a wave's rows (4 MiB) stay in the last-level
// cache between the chunks that write them and the sums that read them on
// one thread, and that the buffers of a few waves take little memory.
constexpr std::int64_t kGrainsPerWave = 1 << 14;
constexpr std::int64_t kGrainsPerChunk = 64;

// What the sums take of each grain, first one row per term across the
// grains of a chunk, so that each term's division runs over the chunk's
// grains at once. The bulk's terms are zero for a grain outside the bulk,
// which leaves every sum as it was.
enum Term {
  kArea, kCrease, kDiagonal, kVolume, kEdge, kBulkVolume, kBulkArea, kBulkEdge, kSurfaceArea,
  kPl, kLa = kPl + 3, kPa = kLa + 3, kAlong = kPa + 3, kFabric = kAlong + 3,
  kTermCount = kFabric + kTensorEntryCount
};

// A grain's flags: the fixed experiment's inverted grain, or what the shape
// says: not star-shaped, a negative volume (or not a number), exactly no
// volume, a free triangle that may fold into a neighbour; and whether the
// grain is in the bulk.
enum Flag : std::uint8_t {
  kInverted = 1, kNonstar = 2, kVolumeBelowZero = 4, kFoldsOutward = 8, kBulk = 16,
  kNoVolume = 32
};

void storeSurface(const GrainMeasures& m, double volume, double* terms, std::size_t stride) {
  terms[kArea * stride] = m.surfaceArea;
  terms[kCrease * stride] = m.creaseLength;
  terms[kDiagonal * stride] = m.diagonalLength;
  terms[kVolume * stride] = volume;
}

std::uint8_t flagsOf(const FixedRecord& r) { return r.inverted ? kInverted : 0; }

std::uint8_t flagsOf(const GrainRecord& r) {
  return static_cast<std::uint8_t>((r.shape.starShaped ? 0 : kNonstar) |
                                   (r.shape.volume >= 0.0 ? 0 : kVolumeBelowZero) |
                                   (r.shape.volume == 0.0 ? kNoVolume : 0));
}

void storeTerms(const FixedRecord& r, bool, bool, double* terms, std::size_t stride) {
  storeSurface(r.surface, r.volume, terms, stride);
}

// The terms of the surface densities are zero without them: their sums are
// not read.
void storeTerms(const GrainRecord& r, bool bulk, bool densities, double* terms,
                std::size_t stride) {
  const auto put = [&](int term, double value) { terms[term * stride] = bulk ? value : 0.0; };
  storeSurface(r.surface, r.shape.volume, terms, stride);
  terms[kEdge * stride] = r.bulk.edgeLength;
  terms[kSurfaceArea * stride] = r.bulk.surfaceArea;
  put(kBulkVolume, r.shape.volume);
  put(kBulkEdge, r.bulk.edgeLength);
  for (int u = 0; u < 3; ++u) put(kPa + u, r.bulk.edgeProjection[u]);
  if (!densities) return;
  put(kBulkArea, r.bulk.surfaceArea);
  for (int u = 0; u < 3; ++u) {
    put(kPl + u, r.bulk.pl[u]);
    put(kLa + u, r.bulk.la[u]);
    put(kAlong + u, r.bulk.along[u]);
  }
  for (int e = 0; e < kTensorEntryCount; ++e) put(kFabric + e, r.bulk.fabric[e]);
}

// Each sum adds one term per grain, or two for the lengths of lines, in
// walk order: sum = sum + term / weight, the weights 3 of the edges and 2 of
// the diagonals, a weight of 1 not applied at all. Every grain owns a third
// of each of its edges and half of each of its faces' diagonals; the halves
// of the faces are taken once, of the whole sums.
struct SumTerms {
  int term;
  int second;  // -1: none
};

constexpr std::array<SumTerms, 28> kSums{{
    {kArea, -1},
    {kCrease, -1},
    {kDiagonal, -1},
    {kCrease, kDiagonal},
    {kVolume, -1},
    {kEdge, -1},
    {kBulkVolume, -1},
    {kBulkEdge, -1},
    {kPa, -1},
    {kPa + 1, -1},
    {kPa + 2, -1},
    {kSurfaceArea, -1},
    // The sums of the surface densities, which a measure without them skips.
    {kBulkArea, -1},
    {kPl, -1},
    {kPl + 1, -1},
    {kPl + 2, -1},
    {kLa, -1},
    {kLa + 1, -1},
    {kLa + 2, -1},
    {kAlong, -1},
    {kAlong + 1, -1},
    {kAlong + 2, -1},
    {kFabric, -1},
    {kFabric + 1, -1},
    {kFabric + 2, -1},
    {kFabric + 3, -1},
    {kFabric + 4, -1},
    {kFabric + 5, -1},
}};
constexpr int kSumCount = static_cast<int>(kSums.size());
constexpr int kFirstDensitySum = [] {
  int s = 0;
  while (kSums[s].term != kBulkArea) ++s;
  return s;
}();

// The measures of the grains' shapes and of the bulk are compensated, the
// sums from this one on; the fixed experiment's totals keep their plain sums.
constexpr int kFirstCompensatedSum = 4;

// The one sum of two terms, and the sum whose one term is its second.
constexpr int kTwoTermSum = [] {
  int s = 0;
  while (kSums[s].second < 0) ++s;
  return s;
}();
constexpr int kSecondTermSum = [] {
  int s = 0;
  while (kSums[s].term != kSums[kTwoTermSum].second || kSums[s].second >= 0) ++s;
  return s;
}();
static_assert(kTwoTermSum < kFirstCompensatedSum, "the sum of two terms is a plain one");

// A wave's terms lie grain by grain: row g holds grain g's term of every sum
// in the order of kSums, so that a grain's terms are one contiguous write
// and the sums read a pack of neighbouring sums' terms at once. A row is a
// whole number of cache lines; its slots past the sums stay zero.
constexpr int kRowSlots = 32;
static_assert(kSumCount <= kRowSlots, "a row holds a term of every sum");

// The sums one task adds, side by side: a cache line of each row, so that
// each of the tasks that add a wave side by side reads a quarter of its
// rows. The sums with the densities take four tasks, those without them
// two.
constexpr int kSlotsPerTask = 64 / sizeof(double);
constexpr int kTasksPerRow = kRowSlots / kSlotsPerTask;

// The weight of a term in every sum that takes it. The terms are stored
// divided by it, so that the divisions run in the measure's parallel chunks,
// many at a time, instead of in the sums' chains of additions.
constexpr double weightOf(int term) {
  if (term == kCrease || term == kEdge || term == kBulkEdge || (term >= kPa && term < kPa + 3))
    return 3.0;
  return term == kDiagonal ? 2.0 : 1.0;
}

// Every sum's running value and what its additions rounded away (Neumaier's
// compensated sum), for the measures that have no earlier bits to keep: on a
// regular board of 10^5 equal grains a plain sum drifts by 1e-12, where a
// compensated one stays within an ulp or two of the exact sum of its terms.
// Slot s is sum s; a plain sum's compensation stays zero.
struct RunningSums {
  alignas(64) std::array<double, kRowSlots> value{};
  alignas(64) std::array<double, kRowSlots> compensation{};
  double total(int s) const { return value[s] + compensation[s]; }
};

// The sums of slots [First, First + kSlotsPerTask) over a wave's rows, each
// a lane of a pack P: every lane adds its grains in walk order, with the
// operations of a plain addition or, from `compensatedFrom` on, of
// Neumaier's compensated one,
//   sum = value + x;
//   compensation += |value| >= |x| ? (value - sum) + x : (x - sum) + value;
// and the sum of two terms adds its second right after its first.
template <class P, int First>
[[gnu::always_inline]] inline void addRows(const double* rows, std::size_t count,
                                           int compensatedFrom, RunningSums& sums) {
  constexpr int lanes = kLanesOf<P>;
  constexpr int packs = kSlotsPerTask / lanes;
  constexpr bool twoTerms = First <= kTwoTermSum && kTwoTermSum < First + kSlotsPerTask;
  constexpr int twoTermPack = (kTwoTermSum - First) / lanes;
  P value[packs], compensation[packs];
  MaskOf<P> compensated[packs];
  for (int k = 0; k < packs; ++k) {
    std::memcpy(&value[k], sums.value.data() + First + k * lanes, sizeof(P));
    std::memcpy(&compensation[k], sums.compensation.data() + First + k * lanes, sizeof(P));
    compensated[k] =
        maskFrom<P>([&](int l) { return First + k * lanes + l >= compensatedFrom; });
  }
  const MaskOf<P> second =
      maskFrom<P>([&](int l) { return First + twoTermPack * lanes + l == kTwoTermSum; });
  for (std::size_t g = 0; g < count; ++g) {
    const double* const row = rows + g * kRowSlots;
    for (int k = 0; k < packs; ++k) {
      P x;
      std::memcpy(&x, row + First + k * lanes, sizeof(P));
      const P sum = value[k] + x;
      const P lost = select(isAtMost(absolute(x), absolute(value[k])), (value[k] - sum) + x,
                            (x - sum) + value[k]);
      compensation[k] = select(compensated[k], compensation[k] + lost, compensation[k]);
      value[k] = sum;
      if constexpr (twoTerms)
        if (k == twoTermPack)
          value[k] = select(second, value[k] + splat<P>(row[kSecondTermSum]), value[k]);
    }
  }
  for (int k = 0; k < packs; ++k) {
    std::memcpy(sums.value.data() + First + k * lanes, &value[k], sizeof(P));
    std::memcpy(sums.compensation.data() + First + k * lanes, &compensation[k], sizeof(P));
  }
}

template <class P>
[[gnu::always_inline]] inline void addRowsOf(int task, const double* rows, std::size_t count,
                                             int compensatedFrom, RunningSums& sums) {
  static_assert(kTasksPerRow == 4, "a task for each cache line of a row");
  switch (task) {
    case 0:
      return addRows<P, 0>(rows, count, compensatedFrom, sums);
    case 1:
      return addRows<P, kSlotsPerTask>(rows, count, compensatedFrom, sums);
    case 2:
      return addRows<P, 2 * kSlotsPerTask>(rows, count, compensatedFrom, sums);
    default:
      return addRows<P, 3 * kSlotsPerTask>(rows, count, compensatedFrom, sums);
  }
}

// One per kernel path, in the order of kKernelPaths, each lane the same
// operations: the sums' bits do not depend on the path.
using AddRows = void (*)(int, const double*, std::size_t, int, RunningSums&);
void addRowsPlain(int task, const double* rows, std::size_t count, int from, RunningSums& sums) {
  addRowsOf<Vector<double, 1>>(task, rows, count, from, sums);
}
void addRowsSse2(int task, const double* rows, std::size_t count, int from, RunningSums& sums) {
  addRowsOf<Vector<double, 2>>(task, rows, count, from, sums);
}
[[gnu::target("avx2"), gnu::flatten]] void addRowsAvx2(int task, const double* rows,
                                                        std::size_t count, int from,
                                                        RunningSums& sums) {
  addRowsOf<Vector<double, 4>>(task, rows, count, from, sums);
}
[[gnu::target("avx512f,avx512dq"), gnu::flatten]] void addRowsAvx512(int task, const double* rows,
                                                                      std::size_t count, int from,
                                                                      RunningSums& sums) {
  addRowsOf<Wide>(task, rows, count, from, sums);
}
constexpr std::array<AddRows, kKernelPaths.size()> kAddRows{addRowsPlain, addRowsSse2, addRowsAvx2,
                                                            addRowsAvx2, addRowsAvx512};

// Grain g's term of every sum into its row, each sum's slot a constant.
template <std::size_t... s>
void copyRow(const std::array<std::array<double, kGrainsPerChunk>, kTermCount>& terms,
             std::size_t g, double* row, std::index_sequence<s...>) {
  ((row[s] = terms[kSums[s].term][g]), ...);
}

// The waves of a measure's one pass: how many chunks of each are measured,
// and for each task, a chain that takes every wave in walk order (a group
// of sums, the reading of the flags), how many waves it has taken. After
// each chunk its thread takes the next wave of every chain that has a
// completed wave waiting and that no other thread is running, so that the
// chains run side by side on the threads that are free while the others go
// on measuring; a chunk waits only for the wave whose buffer it takes. The
// pass hands its chunks out in order, so the chunks of the waves before a
// chunk run on threads of their own and every wait ends. The first
// exception of a chunk is kept and ends every wait; the chunks after it do
// nothing.
class WaveProgress {
 public:
  WaveProgress(std::vector<int> waveChunks, int tasks,
               std::function<void(int task, int wave)> take)
      : waveChunks_(std::move(waveChunks)),
        measured_(waveChunks_.size()),
        chains_(static_cast<std::size_t>(tasks)),
        take_(std::move(take)) {}

  // body() for a chunk of wave w, once every chain has taken wave `reused`.
  template <class Body>
  void measure(int w, int reused, const Body& body) {
    if (failed_.load()) return;
    try {
      if (!waitForTaken(reused)) return;
      body();
      measured_[static_cast<std::size_t>(w)].fetch_add(1);
      takeCompleted();
    } catch (...) {
      fail(std::current_exception());
    }
  }
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Past every wave, so that a failure ends every wait.
  static constexpr int kFailed = 1 << 30;

  struct Chain {
    std::atomic<int> taken{0};
    std::mutex running;
  };

  bool completed(int w) const {
    return w < static_cast<int>(waveChunks_.size()) &&
           measured_[static_cast<std::size_t>(w)].load() ==
               waveChunks_[static_cast<std::size_t>(w)];
  }
  // A chain's completed waves, in order, by one thread at a time: a wave
  // completed while another thread runs the chain is taken by that thread,
  // which looks again once it lets go.
  void takeCompleted() {
    for (std::size_t task = 0; task < chains_.size(); ++task) {
      Chain& chain = chains_[task];
      while (!failed_.load() && completed(chain.taken.load())) {
        const std::unique_lock<std::mutex> lock(chain.running, std::try_to_lock);
        if (!lock.owns_lock()) break;
        for (int w = chain.taken.load(); !failed_.load() && completed(w);
             w = chain.taken.load()) {
          take_(static_cast<int>(task), w);
          chain.taken.store(w + 1);
          chain.taken.notify_all();
        }
      }
    }
  }
  // Until every chain has taken wave w, at once for a wave before the
  // first; false when a chunk failed.
  bool waitForTaken(int w) {
    for (Chain& chain : chains_)
      for (int seen = chain.taken.load(); seen <= w; seen = chain.taken.load()) {
        takeCompleted();
        if (chain.taken.load() == seen) chain.taken.wait(seen);
      }
    return !failed_.load();
  }
  void fail(std::exception_ptr failure) {
    {
      const std::lock_guard<std::mutex> lock(failureGuard_);
      if (!failure_) failure_ = std::move(failure);
    }
    failed_.store(true);
    for (Chain& chain : chains_) {
      chain.taken.fetch_add(kFailed);
      chain.taken.notify_all();
    }
  }

  std::vector<int> waveChunks_;
  std::vector<std::atomic<int>> measured_;
  std::vector<Chain> chains_;
  std::function<void(int, int)> take_;
  std::atomic<bool> failed_{false};
  std::mutex failureGuard_;
  std::exception_ptr failure_;
};

}  // namespace

AggregateMeter::AggregateMeter(const TetraBoard& board)
    : wave_(static_cast<std::size_t>(
          std::min<std::int64_t>(kGrainsPerWave, tetraCountOf(board.nx, board.ny, board.nz)))) {
  try {
    for (Wave& wave : waves_) {
      wave.terms = obtainZeroed(static_cast<std::int64_t>(wave_ * kRowSlots));
      if (!wave.terms) fatal(kLowMemory, 1);
      wave.flags.resize(wave_);
    }
  } catch (const std::bad_alloc&) {
    fatal(kLowMemory, 1);
  }
}

std::uint64_t AggregateMeter::storageBytes(std::int64_t grains) {
  const auto wave = static_cast<std::uint64_t>(std::min(kGrainsPerWave, grains));
  return kWaveBuffers * (wave * kRowSlots * sizeof(double) + wave * sizeof(std::uint8_t));
}

template <bool Fixed>
void AggregateMeter::measureChunk(const TetraBoard& board, std::int64_t first, std::size_t count,
                                  Wave& wave, std::size_t offset, const AxisFrame* densities) {
  const LatticeStore& lattice = board.lattice;
  const LatticeGrains points{lattice.x(), lattice.y(), lattice.z(),
                             {lattice.tetraOffsets(false), lattice.tetraOffsets(true)}};
  std::array<std::int64_t, kGrainsPerChunk> firstPoints;
  std::array<std::uint8_t, kGrainsPerChunk> odd;
  std::array<Point3, kGrainsPerChunk> centers;
  std::array<SharedFaces, kGrainsPerChunk> shared;
  std::array<std::conditional_t<Fixed, FixedRecord, GrainRecord>, kGrainsPerChunk> records;
  WalkCursor cursor(board.nx, board.ny, board.nz, first);
  for (std::size_t g = 0; g < count; ++g, cursor.next()) {
    const int i = cursor.i(), j = cursor.j(), k = cursor.k();
    // Even and odd Tetras alike have their base cell at half their index.
    firstPoints[g] = lattice.storedIndex({i / 2, j / 2, k / 2}, 0);
    odd[g] = i % 2;
    centers[g] = strained(board.strainMatrix, *board.regularCenter(i, j, k));
    shared[g] = sharedFaces(board.nx, board.ny, board.nz, i, j, k);
  }
  const auto grains = std::span(firstPoints.data(), count);
  if constexpr (Fixed)
    measureLatticeFixedRecords(points, grains, std::span(odd.data(), count),
                               std::span(centers.data(), count), board.coplanarTolerance,
                               std::span(records.data(), count));
  else
    measureLatticeGrainRecords(points, grains, std::span(odd.data(), count),
                               std::span(centers.data(), count), board.coplanarTolerance,
                               densities, std::span(records.data(), count));
  // Zero where a record has no term: a sum that does not take it is not read.
  std::array<std::array<double, kGrainsPerChunk>, kTermCount> terms{};
  WalkCursor again(board.nx, board.ny, board.nz, first);
  for (std::size_t g = 0; g < count; ++g, again.next()) {
    const bool bulk = shared[g] == kAllFacesShared;
    storeTerms(records[g], bulk, densities != nullptr, &terms[0][g], kGrainsPerChunk);
    std::uint8_t flags = flagsOf(records[g]);
    if constexpr (!Fixed) {
      if (bulk) flags |= kBulk;
      if (shared[g] != kAllFacesShared) {
        TetraVertices v;
        board.gatherTetra(again.i(), again.j(), again.k(), v);
        if (foldsOutward(board, again.i(), again.j(), again.k(), v, shared[g]))
          flags |= kFoldsOutward;
      }
    }
    wave.flags[offset + g] = flags;
  }
  // term / weight, each term of the chunk in a row.
  for (int t = 0; t < kTermCount; ++t) {
    const double weight = weightOf(t);
    if (weight == 1.0) continue;
    for (std::size_t g = 0; g < count; ++g) terms[t][g] = terms[t][g] / weight;
  }
  // On several threads each row goes to memory past the caches, whole: the
  // thread that adds the wave is mostly another one, which would otherwise
  // give up every line of the buffer to a writer that reads none of it. On
  // one thread the rows stay in its caches for its own sums.
  for (std::size_t g = 0; g < count; ++g) {
    double* const to = wave.terms.get() + (offset + g) * kRowSlots;
    if (board.threadCount <= 1) {
      copyRow(terms, g, to, std::make_index_sequence<kSumCount>{});
      continue;
    }
    alignas(16) double row[kRowSlots] = {};
    copyRow(terms, g, row, std::make_index_sequence<kSumCount>{});
    for (int s = 0; s < kRowSlots; s += 2) _mm_stream_pd(to + s, _mm_load_pd(row + s));
  }
  _mm_sfence();
}

// The grains go in waves, each measured in chunks into the terms of one of
// a few buffers, in one parallel pass: the terms of each wave are added and
// its flags read as soon as its last chunk is measured, each group of sums
// and the flags by a thread that is free, while the other threads measure
// the waves after it (WaveProgress).
template <bool Fixed>
AggregateMeasures AggregateMeter::measureWith(const TetraBoard& board, bool densities) {
  const std::int64_t grains = tetraCountOf(board.nx, board.ny, board.nz);
  const auto wave = static_cast<std::int64_t>(wave_);
  const std::int64_t waveCount = (grains + wave - 1) / wave;
  const auto grainsOf = [&](std::int64_t w) {
    return static_cast<std::size_t>(std::min(wave, grains - w * wave));
  };
  // Half a row of sums to a task, whatever the number of threads. The fixed
  // experiment's totals are the first five sums; the densities' are the last.
  const int sumCount = Fixed ? 5 : densities ? kSumCount : kFirstDensitySum;
  const int groups = (sumCount + kSlotsPerTask - 1) / kSlotsPerTask;
  const AddRows addRows = kAddRows[static_cast<std::size_t>(kernelPath())];
  RunningSums sums;
  const int compensatedFrom = Fixed ? kSumCount : kFirstCompensatedSum;
  AggregateMeasures m{};
  m.principal = principalStretches(board.strainMatrix);
  const AxisFrame* const frame = densities ? &m.principal.axes : nullptr;
  std::vector<BrokenGrain> negativeVolume;
  std::vector<std::int64_t> noVolume;
  std::vector<Suspect> suspects;
  bool inverted = false;
  // One thread adds each wave right after its last chunk, before it
  // measures the next: one buffer does, and the others stay untouched pages.
  const std::size_t buffers = board.threadCount > 1 ? kWaveBuffers : 1;
  // What the flags of a wave say, read in walk order by one task.
  const auto scan = [&](std::int64_t w) {
    const std::vector<std::uint8_t>& flags =
        waves_[static_cast<std::size_t>(w) % buffers].flags;
    for (std::size_t g = 0; g < grainsOf(w); ++g) {
      if (flags[g] == 0) continue;
      if (flags[g] & kInverted) {
        inverted = true;
        return;
      }
      const std::int64_t grain = w * wave + static_cast<std::int64_t>(g);
      if (flags[g] & kNonstar) ++m.nonstarGrains;
      if (flags[g] & kBulk) ++m.bulkGrains;
      if (flags[g] & kVolumeBelowZero) negativeVolume.push_back({grain, Fault::kNegativeVolume, -1});
      if (flags[g] & kNoVolume) noVolume.push_back(grain);
      if (flags[g] & (kNonstar | kFoldsOutward | kNoVolume))
        suspects.push_back({grain, (flags[g] & (kNonstar | kNoVolume)) == 0,
                            (flags[g] & (kFoldsOutward | kNoVolume)) != 0});
    }
  };
  std::vector<int> waveChunks(static_cast<std::size_t>(waveCount));
  for (std::int64_t w = 0; w < waveCount; ++w)
    waveChunks[static_cast<std::size_t>(w)] =
        static_cast<int>((static_cast<std::int64_t>(grainsOf(w)) + kGrainsPerChunk - 1) /
                         kGrainsPerChunk);
  const std::int64_t chunksPerWave = waveChunks.front();
  const std::int64_t chunks = (grains + kGrainsPerChunk - 1) / kGrainsPerChunk;
  // The groups of sums, then the reading of the flags.
  WaveProgress progress(std::move(waveChunks), groups + 1, [&](int task, int w) {
    if (task == groups)
      scan(w);
    else
      addRows(task, waves_[static_cast<std::size_t>(w) % buffers].terms.get(), grainsOf(w),
              compensatedFrom, sums);
  });
  forEachChunk(board.threadCount, chunks, 1, [&](std::int64_t chunk, std::int64_t) {
    const std::int64_t w = chunk / chunksPerWave;
    const std::int64_t begin = (chunk - w * chunksPerWave) * kGrainsPerChunk;
    const std::size_t count =
        std::min<std::size_t>(kGrainsPerChunk, grainsOf(w) - static_cast<std::size_t>(begin));
    const int reused = static_cast<int>(w) - static_cast<int>(buffers);
    progress.measure(static_cast<int>(w), reused, [&] {
      measureChunk<Fixed>(board, w * wave + begin, count,
                          waves_[static_cast<std::size_t>(w) % buffers],
                          static_cast<std::size_t>(begin), frame);
    });
  });
  progress.rethrow();
  // On the calling thread, as every fatal condition.
  if (inverted) fatal(kNegativeVolume, 1);
  if constexpr (!Fixed) {
    GrainFaults faults =
        mergedFaults(std::move(negativeVolume), noVolume, crossingsAround(board, suspects));
    broken_ = std::move(faults.broken);
    m.brokenGrains = static_cast<std::int64_t>(broken_.size());
    m.degenerateGrains = static_cast<std::int64_t>(faults.degenerate.size());
    m.firstBroken =
        broken_.empty() ? BrokenGrain{-1, Fault::kNegativeVolume, -1} : broken_.front();
  }
  const auto total = [&](int s) { return sums.total(s); };
  m.boundaryArea = 0.5 * total(0);
  m.creaseLength = total(1);
  m.diagonalLength = total(2);
  m.lineLength = total(3);
  m.volume = total(4);
  m.tripleLineLength = total(5);
  m.bulkVolume = total(6);
  m.bulkLineLength = total(7);
  m.surfaceArea = 0.5 * total(11);
  m.bulkArea = 0.5 * total(12);
  for (int u = 0; u < 3; ++u) {
    m.pa[u] = total(8 + u);
    m.pl[u] = 0.5 * total(13 + u);
    m.la[u] = 0.5 * total(16 + u);
    m.along[u] = 0.5 * total(19 + u);
  }
  for (int e = 0; e < kTensorEntryCount; ++e) m.fabric[e] = 0.5 * total(22 + e);
  return m;
}

AggregateMeasures AggregateMeter::measure(const TetraBoard& board, bool densities) {
  return measureWith<false>(board, densities);
}

AggregateMeasures AggregateMeter::measureFixedExperiment(const TetraBoard& board) {
  return measureWith<true>(board, false);
}

}  // namespace tetrastereo
