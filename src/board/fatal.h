#pragma once

#include <exception>

namespace tetrastereo {

// A condition under which the experiment cannot go on: the defined message
// and the exit status the fixed program ends with.
struct FatalCondition {
  const char* message;
  int status;
};

// The library reports a fatal condition through one handler; the program
// decides what it means. The default handler prints the message to standard
// output and ends the process at once: nothing is caught, unwound or
// destroyed, and only the first thread to meet a condition speaks.
[[noreturn]] void fatal(const char* message, int status);

// A handler must not return: it ends the process or throws. One that
// returns is followed by the default ending. Null restores the default.
using FatalHandler = void (*)(const FatalCondition&);
void setFatalHandler(FatalHandler handler);

// What throwFatalError throws, for drivers that keep what was done before
// the condition (a sweep's completed replicates) or hand it to their caller.
class FatalError : public std::exception {
 public:
  explicit FatalError(const FatalCondition& condition) : condition_(condition) {}
  const char* what() const noexcept override { return condition_.message; }
  const FatalCondition& condition() const { return condition_; }

 private:
  FatalCondition condition_;
};

// A handler that throws FatalError. Every fatal condition of the library is
// raised on the thread that called the board operation, so the error reaches
// that caller.
[[noreturn]] void throwFatalError(const FatalCondition& condition);

}  // namespace tetrastereo
