// Fixed point for the accurate phases: nonnegative values of N + 1 64-bit limbs, the integer part
// in w[0] and N fraction limbs after it, so that one unit is 2^(-64N), with signs kept beside
// them. Products are truncated (they report whether bits were cut), 128-bit partial products keep
// every step exact otherwise, and RoundFix rounds to the nearest double, ties to even, subnormals,
// overflow and underflow included. Decide tells whether both ends of an error interval round to
// the same double.
#ifndef TAVREL_ELEMENTARY_FIXED_POINT_H
#define TAVREL_ELEMENTARY_FIXED_POINT_H

#include <cstdint>

#include "elementary/double_double.h"

namespace tavrel::elementary::detail {

template <int N>
struct Fix {
  std::uint64_t w[N + 1];
};

// c = a*b truncated to N fraction limbs; true when nonzero bits were cut. The integer part of
// the product must fit in one limb. With halved given, a product of 2 or more is halved before
// the truncation, and *halved tells. The partial products are exact in 128 bits.
template <int N>
bool Mul(const Fix<N> &a, const Fix<N> &b, Fix<N> &c, bool *halved = nullptr) noexcept {
  std::uint64_t t[2 * N + 2] = {};  // t[k + 1] has the weight of limb k of a and b
  for (int i = N; i >= 0; --i) {
    std::uint64_t carry = 0;
    for (int j = N; j >= 0; --j) {
      const U128 p = static_cast<U128>(a.w[i]) * b.w[j] + t[i + j + 1] + carry;
      t[i + j + 1] = static_cast<std::uint64_t>(p);
      carry = static_cast<std::uint64_t>(p >> 64);
    }
    t[i] = carry;
  }
  bool cut = false;
  if (halved) {
    *halved = t[1] >= 2;
    if (*halved) {
      cut = (t[2 * N + 1] & 1) != 0;
      for (int k = 2 * N + 1; k > 1; --k) t[k] = (t[k] >> 1) | (t[k - 1] << 63);
      t[1] >>= 1;
    }
  }
  for (int k = N + 2; k <= 2 * N + 1; ++k) cut |= t[k] != 0;
  for (int k = 0; k <= N; ++k) c.w[k] = t[k + 1];
  return cut;
}

template <int N>
int Compare(const Fix<N> &a, const Fix<N> &b) noexcept {
  for (int k = 0; k <= N; ++k)
    if (a.w[k] != b.w[k]) return a.w[k] < b.w[k] ? -1 : 1;
  return 0;
}

template <int N>
void Add(Fix<N> &a, const Fix<N> &b) noexcept {  // a += b
  std::uint64_t carry = 0;
  for (int k = N; k >= 0; --k) {
    const U128 s = static_cast<U128>(a.w[k]) + b.w[k] + carry;
    a.w[k] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
}

template <int N>
void Sub(Fix<N> &a, const Fix<N> &b) noexcept {  // a -= b, for a >= b
  std::uint64_t borrow = 0;
  for (int k = N; k >= 0; --k) {
    const std::uint64_t d = a.w[k] - b.w[k] - borrow;
    borrow = (a.w[k] < b.w[k] || (a.w[k] == b.w[k] && borrow)) ? 1 : 0;
    a.w[k] = d;
  }
}

template <int N>
void MulSmall(Fix<N> &a, std::uint64_t k) noexcept {  // exact when the integer part fits
  std::uint64_t carry = 0;
  for (int i = N; i >= 0; --i) {
    const U128 p = static_cast<U128>(a.w[i]) * k + carry;
    a.w[i] = static_cast<std::uint64_t>(p);
    carry = static_cast<std::uint64_t>(p >> 64);
  }
}

template <int N>
bool DivSmall(Fix<N> &a, std::uint64_t d) noexcept {  // a /= d truncated; true when inexact
  std::uint64_t rem = 0;
  for (int i = 0; i <= N; ++i) {
    const U128 t = (static_cast<U128>(rem) << 64) | a.w[i];
    a.w[i] = static_cast<std::uint64_t>(t / d);
    rem = static_cast<std::uint64_t>(t % d);
  }
  return rem != 0;
}

template <int N>
void ShiftRight(Fix<N> &a, int s) noexcept {  // 0 < s < 64, truncated
  for (int k = N; k > 0; --k) a.w[k] = (a.w[k] >> s) | (a.w[k - 1] << (64 - s));
  a.w[0] >>= s;
}

template <int N>
bool IsZero(const Fix<N> &a) noexcept {
  for (int k = 0; k <= N; ++k)
    if (a.w[k] != 0) return false;
  return true;
}

// The exponent of the leading bit (a != 0): a lies in [2^p, 2^(p+1)).
template <int N>
int Lead(const Fix<N> &a) noexcept {
  int k = 0;
  while (a.w[k] == 0) ++k;
  return 63 - 64 * k - __builtin_clzll(a.w[k]);
}

// The bit of weight 2^t.
template <int N>
unsigned BitAt(const Fix<N> &a, int t) noexcept {
  if (t > 63 || t < -64 * N) return 0;
  const int pos = 63 - t;
  return static_cast<unsigned>(a.w[pos / 64] >> (63 - pos % 64)) & 1u;
}

// Whether any bit of weight below 2^t is set.
template <int N>
bool AnyBelow(const Fix<N> &a, int t) noexcept {
  if (t <= -64 * N) return false;
  if (t > 63) return !IsZero(a) && Lead(a) < t;
  const int pos = 63 - t;  // bits after position pos (counted from the top of w[0])
  const int k = pos / 64, bit = 63 - pos % 64;
  if (bit > 0 && (a.w[k] & ((std::uint64_t{1} << bit) - 1)) != 0) return true;
  for (int i = k + 1; i <= N; ++i)
    if (a.w[i] != 0) return true;
  return false;
}

// |x| exactly, for |x| < 2^64 (bits below the last limb are dropped).
template <int N>
Fix<N> FromDouble(double x) noexcept {
  Fix<N> a = {};
  const std::uint64_t b = Bits(x) & 0x7fffffffffffffffu;
  if (b == 0) return a;
  const int ex = static_cast<int>(b >> 52);  // normal x only
  const std::uint64_t m = (b & 0x000fffffffffffffu) | 0x0010000000000000u;
  const int s = ex - 1075 + 64 * N;  // x = m*2^(s - 64N): m shifted left by s units
  if (s < 0) {
    a.w[N] = -s < 64 ? m >> -s : 0;
    return a;
  }
  const int k = N - s / 64, sh = s % 64;
  a.w[k] = m << sh;
  if (sh > 11 && k > 0) a.w[k - 1] = m >> (64 - sh);
  return a;
}

// RN(a*2^f), a >= 0, ties to even, subnormals, overflow and underflow included.
template <int N>
double RoundFix(const Fix<N> &a, std::int64_t f) noexcept {
  if (IsZero(a)) return 0.0;
  const int p = Lead(a);
  if (p + f > 1024) return kInf;
  if (p + f < -1080) return 0.0;
  const int lsb = static_cast<int>(p - 52 > -1074 - f ? p - 52 : -1074 - f);
  std::uint64_t q = 0;
  for (int t = p; t >= lsb; --t) q = (q << 1) | BitAt(a, t);
  if (BitAt(a, lsb - 1) && (AnyBelow(a, lsb - 1) || (q & 1))) ++q;
  return Scale2(static_cast<double>(q), lsb + f);
}

// Signed fixed point.
template <int N>
struct SFix {
  bool neg;
  Fix<N> v;
};

template <int N>
void AddSigned(SFix<N> &a, const SFix<N> &b) noexcept {  // a += b
  if (a.neg == b.neg) {
    Add(a.v, b.v);
  } else if (Compare(a.v, b.v) >= 0) {
    Sub(a.v, b.v);
  } else {
    Fix<N> t = b.v;
    Sub(t, a.v);
    a = {b.neg, t};
  }
}

// The result of an accurate phase: the value lies within [v - d, v + d] (d a power of two of
// units), and RN of the two ends agree, or the phase could not decide.
template <int N>
bool Decide(const SFix<N> &v, int d, std::int64_t f, double &out) noexcept {
  SFix<N> lo = v, hi = v;
  SFix<N> delta = {true, {}};
  delta.v.w[N - d / 64] = std::uint64_t{1} << (d % 64);
  AddSigned(lo, delta);
  delta.neg = false;
  AddSigned(hi, delta);
  const double a = (lo.neg ? -1.0 : 1.0) * RoundFix(lo.v, f);
  const double b = (hi.neg ? -1.0 : 1.0) * RoundFix(hi.v, f);
  out = (v.neg ? -1.0 : 1.0) * RoundFix(v.v, f);
  return a == b;
}

// The accurate phases of Exp and Log: 384 fraction bits.
constexpr int kAccN = 6;
using Acc = Fix<kAccN>;
using SAcc = SFix<kAccN>;

// e^y = 2^k F for |y| < 746 given exactly, F in [0.69, 1.45] within 2^20 units (exp.cpp); the
// accurate phase of Log takes e^(-y0) from it.
void ExpAcc(const SAcc &y, std::int64_t &k, Acc &F) noexcept;

// For the test hooks: a value of at most 8 fraction limbs as a double, and the relative difference
// of a fast result from an accurate one.
template <int N>
double Approx(const Fix<N> &a) noexcept {  // for N <= 8
  double s = 0.0;
  for (int k = N; k >= 0; --k) s += Scale2(static_cast<double>(a.w[k]), -64 * k);
  return s;
}

// |a 2^sa - b|/|b| for a fast result a = h + l and an accurate one b, sa in {-1, 0, 1}.
template <int N>
double RelDiff(DD a, int sa, const SFix<N> &b) noexcept {
  SFix<N> d = {a.h < 0.0, FromDouble<N>(a.h)};
  AddSigned(d, {a.l < 0.0, FromDouble<N>(a.l)});
  if (sa > 0) Add(d.v, d.v);
  if (sa < 0) ShiftRight(d.v, 1);
  AddSigned(d, {!b.neg, b.v});
  return Approx(d.v) / Approx(b.v);
}

}  // namespace tavrel::elementary::detail

#endif  // TAVREL_ELEMENTARY_FIXED_POINT_H
