#include <tetrastereo/board/parallel_chunks.h>

#include <algorithm>
#include <atomic>

namespace tetrastereo {
namespace {

std::atomic<ChunkExecutor> chunkExecutor{nullptr};

}  // namespace

void setChunkExecutor(ChunkExecutor executor) { chunkExecutor.store(executor); }

void forEachChunk(int threads, std::int64_t count, std::int64_t chunk,
                  const std::function<void(std::int64_t begin, std::int64_t end)>& body) {
  const std::int64_t chunks = (count + chunk - 1) / chunk;
  const auto run = [&](std::int64_t c) { body(c * chunk, std::min(count, (c + 1) * chunk)); };
  const ChunkExecutor executor = chunkExecutor.load();
  if (threads <= 1 || chunks <= 1 || executor == nullptr) {
    for (std::int64_t c = 0; c < chunks; ++c) run(c);
    return;
  }
  executor(threads, chunks, run);
}

}  // namespace tetrastereo
