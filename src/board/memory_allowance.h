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

// Empty when `needed` fits the allowance; otherwise what is short, as "it
// needs 25.2 GB, more than this process may use: 21.0 GB (available
// memory)".
std::optional<std::string> memoryShortfall(std::uint64_t needed);

}  // namespace tetrastereo
