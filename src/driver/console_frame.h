#pragma once

#include <iosfwd>

namespace tetrastereo {

// The two header texts, joined on the first line without a line end.
void writeHeader(std::ostream& out);

// Ends the line in progress, leaves one empty line and names the intensity
// of the outer step, in fixed notation with six decimals.
void writeFluctuationLine(std::ostream& out, double randomIntensity);

}  // namespace tetrastereo
