#pragma once

namespace tetrastereo {

// The closed-form values beside each measurement: the equivalent strain and
// the predicted ratios of triple-line length and boundary area to their
// undeformed values.
struct AnalyticValues {
  double epsplain;
  double edgtheory;
  double surftheory;
};

// Modes 1 to 5 (modes 1, 2, 3 and 5 need para > 0). Mode 5 has no closed
// form for the two ratios: they are a quiet not-a-number.
AnalyticValues analyticValues(int mode, double para);

}  // namespace tetrastereo
