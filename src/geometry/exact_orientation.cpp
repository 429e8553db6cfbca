// Exact signs by expansion arithmetic: a real number held as a sum of
// doubles whose magnitudes do not overlap, each operation error-free, so
// that the sign of the sum is the sign of its largest term.
#include <tetrastereo/geometry/exact_orientation.h>

#include <array>
#include <cmath>
#include <limits>

namespace tetrastereo {
namespace {

// a + b = sum + error exactly (Knuth's two-sum).
struct TwoTerms {
  double large, small;
};

TwoTerms twoSum(double a, double b) {
  const double sum = a + b;
  const double bVirtual = sum - a;
  const double aVirtual = sum - bVirtual;
  return {sum, (a - aVirtual) + (b - bVirtual)};
}

TwoTerms twoDifference(double a, double b) {
  const double difference = a - b;
  const double bVirtual = a - difference;
  const double aVirtual = difference + bVirtual;
  return {difference, (a - aVirtual) + (bVirtual - b)};
}

// Dekker's split of a double into two halves of 26 significant bits, whose
// products are exact without a fused multiply-add.
TwoTerms split(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double c = kSplitter * a;
  const double high = c - (c - a);
  return {high, a - high};
}

TwoTerms twoProduct(double a, double b) {
  const double product = a * b;
  const TwoTerms as = split(a), bs = split(b);
  const double error1 = product - as.large * bs.large;
  const double error2 = error1 - as.small * bs.large;
  const double error3 = error2 - as.large * bs.small;
  return {product, as.small * bs.small - error3};
}

// Nonoverlapping terms in increasing magnitude, zeros left out, at most
// Capacity of them. The determinant of three rows of exact differences has
// at most 6 · 4 terms; of two-term differences at most 6 · 2 · 4 · 4.
template <int Capacity>
class Expansion {
 public:
  Expansion() = default;
  explicit Expansion(TwoTerms t) {
    add(t.small);
    add(t.large);
  }

  // grow-expansion: the sum with one more double, exactly.
  void add(double b) {
    int kept = 0;
    double q = b;
    for (int n = 0; n < count_; ++n) {
      const TwoTerms s = twoSum(q, terms_[n]);
      q = s.large;
      if (s.small != 0.0) terms_[kept++] = s.small;
    }
    if (q != 0.0) terms_[kept++] = q;
    count_ = kept;
  }

  void add(const Expansion& e) {
    for (int n = 0; n < e.count_; ++n) add(e.terms_[n]);
  }

  // scale-expansion: the product with a double, exactly.
  Expansion times(double b) const {
    Expansion product;
    for (int n = 0; n < count_; ++n) {
      const TwoTerms p = twoProduct(terms_[n], b);
      product.add(p.small);
      product.add(p.large);
    }
    return product;
  }

  Expansion times(const Expansion& e) const {
    Expansion product;
    for (int n = 0; n < e.count_; ++n) product.add(times(e.terms_[n]));
    return product;
  }

  Expansion negated() const {
    Expansion e = *this;
    for (int n = 0; n < count_; ++n) e.terms_[n] = -e.terms_[n];
    return e;
  }

  int sign() const {
    if (count_ == 0) return 0;
    return terms_[count_ - 1] > 0.0 ? 1 : -1;
  }

 private:
  std::array<double, Capacity> terms_{};
  int count_ = 0;
};

// The differences as they were rounded, with what the rounding lost.
struct Differences {
  std::array<TwoTerms, 9> d;
  bool exact() const {
    for (const TwoTerms& t : d)
      if (t.small != 0.0) return false;
    return true;
  }
};

template <int Capacity>
int exactDeterminantSign(const Differences& differences) {
  using E = Expansion<Capacity>;
  const auto& t = differences.d;
  const E bx(t[0]), by(t[1]), bz(t[2]), cx(t[3]), cy(t[4]), cz(t[5]), dx(t[6]), dy(t[7]),
      dz(t[8]);
  // Expanded along the first row, each minor as two products.
  E minorX = cy.times(dz);
  minorX.add(cz.times(dy).negated());
  E minorY = cz.times(dx);
  minorY.add(cx.times(dz).negated());
  E minorZ = cx.times(dy);
  minorZ.add(cy.times(dx).negated());
  E determinant = bx.times(minorX);
  determinant.add(by.times(minorY));
  determinant.add(bz.times(minorZ));
  return determinant.sign();
}

int exactOrientation(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const Differences differences{{twoDifference(b.x, a.x), twoDifference(b.y, a.y),
                                 twoDifference(b.z, a.z), twoDifference(c.x, a.x),
                                 twoDifference(c.y, a.y), twoDifference(c.z, a.z),
                                 twoDifference(d.x, a.x), twoDifference(d.y, a.y),
                                 twoDifference(d.z, a.z)}};
  // Differences of nearby coordinates are mostly exact, and their
  // determinant needs far fewer terms.
  if (differences.exact()) return exactDeterminantSign<32>(differences);
  return exactDeterminantSign<256>(differences);
}

}  // namespace

int orientation(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const double bx = b.x - a.x, by = b.y - a.y, bz = b.z - a.z;
  const double cx = c.x - a.x, cy = c.y - a.y, cz = c.z - a.z;
  const double dx = d.x - a.x, dy = d.y - a.y, dz = d.z - a.z;
  const double minorX = cy * dz - cz * dy, minorY = cz * dx - cx * dz, minorZ = cx * dy - cy * dx;
  const double determinant = bx * minorX + by * minorY + bz * minorZ;
  const double permanent =
      std::fabs(bx) * (std::fabs(cy * dz) + std::fabs(cz * dy)) +
      std::fabs(by) * (std::fabs(cz * dx) + std::fabs(cx * dz)) +
      std::fabs(bz) * (std::fabs(cx * dy) + std::fabs(cy * dx));
  // The differences are rounded too, so the bound is a generous multiple of
  // the rounding unit over the permanent: 64 units where the products and
  // sums of nine rounded differences need fewer than 16.
  constexpr double kBound = 64.0 * std::numeric_limits<double>::epsilon();
  if (!(permanent <= std::numeric_limits<double>::max())) return 0;
  // A zero difference is exact, so a product with a zero factor is exactly
  // zero: points that coincide, or share coordinates, are decided here.
  if (permanent == 0.0 && (bx == 0.0 || cy == 0.0 || dz == 0.0) &&
      (bx == 0.0 || cz == 0.0 || dy == 0.0) && (by == 0.0 || cz == 0.0 || dx == 0.0) &&
      (by == 0.0 || cx == 0.0 || dz == 0.0) && (bz == 0.0 || cx == 0.0 || dy == 0.0) &&
      (bz == 0.0 || cy == 0.0 || dx == 0.0))
    return 0;
  if (determinant > kBound * permanent) return 1;
  if (determinant < -kBound * permanent) return -1;
  return exactOrientation(a, b, c, d);
}

}  // namespace tetrastereo
