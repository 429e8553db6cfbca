#pragma once

#include <chrono>

namespace tetrastereo {

// Steps done, their total and the time left, on standard error and never in
// the results. On a terminal one line that updates itself, and at the end
// one that stays with the steps done and the time taken; elsewhere (a
// batch job's log, a file, a pipe) a plain line at most every
// kLogInterval and every 5% of the steps, whichever comes later, so that a
// log shows how a long run goes without a line per step.
class Progress {
 public:
  // The seconds between the lines of a log; TETRASTEREO_PROGRESS_SECONDS
  // sets another number of seconds (0: every 5% of the steps).
  static constexpr double kLogInterval = 10;

  Progress(long long totalSteps, bool wanted);
  ~Progress();
  void stepDone();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Display { kNone, kTerminal, kLog };
  long long total_;
  long long done_ = 0;
  Display display_;
  Clock::duration logInterval_;
  long long logSteps_;  // steps between two lines of a log, 5% of the total
  long long lastLoggedStep_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastShown_ = start_;
};

}  // namespace tetrastereo
