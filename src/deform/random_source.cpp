#include "deform/random_source.h"

#include <Random123/philox.h>

namespace tetrastereo {
namespace {

// Each Philox block of 128 bits gives two deviates of 64 bits, of which the
// top 53 make a double; dividing by 2^53 - 1 reaches 1.0 as the 15-bit
// generator's deviates do.
constexpr double kLargest53 = 9007199254740991.0;

double deviateOf(std::uint32_t high, std::uint32_t low) {
  const std::uint64_t bits = (static_cast<std::uint64_t>(high) << 32) | low;
  return static_cast<double>(bits >> 11) / kLargest53;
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

// Whole Philox blocks are computed in a loop of their own, two deviates
// each, so that the compiler can keep several in flight.
void RandomSource::fill(double* out, std::size_t count) {
  std::size_t n = 0;
  if (generator_ == RandomGenerator::kLcg15) {
    for (; n < count; ++n) out[n] = lcg_.next() * 1.0 / 32767.0;
    draws_ += count;
    return;
  }
  if (draws_ % 2 == 1 && n < count) out[n++] = nextDeviate();
  const r123::Philox4x32::key_type key = {{seed_, 0u}};
  const r123::Philox4x32 philox;
  for (; n + 1 < count; n += 2) {
    const std::uint64_t block = draws_ / 2;
    const r123::Philox4x32::ctr_type counter = {
        {static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block >> 32), 0u, 0u}};
    const r123::Philox4x32::ctr_type r = philox(counter, key);
    out[n] = deviateOf(r.v[0], r.v[1]);
    out[n + 1] = deviateOf(r.v[2], r.v[3]);
    draws_ += 2;
  }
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
