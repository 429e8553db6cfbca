#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tetrastereo::testing {

// What a child process wrote and how it ended.
struct ChildResult {
  std::string output;       // standard output
  std::string errorOutput;  // standard error
  int status;               // the exit status, or 128 + the signal that ended it
};

// The status of a child whose body returned instead of ending the process.
inline constexpr int kBodyReturned = 99;

// Runs `body` in a forked child with standard output and standard error
// captured: fatal conditions end the process and print to standard output,
// which the framework's own death tests do not see.
ChildResult runInChild(const std::function<void()>& body);

// Runs a program (arguments[0]) in `directory`.
ChildResult runProgram(const std::vector<std::string>& arguments, const std::string& directory);

}  // namespace tetrastereo::testing
