#pragma once

// What bounds the grain kernel from below on each path, measured by doing only
// that work: the floors tetrastereo-bench reads the kernel and the sweep step
// against.

#include <cstdint>

#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/geometry/grain_measures.h>

namespace tetrastereo::bench {

// The divider work of `grains` grains' records on `path`, on up to `threads`
// threads in the chunks the measure uses: for each block of the path's
// lanes, `work`'s square roots and divisions of packs of that width (two
// instructions each on avx2x2, one on every other path), independent of one
// another, and no other work.
void issueDividerWork(KernelPath path, std::int64_t grains, int threads);

// The same work, counted per grain, as the kernel issues it.
inline constexpr DividerWork kFloorWork = kRecordDividerWorkWithDensities;

// The divider work of issueDividerWork with `operations` vector
// multiplications and additions, half each, beside every square root, none
// of them waiting for another: how much arithmetic the processor overlaps
// with its divider. 0, 8, 16, 20 or 24.
void issueDividerWorkWithArithmetic(KernelPath path, std::int64_t grains, int threads,
                                    int operations);

}  // namespace tetrastereo::bench
