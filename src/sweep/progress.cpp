#include "sweep/progress.h"

#include <unistd.h>

#include <cstdio>

namespace tetrastereo {

Progress::Progress(long long totalSteps, bool wanted)
    : total_(totalSteps), shown_(wanted && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  if (shown_) std::fprintf(stderr, "\r\033[K");
}

void Progress::stepDone() {
  ++done_;
  if (!shown_) return;
  const auto now = Clock::now();
  if (now - lastShown_ < std::chrono::milliseconds(200) && done_ < total_) return;
  lastShown_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double left = elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_);
  std::fprintf(stderr, "\r\033[Kstep %lld of %lld, %.0f s left", done_, total_, left);
  std::fflush(stderr);
}

}  // namespace tetrastereo
