#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tetrastereo {

// An option as a front end was given it: its name on the command line
// ("--board") and its text ("4,4,4"; a flag's is empty). An option of
// several values (--summarize) is given once for each.
struct GivenOption {
  std::string name;
  std::string text;
};
using GivenOptions = std::vector<GivenOption>;

inline bool isGiven(const GivenOptions& given, std::string_view name) {
  for (const GivenOption& option : given)
    if (option.name == name) return true;
  return false;
}

// The text of the option's last occurrence; empty when it was not given.
inline std::string givenText(const GivenOptions& given, std::string_view name) {
  std::string text;
  for (const GivenOption& option : given)
    if (option.name == name) text = option.text;
  return text;
}

}  // namespace tetrastereo
