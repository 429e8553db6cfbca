#include "board/thread_pool.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <memory>
#include <mutex>

#include "board/parallel_chunks.h"

namespace tetrastereo {
namespace {

// One arena for the thread count in use, kept from call to call.
tbb::task_arena& arenaFor(int threads) {
  static std::mutex guard;
  static std::unique_ptr<tbb::task_arena> arena;
  static int arenaThreads = 0;
  const std::lock_guard<std::mutex> lock(guard);
  if (!arena || arenaThreads != threads) {
    arena = std::make_unique<tbb::task_arena>(threads);
    arenaThreads = threads;
  }
  return *arena;
}

void runOnThreads(int threads, std::int64_t chunks,
                  const std::function<void(std::int64_t chunk)>& run) {
  arenaFor(threads).execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::int64_t>(0, chunks, 1),
        [&](const tbb::blocked_range<std::int64_t>& range) {
          for (std::int64_t c = range.begin(); c != range.end(); ++c) run(c);
        },
        tbb::simple_partitioner());
  });
}

}  // namespace

void useThreadPool() { setChunkExecutor(runOnThreads); }

}  // namespace tetrastereo
