// Exp(x) = e^x, correctly rounded to nearest (ties to even), from IEEE basic operations on doubles,
// 64- and 128-bit integers and the exact tables of tables.h, so that every platform gives the
// same bits.
//
// Special cases: Exp(NaN) = NaN, Exp(x >= 710) = +inf, Exp(x <= -746) = +0 (the result lies below
// 2^-1076), Exp(x) = 1 for |x| <= 2^-54.
// Method: x = (2^18 M + 2^12 i + 2^6 j + l) ln2/2^18 + r with |r| < 2^-19.5, and
//   e^x = 2^M 2^(i/64) (1 + D) (1 + E) (1 + P),  D = 2^(j/4096) - 1, E = 2^(l/2^18) - 1,
// from tables, and P = e^r - 1 by its Taylor polynomial of degree 5, in double-double.
// Accuracy: the fast phase has a relative error below 2^-103; its rounding test assumes 2^-100
// and hands the doubtful cases (one random argument in about 2^45) to an accurate phase in fixed
// point with 384 fraction bits, e^x = 2^k (e^(rho/2^16))^(2^16), whose error stays below 2^-300.
// The result is correctly rounded unless e^x lies within 2^-300 of a midpoint between doubles;
// heuristically no double x does (chance below 2^-180), and one that did would still get the
// double nearest to the accurate value.
#include <cstdint>

#include "elementary/double_double.h"
#include "elementary/elementary.h"
#include "elementary/fixed_point.h"
#include "elementary/tables.h"

namespace tavrel {
namespace elementary::detail {
namespace {

// The arguments whose result is known at once; false for the rest (2^-54 < |x|, -746 < x < 710).
bool ExpSpecial(double x, double &out) noexcept {
  if (x != x) {
    out = x + x;
  } else if (x >= 710.0) {
    out = kInf;
  } else if (x <= -746.0) {
    out = 0.0;  // below 2^-1076: rounds to 0
  } else if (Abs(x) <= 0x1p-54) {
    out = 1.0;  // e^x within 2^-54 of 1
  } else {
    return false;
  }
  return true;
}

// e^x = 2^scale (y.h + y.l) for 2^-54 < |x|, -746 < x < 710, with y.h in [0.7, 1.5] and a
// relative error below 2^-103, mostly from the table entries and the last three additions.
// With x = (2^18 M + 2^12 i + 2^6 j + l) ln2/2^18 + r, |r| < 2^-19.5:
//   e^x = 2^M T (1 + P),  T = 2^(i/64) (1 + D) (1 + E),  P = e^r - 1 (Taylor, degree 5)
// where D = 2^(j/4096) - 1 and E = 2^(l/2^18) - 1 come from tables. T does not depend on r, so
// it is formed while P is.
struct ExpParts {
  DD y;
  std::int64_t scale;
};

ExpParts ExpFast(double x) noexcept {
  const double t = x * kInvLn2N;
  const double kd = (t + 0x1.8p52) - 0x1.8p52;  // the integer nearest to t, |kd| < 2^28.2
  const std::int64_t k = static_cast<std::int64_t>(kd);
  // r = x - kd ln2/2^18 within 2^-114: the products with kLn2N1..3 are exact, and so is
  // x - kd*kLn2N1 (Sterbenz, for kd = +-1 because kLn2N1 lies below ln2/2^18).
  const double a = x - kd * kLn2N1;
  const DD s1 = TwoSum(a, -(kd * kLn2N2));
  const DD s2 = TwoSum(s1.h, -(kd * kLn2N3));
  const DD r = FastTwoSum(s2.h, (s1.l + s2.l) - kd * kLn2N4);

  // P = r + r^2/2 + r^3/6 + r^4/24 + r^5/120. Only r^2 (near 2^-40) needs more than a double;
  // the rest is near 2^-61 and its rounding stays below 2^-112.
  const double rh = r.h;
  DD r2 = TwoProd(rh, rh);
  r2.l += 2.0 * (rh * r.l);
  const double tail = (r2.h * rh) * (kExpC3 + rh * (kExpC4 + rh * kExpC5));
  DD P = FastTwoSum(rh, 0.5 * r2.h);
  P.l += (r.l + 0.5 * r2.l) + tail;

  // T = 2^(i/64) (1 + Q), Q = D + E + D E.
  const double *I = kExp2I[(k >> 12) & 63], *J = kExp2J[(k >> 6) & 63], *L = kExp2L[k & 63];
  const DD DE = Mul22({J[0], J[1]}, {L[0], L[1]});
  const DD q1 = FastTwoSum(J[0], L[0]);  // J >= L >= 0
  const DD q2 = FastTwoSum(q1.h, DE.h);
  const DD Q = {q2.h, q2.l + (q1.l + ((J[1] + L[1]) + DE.l))};
  const DD IQ = Mul22({I[0], I[1]}, Q);
  DD T = FastTwoSum(I[0], IQ.h);
  T.l += I[1] + IQ.l;
  T = FastTwoSum(T.h, T.l);

  const DD TP = Mul22(T, P);
  DD y = FastTwoSum(T.h, TP.h);
  y.l += T.l + TP.l;
  return {FastTwoSum(y.h, y.l), k >> 18};
}

constexpr double kExpBound = 0x1p-100;  // what the rounding test assumes

constexpr int kExpErrUnits = 20;  // log2 of the error bound of ExpAcc's F, in units

constexpr Acc kLn2Acc = {
    {0, kLn2Fix[0], kLn2Fix[1], kLn2Fix[2], kLn2Fix[3], kLn2Fix[4], kLn2Fix[5]}};

}  // namespace

// Accurate phase. e^y = 2^k F for |y| < 746 given exactly: k = round(y/ln2), rho = y - k ln2,
// F = (e^(rho/2^16))^(2^16) with 19 Taylor terms by Horner. F lies in [0.69, 1.45] within
// 2^20 units (2^-364): ln2 is truncated (2^10.1 units in k ln2), each Horner step truncates
// twice (2 units all told), and the 16 squarings double the relative error each time.
void ExpAcc(const SAcc &y, std::int64_t &k, Acc &F) noexcept {
  const double yd = (y.neg ? -1.0 : 1.0) *
                    (static_cast<double>(y.v.w[0]) + static_cast<double>(y.v.w[1]) * 0x1p-64);
  const double t = yd * 0x1.71547652b82fep0;  // 1/ln2
  k = static_cast<std::int64_t>((t + 0x1.8p52) - 0x1.8p52);
  SAcc rho = y;
  SAcc kl = {k > 0, kLn2Acc};  // -k ln2
  MulSmall(kl.v, static_cast<std::uint64_t>(k < 0 ? -k : k));
  AddSigned(rho, kl);
  Acc sigma = rho.v;
  ShiftRight(sigma, 16);
  Acc one = {}, p = {};
  one.w[0] = 1;
  p.w[0] = 1;
  for (int n = 19; n >= 1; --n) {  // p = 1 + sigma p/n
    Acc q;
    Mul(sigma, p, q);
    DivSmall(q, static_cast<std::uint64_t>(n));
    p = one;
    if (rho.neg)
      Sub(p, q);
    else
      Add(p, q);
  }
  for (int i = 0; i < 16; ++i) Mul(p, p, p);
  F = p;
}

namespace {

double ExpSlow(double x) noexcept {
  std::int64_t k;
  Acc F;
  ExpAcc({x < 0.0, FromDouble<kAccN>(x)}, k, F);
  double out;
  Decide<kAccN>({false, F}, kExpErrUnits, k, out);  // see the file comment when undecided
  return out;
}

}  // namespace
}  // namespace elementary::detail

double Exp(double x) noexcept {
  using namespace elementary::detail;
  double out;
  if (ExpSpecial(x, out)) return out;
  const ExpParts f = ExpFast(x);
  if (Finish(f.y.h, f.y.l, f.y.h * kExpBound, f.scale, out)) return out;
  return ExpSlow(x);
}

namespace elementary {

double ExpAccurate(double x) noexcept {
  using namespace detail;
  double out;
  return ExpSpecial(x, out) ? out : ExpSlow(x);
}

double ExpFastError(double x) noexcept {
  using namespace detail;
  double out;
  if (ExpSpecial(x, out)) return 0.0;
  const ExpParts f = ExpFast(x);
  std::int64_t k;
  Acc F;
  ExpAcc({x < 0.0, FromDouble<kAccN>(x)}, k, F);
  return RelDiff<kAccN>(f.y, static_cast<int>(f.scale - k), {false, F}) / kExpBound;
}

}  // namespace elementary
}  // namespace tavrel
