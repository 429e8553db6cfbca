#pragma once

#include <string>
#include <string_view>

namespace tetrastereo {

// The exit status of a bad command line, and of a run that failed once it
// had started.
inline constexpr int kUsageError = 2;
inline constexpr int kRunFailed = 1;

// A bad value, named with its option and what the option accepts.
struct BadOption {
  std::string message;
};
BadOption badOption(const char* option, const std::string& value, const std::string& accepted);

// The program's one line for a message: its name and the text, with any
// control character in it (a file name may hold a line break) written as
// an escape, so that a message is always one line.
std::string refusalLine(std::string_view text);

// That line on standard error.
void reportLine(std::string_view text);

}  // namespace tetrastereo
