#include <tetrastereo/driver/analytic_values.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tetrastereo {
namespace {

std::string sixDigits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

TEST(AnalyticValues, TableOfClosedFormValues) {
  struct Row {
    int mode;
    double para;
    const char *epsplain, *edgtheory, *surftheory;
  } rows[] = {
      {1, 1, "0", "1", "1"},
      {1, 2, "0.800377", "1.28174", "1.29131"},
      {1, 12, "2.86932", "6.18072", "6.39696"},
      {2, 2, "0.693147", "1.1984", "1.13597"},
      {2, 12, "2.48491", "6.01736", "2.56108"},
      {3, 1, "0", "1", "1"},
      {3, 2, "0.848928", "1.4714", "1.17215"},
      {3, 12, "3.04338", "6.81319", "2.7187"},
      {4, 0, "0", "1", "1"},
      {4, 1, "1", "1.12536", "1.10807"},
      {4, 12, "12", "6.01968", "5.18585"},
      {5, 2, "0.800377", "nan", "nan"},
  };
  for (const Row& row : rows) {
    const AnalyticValues v = analyticValues(row.mode, row.para);
    EXPECT_EQ(sixDigits(v.epsplain), row.epsplain) << row.mode << " " << row.para;
    EXPECT_EQ(sixDigits(v.edgtheory), row.edgtheory) << row.mode << " " << row.para;
    EXPECT_EQ(sixDigits(v.surftheory), row.surftheory) << row.mode << " " << row.para;
  }
}

TEST(AnalyticValues, UndeformedPredictionsAreOneUpToTheLastPlace) {
  for (const auto& [mode, para] : {std::pair{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}}) {
    const AnalyticValues v = analyticValues(mode, para);
    EXPECT_EQ(v.epsplain, 0.0) << mode;
    EXPECT_NEAR(v.edgtheory, 1.0, 4e-16) << mode;
    EXPECT_NEAR(v.surftheory, 1.0, 4e-16) << mode;
  }
}

TEST(AnalyticValues, ModesStretchingDifferentAxesDiffer) {
  EXPECT_EQ(sixDigits(analyticValues(3, 2.0).epsplain), "0.848928");  // √1.5 · ln 2
  EXPECT_EQ(sixDigits(analyticValues(2, 2.0).epsplain), "0.693147");  // ln 2
  EXPECT_TRUE(std::isnan(analyticValues(5, 3.0).edgtheory));
  EXPECT_FALSE(std::signbit(analyticValues(5, 3.0).surftheory));  // prints as "nan"
}

}  // namespace
}  // namespace tetrastereo
