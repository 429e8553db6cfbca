#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tetrastereo {

// Installs the thread pool as the executor of the board's parallel work,
// for programs that set a thread count above 1.
void useThreadPool();

// The CPUs this process may run on: those of its affinity mask, fewer where
// a CPU quota of its control group (cgroup v2 cpu.max, v1 cpu.cfs_quota_us)
// allows less time than that, rounded up; at least 1. A thread pool of more
// threads would only share these CPUs.
int usableCpus();

// The stack of each worker thread of the pool.
std::uint64_t workerStackBytes();

// The CPU quota of the control group that the cgroup file (/proc/self/cgroup)
// names, under the mounts that the mountinfo file lists, with every path of
// the mounts taken below `root`: the smallest quota over the group and the
// groups above it, in CPUs rounded up. None where no group sets one.
std::optional<int> cgroupCpuQuota(const std::string& mountinfo, const std::string& cgroupFile,
                                  const std::string& root);

}  // namespace tetrastereo
