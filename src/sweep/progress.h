#pragma once

#include <chrono>

namespace tetrastereo {

// A one-line display of steps done, their total and the time left, on
// standard error and only when it is a terminal; never in the results.
class Progress {
 public:
  Progress(long long totalSteps, bool wanted);
  ~Progress();
  void stepDone();

 private:
  using Clock = std::chrono::steady_clock;
  long long total_;
  long long done_ = 0;
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastShown_ = start_;
};

}  // namespace tetrastereo
