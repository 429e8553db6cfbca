#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tetrastereo {

// Sums and products of byte counts that stop at the largest count instead
// of wrapping, so that a size too large to count still compares as too large.
inline constexpr std::uint64_t kUncountableBytes = UINT64_MAX;
std::uint64_t addBytes(std::uint64_t a, std::uint64_t b);
std::uint64_t multiplyBytes(std::uint64_t a, std::uint64_t b);

// The memory this process may use and the limit that sets it.
struct MemoryAllowance {
  std::uint64_t bytes;
  std::string limit;  // "available memory", "RLIMIT_AS, less what is mapped", ...
};

// The least of: the machine's physical memory and what of it can be had
// without swapping (MemAvailable), what the memory limit of the process's
// cgroup leaves beside what the cgroup uses (and the same of every cgroup
// above it, version 1 or 2), and what RLIMIT_AS and RLIMIT_DATA leave beside
// what the process has mapped.
MemoryAllowance memoryAllowance();

// The least that the memory limits of the cgroup that /proc/self/cgroup
// (`cgroups`) names and of the cgroups above it leave beside their use,
// found through the mounts that /proc/self/mountinfo (`mounts`) lists;
// `readFile` gives a file's text or nothing. Empty when no limit is set or
// none can be read.
std::optional<std::uint64_t> cgroupMemoryLeft(
    std::string_view cgroups, std::string_view mounts,
    const std::function<std::optional<std::string>(const std::string&)>& readFile);

// "1.5 GB", "340 MB".
std::string byteText(std::uint64_t bytes);

// What the threads of a run hold beside the run's own counts: each
// worker's stack, which every limit counts, and the address space that the
// C library's allocator reserves for a worker's own arena, which RLIMIT_AS
// counts whole and RLIMIT_DATA and the machine only as far as it is used
// (and the run's counts hold that use).
struct ThreadsMemory {
  std::uint64_t stacks = 0;
  std::uint64_t arenas = 0;
};

// The address space of one arena of the allocator: glibc's HEAP_MAX_SIZE,
// twice its largest mmap threshold (4 MB on 64-bit machines).
inline constexpr std::uint64_t kArenaReserveBytes = 2 * 4 * 1024 * 1024 * sizeof(long);

// What a worker writes of its own beside its stack: the thread library's
// and the pool's state of the thread and the first heap of its arena. A
// bound: 0.57 MB each was measured (VmData of 14 workers of TBB 2021.8 on
// glibc 2.36).
inline constexpr std::uint64_t kWorkerDataBytes = 1 << 20;

// Of `threads` threads, each with a stack of `stackBytes`, a guard page and
// its own data (the main thread's stack and arena are the process's own): the workers
// beyond the first thread, each with an arena of its own up to the
// allocator's 8 per CPU.
ThreadsMemory threadsMemory(int threads, std::uint64_t stackBytes);

// Empty when `needed` and the threads' memory fit the allowance; otherwise
// what is short, as "it needs 25.2 GB, more than this process may use:
// 21.0 GB (available memory)", naming the threads where their address
// space makes the difference.
std::optional<std::string> memoryShortfall(std::uint64_t needed, const ThreadsMemory& threads = {});

}  // namespace tetrastereo
