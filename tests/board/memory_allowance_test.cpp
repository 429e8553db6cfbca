// The sizes of the largest boards, counted without overflow, and the memory
// a process may use, read from a cgroup tree given as text.
#include <tetrastereo/board/memory_allowance.h>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <tetrastereo/board/lattice_store.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include "child_process.h"

namespace tetrastereo {
namespace {

constexpr std::uint64_t kMost = UINT64_MAX;

// Worked out by hand: n positions hold (n + 1) / 2 even and n / 2 odd
// indices; the base cells run to (n - 1) / 2, and one more cell holds
// vertices. At INT_MAX = 2^31 - 1: 2^30 even, 2^30 - 1 odd, 2^30 + 1 cells.
TEST(BoardSizes, LargestSizesAreCountedWithoutOverflow) {
  struct CountCase {
    int nx, ny, nz;
    long long grains;
  };
  const CountCase counts[] = {
      {INT_MAX, 1, 1, 1LL << 30},  // 2^30 even x 1 x 1, no odd
      {1, INT_MAX, 1, 1LL << 30},
      {1, 1, INT_MAX, 1LL << 30},
      {INT_MAX, 2, 2, (1LL << 30) + ((1LL << 30) - 1)},    // 2^30 even and 2^30 - 1 odd
      {1 << 21, 1 << 21, 1 << 21, 1LL << 61},              // (2^20)^3 even and as many odd
      {INT_MAX, INT_MAX, 1, 1LL << 60},                    // 2^60 even, no odd
      {INT_MAX - 1, INT_MAX - 1, INT_MAX - 1, LLONG_MAX},  // (2^30 - 1)^3 twice: does not fit
      {INT_MAX, INT_MAX, INT_MAX, LLONG_MAX},
  };
  for (const CountCase& c : counts)
    EXPECT_EQ(tetraCountOf(c.nx, c.ny, c.nz), c.grains) << c.nx << "," << c.ny << "," << c.nz;

  EXPECT_EQ(cellsWithGrains(INT_MAX), (1 << 30) + 1);
  EXPECT_EQ(cellsWithGrains(INT_MAX - 1), 1 << 30);
  EXPECT_EQ(cellsWithGrains(1), 2);
  EXPECT_EQ(cellsWithGrains(2), 2);

  // (2^30 + 1) x 2 x 2 cells of 12 points, three doubles each, and a
  // scaling factor per grain.
  const std::uint64_t points = ((1ULL << 30) + 1) * 2 * 2 * 12;
  EXPECT_EQ(latticeBytes(INT_MAX, 1, 1), points * 24 + (1ULL << 30) * 8);
  EXPECT_EQ(latticeBytes(INT_MAX, INT_MAX, INT_MAX), 0u);  // more than can be counted
  EXPECT_EQ(latticeBytes(INT_MAX - 1, INT_MAX - 1, INT_MAX - 1), 0u);
  EXPECT_FALSE(boardCountsFit(INT_MAX, 1, 1));
}

TEST(BoardSizes, ByteCountsStopAtTheLargest) {
  EXPECT_EQ(addBytes(kMost - 1, 1), kMost);
  EXPECT_EQ(addBytes(kMost, 1), kMost);
  EXPECT_EQ(multiplyBytes(1ULL << 32, 1ULL << 32), kMost);
  EXPECT_EQ(multiplyBytes(1ULL << 31, 1ULL << 32), 1ULL << 63);
}

// A cgroup tree as the files /proc/self/cgroup, /proc/self/mountinfo and the
// cgroup files would give it.
TEST(MemoryAllowance, CgroupLimitsLessTheirUseUpTheTree) {
  const std::string mounts =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "37 32 0:34 / /sys/fs/cgroup/devices rw,relatime - cgroup cgroup rw,devices\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:5 - cgroup2 cgroup2 rw\n";
  struct CgroupCase {
    const char* name;
    std::string cgroups;
    std::map<std::string, std::string> files;
    std::optional<std::uint64_t> left;
  };
  const CgroupCase cases[] = {
      {"version 1, the job's limit",
       "4:memory:/jobs/42\n1:devices:/\n0::/\n",
       {{"/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "8000000000\n"},
        {"/sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", "1000000000\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       7000000000},
      {"version 1, a tighter parent",
       "4:memory:/jobs/42\n",
       {{"/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "8000000000\n"},
        {"/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "3000000000\n"},
        {"/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", "500000000\n"}},
       2500000000},
      {"version 2, max above a limit",
       "0::/user.slice/job\n",
       {{"/sys/fs/cgroup/unified/user.slice/job/memory.max", "max\n"},
        {"/sys/fs/cgroup/unified/user.slice/memory.max", "4294967296\n"},
        {"/sys/fs/cgroup/unified/user.slice/memory.current", "294967296\n"}},
       4000000000},
      {"version 2, use beyond the limit",
       "0::/full\n",
       {{"/sys/fs/cgroup/unified/full/memory.max", "100\n"},
        {"/sys/fs/cgroup/unified/full/memory.current", "200\n"}},
       0},
      {"no limit anywhere",
       "0::/free\n",
       {{"/sys/fs/cgroup/unified/free/memory.max", "max\n"}},
       std::nullopt},
      {"a controller without memory",
       "1:devices:/jobs/42\n",
       {{"/sys/fs/cgroup/devices/jobs/42/memory.limit_in_bytes", "1\n"}},
       std::nullopt},
  };
  for (const CgroupCase& c : cases) {
    const auto read = [&](const std::string& name) -> std::optional<std::string> {
      const auto found = c.files.find(name);
      if (found == c.files.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(cgroupMemoryLeft(c.cgroups, mounts, read), c.left) << c.name;
  }

  // A mount that shows a cgroup below the root (a container's view): paths
  // are taken from its root.
  const std::string containerMounts =
      "50 40 0:40 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  const std::map<std::string, std::string> files{{"/sys/fs/cgroup/memory.max", "2000\n"},
                                                 {"/sys/fs/cgroup/memory.current", "500\n"}};
  const auto read = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = files.find(name);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(cgroupMemoryLeft("0::/docker/abc\n", containerMounts, read), 1500u);
}

TEST(MemoryAllowance, TheProcessMayUseSomeAndNotTooMuch) {
  const MemoryAllowance allowance = memoryAllowance();
  EXPECT_GT(allowance.bytes, 0u);
  EXPECT_FALSE(allowance.limit.empty());
  EXPECT_FALSE(memoryShortfall(1000).has_value());
  const std::optional<std::string> shortfall = memoryShortfall(kMost);
  ASSERT_TRUE(shortfall.has_value());
  EXPECT_EQ(
      shortfall->rfind("it needs more than can be counted, more than this process may use: ", 0),
      0u)
      << *shortfall;
}

// Each worker beyond the first thread: its stack, a guard page and 1 MB of
// its own data; an arena of 64 MB of address space each, up to 8 per CPU
// less the main thread's.
TEST(MemoryAllowance, ThreadsHoldTheirStacksAndArenas) {
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  const std::uint64_t stack = 4 << 20, megabyte = 1 << 20, arena = 64 << 20;
  const auto mostArenas = static_cast<std::uint64_t>(8 * sysconf(_SC_NPROCESSORS_ONLN) - 1);
  struct ThreadsCase {
    int threads;
    std::uint64_t stacks, arenas;
  };
  const ThreadsCase cases[] = {
      {0, 0, 0},
      {1, 0, 0},
      {2, stack + page + megabyte, arena},
      {15, 14 * (stack + page + megabyte), std::min<std::uint64_t>(14, mostArenas) * arena},
      {4096, 4095 * (stack + page + megabyte), std::min<std::uint64_t>(4095, mostArenas) * arena},
  };
  for (const ThreadsCase& c : cases) {
    const ThreadsMemory memory = threadsMemory(c.threads, stack);
    EXPECT_EQ(memory.stacks, c.stacks) << c.threads;
    EXPECT_EQ(memory.arenas, c.arenas) << c.threads;
  }
}

// The arenas count against the address space alone: under an RLIMIT_AS
// that leaves 4 GB beside what is mapped, room for the data and the stacks
// but not the arenas, the shortfall names the limit and the threads;
// without the arenas it fits.
TEST(MemoryAllowance, ArenasCountAgainstTheAddressSpaceAlone) {
  const auto r = testing::runInChild([] {
    unsigned long long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1) _exit(3);
    std::fclose(statm);
    const rlim_t bytes = pages * static_cast<rlim_t>(sysconf(_SC_PAGE_SIZE)) + (rlim_t{4} << 30);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    const ThreadsMemory threads{rlim_t{100} << 20, rlim_t{8} << 30};
    const std::optional<std::string> shortfall = memoryShortfall(1 << 20, threads);
    std::printf("%s|%d\n", shortfall.value_or("none").c_str(),
                memoryShortfall(1 << 20, {threads.stacks, 0}).has_value());
    std::fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(r.output.rfind("it needs 8.7 GB with its threads' stacks and allocator arenas, more "
                           "than this process may use: ",
                           0),
            0u)
      << r.output;
  EXPECT_NE(r.output.find("(RLIMIT_AS, less what is mapped)|0\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tetrastereo
