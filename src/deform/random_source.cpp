#include "deform/random_source.h"

#include <Random123/philox.h>
#include <immintrin.h>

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

// Philox4x32-10 for W consecutive counters at once, in lanes of 32-bit
// words that vector registers hold side by side: ten rounds of two 32 × 32
// to 64-bit products, the key bumped between rounds, as Random123 computes
// one counter (a test compares the two).
constexpr std::uint32_t kPhiloxM0 = 0xD2511F53u, kPhiloxM1 = 0xCD9E8D57u;
constexpr std::uint32_t kPhiloxW0 = 0x9E3779B9u, kPhiloxW1 = 0xBB67AE85u;
constexpr int kPhiloxLanes = 8;

template <int W>
[[gnu::always_inline]] inline void philoxLanes(std::uint64_t first, std::uint32_t seed,
                                               double* out) {
  std::uint32_t c0[W], c1[W], c2[W], c3[W];
  for (int l = 0; l < W; ++l) {
    const std::uint64_t counter = first + static_cast<std::uint64_t>(l);
    c0[l] = static_cast<std::uint32_t>(counter);
    c1[l] = static_cast<std::uint32_t>(counter >> 32);
    c2[l] = 0u;
    c3[l] = 0u;
  }
  std::uint32_t k0 = seed, k1 = 0u;
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      k0 += kPhiloxW0;
      k1 += kPhiloxW1;
    }
    for (int l = 0; l < W; ++l) {
      const std::uint64_t p0 = static_cast<std::uint64_t>(kPhiloxM0) * c0[l];
      const std::uint64_t p1 = static_cast<std::uint64_t>(kPhiloxM1) * c2[l];
      const std::uint32_t n0 = static_cast<std::uint32_t>(p1 >> 32) ^ c1[l] ^ k0;
      const std::uint32_t n2 = static_cast<std::uint32_t>(p0 >> 32) ^ c3[l] ^ k1;
      c1[l] = static_cast<std::uint32_t>(p1);
      c3[l] = static_cast<std::uint32_t>(p0);
      c0[l] = n0;
      c2[l] = n2;
    }
  }
  for (int l = 0; l < W; ++l) {
    out[2 * l] = deviateOf(c0[l], c1[l]);
    out[2 * l + 1] = deviateOf(c2[l], c3[l]);
  }
}

// The deviates of `blocks` whole blocks from block `first`; the version
// for the processor is chosen once, when the program is loaded.
template <int W>
[[gnu::always_inline]] inline void philoxDeviatesOf(std::uint64_t first, std::size_t blocks,
                                                    std::uint32_t seed, double* out) {
  for (std::size_t b = 0; b < blocks; b += W) {
    if (blocks - b >= W) {
      philoxLanes<W>(first + b, seed, out + 2 * b);
      continue;
    }
    double rest[2 * W];
    philoxLanes<W>(first + b, seed, rest);
    for (std::size_t n = 0; n < 2 * (blocks - b); ++n) out[2 * b + n] = rest[n];
  }
}

[[gnu::target("default")]] void philoxDeviates(std::uint64_t first, std::size_t blocks,
                                               std::uint32_t seed, double* out) {
  philoxDeviatesOf<kPhiloxLanes>(first, blocks, seed, out);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void philoxProducts(const __m256i& m,
                                                                       const __m256i& c,
                                                                       __m256i& high,
                                                                       __m256i& low) {
  const __m256i even = _mm256_mul_epu32(m, c);
  const __m256i odd = _mm256_mul_epu32(m, _mm256_srli_epi64(c, 32));
  low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// A 32-bit word of each lane as a double, exactly: the word below the
// exponent of 2^52, less 2^52.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d wordsAsDoubles(const __m128i& words) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
  const __m256i bits = _mm256_or_si256(_mm256_cvtepu32_epi64(words), magic);
  return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_castsi256_pd(magic));
}

// deviateOf for eight lanes of words: the top 53 bits of high·2^32 + low
// are high·2^21 + low/2^11, two exact doubles whose sum is exact, divided
// by 2^53 - 1 as deviateOf divides.
[[gnu::target("avx2"), gnu::always_inline]] inline void philoxDeviatesOfWords(const __m256i& high,
                                                                              const __m256i& low,
                                                                              double* out) {
  const __m256i low21 = _mm256_srli_epi32(low, 11);
  const __m256d scale = _mm256_set1_pd(2097152.0);  // 2^21
  const __m256d largest = _mm256_set1_pd(kLargest53);
  for (int half = 0; half < 2; ++half) {
    const __m128i h = half == 0 ? _mm256_castsi256_si128(high) : _mm256_extracti128_si256(high, 1);
    const __m128i l = half == 0 ? _mm256_castsi256_si128(low21) : _mm256_extracti128_si256(low21, 1);
    const __m256d value = _mm256_add_pd(_mm256_mul_pd(wordsAsDoubles(h), scale), wordsAsDoubles(l));
    _mm256_store_pd(out + 4 * half, _mm256_div_pd(value, largest));
  }
}

// Eight counters in the 32-bit lanes of AVX2 registers: the even lanes'
// products come from one 32 × 32 to 64-bit multiply, the odd lanes' from
// another on the lanes shifted down, and their high and low words are
// blended back into eight lanes each.
[[gnu::target("avx2")]] void philoxDeviates(std::uint64_t first, std::size_t blocks,
                                            std::uint32_t seed, double* out) {
  const __m256i m0 = _mm256_set1_epi32(static_cast<int>(kPhiloxM0));
  const __m256i m1 = _mm256_set1_epi32(static_cast<int>(kPhiloxM1));
  std::size_t b = 0;
  for (; blocks - b >= 8; b += 8) {
    alignas(32) std::uint32_t lanes[2][8];
    for (int l = 0; l < 8; ++l) {
      const std::uint64_t counter = first + b + static_cast<std::uint64_t>(l);
      lanes[0][l] = static_cast<std::uint32_t>(counter);
      lanes[1][l] = static_cast<std::uint32_t>(counter >> 32);
    }
    __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[0]));
    __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[1]));
    __m256i c2 = _mm256_setzero_si256(), c3 = _mm256_setzero_si256();
    std::uint32_t k0 = seed, k1 = 0u;
    for (int round = 0; round < 10; ++round) {
      if (round > 0) {
        k0 += kPhiloxW0;
        k1 += kPhiloxW1;
      }
      __m256i high0, low0, high1, low1;
      philoxProducts(m0, c0, high0, low0);
      philoxProducts(m1, c2, high1, low1);
      const __m256i n0 = _mm256_xor_si256(_mm256_xor_si256(high1, c1),
                                          _mm256_set1_epi32(static_cast<int>(k0)));
      const __m256i n2 = _mm256_xor_si256(_mm256_xor_si256(high0, c3),
                                          _mm256_set1_epi32(static_cast<int>(k1)));
      c0 = n0;
      c1 = low1;
      c2 = n2;
      c3 = low0;
    }
    alignas(32) double even[8], odd[8];
    philoxDeviatesOfWords(c0, c1, even);
    philoxDeviatesOfWords(c2, c3, odd);
    for (int l = 0; l < 8; ++l) {
      out[2 * (b + l)] = even[l];
      out[2 * (b + l) + 1] = odd[l];
    }
  }
  philoxDeviatesOf<kPhiloxLanes>(first + b, blocks - b, seed, out + 2 * b);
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
