#pragma once

#include <cmath>

// The mean of one value over n replicates, value(r) for r in [0, n), each
// added as value(r) / n, and the standard error of that mean from the
// replicates' spread about it, the squared distances summed in a second pass.
struct ReplicateSpread {
  double mean, standardError;
};

template <class Value>
ReplicateSpread replicateSpread(int n, Value value) {
  double mean = 0.0, squares = 0.0;
  for (int r = 0; r < n; ++r) mean += value(r) / n;
  for (int r = 0; r < n; ++r) squares += (value(r) - mean) * (value(r) - mean);
  return {mean, std::sqrt(squares / (n - 1) / n)};
}
