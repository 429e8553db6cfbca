#include <tetrastereo/deform/equivalent_strain.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tetrastereo {
namespace {

// The stretch of x and z with shear, rows (p, 0, 16/p), (0, 1, 0), (0, 0, p):
// F·Fᵀ has the eigenvalue 1 and those of [[p² + 256/p², 16], [16, p²]].
double shearedStretch(double p) {
  const double a = p * p + 256 / (p * p), b = p * p;
  const double root = std::sqrt((a - b) * (a - b) / 4 + 256);
  const double e[3] = {0.0, 0.5 * std::log((a + b) / 2 + root), 0.5 * std::log((a + b) / 2 - root)};
  const double mean = (e[0] + e[1] + e[2]) / 3;
  double squares = 0;
  for (const double x : e) squares += (x - mean) * (x - mean);
  return std::sqrt(2.0 / 3.0 * squares);
}

TEST(VonMisesStrain, ModesAndTheirClosedForms) {
  const double r3 = std::sqrt(3.0);
  struct Case {
    const char* name;
    StrainMatrix f;
    double expected;
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0},
      {"stretch x by 4", {4, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, std::log(4.0)},
      {"stretch z by 4", {0.5, 0, 0, 0, 0.5, 0, 0, 0, 4}, std::log(4.0)},
      {"plane strain 3", {3, 0, 0, 0, 1, 0, 0, 0, 1.0 / 3}, 2 / r3 * std::log(3.0)},
      {"shear 2", {1, 0, 2, 0, 1, 0, 0, 0, 1}, 2 / r3 * std::asinh(1.0)},
      {"shear -40", {1, 0, -40, 0, 1, 0, 0, 0, 1}, 2 / r3 * std::asinh(20.0)},
      {"mode 5 at 2", {2, 0, 8, 0, 1, 0, 0, 0, 2}, shearedStretch(2)},
      {"mode 5 at 12", {12, 0, 16.0 / 12, 0, 1, 0, 0, 0, 12}, shearedStretch(12)},
      // A rotation by 30° about y after a stretch along z: the same strain.
      {"turned stretch",
       {0.5 * std::cos(0.5236), 0, 4 * std::sin(0.5236), 0, 0.5, 0, -0.5 * std::sin(0.5236), 0,
        4 * std::cos(0.5236)},
       std::log(4.0)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(vonMisesStrain(c.f), c.expected, 2e-15 * (1 + c.expected)) << c.name;
}

}  // namespace
}  // namespace tetrastereo
