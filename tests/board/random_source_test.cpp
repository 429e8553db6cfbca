#include <tetrastereo/board/random_source.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kernel_path_test.h"

namespace tetrastereo {
namespace {

TEST(Lcg15, JumpEqualsSteppingOneDrawAtATime) {
  for (const std::uint32_t seed : {1u, 0u, 4294967295u, 123456789u}) {
    Lcg15 stepped{seed};
    std::uint64_t done = 0;
    for (const std::uint64_t target : {0ull, 1ull, 2ull, 7ull, 1000ull, 65536ull, 1234567ull}) {
      while (done < target) {
        stepped.next();
        ++done;
      }
      Lcg15 jumped{seed};
      jumped.jump(target);
      EXPECT_EQ(jumped.state, stepped.state) << seed << " " << target;
    }
  }
  // The period is 2^32: a jump of a whole period comes back.
  Lcg15 around{42u};
  around.jump(std::uint64_t{1} << 32);
  EXPECT_EQ(around.state, 42u);
}

// The published known-answer vectors of Philox4x32-10.
TEST(Philox, KnownAnswers) {
  using Words = std::array<std::uint32_t, 4>;
  EXPECT_EQ(philox4x32Block({0, 0, 0, 0}, {0, 0}),
            (Words{0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}));
  EXPECT_EQ(philox4x32Block({0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
                            {0xffffffff, 0xffffffff}),
            (Words{0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}));
  EXPECT_EQ(philox4x32Block({0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
                            {0xa4093822, 0x299f31d0}),
            (Words{0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}));
}

// The n-th deviate depends on the seed and n alone, wherever the sequence
// was started.
TEST(RandomSource, AheadEqualsDrawingForBothGenerators) {
  for (const RandomGenerator generator : {RandomGenerator::kLcg15, RandomGenerator::kPhilox}) {
    RandomSource source(generator, 7u);
    std::vector<double> sequence;
    for (int n = 0; n < 4000; ++n) sequence.push_back(source.nextDeviate());
    EXPECT_EQ(source.draws(), 4000u);
    for (const std::uint64_t start : {0u, 1u, 2u, 3u, 999u, 2500u}) {
      RandomSource later = RandomSource(generator, 7u).ahead(start);
      for (std::uint64_t n = start; n < start + 50; ++n)
        ASSERT_EQ(later.nextDeviate(), sequence[n]) << static_cast<int>(generator) << " " << n;
    }
  }
}

TEST(RandomSource, DefaultIsTheFixedExperimentsGenerator) {
  RandomSource source;
  for (const int draw : {41, 18467, 6334, 26500, 19169})
    EXPECT_EQ(source.nextDeviate(), draw / 32767.0);
}

TEST(RandomSource, PhiloxDeviatesAreFine53BitValuesInZeroToOne) {
  RandomSource source(RandomGenerator::kPhilox, 1u);
  double lowest = 1.0, highest = 0.0, sum = 0.0;
  const int draws = 200000;
  for (int n = 0; n < draws; ++n) {
    const double u = source.nextDeviate();
    ASSERT_GE(u, 0.0);
    ASSERT_LE(u, 1.0);
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
    sum += u;
  }
  EXPECT_LT(lowest, 1e-4);
  EXPECT_GT(highest, 1 - 1e-4);
  EXPECT_NEAR(sum / draws, 0.5, 0.005);
  // Finer than the 15-bit generator's steps of 1/32767.
  RandomSource again(RandomGenerator::kPhilox, 1u);
  const double u = again.nextDeviate();
  EXPECT_NE(u * 32767.0, static_cast<double>(static_cast<long long>(u * 32767.0)));
  EXPECT_NE(RandomSource(RandomGenerator::kPhilox, 2u).nextDeviate(), u);
}

}  // namespace
}  // namespace tetrastereo

namespace tetrastereo {
namespace {

using testing::KernelPathTest;

class FilledDeviates : public KernelPathTest {};

// Deviates drawn many at a time are those drawn one by one, which come from
// Random123's Philox, on every path, from any place in the sequence, for
// counters whose upper word is in use too (whose low word wraps within a
// pack of counters), and for a fill of any length.
TEST_P(FilledDeviates, AreTheOnesDrawnOneByOne) {
  for (const std::uint64_t start :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{37}, (std::uint64_t{1} << 33) + 5,
        (std::uint64_t{1} << 33) - 7})
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{17},
                                    std::size_t{300}}) {
      RandomSource filled = RandomSource(RandomGenerator::kPhilox, 7u).ahead(start);
      RandomSource single = filled;
      std::vector<double> many(count);
      filled.fill(many.data(), count);
      for (std::size_t n = 0; n < count; ++n)
        ASSERT_EQ(many[n], single.nextDeviate()) << "from " << start << ", " << n << " of " << count;
      EXPECT_EQ(filled.draws(), single.draws());
      EXPECT_EQ(filled.nextDeviate(), single.nextDeviate());
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, FilledDeviates, KernelPathTest::paths(),
                         KernelPathTest::pathName);

}  // namespace
}  // namespace tetrastereo
