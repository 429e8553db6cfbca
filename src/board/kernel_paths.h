#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tetrastereo {

// The instruction sets the batched kernels are compiled for. Every path
// computes each lane with the same operations in the same order, so all give
// the same bits; they differ in how many grains (or random counters) share
// one instruction and in which instructions the processor must have.
enum class KernelPath { kPlain, kSse2, kAvx2, kAvx2x2, kAvx512 };

struct KernelPathRow {
  KernelPath path;
  const char* name;  // as TETRASTEREO_KERNEL names it
  int lanes;         // grains per block of the grain kernel
  const char* registers;
};

// Slowest first. `plain` is one grain at a time in scalar instructions;
// `sse2`, which every x86-64 processor runs, two grains per register;
// `avx2x2` the eight-lane source of `avx512` in pairs of AVX2 registers, so
// that a processor without AVX-512 runs and checks that source too.
inline constexpr std::array<KernelPathRow, 5> kKernelPaths{{
    {KernelPath::kPlain, "plain", 1, "scalar"},
    {KernelPath::kSse2, "sse2", 2, "one xmm"},
    {KernelPath::kAvx2, "avx2", 4, "one ymm"},
    {KernelPath::kAvx2x2, "avx2x2", 8, "two ymm"},
    {KernelPath::kAvx512, "avx512", 8, "one zmm"},
}};

const KernelPathRow& kernelPathRow(KernelPath path);
std::optional<KernelPath> kernelPathNamed(std::string_view name);

// Whether this processor (and its operating system) runs the path's
// instructions.
bool processorRuns(KernelPath path);

// The path taken when nothing chooses one: the fastest this processor runs.
KernelPath automaticKernelPath();

// The environment variable by which the sweep and the Python module let a
// user choose the path; the library itself reads no environment.
inline constexpr const char* kKernelPathVariable = "TETRASTEREO_KERNEL";

// The path a name asks for, or why it cannot be taken (one line, without a
// line end, naming the variable): the name is no path's, or this processor
// cannot run it.
struct KernelPathRequest {
  std::optional<KernelPath> path;
  std::string refusal;
};
KernelPathRequest kernelPathRequest(std::string_view name);

// The path the kernels take: the one useKernelPath chose last, else the
// automatic one.
KernelPath kernelPath();

// Makes every kernel of the process take `path` from now on; false, and
// nothing changed, when the processor cannot run it. For tests and
// benchmarks, between runs: a kernel already running keeps its path.
bool useKernelPath(KernelPath path);

}  // namespace tetrastereo
