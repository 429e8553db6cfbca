#include <tetrastereo/sweep/progress.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tetrastereo/experiment/refusal.h>

namespace tetrastereo {
namespace {

// A value that is not a number of seconds is said once, in a line of its
// own, and the default taken.
double logIntervalSeconds(bool wanted) {
  const char* text = std::getenv("TETRASTEREO_PROGRESS_SECONDS");
  if (!text || !*text) return Progress::kLogInterval;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // Beyond a lifetime the interval is one: the clock's count would overflow.
  if (*end == '\0' && std::isfinite(seconds) && seconds >= 0) return std::min(seconds, 1e9);
  if (wanted)
    reportLine(std::string("warning: TETRASTEREO_PROGRESS_SECONDS=") + text +
               ": expected a number of seconds from 0, so a log's lines come at most every 10 s");
  return Progress::kLogInterval;
}

}  // namespace

Progress::Progress(long long totalSteps, bool wanted)
    : total_(totalSteps),
      display_(!wanted                        ? Display::kNone
               : isatty(STDERR_FILENO) == 1 ? Display::kTerminal
                                            : Display::kLog),
      logInterval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(logIntervalSeconds(wanted)))),
      logSteps_(std::max(1LL, (totalSteps + 19) / 20)) {}

// The line that updated itself gives way to one that stays: what was done
// and in what time, so that a terminal is never left with nothing said.
Progress::~Progress() {
  if (display_ != Display::kTerminal) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(stderr, "\r\033[Ktetrastereo-sweep: %lld of %lld steps in %.1f s\n", done_, total_,
               elapsed);
  std::fflush(stderr);
}

void Progress::stepDone() {
  ++done_;
  if (display_ == Display::kNone) return;
  const auto now = Clock::now();
  if (display_ == Display::kTerminal) {
    if (now - lastShown_ < std::chrono::milliseconds(200) && done_ < total_) return;
  } else if (now - lastShown_ < logInterval_ || done_ - lastLoggedStep_ < logSteps_) {
    return;
  }
  lastShown_ = now;
  lastLoggedStep_ = done_;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double left = elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_);
  if (display_ == Display::kTerminal)
    std::fprintf(stderr, "\r\033[Kstep %lld of %lld, %.0f s left", done_, total_, left);
  else
    std::fprintf(stderr, "tetrastereo-sweep: step %lld of %lld, %.0f s left\n", done_, total_,
                 left);
  std::fflush(stderr);
}

}  // namespace tetrastereo
