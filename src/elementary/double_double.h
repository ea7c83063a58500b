// Exact bits and scaling of doubles, double-double arithmetic and the rounding test of the fast
// phases. A double-double h + l keeps |l| <= ulp(h)/2 after each renormalisation. TwoSum,
// FastTwoSum and TwoProd (Dekker, with Veltkamp's split) are exact; Mul22 has a relative error
// below 2^-103. Finish rounds 2^k (h + l) to nearest when every value within u of h + l rounds the
// same way, normal and subnormal results alike, and otherwise leaves the rounding to the accurate
// phase. Only IEEE basic operations and integer ones: no libm, no fused multiply-add.
#ifndef TAVREL_ELEMENTARY_DOUBLE_DOUBLE_H
#define TAVREL_ELEMENTARY_DOUBLE_DOUBLE_H

#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrel::elementary::detail {

__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Bits and exact scaling.

inline std::uint64_t Bits(double x) noexcept {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline double FromBits(std::uint64_t u) noexcept {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

inline double Abs(double x) noexcept { return FromBits(Bits(x) & 0x7fffffffffffffffu); }

// 2^n for -1022 <= n <= 1023.
inline double Pow2(std::int64_t n) noexcept {
  return FromBits(static_cast<std::uint64_t>(n + 1023) << 52);
}

// x*2^n when that product is a double (subnormals included) or beyond the largest one (then
// +-inf); every step below is exact. Needs -2000 < n < 2000 and |x| < 2^60.
inline double Scale2(double x, std::int64_t n) noexcept {
  if (n > 1023) return (x * Pow2(n - 1023)) * Pow2(1023);
  if (n < -1022) return (x * Pow2(n + 1022)) * Pow2(-1022);  // the first product is normal
  return x * Pow2(n);
}

// ---------------------------------------------------------------------------------------------
// Double-double arithmetic: h + l with |l| <= ulp(h)/2 after each renormalisation. TwoSum,
// FastTwoSum and TwoProd are exact; the error bounds of the others are relative to the result.

struct DD {
  double h, l;
};

// s + t = a + b exactly, when |a| >= |b| or a = 0.
inline DD FastTwoSum(double a, double b) noexcept {
  const double s = a + b;
  return {s, b - (s - a)};
}

inline DD TwoSum(double a, double b) noexcept {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a = hi + lo with hi of 26 bits (Veltkamp), for |a| < 2^995.
inline void Split(double a, double &hi, double &lo) noexcept {
  const double c = 0x1.0000002p27 * a;  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

// p + e = a*b exactly (Dekker), for products far from underflow and overflow.
inline DD TwoProd(double a, double b) noexcept {
  const double p = a * b;
  double ah, al, bh, bl;
  Split(a, ah, al);
  Split(b, bh, bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// Relative error below 2^-103 (the dropped a.l*b.l and four roundings).
inline DD Mul22(DD a, DD b) noexcept {
  DD p = TwoProd(a.h, b.h);
  p.l += a.h * b.l + a.l * b.h;
  return FastTwoSum(p.h, p.l);
}

// ---------------------------------------------------------------------------------------------
// The rounding test of the fast phase.

// Sets out = RN(2^k (h + l)) and returns true when every value within u of h + l rounds the
// same way; false when the rounding is in doubt. h = RN(h + l), h normal, 0 <= u < |h|/4.
inline bool Finish(double h, double l, double u, std::int64_t k, double &out) noexcept {
  const std::int64_t eh = static_cast<std::int64_t>((Bits(h) >> 52) & 0x7ff) - 1023;
  const std::int64_t ef = eh + k;  // the result lies in [2^ef, 2^(ef+1)) up to rounding
  const double sign = h < 0.0 ? -1.0 : 1.0;
  if (ef > 1024) {  // certain overflow
    out = sign * kInf;
    return true;
  }
  if (ef < -1076) {  // below 2^-1075 for certain: rounds to zero
    out = sign * 0.0;
    return true;
  }
  if (ef >= -1022) {
    // Normal: RN(h + a) is monotone in a, so h + l and all within u round to h = RN(h + l) when
    // both ends do. fl(l +- u) misses l +- u by 2^-106 |h| at most, and every u passed here lies
    // above the analysed bound by 2^-102 |h| or more.
    if (h + (l + u) != h + (l - u)) return false;
    out = Scale2(h, k);  // +-inf when 2^k h is beyond the largest double
    return true;
  }
  // Subnormal: the spacing is 2^-1074. Scaled by 2^(1074+k) the result is the integer nearest
  // to H + L; 2^52 + H - 2^52 rounds H to an integer (H < 2^52), H - n is exact, and the rounding
  // of (H - n) + L is below 2^-54.
  const double H = Scale2(Abs(h), 1074 + k), L = Scale2(l * sign, 1074 + k);
  const double U = Scale2(u, 1074 + k);
  const double n = (H + 0x1p52) - 0x1p52;
  const double r = (H - n) + L;
  if (!(Abs(r) + U + 0x1p-53 < 0.5)) return false;
  out = sign * Scale2(n, -1074);
  return true;
}

}  // namespace tavrel::elementary::detail

#endif  // TAVREL_ELEMENTARY_DOUBLE_DOUBLE_H
