#include "board/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tetrastereo {
namespace {

std::atomic<FatalCleanup> fatalCleanup{nullptr};

// Only the first thread to meet a fatal condition speaks and ends the
// process; any other waits for the end.
std::atomic<bool> ending{false};

void claimTheEnd() {
  if (!ending.exchange(true))
    return;
  for (;;) pause();
}

[[noreturn]] void finish(int status) {
  std::cout.flush();
  std::fflush(stdout);
  if (const FatalCleanup cleanup = fatalCleanup.exchange(nullptr)) cleanup();
  std::_Exit(status);
}

}  // namespace

void setFatalCleanup(FatalCleanup cleanup) { fatalCleanup.store(cleanup); }

void endProcess(int status) {
  claimTheEnd();
  finish(status);
}

void fatal(const char* message, int status) {
  claimTheEnd();
  std::fputs(message, stdout);
  finish(status);
}

}  // namespace tetrastereo
