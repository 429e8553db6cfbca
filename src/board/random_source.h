#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tetrastereo {

// The experiment's source of uniform integers 0 to 32767: a linear
// congruential generator on a 32-bit state that returns bits 16 to 30.
// The same starting state draws the same sequence on every platform; the
// sequence repeats after 2^32 draws.
struct Lcg15 {
  static constexpr std::uint32_t kMultiplier = 214013u;
  static constexpr std::uint32_t kIncrement = 2531011u;

  std::uint32_t state = 1u;

  int next() {
    state = state * kMultiplier + kIncrement;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }

  // Moves the state on by `draws` draws at once: the affine map raised to
  // that power by repeated squaring, in O(log draws) steps.
  void jump(std::uint64_t draws);
};

// The four 32-bit words of the counter-based generator Philox4x32-10 for
// one counter and key.
std::array<std::uint32_t, 4> philox4x32Block(const std::array<std::uint32_t, 4>& counter,
                                        const std::array<std::uint32_t, 2>& key);

enum class RandomGenerator {
  kLcg15,   // the fixed experiment's; deviates n / 32767
  kPhilox,  // Philox4x32-10 keyed by the seed; 53-bit deviates, no period to speak of
};

// Uniform deviates in [0, 1] from either generator, counting its draws, so
// that a block of work can start the sequence at any place of its own.
class RandomSource {
 public:
  // The fixed experiment's source: the 15-bit generator from state 1.
  RandomSource() = default;
  RandomSource(RandomGenerator generator, std::uint32_t seed);

  double nextDeviate() {
    const std::uint64_t n = draws_++;
    if (generator_ == RandomGenerator::kLcg15) return lcg_.next() * 1.0 / 32767.0;
    return philoxDeviate(n);
  }
  // The next `count` deviates into `out`, as many calls of nextDeviate.
  void fill(double* out, std::size_t count);
  void skip(std::uint64_t draws);
  RandomSource ahead(std::uint64_t draws) const;

  std::uint64_t draws() const { return draws_; }
  const Lcg15& lcg() const { return lcg_; }

 private:
  double philoxDeviate(std::uint64_t n);

  RandomGenerator generator_ = RandomGenerator::kLcg15;
  std::uint32_t seed_ = 1u;
  std::uint64_t draws_ = 0;
  Lcg15 lcg_;
  // Deviates 2b and 2b + 1 come from Philox block b; the last one computed.
  std::array<std::uint32_t, 4> philoxBlock_{};
  std::uint64_t philoxBlockIndex_ = ~std::uint64_t{0};
};

}  // namespace tetrastereo
