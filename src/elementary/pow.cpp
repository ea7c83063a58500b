// Pow(z, e) = z^e for an integer exponent e (any int64, taken exactly, not as the double nearest
// to it), correctly rounded to nearest (ties to even), from IEEE basic operations on doubles and
// 64- and 128-bit integers, so that every platform gives the same bits.
//
// Special cases: Pow(z, 0) = 1 even for a NaN z, Pow(NaN, e) = NaN, Pow(+-0, e < 0) = +inf (-inf
// for -0 and odd e), Pow(+-0, e > 0) = +-0 and Pow(+-inf, e) likewise, the sign of a negative z's
// power following the parity of e; powers of two exactly; |e log2 |z|| > 2200 overflows or
// underflows at once; e = 1, -1 and 2 are z, 1/z and z*z, one rounding each.
// Method: |z| = m 2^q with m in [1/sqrt2, sqrt2), m^|e| by binary powering from the top bit in
// double-double, rescaled after each step, then the reciprocal for e < 0.
// Accuracy: the fast phase has a relative error below (|e| + 1) 2^-102.5; its rounding test
// assumes (|e| + 1) 2^-101 and hands the doubtful cases to an accurate phase, binary powering in
// fixed point with 256, then 1024, then 4096 bits, which sees exact results and midpoints such as
// 3^34. The result is correctly rounded for all z when |e| <= 75; beyond, unless z^e lies within
// 2^-4000 (relative) of a midpoint without being one.
#include <cstdint>

#include "elementary/double_double.h"
#include "elementary/elementary.h"
#include "elementary/fixed_point.h"

namespace tavrel {
namespace elementary::detail {
namespace {

// |z| = m 2^q, m in [0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bcdp0), about [1/sqrt2, sqrt2), so that
// q != 0 means |log2 |z|| >= 1/2.
struct PowArg {
  double m;
  std::int64_t q;
};

PowArg Normalise(double a) noexcept {  // finite a > 0
  std::int64_t q = 0;
  if (a < 0x1p-1022) {
    a *= 0x1p64;
    q = -64;
  }
  const std::uint64_t b = Bits(a);
  q += static_cast<std::int64_t>(b >> 52) - 1023;
  std::uint64_t mb = (b & 0x000fffffffffffffu) | 0x3ff0000000000000u;
  if ((b & 0x000fffffffffffffu) >= 0x6a09e667f3bcdu) {
    mb -= 0x0010000000000000u;
    ++q;
  }
  return {FromBits(mb), q};
}

inline std::uint64_t Magnitude(std::int64_t e) noexcept {
  return e < 0 ? 0 - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e);
}

// The cases that need no powering; false for the others.
bool PowSpecial(double z, std::int64_t e, double &out, PowArg &arg, bool &neg) noexcept {
  if (e == 0) {
    out = 1.0;
    return true;
  }
  if (z != z) {
    out = z + z;
    return true;
  }
  neg = (Bits(z) >> 63) != 0 && (e & 1) != 0;
  const double sign = neg ? -1.0 : 1.0;
  const double a = Abs(z);
  if (a == 0.0 || a == kInf) {
    out = sign * ((a == kInf) == (e > 0) ? kInf : 0.0);
    return true;
  }
  arg = Normalise(a);
  const std::uint64_t n = Magnitude(e);
  if (arg.q != 0 && n > 4400) {  // |e log2|z|| > 2200
    out = sign * ((arg.q > 0) == (e > 0) ? kInf : 0.0);
    return true;
  }
  if (arg.m == 1.0) {  // a power of two: 2^(q e) exactly, 2^-1075 rounding to even 0
    const std::int64_t t = arg.q * e;
    out = sign * (t > 1023 ? kInf : t < -1074 ? 0.0 : Scale2(1.0, t));
    return true;
  }
  return false;
}

// m^n = 2^scale (y.h + y.l) by binary powering from the top bit, in double-double with y.h in
// [1, 2) (exact rescaling after each step), then the reciprocal for e < 0. Each square and each
// product by m has a relative error below 2^-103.4 and 2^-104.4; the error doubles with each
// square, so it stays below (n + 1) 2^-102.5 (the reciprocal adds 2^-103). Returns false when
// the result is certainly beyond the double range (then scale tells which way), which for
// q = 0 shows while powering: the partial powers grow (m > 1) or shrink (m < 1) monotonically.
struct PowParts {
  DD y;
  std::int64_t scale;
};

bool PowFast(const PowArg &z, std::int64_t e, PowParts &out) noexcept {
  const std::uint64_t n = Magnitude(e);
  const double m = z.m;
  DD y = {m, 0.0};
  std::int64_t X = 0;
  if (m < 1.0) {
    y.h = 2.0 * m;
    X = -1;
  }
  for (int bit = 62 - __builtin_clzll(n); bit >= 0; --bit) {
    DD p = TwoProd(y.h, y.h);  // (h + l)^2, l^2 dropped
    p.l += 2.0 * (y.h * y.l);
    y = FastTwoSum(p.h, p.l);
    X *= 2;
    if ((n >> bit) & 1) {
      p = TwoProd(y.h, m);
      p.l += y.l * m;
      y = FastTwoSum(p.h, p.l);
    }
    const std::int64_t ex = static_cast<std::int64_t>(Bits(y.h) >> 52) - 1023;  // -1 .. 2
    const double sc = Pow2(-ex);
    y.h *= sc;
    y.l *= sc;
    X += ex;
    if (X > 2300 || X < -2300) {
      out.scale = (X > 0) == (e > 0) ? 1 : -1;
      return false;
    }
  }
  if (e < 0) {  // 1/(h + l): q1 = 1/h, then one correction step
    const double q1 = 1.0 / y.h;
    const DD p = TwoProd(q1, y.h);
    const double r = ((1.0 - p.h) - p.l) - y.l * q1;
    y = FastTwoSum(q1, r * q1);
    X = -X;
  }
  out = {y, X + z.q * e};  // |z.q e| <= 1075*4400 here
  return true;
}

// Accurate phase: binary powering of m or 1/m (2^53/M by long division) in fixed point with N
// fraction limbs, each value in [1, 2). Truncation only lowers the values, by less than one
// unit relative per step; with 2^L <= n the result lies in [v, v + 2^(L+4) units], or equals v
// when nothing was cut. Returns false when RN of the two ends differ.
// v 2^f, v in [1, 2), and whether bits were cut; false (with f telling which way) when the
// result is certainly beyond the double range.
template <int N>
bool PowFix(const PowArg &z, std::int64_t e, Fix<N> &v, std::int64_t &f, bool &cut) noexcept {
  const std::uint64_t mb = Bits(z.m);
  const std::uint64_t M = (mb & 0x000fffffffffffffu) | 0x0010000000000000u;
  const std::int64_t em = static_cast<std::int64_t>(mb >> 52) - 1023;  // m = M 2^(em - 52)
  Fix<N> b = {};
  std::int64_t bx;
  cut = false;
  if (e > 0) {
    b.w[0] = 1;
    b.w[1] = M << 12;  // the 52 fraction bits of M 2^-52
    bx = em;
  } else {
    b.w[0] = std::uint64_t{1} << 53;
    cut = DivSmall(b, M);  // 2^53/M in (1, 2): M is not a power of two
    bx = -em - 1;
  }
  const std::uint64_t n = Magnitude(e);
  v = b;
  std::int64_t X = bx;
  for (int bit = 62 - __builtin_clzll(n); bit >= 0; --bit) {
    bool halved;
    cut |= Mul(v, v, v, &halved);
    X = 2 * X + halved;
    if ((n >> bit) & 1) {
      cut |= Mul(v, b, v, &halved);
      X += bx + halved;
    }
    if (X > 2400 || X < -2400) {
      f = X;
      return false;
    }
  }
  f = X + z.q * e;
  return true;
}

template <int N>
bool PowAcc(const PowArg &z, std::int64_t e, double &out) noexcept {
  Fix<N> v;
  std::int64_t f;
  bool cut;
  if (!PowFix(z, e, v, f, cut)) {
    out = f > 0 ? kInf : 0.0;
    return true;
  }
  if (!cut) {
    out = RoundFix(v, f);
    return true;
  }
  return Decide<N>({false, v}, 67 - __builtin_clzll(Magnitude(e)), f, out);  // 2^(L+4)
}

double PowSlow(const PowArg &z, std::int64_t e) noexcept {
  double out;
  if (PowAcc<4>(z, e, out) || PowAcc<16>(z, e, out)) return out;
  PowAcc<64>(z, e, out);  // decides for |e| <= 75, see the file comment
  return out;
}

}  // namespace
}  // namespace elementary::detail

double Pow(double z, std::int64_t e) noexcept {
  using namespace elementary::detail;
  double out;
  PowArg arg;
  bool neg = false;
  if (PowSpecial(z, e, out, arg, neg)) return out;
  if (e == 1) return z;
  if (e == -1) return 1.0 / z;  // one rounding
  if (e == 2) return z * z;
  const double sign = neg ? -1.0 : 1.0;
  PowParts f;
  if (!PowFast(arg, e, f)) return sign * (f.scale > 0 ? kInf : 0.0);
  const double u = static_cast<double>(Magnitude(e) + 1) * 0x1p-101 * f.y.h;
  if (Finish(sign * f.y.h, sign * f.y.l, u, f.scale, out)) return out;
  return sign * PowSlow(arg, e);
}

namespace elementary {

double PowAccurate(double z, std::int64_t e) noexcept {
  using namespace detail;
  double out;
  PowArg arg;
  bool neg = false;
  if (PowSpecial(z, e, out, arg, neg)) return out;
  return (neg ? -1.0 : 1.0) * PowSlow(arg, e);
}

double PowFastError(double z, std::int64_t e) noexcept {
  using namespace detail;
  double out;
  PowArg arg;
  bool neg = false;
  if (PowSpecial(z, e, out, arg, neg) || (e >= -1 && e <= 2)) return 0.0;
  PowParts f;
  Fix<4> v;
  std::int64_t s;
  bool cut;
  if (!PowFast(arg, e, f) || !PowFix(arg, e, v, s, cut)) return 0.0;
  const double bound = static_cast<double>(Magnitude(e) + 1) * 0x1p-101;
  return RelDiff<4>(f.y, static_cast<int>(f.scale - s), {false, v}) / bound;
}

}  // namespace elementary
}  // namespace tavrel
