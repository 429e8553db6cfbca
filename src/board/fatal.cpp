#include <tetrastereo/board/fatal.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tetrastereo {
namespace {

std::atomic<FatalHandler> fatalHandler{nullptr};

// Only the first thread to meet a fatal condition speaks and ends the
// process; any other waits for the end.
std::atomic<bool> ending{false};

[[noreturn]] void endWithMessage(const FatalCondition& condition) {
  if (ending.exchange(true))
    for (;;) pause();
  std::fputs(condition.message, stdout);
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(condition.status);
}

}  // namespace

void setFatalHandler(FatalHandler handler) { fatalHandler.store(handler); }

void fatal(const char* message, int status) {
  const FatalCondition condition{message, status};
  if (const FatalHandler handler = fatalHandler.load()) handler(condition);
  endWithMessage(condition);
}

void throwFatalError(const FatalCondition& condition) { throw FatalError(condition); }

}  // namespace tetrastereo
