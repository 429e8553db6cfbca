/*
 * Writes the report's fixed texts, formatting the intensity in a local buffer so that the stream's
 * own precision and flags do not matter.
 */
#include <tetrastereo/driver/console_frame.h>

#include <cstdio>
#include <ostream>

namespace tetrastereo {

void writeHeader(std::ostream& out) {
  out << "para     Sv/Sv0       L/L0       aSv/aSv0      aL/aL0";
  out << "para     aSv/aSv0      aL/aL0";
}

void writeFluctuationLine(std::ostream& out, double randomIntensity) {
  char line[64];
  std::snprintf(line, sizeof line, "\n\nflunctuation = %f\n", randomIntensity);
  out << line;
}

}  // namespace tetrastereo
