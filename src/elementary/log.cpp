// Log(x) = ln x, correctly rounded to nearest (ties to even), from IEEE basic operations on
// doubles, 64- and 128-bit integers and the exact tables of tables.h, so that every platform gives
// the same bits.
//
// Special cases: Log(1) = +0, Log(+-0) = -inf, Log(x < 0) = NaN (-inf included), Log(NaN) = NaN,
// Log(+inf) = +inf.
// Method: x = 2^E m with m in [0.6855, 1.3711), two reductions by table reciprocals c1 and c2 that
// are exact in 128-bit integers, and
//   log x = E ln2 - log c1 - log c2 + log1p(r2),  |r2| < 2^-13.98,
// log1p(r2) by its series to r2^8, in double-double; near x = 1 the series alone gives log x.
// Accuracy: the fast phase has a relative error below 2^-101 (where its final sum cancels); its
// rounding test assumes 2^-99 and hands the doubtful cases (one random argument in about 2^45) to
// an accurate phase in fixed point with 384 fraction bits, log x = y0 + log1p(x e^(-y0) - 1) with
// e^(-y0) from Exp's accurate phase, whose error stays below 2^-300. The result is correctly
// rounded unless log x lies within 2^-300 of a midpoint between doubles; heuristically no double
// x does (chance below 2^-180), and one that did would still get the double nearest to the
// accurate value.
#include <cstdint>
#include <limits>

#include "elementary/double_double.h"
#include "elementary/elementary.h"
#include "elementary/fixed_point.h"
#include "elementary/tables.h"

namespace tavrel {
namespace elementary::detail {
namespace {

bool LogSpecial(double x, double &out) noexcept {  // false for finite x > 0, x != 1
  if (x == 1.0) {
    out = 0.0;
  } else if (x == 0.0) {
    out = -kInf;
  } else if (x < 0.0) {
    out = std::numeric_limits<double>::quiet_NaN();
  } else if (x != x || x == kInf) {
    out = x + x;
  } else {
    return false;
  }
  return true;
}

// log x = E ln2 - log c1 - log c2 + log1p(r2), for finite x > 0, x != 1: x = 2^E m with m in
// [0.6855, 1.3711), c1 from the top bits of m (17 bits; 1 around m = 1), 1 + r1 = m c1 with
// |r1| <= 2^-8, c2 from r1 (21 bits; 1 for r1 near 0), 1 + r2 = (1 + r1) c2 with |r2| < 2^-13.98.
// Both products are exact in 128-bit integers, so r2 is exact and near x = 1 log1p(r2) alone
// gives log x, to full relative accuracy. Relative error below 2^-101, from the low parts of
// the final sum where it cancels (E = +-1 with log m of the other sign, m next to 1).
struct LogParts {
  DD y;
  std::int64_t E;
  double m;
};

LogParts LogFast(double x) noexcept {
  std::uint64_t ix = Bits(x);
  std::int64_t E = 0;
  if (ix < 0x0010000000000000u) {  // subnormal
    ix = Bits(x * 0x1p52);
    E = -52;
  }
  const std::uint64_t tmp = ix - kLogOff;
  E += static_cast<std::int64_t>(tmp) >> 52;
  const unsigned i = static_cast<unsigned>(tmp >> 45) & 127u;
  const double m = FromBits(ix - (tmp & 0xfff0000000000000u));

  const std::uint64_t mi = static_cast<std::uint64_t>(m * 0x1p53);  // exact, below 2^54
  const U128 p1 = static_cast<U128>(mi) * kLogC1[i];                  // m c1 2^69
  const std::int64_t R1 = static_cast<std::int64_t>(p1 - (static_cast<U128>(1) << 69));  // r1 2^69
  const int j = static_cast<int>((R1 + (std::int64_t{1} << 55)) >> 56);  // round(r1 2^13)
  const I128 R2 = static_cast<I128>(p1 * kLogC2[j + 32]) - (static_cast<I128>(1) << 89);  // r2 2^89
  const double r2hi = static_cast<double>(static_cast<std::int64_t>(R2 >> 32));  // exact, 44 bits
  const double r2lo = static_cast<double>(static_cast<std::uint64_t>(R2) & 0xffffffffu);
  const DD r = FastTwoSum(r2hi * 0x1p-57, r2lo * 0x1p-89);

  // log1p(r) = r - r^2/2 + r^3 (1/3 - r/4) + r^5 w, w = 1/5 - r/6 + r^2/7 - r^3/8: r^2, r^3 and
  // the product in double-double, r^5 w (near 2^-58 r) in doubles; the terms r^9/9... dropped
  // stay below 2^-115 r.
  const double rh = r.h;
  DD rr = TwoProd(rh, rh);
  rr.l += 2.0 * (rh * r.l);
  const DD r3 = Mul22(rr, r);
  DD v = FastTwoSum(kLogC3.h, -0.25 * rh);
  v.l += kLogC3.l - 0.25 * r.l;
  const double w = (rr.h * rr.h) * rh * (kLogC5 - rh * (kLogC6 - rh * (kLogC7 - rh * 0.125)));
  const DD t = Mul22(r3, v);
  const DD q1 = FastTwoSum(rh, -0.5 * rr.h);
  const DD q2 = FastTwoSum(q1.h, t.h);
  const double ql = ((q1.l + q2.l) + (r.l + w)) + (t.l - 0.5 * rr.l);

  // E ln2 (E kLn2A and E kLn2B exact) - log c1 - log c2, which does not depend on r, then
  // log1p(r2): the high parts summed exactly, their errors and the low parts after.
  const double Ed = static_cast<double>(E);
  const double *t1 = kLogT1[i], *t2 = kLogT2[j + 32];
  const DD s1 = TwoSum(t2[0], t1[0]);
  const DD s2 = TwoSum(s1.h, Ed * kLn2B);
  const DD s3 = TwoSum(s2.h, Ed * kLn2A);
  const DD s4 = TwoSum(s3.h, q2.h);
  const double lo = ((s1.l + s2.l) + (s3.l + s4.l)) + (((t1[1] + t2[1]) + Ed * kLn2C) + ql);
  return {FastTwoSum(s4.h, lo), E, m};
}

constexpr double kLogBound = 0x1p-99;  // what the rounding test assumes

// Accurate phase: with y0 the fast result and d = x e^(-y0) - 1 (tiny),
//   log x = y0 + log1p(d) = y0 + d - d^2/2 + d^3/3 - ...
// e^(-y0) = 2^k F comes from ExpAcc; d is then within 2^20.6 units, the four truncations of
// the series add 4, and the dropped terms stay below |d|^4/(4 (1 - |d|)) < 2^(4 Lead(d) + 3).
// The value v and log2 of its error bound in units.
SAcc LogAcc(const LogParts &fast, int &err) noexcept {
  SAcc y0 = {fast.y.h < 0.0, FromDouble<kAccN>(fast.y.h)};
  AddSigned(y0, {(fast.y.l < 0.0), FromDouble<kAccN>(fast.y.l)});
  std::int64_t k;
  Acc F;
  ExpAcc({!y0.neg, y0.v}, k, F);  // e^(-y0)
  Acc G;
  Mul(FromDouble<kAccN>(fast.m), F, G);  // x e^(-y0) = G 2^(E + k), E + k in {-1, 0, 1}
  const std::int64_t s = fast.E + k;
  if (s > 0) Add(G, G);
  if (s < 0) ShiftRight(G, 1);
  SAcc d = {false, G};
  Acc one = {};
  one.w[0] = 1;
  AddSigned(d, {true, one});
  SAcc v = y0;
  AddSigned(v, d);
  SAcc d2 = {true, {}}, d3 = {d.neg, {}};  // -d^2/2, +d^3/3
  Mul(d.v, d.v, d2.v);
  Mul(d2.v, d.v, d3.v);
  ShiftRight(d2.v, 1);
  DivSmall(d3.v, 3);
  AddSigned(v, d2);
  AddSigned(v, d3);
  err = 21;
  if (!IsZero(d.v)) {
    const int rest = 4 * Lead(d.v) + 3 + 64 * kAccN;
    if (rest + 1 > err) err = rest + 1;
  }
  if (err > 64 * kAccN - 1) err = 64 * kAccN - 1;
  return v;
}

double LogSlow(const LogParts &fast) noexcept {
  int err;
  const SAcc v = LogAcc(fast, err);
  double out;
  Decide<kAccN>(v, err, 0, out);  // see the file comment when undecided
  return out;
}

}  // namespace
}  // namespace elementary::detail

double Log(double x) noexcept {
  using namespace elementary::detail;
  double out;
  if (LogSpecial(x, out)) return out;
  const LogParts f = LogFast(x);
  if (Finish(f.y.h, f.y.l, Abs(f.y.h) * kLogBound, 0, out)) return out;
  return LogSlow(f);
}

namespace elementary {

double LogAccurate(double x) noexcept {
  using namespace detail;
  double out;
  return LogSpecial(x, out) ? out : LogSlow(LogFast(x));
}

double LogFastError(double x) noexcept {
  using namespace detail;
  double out;
  if (LogSpecial(x, out)) return 0.0;
  const LogParts f = LogFast(x);
  int err;
  return RelDiff<kAccN>(f.y, 0, LogAcc(f, err)) / kLogBound;
}

}  // namespace elementary
}  // namespace tavrel
