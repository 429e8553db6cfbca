#include "board/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tetrastereo {
namespace {
std::atomic<FatalCleanup> fatalCleanup{nullptr};
}

void setFatalCleanup(FatalCleanup cleanup) { fatalCleanup.store(cleanup); }

void endProcess(int status) {
  std::cout.flush();
  std::fflush(stdout);
  if (const FatalCleanup cleanup = fatalCleanup.exchange(nullptr)) cleanup();
  std::_Exit(status);
}

void fatal(const char* message, int status) {
  std::fputs(message, stdout);
  endProcess(status);
}

}  // namespace tetrastereo
