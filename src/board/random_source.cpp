#include <tetrastereo/board/random_source.h>

#include <Random123/philox.h>
#include <immintrin.h>

#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/vector_lanes.h>

// The packs are passed only between functions inlined into one another, so
// the calling convention for them, which differs with AVX, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo {
namespace {

// Each Philox block of 128 bits gives two deviates of 64 bits, of which the
// top 53 make a double; dividing by 2^53 - 1 reaches 1.0 as the 15-bit
// generator's deviates do.
constexpr double kLargest53 = 9007199254740991.0;

double deviateOf(std::uint32_t high, std::uint32_t low) {
  const std::uint64_t bits = (static_cast<std::uint64_t>(high) << 32) | low;
  // The top 53 bits are a signed 64-bit value too, which converts faster.
  return static_cast<double>(static_cast<std::int64_t>(bits >> 11)) / kLargest53;
}

// Philox4x32-10 for consecutive counters at once, one counter per 64-bit
// lane of a pack, each 32-bit word of its state in the low half of a lane:
// ten rounds of two 32 × 32 to 64-bit products, the key bumped between
// rounds, as Random123 computes one counter (a test compares the two on
// every path).
constexpr std::uint32_t kPhiloxM0 = 0xD2511F53u, kPhiloxM1 = 0xCD9E8D57u;
constexpr std::uint32_t kPhiloxW0 = 0x9E3779B9u, kPhiloxW1 = 0xBB67AE85u;

template <int W>
using Words = Vector<std::uint64_t, W>;

// The doubles a pack of words makes, lane for lane.
template <class U>
struct RealsFor {
  using type = Vector<double, kLanesOf<U>>;
};
template <class H>
struct RealsFor<Twin<H>> {
  using type = Twin<typename RealsFor<H>::type>;
};

// The products of the low 32-bit words of the lanes, exact in 64 bits, by
// each instruction set's multiply of those words: the compiler would make a
// full 64 × 64-bit product of the lanes otherwise, which AVX2 has no
// instruction for. The instruction sets' versions are inlined into their
// paths' functions, which flatten their calls.
[[gnu::always_inline]] inline Words<1> lowProducts(Words<1> a, Words<1> b) {
  return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
}

[[gnu::always_inline]] inline Words<2> lowProducts(Words<2> a, Words<2> b) {
  return reinterpret_cast<Words<2>>(
      _mm_mul_epu32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}

[[gnu::target("avx2")]] inline Words<4> lowProducts(Words<4> a, Words<4> b) {
  return reinterpret_cast<Words<4>>(
      _mm256_mul_epu32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}

[[gnu::target("avx512f")]] inline Words<8> lowProducts(Words<8> a, Words<8> b) {
  return reinterpret_cast<Words<8>>(
      _mm512_maskz_mul_epu32(0xFF, reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
}

template <class H>
[[gnu::always_inline]] inline Twin<H> lowProducts(const Twin<H>& a, const Twin<H>& b) {
  return {lowProducts(a.low, b.low), lowProducts(a.high, b.high)};
}

// The lanes of words as doubles, exactly: each word below the exponent of
// 2^52, less 2^52.
template <class U>
[[gnu::always_inline]] inline typename RealsFor<U>::type wordsAsReals(const U& words) {
  using R = typename RealsFor<U>::type;
  constexpr std::uint64_t kTwoTo52 = 0x4330000000000000u;
  return bitsAs<R>(words | kTwoTo52) - bitsAs<R>((words & 0u) | kTwoTo52);
}

// deviateOf lane by lane: the top 53 bits of high·2^32 + low are
// high·2^21 + low/2^11, two exact doubles whose sum is exact, divided by
// 2^53 - 1 as deviateOf divides.
template <class U>
[[gnu::always_inline]] inline typename RealsFor<U>::type deviatesOf(const U& high,
                                                                    const U& low) {
  return (wordsAsReals(high) * 2097152.0 + wordsAsReals(low >> 11)) / kLargest53;
}

template <class U>
[[gnu::always_inline]] inline void philoxLanes(std::uint64_t first, std::uint32_t seed,
                                               double* out) {
  const U counter = laneIndices<U>() + first;
  U c0 = counter & 0xFFFFFFFFu, c1 = counter >> 32, c2 = counter & 0u, c3 = c2;
  const U m0 = c2 | kPhiloxM0, m1 = c2 | kPhiloxM1;
  std::uint32_t k0 = seed, k1 = 0u;
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      k0 += kPhiloxW0;
      k1 += kPhiloxW1;
    }
    const U p0 = lowProducts(m0, c0);
    const U p1 = lowProducts(m1, c2);
    const U n0 = (p1 >> 32) ^ c1 ^ std::uint64_t{k0};
    const U n2 = (p0 >> 32) ^ c3 ^ std::uint64_t{k1};
    c1 = p1 & 0xFFFFFFFFu;
    c3 = p0 & 0xFFFFFFFFu;
    c0 = n0;
    c2 = n2;
  }
  const auto even = deviatesOf(c0, c1), odd = deviatesOf(c2, c3);
  for (int l = 0; l < kLanesOf<U>; ++l) {
    out[2 * l] = lane(even, l);
    out[2 * l + 1] = lane(odd, l);
  }
}

// The deviates of `blocks` whole blocks from block `first`, a pack of
// counters at a time.
template <class U>
[[gnu::always_inline]] inline void philoxDeviatesOf(std::uint64_t first, std::size_t blocks,
                                                    std::uint32_t seed, double* out) {
  constexpr std::size_t lanes = kLanesOf<U>;
  for (std::size_t b = 0; b < blocks; b += lanes) {
    if (blocks - b >= lanes) {
      philoxLanes<U>(first + b, seed, out + 2 * b);
      continue;
    }
    double rest[2 * lanes];
    philoxLanes<U>(first + b, seed, rest);
    for (std::size_t n = 0; n < 2 * (blocks - b); ++n) out[2 * b + n] = rest[n];
  }
}

void philoxPlain(std::uint64_t first, std::size_t blocks, std::uint32_t seed, double* out) {
  philoxDeviatesOf<Words<1>>(first, blocks, seed, out);
}

void philoxSse2(std::uint64_t first, std::size_t blocks, std::uint32_t seed, double* out) {
  philoxDeviatesOf<Words<2>>(first, blocks, seed, out);
}

// Eight counters in two AVX2 registers on both AVX2 paths: their rounds
// overlap, which makes them faster than four in one.
[[gnu::target("avx2"), gnu::flatten]] void philoxAvx2(std::uint64_t first, std::size_t blocks,
                                                      std::uint32_t seed, double* out) {
  philoxDeviatesOf<Twin<Words<4>>>(first, blocks, seed, out);
}

[[gnu::target("avx512f,avx512dq"), gnu::flatten]] void philoxAvx512(std::uint64_t first,
                                                                    std::size_t blocks,
                                                                    std::uint32_t seed,
                                                                    double* out) {
  philoxDeviatesOf<Words<8>>(first, blocks, seed, out);
}

// In the order of kKernelPaths.
using PhiloxDeviates = void (*)(std::uint64_t, std::size_t, std::uint32_t, double*);
constexpr std::array<PhiloxDeviates, kKernelPaths.size()> kPhiloxPaths{
    philoxPlain, philoxSse2, philoxAvx2, philoxAvx2, philoxAvx512};

void philoxDeviates(std::uint64_t first, std::size_t blocks, std::uint32_t seed, double* out) {
  kPhiloxPaths[static_cast<std::size_t>(kernelPath())](first, blocks, seed, out);
}

}  // namespace

void Lcg15::jump(std::uint64_t draws) {
  std::uint32_t multiplier = 1u, increment = 0u;
  std::uint32_t stepMultiplier = kMultiplier, stepIncrement = kIncrement;
  for (; draws > 0; draws >>= 1) {
    if (draws & 1u) {
      multiplier *= stepMultiplier;
      increment = increment * stepMultiplier + stepIncrement;
    }
    stepIncrement = (stepMultiplier + 1u) * stepIncrement;
    stepMultiplier *= stepMultiplier;
  }
  state = multiplier * state + increment;
}

std::array<std::uint32_t, 4> philox4x32Block(const std::array<std::uint32_t, 4>& counter,
                                        const std::array<std::uint32_t, 2>& key) {
  const r123::Philox4x32::ctr_type c = {{counter[0], counter[1], counter[2], counter[3]}};
  const r123::Philox4x32::key_type k = {{key[0], key[1]}};
  const r123::Philox4x32::ctr_type r = r123::Philox4x32()(c, k);
  return {r.v[0], r.v[1], r.v[2], r.v[3]};
}

RandomSource::RandomSource(RandomGenerator generator, std::uint32_t seed)
    : generator_(generator), seed_(seed), lcg_{seed} {}

double RandomSource::philoxDeviate(std::uint64_t n) {
  const std::uint64_t block = n / 2;
  if (block != philoxBlockIndex_) {
    philoxBlock_ = philox4x32Block(
        {static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block >> 32), 0u, 0u},
        {seed_, 0u});
    philoxBlockIndex_ = block;
  }
  return n % 2 == 0 ? deviateOf(philoxBlock_[0], philoxBlock_[1])
                    : deviateOf(philoxBlock_[2], philoxBlock_[3]);
}

// Whole Philox blocks are computed many at a time, two deviates each.
void RandomSource::fill(double* out, std::size_t count) {
  std::size_t n = 0;
  if (generator_ == RandomGenerator::kLcg15) {
    for (; n < count; ++n) out[n] = lcg_.next() * 1.0 / 32767.0;
    draws_ += count;
    return;
  }
  if (draws_ % 2 == 1 && n < count) out[n++] = nextDeviate();
  const std::size_t blocks = (count - n) / 2;
  philoxDeviates(draws_ / 2, blocks, seed_, out + n);
  n += 2 * blocks;
  draws_ += 2 * blocks;
  if (n < count) out[n] = nextDeviate();
}

void RandomSource::skip(std::uint64_t draws) {
  if (generator_ == RandomGenerator::kLcg15) lcg_.jump(draws);
  draws_ += draws;
}

RandomSource RandomSource::ahead(std::uint64_t draws) const {
  RandomSource later = *this;
  later.skip(draws);
  return later;
}

}  // namespace tetrastereo
