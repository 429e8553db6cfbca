#pragma once

#include <cstdint>
#include <functional>

namespace tetrastereo {

// Splits [0, count) into chunks of `chunk` items and runs body(begin, end)
// on each, on up to `threads` threads when a parallel executor is installed,
// else one chunk after the other. The chunks are the same for every thread
// count and each writes only its own items, so the results are the same
// bits however many threads run them. An exception thrown by a chunk
// reaches the caller.
void forEachChunk(int threads, std::int64_t count, std::int64_t chunk,
                  const std::function<void(std::int64_t begin, std::int64_t end)>& body);

// Runs run(c) for every c in [0, chunks) on up to `threads` threads. The
// chunks start in increasing order, each run to its end by the thread that
// started it, so that a chunk may wait for chunks before it (the measure's
// waves do). The library itself starts no threads: a program that wants
// them installs an executor (board/thread_pool.h), so that one that does
// not never loads a threading library.
using ChunkExecutor = void (*)(int threads, std::int64_t chunks,
                               const std::function<void(std::int64_t chunk)>& run);
void setChunkExecutor(ChunkExecutor executor);

}  // namespace tetrastereo
