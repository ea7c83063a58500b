// FastExp: x = k*ln2 + r with k the nearest integer to x/ln2 (ties to even, by the rounding of an
// addition of 1.5*2^52) and |r| <= ln2/2, r formed exactly with ln 2 split in two (k*kLn2Hi is
// exact for |k| < 2^11); e^r by its Taylor series to r^14 (r^15/15! < 2^-60 there), summed by
// Horner's rule from the smallest term; then 2^k added to the exponent, or, where e^x overflows
// the exponent or is subnormal, multiplied in two steps.
// FastLog: x = m*2^e with sqrt(1/2) <= m < sqrt 2; with s = (m - 1)/(m + 1), |s| < 0.1716,
// ln m = 2*atanh s = 2s + 2s^3/3 + 2s^5/5 + ..., to s^25 (s^27/27 < 2^-72 of the sum); then
// e*ln 2 in two parts added to it.
#include "fit/fast_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // ln 2 with its last 11 bits 0
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kInvLn2 = 0x1.71547652b82fep0;

double FromBits(std::uint64_t u) noexcept {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

std::uint64_t Bits(double x) noexcept {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

double Pow2(std::int64_t k) noexcept { return FromBits(static_cast<std::uint64_t>(k + 1023) << 52); }

// 1/n! for n = 2 .. 14
constexpr double kExpTerms[] = {0x1p-1,
                                0x1.5555555555555p-3,
                                0x1.5555555555555p-5,
                                0x1.1111111111111p-7,
                                0x1.6c16c16c16c17p-10,
                                0x1.a01a01a01a01ap-13,
                                0x1.a01a01a01a01ap-16,
                                0x1.71de3a556c734p-19,
                                0x1.27e4fb7789f5cp-22,
                                0x1.ae64567f544e4p-26,
                                0x1.1eed8eff8d898p-29,
                                0x1.6124613a86d09p-33,
                                0x1.93974a8c07c9dp-37};
constexpr double kShift = 0x1.8p52;  // adding it rounds a double below 2^51 to an integer
constexpr double kNear = 708.0;      // e^x is normal whatever r is, and 2^k a change of exponent

// e^r for |r| <= ln2/2, and k with x = k*ln2 + r, k the nearest integer to x/ln2 (ties to even).
inline double Reduced(double x, std::int64_t &k) noexcept {
  const double shifted = x * kInvLn2 + kShift;
  const double kd = shifted - kShift;
  k = static_cast<std::int64_t>(Bits(shifted) - Bits(kShift));
  const double r = (x - kd * kLn2Hi) - kd * kLn2Lo;
  double p = kExpTerms[12];
  for (int i = 11; i >= 0; --i) p = kExpTerms[i] + r * p;
  return 1.0 + (r + (r * r) * p);
}

// e^x for |x| <= kNear: 2^k by adding k to the exponent of e^r.
inline double Near(double x) noexcept {
  std::int64_t k;
  const double e = Reduced(x, k);
  return FromBits(Bits(e) + (static_cast<std::uint64_t>(k) << 52));
}

}  // namespace

double FastExp(double x) noexcept {
  if (!(x == x)) return x;                   // NaN
  if (x >= -kNear && x <= kNear) return Near(x);
  if (x > 709.782712893384) return kInf;     // above ln(max double)
  if (x < -745.1332191019412) return 0.0;    // below ln(least subnormal / 2)
  std::int64_t k;
  const double e = Reduced(x, k);
  if (k > 0) return (e * 2.0) * Pow2(k - 1);           // 2^1024 is not a double, 2^1023 is
  return (e * Pow2(k + 1000)) * Pow2(-1000);           // subnormal: one rounding, in the last product
}

void FastExpArray(std::int64_t n, const double *x, double *y) noexcept {
  // The common case for all, in vectors: elsewhere its bits mean nothing (no operation can trap),
  // and are replaced next.
  for (std::int64_t i = 0; i < n; ++i) y[i] = Near(x[i]);
  for (std::int64_t i = 0; i < n; ++i)
    if (!(x[i] >= -kNear && x[i] <= kNear)) y[i] = FastExp(x[i]);
}

double FastLog(double x) noexcept {
  if (!(x > 0.0)) return x == 0.0 ? -kInf : std::numeric_limits<double>::quiet_NaN();
  if (x == kInf) return x;
  std::int64_t e = 0;
  if (x < 0x1p-1022) {  // subnormal: scale into the normal range first
    x = x * 0x1p54;
    e = -54;
  }
  const std::uint64_t u = Bits(x);
  e += static_cast<std::int64_t>(u >> 52) - 1023;
  double m = FromBits((u & 0x000fffffffffffffu) | 0x3ff0000000000000u);  // [1, 2)
  if (m > 1.4142135623730951) {
    m = m * 0.5;
    ++e;
  }
  const double f = m - 1.0, s = f / (m + 1.0), s2 = s * s;
  // 2/(2n + 1) for n = 1 .. 12
  constexpr double c[] = {2.0 / 3,  2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11, 2.0 / 13,
                          2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23, 2.0 / 25};
  double p = c[11];
  for (int i = 10; i >= 0; --i) p = c[i] + s2 * p;
  // ln m = 2s + s*s2*p, with 2s = f - s*f kept apart so that f carries its bits exactly.
  const double lm = f - (s * f - (s * s2) * p);
  const double ed = static_cast<double>(e);
  return ed * kLn2Hi + (lm + ed * kLn2Lo);
}

}  // namespace tavrel
