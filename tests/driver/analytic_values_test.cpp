#include <tetrastereo/driver/analytic_values.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <tetrastereo/deform/principal_stretches.h>
#include <tetrastereo/driver/step_pipeline.h>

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

bool near(double value, double expected, double relative) {
  return std::abs(value - expected) <= relative * std::abs(expected);
}

// The values B. C. Carlson prints to 14 digits beside his algorithms (Numer.
// Algorithms 10, 1995, 13-26), and closed forms: R_F(0, 1, 2) is the
// lemniscate's K(1/√2)/√2 = Γ(1/4)²/(4√(2π)), R_G(0, y, y) = π√y/4, and
// R_F(x, x, x) = x^(-1/2), R_D(x, x, x) = x^(-3/2), R_G(x, x, x) = √x.
TEST(CarlsonIntegrals, PublishedValuesAndClosedForms) {
  const double quarterGamma = std::tgamma(0.25);
  struct Case {
    const char* name;
    double value, expected, relative;
  } cases[] = {
      {"R_F(1, 2, 0)", carlsonRF(1, 2, 0), 1.3110287771461, 5e-14},
      {"R_F(2, 3, 4)", carlsonRF(2, 3, 4), 0.58408284167715, 5e-14},
      {"R_D(0, 2, 1)", carlsonRD(0, 2, 1), 1.7972103521034, 5e-14},
      {"R_D(2, 3, 4)", carlsonRD(2, 3, 4), 0.16510527294261, 5e-14},
      {"R_G(2, 3, 4)", carlsonRG(2, 3, 4), 1.7255030280692, 5e-14},
      {"R_G(0, 0.0796, 4)", carlsonRG(0, 0.0796, 4), 1.0284758090288, 5e-14},
      {"R_F(0, 1, 2)", carlsonRF(0, 1, 2),
       quarterGamma * quarterGamma / (4 * std::sqrt(2 * std::numbers::pi)), 1e-15},
      {"R_G(0, 16, 16)", carlsonRG(0, 16, 16), std::numbers::pi, 1e-15},
      {"R_G(0, 1e-6, 1e-6)", carlsonRG(0, 1e-6, 1e-6), std::numbers::pi * 1e-3 / 4, 1e-15},
      {"R_F(9, 9, 9)", carlsonRF(9, 9, 9), 1.0 / 3, 1e-15},
      {"R_D(4, 4, 4)", carlsonRD(4, 4, 4), 0.125, 1e-15},
      {"R_G(1e8, 1e8, 1e8)", carlsonRG(1e8, 1e8, 1e8), 1e4, 1e-15},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(near(c.value, c.expected, c.relative))
        << c.name << ": " << c.value << " against " << c.expected;
}

std::array<double, 3> stretchesOf(int mode, double para) {
  return principalStretches(stepDeformation({mode, 1, 16.0}, para)).stretches;
}

// A stretch maps the unit ball onto a spheroid of polar semi-axis a = para
// and equatorial semi-axes b = 1/√para: S/(4π) = (b²/2)(1 + a·asin(e)/(b·e)),
// e² = 1 - b²/a², when prolate, and (b²/2)(1 + (a²/b²)·atanh(e)/e),
// e² = 1 - a²/b², when oblate. The mean of |F t| is ∫₀¹ sqrt(a²u² + b²(1 - u²))
// du = (a + (b²/c)·asinh(c/b))/2, c² = a² - b², or with asin, c² = b² - a².
TEST(IsotropicRatios, StretchesHaveTheSpheroidsClosedForms) {
  for (const int mode : {2, 3})
    for (const double para : {0.2, 0.5, 0.8, 1.25, 2.0, 4.0, 12.0}) {
      const double a = para, b = 1 / std::sqrt(para);
      double surface, line;
      if (a > b) {
        const double e = std::sqrt(1 - (b * b) / (a * a)), c = std::sqrt(a * a - b * b);
        surface = b * b / 2 * (1 + a * std::asin(e) / (b * e));
        line = (a + b * b / c * std::asinh(c / b)) / 2;
      } else {
        const double e = std::sqrt(1 - (a * a) / (b * b)), c = std::sqrt(b * b - a * a);
        surface = b * b / 2 * (1 + (a * a) / (b * b) * std::atanh(e) / e);
        line = (a + b * b / c * std::asin(c / b)) / 2;
      }
      const auto stretches = stretchesOf(mode, para);
      EXPECT_TRUE(near(isotropicBoundaryRatio(stretches), surface, 1e-14))
          << "mode " << mode << " para " << para << ": " << isotropicBoundaryRatio(stretches)
          << " against " << surface;
      EXPECT_TRUE(near(isotropicLineRatio(stretches), line, 1e-14))
          << "mode " << mode << " para " << para << ": " << isotropicLineRatio(stretches)
          << " against " << line;
    }
  // The prolate spheroid's ratios as the issue prints them.
  EXPECT_EQ(sixDigits(isotropicBoundaryRatio(stretchesOf(2, 4.0))), "1.5819");
  EXPECT_EQ(sixDigits(isotropicBoundaryRatio(stretchesOf(2, 2.0))), "1.16424");
}

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's iteration on the
// three-term recurrence of the Legendre polynomials.
struct GaussLegendre {
  std::vector<double> nodes, weights;
};
GaussLegendre gaussLegendre(int n) {
  GaussLegendre rule;
  for (int i = 0; i < n; ++i) {
    double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double derivative = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      derivative = n * (x * p1 - p0) / (x * x - 1);
      const double step = p1 / derivative;
      x -= step;
      if (std::abs(step) < 1e-16) break;
    }
    rule.nodes.push_back(x);
    rule.weights.push_back(2 / ((1 - x * x) * derivative * derivative));
  }
  return rule;
}

// The mean over the unit sphere of |M u|: Gauss-Legendre in cos θ, the
// periodic trapezoid in φ, both converging geometrically on a smooth
// integrand.
double sphereMeanOfImageLength(const StrainMatrix& m, const GaussLegendre& rule, int azimuths) {
  double sum = 0;
  for (std::size_t i = 0; i < rule.nodes.size(); ++i) {
    const double z = rule.nodes[i], r = std::sqrt(1 - z * z);
    double ring = 0;
    for (int j = 0; j < azimuths; ++j) {
      const double phi = 2 * std::numbers::pi * j / azimuths;
      const Point3 image = strained(m, {r * std::cos(phi), r * std::sin(phi), z});
      ring += std::sqrt(image.x * image.x + image.y * image.y + image.z * image.z);
    }
    sum += rule.weights[i] * ring / azimuths;
  }
  return sum / 2;
}

// det F · F⁻ᵀ, entry (r, c) the cofactor of entry (r, c) of F.
StrainMatrix cofactors(const StrainMatrix& f) {
  auto minor = [&](int r1, int r2, int c1, int c2) {
    return f[3 * r1 + c1] * f[3 * r2 + c2] - f[3 * r1 + c2] * f[3 * r2 + c1];
  };
  return {minor(1, 2, 1, 2),  -minor(1, 2, 0, 2), minor(1, 2, 0, 1),
          -minor(0, 2, 1, 2), minor(0, 2, 0, 2),  -minor(0, 2, 0, 1),
          minor(0, 1, 1, 2),  -minor(0, 1, 0, 2), minor(0, 1, 0, 1)};
}

// The means over the sphere from the step's matrix itself, |F t| and, by
// Nanson's formula, det F · |F⁻ᵀ n| = |cof F · n|: no singular values, no
// elliptic integral.
TEST(IsotropicRatios, EveryModeAgreesWithAQuadratureOverTheSphere) {
  const GaussLegendre rule = gaussLegendre(400);
  const struct {
    int mode;
    std::vector<double> paras;
  } cases[] = {{1, {0.5, 2, 4}},   {2, {0.5, 2, 4}},  {3, {0.5, 2, 4}},
               {4, {0.3, 1, 2.5}}, {5, {4, 8, 12}}};
  for (const auto& c : cases)
    for (const double para : c.paras) {
      const StrainMatrix f = stepDeformation({c.mode, 1, 16.0}, para);
      const auto stretches = principalStretches(f).stretches;
      const double line = sphereMeanOfImageLength(f, rule, 800);
      const double boundary = sphereMeanOfImageLength(cofactors(f), rule, 800);
      EXPECT_TRUE(near(isotropicLineRatio(stretches), line, 1e-14))
          << "mode " << c.mode << " para " << para << ": " << isotropicLineRatio(stretches)
          << " against " << line;
      EXPECT_TRUE(near(isotropicBoundaryRatio(stretches), boundary, 1e-14))
          << "mode " << c.mode << " para " << para << ": " << isotropicBoundaryRatio(stretches)
          << " against " << boundary;
    }
}

TEST(IsotropicRatios, OneAtTheIdentityAndTheSameForTheSameStretchAlongXOrZ) {
  for (const auto& [mode, para] : {std::pair{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}}) {
    EXPECT_NEAR(isotropicLineRatio(stretchesOf(mode, para)), 1.0, 1e-15) << mode;
    EXPECT_NEAR(isotropicBoundaryRatio(stretchesOf(mode, para)), 1.0, 1e-15) << mode;
  }
  for (const double para : {0.5, 2.0, 7.0}) {
    EXPECT_EQ(isotropicLineRatio(stretchesOf(2, para)), isotropicLineRatio(stretchesOf(3, para)));
    EXPECT_EQ(isotropicBoundaryRatio(stretchesOf(2, para)),
              isotropicBoundaryRatio(stretchesOf(3, para)));
  }
}

}  // namespace
}  // namespace tetrastereo
