#pragma once

#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {

// --summarize: merges row files that are parts of one experiment into its
// replicate summary, written to --output or standard output with its
// metadata. The parts are taken in the order of their replicates, which
// must not overlap, so the summary is the one a single run of them all
// writes; they are read one at a time, each only as far as it is needed.
// Parts whose metadata (FILE.json) disagree on the experiment are refused,
// naming the option and both values, and so is metadata that describes
// another file than its part (its length and SHA-256 differ); a part
// without metadata gets a warning and must hold the steps the others hold.
// Parts and metadata are opened without blocking and must be regular
// files; no output may be one of them. Returns the exit status: 2 for
// parts that cannot be merged, 1 when one cannot be read to its end (an
// I/O error) or the summary cannot be written, after one line on standard
// error.
int summarizeParts(const Experiment& options, const RunDescription& description);

}  // namespace tetrastereo
