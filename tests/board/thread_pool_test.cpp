// The pool that runs the chunks of a pass: every chunk once, on any thread
// count, an exception of a chunk at its caller, a pass from within a chunk
// and a pass in a child process, each ending.
#include <tetrastereo/board/thread_pool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <tetrastereo/board/parallel_chunks.h>
#include "child_process.h"

namespace tetrastereo {
namespace {

class ThreadPool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { useThreadPool(); }
};

// How many times each item was visited.
std::vector<int> visits(int threads, std::int64_t count, std::int64_t chunk) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
  forEachChunk(threads, count, chunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) seen[static_cast<std::size_t>(i)].fetch_add(1);
  });
  std::vector<int> result;
  for (const auto& s : seen) result.push_back(s.load());
  return result;
}

TEST_F(ThreadPool, EveryItemOnceOnEveryThreadCount) {
  struct Case {
    int threads;
    std::int64_t count, chunk;
  };
  const Case cases[] = {{2, 1, 1}, {2, 1000, 7}, {3, 5, 1}, {8, 100000, 64}, {15, 3, 1},
                        {32, 4097, 1}, {4, 10, 100}};
  for (const Case& c : cases)
    for (int repeat = 0; repeat < 3; ++repeat)
      EXPECT_EQ(visits(c.threads, c.count, c.chunk),
                std::vector<int>(static_cast<std::size_t>(c.count), 1))
          << c.threads << " threads, " << c.count << " items in chunks of " << c.chunk;
}

TEST_F(ThreadPool, ExceptionOfAChunkReachesTheCallerAndThePoolRunsOn) {
  for (const std::int64_t failing : {0, 500, 999}) {
    std::atomic<int> after{0};
    EXPECT_THROW(forEachChunk(6, 1000, 1,
                              [&](std::int64_t begin, std::int64_t) {
                                if (begin == failing) throw std::runtime_error("chunk failed");
                                after.fetch_add(1);
                              }),
                 std::runtime_error)
        << failing;
    EXPECT_LT(after.load(), 1000) << failing;
    EXPECT_EQ(visits(6, 2000, 3), std::vector<int>(2000, 1)) << failing;
  }
}

TEST_F(ThreadPool, PassFromWithinAChunkRunsToItsEnd) {
  std::vector<std::atomic<int>> seen(64 * 50);
  forEachChunk(4, 64, 1, [&](std::int64_t outer, std::int64_t) {
    forEachChunk(4, 50, 1, [&](std::int64_t inner, std::int64_t) {
      seen[static_cast<std::size_t>(outer * 50 + inner)].fetch_add(1);
    });
  });
  for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
}

TEST_F(ThreadPool, ChildProcessRunsPassesOfItsOwn) {
  // The parent's pool exists before the fork; the child has none of its threads.
  EXPECT_EQ(visits(5, 100, 1), std::vector<int>(100, 1));
  const testing::ChildResult r = testing::runInChild([] {
    const bool whole = visits(5, 10000, 3) == std::vector<int>(10000, 1);
    std::printf(whole ? "whole\n" : "missing\n");
    std::fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(r.output, "whole\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tetrastereo
