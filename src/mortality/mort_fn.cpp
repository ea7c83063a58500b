// MortFn: the weighted least-squares fit of P(z) = sum_k c(k)*z^(plow + k) to y = ln v (or
// ln(v/(1 - v)) with logit), v the rate at age z or, with force, the force of mortality -ln(1 - q)
// placed at mid-year z = age + 0.5; then the fitted rates at the output ages and two statistics.
// All working storage is automatic and of fixed size (121 data ages, 10 coefficients); only the
// solve of the normal equations takes heap storage. Every exp, log and power is the library's own,
// so that the results are the same on every platform.
#include <cmath>
#include <cstdint>

#include "elementary/elementary.h"
#include "tavrel.h"

namespace tavrel {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kNoPowers = TAVREL_MORTFN_NO_POWERS;                // phigh < plow
constexpr int32_t kTooFewAges = TAVREL_MORTFN_TOO_FEW_AGES;           // fewer data ages than coefficients
constexpr int32_t kOutputReversed = TAVREL_MORTFN_OUTPUT_REVERSED;    // olast < ofirst
constexpr int32_t kNegativeOutputAge = TAVREL_MORTFN_NEGATIVE_OUTPUT_AGE;  // ofirst < 0
constexpr int32_t kNegativeDataAge = TAVREL_MORTFN_NEGATIVE_DATA_AGE;      // dfirst < 0
constexpr int32_t kTooManyPowers = TAVREL_MORTFN_TOO_MANY_COEFFICIENTS;    // more than kMaxCoef coefficients
constexpr int32_t kTooManyAges = TAVREL_MORTFN_TOO_MANY_AGES;              // more than kMaxAges data ages
constexpr int32_t kPowerOfZero = TAVREL_MORTFN_POWER_OF_ZERO;              // a negative power of age 0
// SolvEq returned a negative code, or the weights cannot be scaled
constexpr int32_t kNotSolved = TAVREL_MORTFN_NOT_SOLVED;

constexpr int kMaxAges = TAVREL_MORTFN_MAX_AGES;
constexpr int kMaxCoef = TAVREL_MORTFN_MAX_COEFFICIENTS;

// A weight of exactly zero marks a missing rate: a value there that is not finite (a rate of 0,
// or of 1 under a switch) must not turn the sums it would be multiplied out of into NaN.
bool Missing(double value, double weight) noexcept { return weight == 0.0 && !std::isfinite(value); }

// sum_k z^(plow + k)*c(k), from 0 in increasing k; the exponents are 64-bit for any plow.
double Poly(double z, std::int64_t plow, std::int64_t nc, const double *c) noexcept {
  double t = 0.0;
  for (std::int64_t k = 0; k < nc; ++k) t = t + Pow(z, plow + k) * c[k];
  return t;
}

// The inverse of the transformation: e^t, or e^t/(e^t + 1) with logit.
double Untransform(double t, bool logit) noexcept {
  double f = Exp(t);
  if (logit) f = f / (f + 1.0);
  return f;
}

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_API int32_t MortFn(int32_t dfirst, int32_t dlast, int32_t ofirst, int32_t olast,
                                     int32_t plow, int32_t phigh, int32_t force, int32_t logit,
                                     const double *raw, const double *weight, double *grad,
                                     double *stat) noexcept {
  using namespace tavrel;
  // Counts of ages and powers in 64 bits: no int32 arguments can make them wrap.
  const std::int64_t nd = std::int64_t{dlast} - dfirst + 1;
  const std::int64_t nc = std::int64_t{phigh} - plow + 1;
  if (nc < 1) return kNoPowers;
  if (nd < nc) return kTooFewAges;  // also dlast < dfirst
  if (olast < ofirst) return kOutputReversed;
  if (ofirst < 0) return kNegativeOutputAge;
  if (dfirst < 0) return kNegativeDataAge;
  if (nc > kMaxCoef) return kTooManyPowers;
  if (nd > kMaxAges) return kTooManyAges;
  if (plow < 0 && (dfirst == 0 || ofirst == 0)) return kPowerOfZero;

  const bool mid = force != 0;
  const bool lgt = logit != 0;
  const std::int64_t p = plow;
  const double half = mid ? 0.5 : 0.0;  // z of a data age: the age, or the middle of its year

  // Normalised weights, summing to nd: scaling every weight by one constant changes nothing
  // beyond rounding.
  double sw = 0.0;
  for (std::int64_t i = 0; i < nd; ++i) sw = sw + weight[i];
  const double g = static_cast<double>(nd) / sw;
  // Weights that sum to 0 (or NaN), or to so little that nd/sw overflows, cannot be scaled: every
  // normalised weight would be infinite or NaN. Such a fit fails as an unsolvable one does, rather
  // than reporting non-finite rates as a success.
  if (!std::isfinite(g)) return kNotSolved;
  double w[kMaxAges];
  for (std::int64_t i = 0; i < nd; ++i) w[i] = g * weight[i];

  // Power sums S(k) = sum_i z_i^(2*plow + k)*w(i), k = 0 .. 2*nc - 2, each in increasing i.
  double s[2 * kMaxCoef - 1] = {};
  for (std::int64_t i = 0; i < nd; ++i) {
    const double z = static_cast<double>(dfirst + i) + half;
    for (std::int64_t k = 0; k < 2 * nc - 1; ++k) s[k] = s[k] + Pow(z, 2 * p + k) * w[i];
  }

  // Transformed observations and the right-hand side R(k) = sum_i z_i^(plow + k)*(y(i)*w(i)).
  double y[kMaxAges];
  double rhs[kMaxCoef] = {};
  for (std::int64_t i = 0; i < nd; ++i) {
    double v = raw[i];
    const double z = static_cast<double>(dfirst + i) + half;
    if (mid) v = -Log(1.0 - v);  // the force over the year of age
    if (lgt) v = v / (1.0 - v);
    y[i] = Log(v);
    if (Missing(y[i], weight[i])) continue;  // its contribution counts as 0
    const double yw = y[i] * w[i];
    for (std::int64_t k = 0; k < nc; ++k) rhs[k] = rhs[k] + Pow(z, p + k) * yw;
  }

  // The normal equations: the Hankel matrix M(r, k) = S(r + k).
  double m[kMaxCoef * kMaxCoef];
  for (std::int64_t r = 0; r < nc; ++r)
    for (std::int64_t k = 0; k < nc; ++k) m[r * nc + k] = s[r + k];
  double c[kMaxCoef];
  if (SolvEq(static_cast<int32_t>(nc), m, rhs, c) < 0.0) return kNotSolved;

  // Only the ages whose rates are needed are evaluated: the data ages for the statistics and the
  // output ages for grad, in increasing age; the ages between two disjoint ranges are skipped. A
  // rate depends on its age alone, so the statistics and grad do not depend on the other range.
  const std::int64_t first = dfirst < ofirst ? dfirst : ofirst;
  const std::int64_t last = dlast > olast ? dlast : olast;
  const std::int64_t gapEnd = (dfirst > ofirst ? dfirst : ofirst) - 1;
  double fit = 0.0, rates = 0.0;  // stat[0] and stat[1]
  for (std::int64_t a = first; a <= last; ++a) {
    const bool data = dfirst <= a && a <= dlast;
    const bool out = ofirst <= a && a <= olast;
    if (!data && !out) {
      a = gapEnd;
      continue;
    }
    const double t = Poly(static_cast<double>(a) + half, p, nc, c);
    double f = Untransform(t, lgt);
    if (mid) {
      // f is the force at a + 1/2; with the force at the whole ages a and a + 1, Simpson's rule
      // gives q = 1 - exp(-(mu(a) + 4*mu(a + 1/2) + mu(a + 1))/6), added in the order below.
      const double m0 = Untransform(Poly(static_cast<double>(a), p, nc, c), lgt);
      const double m1 = Untransform(Poly(static_cast<double>(a + 1), p, nc, c), lgt);
      f = 1.0 - Exp(((4.0 * f + m0) + m1) / -6.0);
    }
    if (data) {
      const std::int64_t j = a - dfirst;
      if (!Missing(y[j], weight[j])) {
        const double d = t - y[j];
        fit = fit + d * d * w[j];
      }
      if (!Missing(raw[j], weight[j])) {
        const double e = f - raw[j];
        rates = rates + e * e * w[j];
      }
    }
    if (out) grad[a - ofirst] = f;
  }

  stat[0] = fit;
  stat[1] = rates;
  for (std::int64_t k = 0; k < nc; ++k) stat[2 + k] = c[k];
  return kOk;
}
