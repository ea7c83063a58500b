// Exp, Log and Pow: special values, exact powers, the C runtime's results with every disagreement
// settled by a wider reference (long double, then binary128 where the build has it), the fast
// phase against its error bound, and the bits that every platform must reproduce.
// TAVREL_ELEMENTARY_SWEEP=k multiplies the number of random arguments by k; under valgrind the
// comparisons with the C runtime take a tenth of them, and binary128 alone settles disagreements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "elementary/elementary.h"
#include "elementary/elementary_bits.h"
#include "support/testing.h"

#ifdef TAVREL_TEST_QUADMATH
#include <quadmath.h>
#endif

namespace tavrel {
namespace {

using testing::Bits;
using testing::kInf;
using testing::kNaN;

__extension__ typedef unsigned __int128 U128;
#ifdef TAVREL_TEST_QUADMATH
__extension__ typedef __float128 Quad;
#endif

double Real(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

std::string Hex(double x) {
  char s[40];
  std::snprintf(s, sizeof s, "%a", x);
  return s;
}

// Same bits, so that -0 differs from +0; any NaN equals any NaN.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

int Sweep() {
  const char *s = std::getenv("TAVREL_ELEMENTARY_SWEEP");
  const int k = s ? std::atoi(s) : 1;
  return k > 0 ? k : 1;
}

// The count of random arguments of a comparison with the C runtime.
long Calls(long n) { return testing::UnderValgrind() ? n / 10 : n * Sweep(); }

// RN(a 2^t) with subnormals and overflow, from integers only.
double RoundScaled(U128 a, int t) {
  int bits = 0;
  while (bits < 128 && (a >> bits) != 0) ++bits;
  const int shift = std::max(bits - 53, -1074 - t);
  U128 q = 0;
  if (shift <= 0) {
    q = a << -shift;
  } else if (shift <= 128) {
    q = shift == 128 ? 0 : a >> shift;
    const U128 rest = shift == 128 ? a : a & ((static_cast<U128>(1) << shift) - 1);
    const U128 half = static_cast<U128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
  }
  return std::ldexp(static_cast<double>(static_cast<std::uint64_t>(q)), shift + t);
}

// ---------------------------------------------------------------------------------------------
// A wider value ref of the exact result y, |ref - y| <= tol |ref|, decides RN(y) unless ref lies
// within that distance of a midpoint between two doubles.

enum class Verdict { kRight, kWrong, kUndecided };

template <class W>
Verdict Judge(double got, W ref, W tol) {
  const bool neg = ref < 0;
  const W a = neg ? -ref : ref;
  const double c = static_cast<double>(a);  // RN, correctly rounded by the conversion
  const W slack = tol * a;
  const W top = static_cast<W>(std::numeric_limits<double>::max());
  const W gap = static_cast<W>(0x1p971);  // spacing below 2^1024
  if (c == kInf) {
    if (a - (top + gap / 2) <= slack) return Verdict::kUndecided;
  } else {
    const W cw = static_cast<W>(c);
    const W up = c == std::numeric_limits<double>::max() ? top + gap
                                                         : static_cast<W>(std::nextafter(c, kInf));
    if ((up - cw) / 2 - (a - cw) <= slack && (a - cw) - (up - cw) / 2 <= slack)
      return Verdict::kUndecided;
    if (c > 0) {
      const W down = static_cast<W>(std::nextafter(c, 0.0));
      if ((cw - down) / 2 - (cw - a) <= slack && (cw - a) - (cw - down) / 2 <= slack)
        return Verdict::kUndecided;
    }
  }
  return Bits(got) == Bits(neg ? -c : c) ? Verdict::kRight : Verdict::kWrong;
}

// Counts of one comparison with the C runtime.
struct Tally {
  long calls = 0, disagree = 0, byExact = 0, byLong = 0, byQuad = 0, undecided = 0;
};

// When ours differs from the C runtime the wider references decide, and ours must be right.
template <class LongRef, class QuadRef>
void Settle(Tally &t, double ours, double theirs, LongRef longRef, QuadRef quadRef,
            const std::string &what) {
  ++t.calls;
  if (Same(ours, theirs)) return;
  ++t.disagree;
  // Valgrind's long double has the precision of a double: no reference there.
  Verdict v = testing::UnderValgrind() ? Verdict::kUndecided : Judge<long double>(ours, longRef(), 0x1p-60L);
  if (v != Verdict::kUndecided) {
    ++t.byLong;
  } else {
#ifdef TAVREL_TEST_QUADMATH
    v = Judge<Quad>(ours, quadRef(), static_cast<Quad>(0x1p-108));
    if (v != Verdict::kUndecided) ++t.byQuad;
#else
    (void)quadRef;
#endif
  }
  if (v == Verdict::kUndecided) ++t.undecided;
  EXPECT_NE(v, Verdict::kWrong) << what << ": ours " << Hex(ours) << ", C runtime " << Hex(theirs);
}

void Report(const Tally &t, const char *name) {
  std::printf("%s: %ld calls, %ld disagree with the C runtime (settled exactly %ld, by long double "
              "%ld, by binary128 %ld, undecided %ld)\n",
              name, t.calls, t.disagree, t.byExact, t.byLong, t.byQuad, t.undecided);
#ifdef TAVREL_TEST_QUADMATH
  EXPECT_EQ(t.undecided, 0) << name;  // without binary128 most are: the C runtime errs so close
#endif
}

void CheckExp(Tally &t, double x) {
  Settle(t, Exp(x), std::exp(x), [x] { return std::exp(static_cast<long double>(x)); },
#ifdef TAVREL_TEST_QUADMATH
         [x] { return expq(static_cast<Quad>(x)); },
#else
         [] { return 0.0; },
#endif
         "Exp(" + Hex(x) + ")");
}

void CheckLog(Tally &t, double x) {
  Settle(t, Log(x), std::log(x), [x] { return std::log(static_cast<long double>(x)); },
#ifdef TAVREL_TEST_QUADMATH
         [x] { return logq(static_cast<Quad>(x)); },
#else
         [] { return 0.0; },
#endif
         "Log(" + Hex(x) + ")");
}

// z^e exactly when z = K 2^s (K odd), e > 0 and K^e < 2^128.
bool ExactPow(double z, std::int64_t e, double &out) {
  if (e <= 0 || z == 0.0 || !std::isfinite(z)) return false;
  int s;
  const double f = std::frexp(std::fabs(z), &s);
  std::uint64_t K = static_cast<std::uint64_t>(std::ldexp(f, 53));
  s -= 53;
  while ((K & 1) == 0) {
    K >>= 1;
    ++s;
  }
  if (K == 1 && e > 4000) return false;
  U128 p = 1;
  for (std::int64_t k = 0; k < e; ++k) {
    if (p > (~static_cast<U128>(0)) / K) return false;
    p *= K;
  }
  const std::int64_t t = s * e;
  out = t > 4000 ? kInf : t < -4000 ? 0.0 : RoundScaled(p, static_cast<int>(t));
  if (z < 0 && (e & 1)) out = -out;
  return true;
}

void CheckPow(Tally &t, double z, std::int64_t e) {  // |e| <= 2^53, so that (double)e is e
  double exact;
  if (ExactPow(z, e, exact)) {
    ++t.calls;
    const double ours = Pow(z, e);
    if (!Same(ours, std::pow(z, static_cast<double>(e)))) {
      ++t.disagree;
      ++t.byExact;
    }
    EXPECT_TRUE(Same(ours, exact)) << "Pow(" << Hex(z) << ", " << e << ") = " << Hex(ours);
    return;
  }
  const long double el = static_cast<long double>(e);
  Settle(t, Pow(z, e), std::pow(z, static_cast<double>(e)),
         [z, el] { return std::pow(static_cast<long double>(z), el); },
#ifdef TAVREL_TEST_QUADMATH
         [z, e] { return powq(static_cast<Quad>(z), static_cast<Quad>(e)); },
#else
         [] { return 0.0; },
#endif
         "Pow(" + Hex(z) + ", " + std::to_string(e) + ")");
}

// ---------------------------------------------------------------------------------------------

TEST(Elementary, SpecialAndBoundaryValues) {
  const double tiny = 0x1p-1074, big = std::numeric_limits<double>::max();
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char *why;
    double got, expected;
  };
  const Case cases[] = {
      {"exp NaN", Exp(kNaN), kNaN},
      {"exp +inf", Exp(kInf), kInf},
      {"exp -inf", Exp(-kInf), 0.0},
      {"exp 0", Exp(0.0), 1.0},
      {"exp -0", Exp(-0.0), 1.0},
      {"exp 1", Exp(1.0), 0x1.5bf0a8b145769p+1},
      {"exp of 2^-53, just above a midpoint", Exp(0x1p-53), 0x1.0000000000001p+0},
      {"exp of -2^-53", Exp(-0x1p-53), 0x1.fffffffffffffp-1},
      {"exp 2^-54", Exp(0x1p-54), 1.0},
      {"exp -2^-54", Exp(-0x1p-54), 1.0},
      {"exp, largest finite", Exp(0x1.62e42fefa39efp+9), 0x1.fffffffffff2ap+1023},
      {"exp, first overflow", Exp(0x1.62e42fefa39f0p+9), kInf},
      {"exp 710", Exp(710.0), kInf},
      {"exp into the subnormals", Exp(-0x1.6232bdd7abcd3p+9), 0x0.ffffffffffe7cp-1022},
      {"exp, last normal", Exp(-0x1.6232bdd7abcd2p+9), 0x1.000000000007cp-1022},
      {"exp, smallest nonzero", Exp(-0x1.74910d52d3051p+9), tiny},
      {"exp, first zero", Exp(-0x1.74910d52d3052p+9), 0.0},
      {"exp -746", Exp(-746.0), 0.0},
      {"log 1", Log(1.0), 0.0},
      {"log 0", Log(0.0), -kInf},
      {"log -0", Log(-0.0), -kInf},
      {"log -1", Log(-1.0), kNaN},
      {"log -inf", Log(-kInf), kNaN},
      {"log -tiny", Log(-tiny), kNaN},
      {"log +inf", Log(kInf), kInf},
      {"log NaN", Log(kNaN), kNaN},
      {"log 2", Log(2.0), 0x1.62e42fefa39efp-1},
      {"log 1/2", Log(0.5), -0x1.62e42fefa39efp-1},
      {"log of the largest double", Log(big), 0x1.62e42fefa39efp+9},
      {"log of the smallest normal", Log(0x1p-1022), -0x1.6232bdd7abcd2p+9},
      {"log of the smallest subnormal", Log(tiny), -0x1.74385446d71c3p+9},
      {"log of 1 - 2^-53", Log(0x1.fffffffffffffp-1), -0x1p-53},
      {"log of 1 + 2^-52", Log(0x1.0000000000001p+0), 0x1.fffffffffffffp-53},
      {"log of 1 - 2^-30", Log(0x1.fffffff8p-1), -0x1.00000002p-30},
      {"pow NaN^0", Pow(kNaN, 0), 1.0},
      {"pow inf^0", Pow(-kInf, 0), 1.0},
      {"pow NaN^1", Pow(kNaN, 1), kNaN},
      {"pow NaN^-3", Pow(kNaN, -3), kNaN},
      {"pow 0^-3", Pow(0.0, -3), kInf},
      {"pow -0^-3", Pow(-0.0, -3), -kInf},
      {"pow -0^-2", Pow(-0.0, -2), kInf},
      {"pow -0^3", Pow(-0.0, 3), -0.0},
      {"pow -0^2", Pow(-0.0, 2), 0.0},
      {"pow 0^int64 min", Pow(0.0, lo), kInf},
      {"pow -inf^3", Pow(-kInf, 3), -kInf},
      {"pow -inf^2", Pow(-kInf, 2), kInf},
      {"pow -inf^-3", Pow(-kInf, -3), -0.0},
      {"pow inf^-2", Pow(kInf, -2), 0.0},
      {"pow -1^int64 max", Pow(-1.0, hi), -1.0},
      {"pow -1^int64 min", Pow(-1.0, lo), 1.0},
      {"pow 1^int64 min", Pow(1.0, lo), 1.0},
      {"pow -2^-1", Pow(-2.0, -1), -0.5},
      {"pow 2^1023", Pow(2.0, 1023), 0x1p1023},
      {"pow 2^1024", Pow(2.0, 1024), kInf},
      {"pow 2^-1074", Pow(2.0, -1074), tiny},
      {"pow 2^-1075, a tie to 0", Pow(2.0, -1075), 0.0},
      {"pow (-2)^-1075", Pow(-2.0, -1075), -0.0},
      {"pow tiny^-1", Pow(tiny, -1), kInf},
      {"pow tiny^1", Pow(tiny, 1), tiny},
      {"pow tiny^2", Pow(tiny, 2), 0.0},
      {"pow 3^34, a tie to even", Pow(3.0, 34), 16677181699666568.0},
      {"pow -3^35", Pow(-3.0, 35), -50031545098999704.0},
      {"pow 10^-1", Pow(10.0, -1), 0.1},
      {"pow 10^22", Pow(10.0, 22), 1e22},
      {"pow 10^23", Pow(10.0, 23), 1e23},
      {"pow 10^-300", Pow(10.0, -300), 1e-300},
      {"pow 10^-323", Pow(10.0, -323), 1e-323},
      {"pow (1 + 2^-52)^2^62", Pow(0x1.0000000000001p+0, std::int64_t{1} << 62), kInf},
      {"pow (1 - 2^-53)^int64 max", Pow(0x1.fffffffffffffp-1, hi), 0.0},
      {"pow (1 + 2^-52)^int64 min", Pow(0x1.0000000000001p+0, lo), 0.0},
      {"pow (1 - 2^-53)^int64 min", Pow(-0x1.fffffffffffffp-1, lo), kInf},
      {"pow 1.5^-1838, smallest power below 2^-1075", Pow(1.5, -1838), 0.0},
      {"pow big^2", Pow(big, 2), kInf},
      {"pow big^-2", Pow(big, -2), 0.0},
      {"pow 2^300^-4", Pow(0x1p300, -4), 0.0},
  };
  for (const Case &c : cases) EXPECT_TRUE(Same(c.got, c.expected)) << c.why << ": " << Hex(c.got);
}

// K^n 2^(s n) for odd K, n >= 1, exactly as long as K^n < 2^128: exact results, the ties of
// 54-bit powers (3^34, 5^23, 7^19, ...), subnormal ties such as (3 2^-215)^5 = 243 2^-1075, and
// overflow to infinity.
TEST(Elementary, PowOfExactPowers) {
  for (std::uint64_t K = 1; K < 600; K += 2) {
    U128 p = K;
    for (int n = 1; n <= 128; ++n) {
      int bits = 0;
      while (bits < 128 && (p >> bits) != 0) ++bits;
      // An odd power of 54 bits is a midpoint between two doubles: it goes to the even one.
      if (bits == 54) {
        ASSERT_EQ(Bits(Pow(static_cast<double>(K), n)) & 1, 0u) << K << "^" << n;
      }
      for (int s : {0, -1, 7, -9, -150, 400, -215, -230, -300, -1000 / n, 1000 / n, -1074 / n}) {
        const double z = std::ldexp(static_cast<double>(K), s);
        const double expected = RoundScaled(p, s * n);
        const double got = Pow(z, n), neg = Pow(-z, n);
        ASSERT_TRUE(Same(got, expected)) << K << "*2^" << s << " ^ " << n << ": " << Hex(got);
        ASSERT_TRUE(Same(neg, n % 2 ? -expected : expected)) << "-" << K << "*2^" << s << "^" << n;
      }
      if (p > (~static_cast<U128>(0)) / K) break;
      p *= K;
    }
  }
  // Wide odd K, squares and cubes across the subnormal range.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t K = (rng() >> 38) | 1;  // up to 26 bits
    const int n = 2 + static_cast<int>(rng() % 3);
    const int s = -(1000 + static_cast<int>(rng() % 100)) / n - 26;
    U128 p = K;
    for (int k = 1; k < n; ++k) p *= K;
    const double z = std::ldexp(static_cast<double>(K), s);
    ASSERT_TRUE(Same(Pow(z, n), RoundScaled(p, s * n))) << Hex(z) << " ^ " << n;
  }
}

TEST(Elementary, ExpAgreesWithTheCRuntime) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Tally t;
  const long n = Calls(1000000L);
  for (long i = 0; i < n; ++i) {
    CheckExp(t, -12.0 + 13.0 * u(rng));         // the values of the fit
    CheckExp(t, -745.2 + 1455.0 * u(rng));      // the whole range, subnormal results included
    CheckExp(t, (u(rng) - 0.5) * std::ldexp(1.0, -static_cast<int>(rng() % 60)));  // near 0
  }
  for (long i = 0; i < n / 4; ++i) CheckExp(t, -745.2 + 37.0 * u(rng));  // subnormal results
  Report(t, "Exp");
}

TEST(Elementary, LogAgreesWithTheCRuntime) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Tally t;
  const long n = Calls(1000000L);
  for (long i = 0; i < n; ++i) {
    const double rate = std::exp(-20.0 * u(rng));
    CheckLog(t, rate);        // rates
    CheckLog(t, 1.0 - rate);  // survival, next to 1
    CheckLog(t, 0.5 + 1.5 * u(rng));  // ratios
    CheckLog(t, Real(rng() >> 1));    // every positive double, subnormals included
  }
  for (long k = 1; k < 20000; ++k) {  // the doubles next to 1
    CheckLog(t, 1.0 + static_cast<double>(k) * 0x1p-52);
    CheckLog(t, 1.0 - static_cast<double>(k) * 0x1p-53);
  }
  Report(t, "Log");
}

TEST(Elementary, PowAgreesWithTheCRuntime) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Tally t;
  const long n = Calls(500000L);
  for (long i = 0; i < n; ++i) {
    // Ages and ages + 1/2, exponents of the fit.
    const double age = static_cast<double>(rng() % 131) + 0.5 * static_cast<double>(rng() % 2);
    CheckPow(t, age, static_cast<std::int64_t>(rng() % 81) - 40);
    // Wide bases and exponents, negative bases, results across the whole range.
    const double z = (rng() % 2 ? -1.0 : 1.0) * std::exp(u(rng) * 8.0 - 4.0);
    CheckPow(t, z, static_cast<std::int64_t>(rng() % 2001) - 1000);
    CheckPow(t, Real(rng() >> 1), static_cast<std::int64_t>(rng() % 21) - 10);
    // Bases next to 1 with large exponents, up to 2^53.
    const double near1 = 1.0 + (u(rng) - 0.5) * std::ldexp(1.0, -static_cast<int>(rng() % 52));
    const std::int64_t e = static_cast<std::int64_t>(rng() >> (11 + rng() % 53));
    CheckPow(t, near1, rng() % 2 ? e : -e);
  }
  Report(t, "Pow");
}

// The accurate phase alone gives the same results: two independent computations agree.
TEST(Elementary, AccuratePhaseAgreesWithTheFastOne) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int n = 20000 * Sweep();
  for (int i = 0; i < n; ++i) {
    const double x = i % 2 ? -12.0 + 13.0 * u(rng) : -745.2 + 1455.0 * u(rng);
    ASSERT_TRUE(Same(elementary::ExpAccurate(x), Exp(x))) << Hex(x);
    const double y = i % 3 == 0 ? Real(rng() >> 1) : i % 3 == 1 ? std::exp(-20.0 * u(rng))
                                                                : 1.0 - std::exp(-30.0 * u(rng));
    ASSERT_TRUE(Same(elementary::LogAccurate(y), Log(y))) << Hex(y);
    const double z = i % 2 ? static_cast<double>(rng() % 131) + 0.5 : 0.5 + 1.5 * u(rng);
    const std::int64_t e = i % 5 ? static_cast<std::int64_t>(rng() % 81) - 40
                                 : static_cast<std::int64_t>(rng() >> (rng() % 64));
    ASSERT_TRUE(Same(elementary::PowAccurate(z, e), Pow(z, e))) << Hex(z) << " ^ " << e;
  }
  for (double x : {0x1p-53, -0x1p-53, 0x1.62e42fefa39efp+9, -0x1.74910d52d3051p+9, 1e-300})
    EXPECT_TRUE(Same(elementary::ExpAccurate(x), Exp(x))) << Hex(x);
  EXPECT_TRUE(Same(elementary::PowAccurate(3.0, 34), 16677181699666568.0));
}

// The rounding test is sound only if the fast phase stays within the bound it assumes. The
// arguments include the worst places of the analysis: Log where its final sum cancels (E = +-1
// with log m of the other sign), next to 1, and Pow with many squarings.
TEST(Elementary, FastPhaseStaysWithinItsBound) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int n = 20000 * Sweep();
  double worstExp = 0, worstLog = 0, worstPow = 0;
  for (int i = 0; i < n; ++i) {
    const double x0 = i % 2 ? -12.0 + 13.0 * u(rng) : -745.0 + 1454.0 * u(rng);
    const double x1 = (u(rng) - 0.5) * std::ldexp(1.0, -static_cast<int>(rng() % 50));
    worstExp = std::max({worstExp, elementary::ExpFastError(x0), elementary::ExpFastError(x1)});
    const double x[] = {0.5 + 0.19 * u(rng), 1.37 + 0.63 * u(rng), 0.99 + 0.02 * u(rng),
                        1.0 + (u(rng) - 0.5) * std::ldexp(1.0, -static_cast<int>(rng() % 50)),
                        Real(rng() >> 1)};
    for (double v : x) worstLog = std::max(worstLog, elementary::LogFastError(v));
    const double z = i % 2 ? 0.7 + 0.75 * u(rng) : static_cast<double>(rng() % 131) + 0.5;
    const std::int64_t e = static_cast<std::int64_t>(rng() >> (rng() % 64)) * (i % 3 ? 1 : -1);
    const std::int64_t small = static_cast<std::int64_t>(rng() % 81) - 40;
    worstPow = std::max(
        {worstPow, elementary::PowFastError(z, e), elementary::PowFastError(z, small)});
  }
  std::printf("fast phase error over its bound, at most: Exp %.3g, Log %.3g, Pow %.3g\n", worstExp,
              worstLog, worstPow);
  EXPECT_LT(worstExp, 1.0);
  EXPECT_LT(worstLog, 1.0);
  EXPECT_LT(worstPow, 1.0);
  EXPECT_GT(worstExp * worstLog * worstPow, 0.0);  // the measure itself works
}

// Correct rounding makes the functions monotone; runs of consecutive doubles around places where
// the reduction changes (binades, table intervals, the ends of the range).
TEST(Elementary, MonotoneOverConsecutiveDoubles) {
  const double starts[] = {1e-300, 0x1p-1074, 0x1p-1022, 0.5, 0.6855, 0.99999, 1.0, 1.37109375,
                           2.0, 45.5, 1e300};
  for (double s : starts) {
    double x = s, prev = Log(x);
    for (int k = 0; k < 4000; ++k) {
      x = std::nextafter(x, kInf);
      const double y = Log(x);
      ASSERT_LE(prev, y) << "Log at " << Hex(x);
      prev = y;
    }
  }
  for (double s : {-745.2, -708.4, -12.0, -1e-5, -0x1p-50, 0.0, 0x1p-54, 0.34657359, 709.7}) {
    double x = s, prev = Exp(x);
    for (int k = 0; k < 4000; ++k) {
      x = std::nextafter(x, kInf);
      const double y = Exp(x);
      ASSERT_LE(prev, y) << "Exp at " << Hex(x);
      prev = y;
    }
  }
  for (std::int64_t e : {3, 7, 40, -5, -40, 1000}) {
    for (double s : {0.7071, 1.0, 2.5, 60.5}) {
      double z = s, prev = Pow(z, e);
      for (int k = 0; k < 2000; ++k) {
        z = std::nextafter(z, kInf);
        const double y = Pow(z, e);
        if (e > 0) {
          ASSERT_LE(prev, y) << "Pow at " << Hex(z) << " ^ " << e;
        } else {
          ASSERT_GE(prev, y) << "Pow at " << Hex(z) << " ^ " << e;
        }
        prev = y;
      }
    }
  }
}

// Every platform must give these bits; a Windows build checks the same digest.
TEST(Elementary, RecordedBits) {
  EXPECT_EQ(testing::ElementaryDigest(100000), 0x1b744cb52c960c00u);
}

}  // namespace
}  // namespace tavrel
