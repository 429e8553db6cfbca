#pragma once

#include <cstdint>

namespace tetrastereo {

// The experiment's source of uniform integers 0 to 32767: a linear
// congruential generator on a 32-bit state that returns bits 16 to 30.
// The same starting state draws the same sequence on every platform.
struct Lcg15 {
  static constexpr std::uint32_t kMultiplier = 214013u;
  static constexpr std::uint32_t kIncrement = 2531011u;
  static constexpr int kMaximum = 32767;

  std::uint32_t state = 1u;
  std::uint64_t draws = 0;  // draws since construction; the period is 2^32

  int next() {
    ++draws;
    state = state * kMultiplier + kIncrement;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }
};

}  // namespace tetrastereo
