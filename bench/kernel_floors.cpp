#include "kernel_floors.h"

#include <array>
#include <type_traits>
#include <utility>

#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/vector_lanes.h>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo::bench {
namespace {

// The grains the measure hands the kernel at once.
constexpr std::int64_t kGrainsPerChunk = 64;

// An empty statement that the compiler must assume changes the pack, and
// one that it must assume reads it: no instruction, but every square root
// is computed anew from a value it cannot foresee and none is dropped.
template <class P>
[[gnu::always_inline]] inline void hide(P& p) {
  asm volatile("" : "+v"(p));
}
template <class P>
[[gnu::always_inline]] inline void keep(const P& p) {
  asm volatile("" : : "v"(p));
}
// One lane lives in a scalar register.
[[gnu::always_inline]] inline void hide(Vector<double, 1>& p) {
  double lane = p[0];
  asm volatile("" : "+x"(lane));
  p[0] = lane;
}
[[gnu::always_inline]] inline void keep(const Vector<double, 1>& p) {
  const double lane = p[0];
  asm volatile("" : : "x"(lane));
}
template <class H>
[[gnu::always_inline]] inline void hide(Twin<H>& p) {
  hide(p.low);
  hide(p.high);
}
template <class H>
[[gnu::always_inline]] inline void keep(const Twin<H>& p) {
  keep(p.low);
  keep(p.high);
}

// Eight packs of values in the square roots' and divisions' range, kept in
// registers, so that no square root waits for another.
template <class P>
[[gnu::always_inline]] inline void issueBlocks(std::int64_t blocks) {
  constexpr int kPacks = 8;
  std::array<P, kPacks> values{};
  for (int v = 0; v < kPacks; ++v) values[v] = values[v] + (1.5 + v);
  for (std::int64_t b = 0; b < blocks; ++b) {
#pragma GCC unroll 512
    for (int s = 0; s < kFloorWork.squareRoots; ++s) {
      P& value = values[s % kPacks];
      hide(value);
      keep(squareRoot(value));
    }
#pragma GCC unroll 512
    for (int d = 0; d < kFloorWork.divisions; ++d) {
      P& value = values[d % kPacks];
      hide(value);
      keep(value / 3.0);
    }
  }
}

// The same square roots and divisions, each square root followed by
// `Operations` multiplications and additions on chains of their own. Two
// packs of values, six chains of products and six of sums fit the sixteen
// registers of AVX2.
constexpr int kChains = 6;

template <class P>
struct ArithmeticChains {
  P values[2];
  P products[kChains], sums[kChains];
  P factor, step;
};

// A square root and its share of the arithmetic; K a constant of the code,
// so that every pack stays in its register. A function, not a lambda, so
// that it is inlined into the path's function even without optimisation.
template <class P, int Operations, int K>
[[gnu::always_inline]] inline void rootWithArithmetic(ArithmeticChains<P>& chains) {
  P& value = chains.values[K % 2];
  hide(value);
  keep(squareRoot(value));
#pragma GCC unroll 16
  for (int o = 0; o < Operations / 2; ++o) {
    chains.products[(K + o) % kChains] = chains.products[(K + o) % kChains] * chains.factor;
    chains.sums[(K + o) % kChains] = chains.sums[(K + o) % kChains] + chains.step;
  }
}

template <class P, int Operations, int... K>
[[gnu::always_inline]] inline void rootsWithArithmetic(ArithmeticChains<P>& chains,
                                                       std::integer_sequence<int, K...>) {
  (rootWithArithmetic<P, Operations, K>(chains), ...);
}

template <class P, int Operations>
[[gnu::always_inline]] inline void issueBlocksWithArithmetic(std::int64_t blocks) {
  ArithmeticChains<P> chains;
  chains.values[0] = splat<P>(1.5);
  chains.values[1] = splat<P>(2.5);
  for (int c = 0; c < kChains; ++c) {
    chains.products[c] = splat<P>(1.0 + c * 1e-3);
    chains.sums[c] = splat<P>(c);
  }
  chains.factor = splat<P>(0.9999999999);
  chains.step = splat<P>(1e-12);
  constexpr int kRoots = kFloorWork.squareRoots;
  for (std::int64_t b = 0; b < blocks; ++b) {
    for (int s = 0; s + kChains <= kRoots; s += kChains)
      rootsWithArithmetic<P, Operations>(chains, std::make_integer_sequence<int, kChains>{});
    rootsWithArithmetic<P, Operations>(chains, std::make_integer_sequence<int, kRoots % kChains>{});
    for (int d = 0; d < kFloorWork.divisions; ++d) {
      P& value = chains.values[d % 2];
      hide(value);
      keep(value / 3.0);
    }
  }
  for (int c = 0; c < kChains; ++c) {
    keep(chains.products[c]);
    keep(chains.sums[c]);
  }
}

template <class P>
[[gnu::always_inline]] inline void issueWithArithmetic(std::int64_t blocks, int operations) {
  switch (operations) {
    case 0: return issueBlocksWithArithmetic<P, 0>(blocks);
    case 8: return issueBlocksWithArithmetic<P, 8>(blocks);
    case 16: return issueBlocksWithArithmetic<P, 16>(blocks);
    case 20: return issueBlocksWithArithmetic<P, 20>(blocks);
    default: return issueBlocksWithArithmetic<P, 24>(blocks);
  }
}

void arithmeticPlain(std::int64_t blocks, int operations) {
  issueWithArithmetic<Vector<double, 1>>(blocks, operations);
}
void arithmeticSse2(std::int64_t blocks, int operations) {
  issueWithArithmetic<Vector<double, 2>>(blocks, operations);
}
[[gnu::target("avx2"), gnu::flatten]] void arithmeticAvx2(std::int64_t blocks, int operations) {
  issueWithArithmetic<Vector<double, 4>>(blocks, operations);
}
[[gnu::target("avx2"), gnu::flatten]] void arithmeticAvx2x2(std::int64_t blocks,
                                                            int operations) {
  issueWithArithmetic<Twin<Vector<double, 4>>>(blocks, operations);
}
[[gnu::target("avx512f,avx512dq"), gnu::flatten]] void arithmeticAvx512(std::int64_t blocks,
                                                                        int operations) {
  issueWithArithmetic<Vector<double, 8>>(blocks, operations);
}

constexpr std::array<void (*)(std::int64_t, int), kKernelPaths.size()> kArithmeticIssuers{
    arithmeticPlain, arithmeticSse2, arithmeticAvx2, arithmeticAvx2x2, arithmeticAvx512};

void issuePlain(std::int64_t blocks) { issueBlocks<Vector<double, 1>>(blocks); }
void issueSse2(std::int64_t blocks) { issueBlocks<Vector<double, 2>>(blocks); }
[[gnu::target("avx2"), gnu::flatten]] void issueAvx2(std::int64_t blocks) {
  issueBlocks<Vector<double, 4>>(blocks);
}
[[gnu::target("avx2"), gnu::flatten]] void issueAvx2x2(std::int64_t blocks) {
  issueBlocks<Twin<Vector<double, 4>>>(blocks);
}
[[gnu::target("avx512f,avx512dq"), gnu::flatten]] void issueAvx512(std::int64_t blocks) {
  issueBlocks<Vector<double, 8>>(blocks);
}

// In the order of kKernelPaths.
constexpr std::array<void (*)(std::int64_t), kKernelPaths.size()> kIssuers{
    issuePlain, issueSse2, issueAvx2, issueAvx2x2, issueAvx512};

}  // namespace

void issueDividerWork(KernelPath path, std::int64_t grains, int threads) {
  const auto issue = kIssuers[static_cast<std::size_t>(path)];
  const std::int64_t lanes = kernelPathRow(path).lanes;
  forEachChunk(threads, grains, kGrainsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    issue((end - begin + lanes - 1) / lanes);
  });
}

void issueDividerWorkWithArithmetic(KernelPath path, std::int64_t grains, int threads,
                                    int operations) {
  const auto issue = kArithmeticIssuers[static_cast<std::size_t>(path)];
  const std::int64_t lanes = kernelPathRow(path).lanes;
  forEachChunk(threads, grains, kGrainsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    issue((end - begin + lanes - 1) / lanes, operations);
  });
}

}  // namespace tetrastereo::bench
