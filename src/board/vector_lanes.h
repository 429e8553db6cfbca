#pragma once

// The packs of lanes that the batched kernels compute with, one grain or one
// random counter per lane. Every operation acts lane by lane and rounds each
// lane exactly as the scalar operation does, so a kernel written once for a
// pack P gives the same bits for every P.
//
// Vector<T, W> is W lanes in one register (GCC's vector extension). Twin<H>
// is twice the lanes of H in two registers, each operation applied to both
// halves: eight lanes where a processor has only AVX2 registers, for which
// GCC would otherwise move the lanes of one wide vector through memory one at
// a time. Comparisons give masks, all ones or all zeros in a lane, which
// combine with & and |; select(mask, a, b) takes a where the mask is set.

#include <immintrin.h>

#include <cmath>
#include <type_traits>
#include <utility>

// Packs pass only between functions inlined into one another, so the calling
// convention for them, which differs with AVX, never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo {

template <class T, int W>
struct VectorOf {
  typedef T type __attribute__((vector_size(W * sizeof(T))));
};
template <class T, int W>
using Vector = typename VectorOf<T, W>::type;

template <class H>
struct Twin {
  H low, high;
};

template <class P>
struct PackTraits {
  using Lane = std::remove_cvref_t<decltype(P{}[0])>;
  static constexpr int kLanes = sizeof(P) / sizeof(Lane);
};
template <class H>
struct PackTraits<Twin<H>> {
  using Lane = typename PackTraits<H>::Lane;
  static constexpr int kLanes = 2 * PackTraits<H>::kLanes;
};

template <class P>
inline constexpr int kLanesOf = PackTraits<P>::kLanes;

template <class P>
[[gnu::always_inline]] inline auto lane(const P& p, int l) {
  return p[l];
}
template <class H>
[[gnu::always_inline]] inline auto lane(const Twin<H>& p, int l) {
  constexpr int half = kLanesOf<H>;
  return l < half ? lane(p.low, l) : lane(p.high, l - half);
}

template <class P, class V>
[[gnu::always_inline]] inline void setLane(P& p, int l, V value) {
  p[l] = value;
}
template <class H, class V>
[[gnu::always_inline]] inline void setLane(Twin<H>& p, int l, V value) {
  constexpr int half = kLanesOf<H>;
  if (l < half)
    setLane(p.low, l, value);
  else
    setLane(p.high, l - half, value);
}

// Every function that takes or gives a pack is inlined, even without
// optimisation: a call would pass the pack in the registers of the caller's
// instruction set and receive it in those of the callee's (lambdas are
// never inlined there, so none takes or gives a pack).
template <class P, class Value, int... l>
[[gnu::always_inline]] inline P packOfLanes(const Value& value, std::integer_sequence<int, l...>) {
  return P{value(l)...};
}

// The pack whose lane l is value(l), made whole at once.
template <class P, class Value>
  requires(!requires(P p) { p.low; })
[[gnu::always_inline]] inline P packFrom(const Value& value) {
  return packOfLanes<P>(value, std::make_integer_sequence<int, kLanesOf<P>>{});
}
template <class P, class Value>
  requires requires(P p) { p.low; }
[[gnu::always_inline]] inline P packFrom(const Value& value) {
  using H = decltype(P{}.low);
  return {packFrom<H>(value), packFrom<H>([&](int l) { return value(l + kLanesOf<H>); })};
}

// Every lane `value`.
template <class P>
[[gnu::always_inline]] inline P splat(double value) {
  return packFrom<P>([&](int) { return value; });
}

// Three coordinates, each a pack of lanes.
template <class P>
struct PackPoint {
  P x, y, z;
};

// Lane l holds l.
template <class P>
[[gnu::always_inline]] inline P laneIndices() {
  using Lane = typename PackTraits<P>::Lane;
  return packFrom<P>([](int l) { return static_cast<Lane>(l); });
}

// Comparisons lane by lane, each as the scalar operator compares: a mask.
template <class A, class B>
[[gnu::always_inline]] inline auto isLess(const A& a, const B& b) {
  return a < b;
}
template <class A, class B>
[[gnu::always_inline]] inline auto isAtMost(const A& a, const B& b) {
  return a <= b;
}
template <class A, class B>
[[gnu::always_inline]] inline auto differs(const A& a, const B& b) {
  return a != b;
}

// Eight doubles in one AVX-512 register, whose comparisons give a mask
// register: GCC 12 would compare their lanes one at a time into a vector of
// all-ones lanes. The intrinsics are the same IEEE comparisons as the
// operators (ordered less and less-or-equal, unordered not-equal, which holds
// for a NaN) and a blend that takes each lane whole; everything else is the
// vector extension's. They are called only from the AVX-512 path, whose
// function flattens its calls, so caller and callee agree on the registers
// even where nothing is inlined.
using Wide = Vector<double, 8>;
using WideMask = __mmask8;

[[gnu::target("avx512f")]] inline WideMask isLess(const Wide& a, const Wide& b) {
  return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                            _CMP_LT_OS);
}
[[gnu::target("avx512f")]] inline WideMask isLess(const Wide& a, double b) {
  return isLess(a, reinterpret_cast<Wide>(_mm512_set1_pd(b)));
}
[[gnu::target("avx512f")]] inline WideMask isAtMost(const Wide& a, const Wide& b) {
  return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                            _CMP_LE_OS);
}
[[gnu::target("avx512f")]] inline WideMask isAtMost(const Wide& a, double b) {
  return isAtMost(a, reinterpret_cast<Wide>(_mm512_set1_pd(b)));
}
[[gnu::target("avx512f")]] inline WideMask isAtMost(double a, const Wide& b) {
  return isAtMost(reinterpret_cast<Wide>(_mm512_set1_pd(a)), b);
}
[[gnu::target("avx512f")]] inline WideMask differs(const Wide& a, double b) {
  return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a), _mm512_set1_pd(b), _CMP_NEQ_UQ);
}

// The mask type of a pack's comparisons. The AVX-512 comparisons above are
// declared first, so that a Wide pack's masks are mask registers: a vector has
// no namespace of its own in which a later overload would be found.
template <class P>
using MaskOf = decltype(isLess(P{}, P{}));
static_assert(std::is_same_v<MaskOf<Wide>, WideMask>);

// The mask whose lane l is set where inside(l) holds.
template <class P, class Inside>
[[gnu::always_inline]] inline MaskOf<P> maskFrom(const Inside& inside) {
  using M = MaskOf<P>;
  using Lane = typename PackTraits<M>::Lane;
  return packFrom<M>([&](int l) { return inside(l) ? Lane{-1} : Lane{0}; });
}

// A lane of a mask is set.
template <class M>
[[gnu::always_inline]] inline bool isSet(const M& mask, int l) {
  return lane(mask, l) != 0;
}

template <class M, class P>
[[gnu::always_inline]] inline P select(const M& mask, const P& a, const P& b) {
  return mask ? a : b;
}
template <class M, class H>
[[gnu::always_inline]] inline Twin<H> select(const Twin<M>& mask, const Twin<H>& a,
                                             const Twin<H>& b) {
  return {select(mask.low, a.low, b.low), select(mask.high, a.high, b.high)};
}

// Lane by lane; the compiler makes one vector square root of the lanes
// where errno need not be set (which no result depends on).
template <class P>
[[gnu::always_inline]] inline P squareRoot(const P& p) {
  P root;
  for (int l = 0; l < kLanesOf<P>; ++l) root[l] = std::sqrt(p[l]);
  return root;
}
template <class H>
[[gnu::always_inline]] inline Twin<H> squareRoot(const Twin<H>& p) {
  return {squareRoot(p.low), squareRoot(p.high)};
}

template <class P>
[[gnu::always_inline]] inline P absolute(const P& p) {
  P magnitude;
  for (int l = 0; l < kLanesOf<P>; ++l) magnitude[l] = std::fabs(p[l]);
  return magnitude;
}
template <class H>
[[gnu::always_inline]] inline Twin<H> absolute(const Twin<H>& p) {
  return {absolute(p.low), absolute(p.high)};
}

// The lanes' bits as lanes of another type of the same width.
template <class To, class From>
[[gnu::always_inline]] inline To bitsAs(const From& from) {
  return __builtin_bit_cast(To, from);
}

// The operations of a Twin, half by half; a scalar operand goes to every lane.
template <class S>
concept LaneScalar = std::is_arithmetic_v<S>;

#define TETRASTEREO_TWIN_OPERATOR(op)                                                        \
  template <class H>                                                                         \
  [[gnu::always_inline]] inline auto operator op(const Twin<H>& a, const Twin<H>& b) {       \
    return Twin<decltype(a.low op b.low)>{a.low op b.low, a.high op b.high};                 \
  }                                                                                          \
  template <class H, LaneScalar S>                                                           \
  [[gnu::always_inline]] inline auto operator op(const Twin<H>& a, S b) {                    \
    return Twin<decltype(a.low op b)>{a.low op b, a.high op b};                              \
  }                                                                                          \
  template <class H, LaneScalar S>                                                           \
  [[gnu::always_inline]] inline auto operator op(S a, const Twin<H>& b) {                    \
    return Twin<decltype(a op b.low)>{a op b.low, a op b.high};                              \
  }

TETRASTEREO_TWIN_OPERATOR(+)
TETRASTEREO_TWIN_OPERATOR(-)
TETRASTEREO_TWIN_OPERATOR(*)
TETRASTEREO_TWIN_OPERATOR(/)
TETRASTEREO_TWIN_OPERATOR(&)
TETRASTEREO_TWIN_OPERATOR(|)
TETRASTEREO_TWIN_OPERATOR(^)
TETRASTEREO_TWIN_OPERATOR(>>)
TETRASTEREO_TWIN_OPERATOR(<)
TETRASTEREO_TWIN_OPERATOR(<=)
TETRASTEREO_TWIN_OPERATOR(!=)
#undef TETRASTEREO_TWIN_OPERATOR

template <class H>
[[gnu::always_inline]] inline Twin<H> operator-(const Twin<H>& a) {
  return {-a.low, -a.high};
}

template <class H>
[[gnu::always_inline]] inline Twin<H>& operator|=(Twin<H>& a, const Twin<H>& b) {
  return a = a | b;
}

// A Wide pack's selection and lane test, by its mask register.
[[gnu::target("avx512f")]] inline Wide select(WideMask mask, const Wide& a, const Wide& b) {
  return reinterpret_cast<Wide>(
      _mm512_mask_blend_pd(mask, reinterpret_cast<__m512d>(b), reinterpret_cast<__m512d>(a)));
}
inline bool isSet(WideMask mask, int l) { return ((mask >> l) & 1) != 0; }
template <class P, class Inside>
  requires std::is_same_v<P, Wide>
inline WideMask maskFrom(const Inside& inside) {
  WideMask mask = 0;
  for (int l = 0; l < 8; ++l) mask = static_cast<WideMask>(mask | (inside(l) ? 1 << l : 0));
  return mask;
}

}  // namespace tetrastereo

#pragma GCC diagnostic pop
