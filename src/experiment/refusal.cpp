/*
 * Words refusals and prints them: badOption builds the text, refusalLine prefixes and escapes it,
 * reportLine sends it to standard error.
 */
#include <tetrastereo/experiment/refusal.h>

#include <cstdio>
#include <iostream>

namespace tetrastereo {

BadOption badOption(const char* option, const std::string& value, const std::string& accepted) {
  return {std::string(option) + " " + value + ": expected " + accepted};
}

std::string refusalLine(std::string_view text) {
  std::string line = "tetrastereo-sweep: ";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would otherwise be negative, compare below 0x20 and be
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  return line;
}

void reportLine(std::string_view text) { std::cerr << refusalLine(text) + '\n' << std::flush; }

}  // namespace tetrastereo
