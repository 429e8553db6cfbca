#pragma once

#include <cstdint>
#include <functional>

namespace tetrastereo {

// Splits [0, count) into chunks of `chunk` items and runs body(begin, end)
// on each, on up to `threads` threads. The chunks are the same for every
// thread count and each writes only its own items, so the results are the
// same bits however many threads run them.
void forEachChunk(int threads, std::int64_t count, std::int64_t chunk,
                  const std::function<void(std::int64_t begin, std::int64_t end)>& body);

}  // namespace tetrastereo
