// ln|P|+ and its derivatives (penalty.h). D has full row rank, its last coefficient being 1, so
// v*Mv + mu*I (mu > 0) is positive definite; what the arithmetic can factor of it is another
// matter, hence the QR factorisation where the Cholesky one would lose it.
#include "fit/penalty.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "band/band_kernels.h"
#include "band/difference.h"
#include "elementary/elementary.h"
#include "fit/eigen.h"
#include "fit/inverse.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The Cholesky factor of v*Mv + mu*I where its condition number is below this bound, so that
// the relative error of every pivot stays below 2^20*eps; the Givens factor beyond.
constexpr double kCholeskyCondition = 0x1p20;

// D*D' of the difference operator of this order and trend over m points: m - order rows of
// order + 1 doubles, row i holding (i, i) .. (i, i + order), zero past the last column. D*D' is
// Toeplitz: (D*D')(i, i+k) = sum_a c[a]*c[a-k].
void DifferenceGram(int32_t order, double r, i64 m, double *band) noexcept {
  const CoefRow c = DiffCoef(order, r);
  const i64 rows = m - order, w = order + 1;
  double row[5] = {};
  for (i64 k = 0; k < w && k < 5; ++k) {  // order <= 4, which the compiler cannot see
    double s = 0.0;
    for (i64 a = k; a <= order; ++a) s += c[a] * c[a - k];
    row[k] = s;
  }
  for (i64 i = 0; i < rows; ++i)
    for (i64 k = 0; k < w; ++k) band[i * w + k] = i + k < rows ? row[k] : 0.0;
}

// sqrt(a^2 + b^2) without overflow.
double Hypot(double a, double b) noexcept {
  a = std::fabs(a);
  b = std::fabs(b);
  const double big = std::fmax(a, b), small = std::fmin(a, b);
  if (big == 0.0) return 0.0;
  const double t = small / big;
  return big * std::sqrt(1.0 + t * t);
}

// ln det(D*D') without a trend: the closed form, as the logarithm of one product. The constant
// is 1/prod_k [(k!)^4/((2k)!(2k+1)!)] * (prod_k k!)^2 for q = 1 .. 4, an integer.
double LogDetPlain(i64 q, i64 n) noexcept {
  constexpr double kInverse[5] = {1.0, 1.0, 12.0, 8640.0, 870912000.0};
  LogProduct p;
  for (i64 k = 0; k < q; ++k)
    for (i64 j = -k; j <= k; ++j) p.Times(static_cast<double>(n + j));
  return p.Log() - Log(kInverse[q]);
}

// a + b into the sum s and its compensation e (Neumaier's), so that a Gram entry of 10^6 terms
// carries the rounding of a few of them rather than of all.
void Add(double &s, double &e, double x) noexcept {
  const double t = s + x;
  e = e + (std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s);
  s = t;
}

// ln det(D*D') with a trend, from the Gram matrix of a basis of the null space: binom(i, 0 .. q-2)
// and, as the last column, either g = h_{q-1} or the power (1 + r)^i = h_0 of
//   h_0(i+1) = h_0(i) + r*h_0(i),   h_j(i+1) = h_j(i) + h_{j-1}(i),   h_j(0) = [j = 0].
// g has N_top = I; the power has det(N_top) = r^(q-1). Each is taken where it stands well apart
// from the polynomials: g while |r|*(n - 1) <= 1, where the power is all but a polynomial itself;
// the power beyond, where g is all but one (for 1 + r < 1 its own part fades to nothing). The
// last column is scaled down by a power of 2 whenever it would grow past what its squares and
// r*h_0 can hold, and its Gram entries with it; the determinant takes the square of the scale
// back. The Gram matrix is scaled to a unit diagonal before its Cholesky factorisation.
double LogDetTrend(i64 q, double r, i64 n) noexcept {
  const bool power = std::fabs(r) * static_cast<double>(n - 1) > 1.0;
  double G[4][4] = {}, E[4][4] = {}, h[4] = {1.0, 0.0, 0.0, 0.0};
  LogProduct det;
  const i64 top = power ? 0 : q - 1;  // the last h_j needed
  // Past this bound the state is scaled to [1/2, 1): its squares, their sums and r*h_0 stay finite.
  const double limit = std::fabs(r) > 1.0 ? 0x1p400 / std::fabs(r) : 0x1p400;
  for (i64 i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    double x[4];
    if (q >= 2) x[0] = 1.0;
    if (q >= 3) x[1] = t;
    if (q >= 4) x[2] = t * (t - 1.0) / 2.0;
    x[q - 1] = h[top];
    for (i64 a = 0; a < q; ++a)
      for (i64 b = 0; b <= a; ++b) Add(G[a][b], E[a][b], x[a] * x[b]);
    if (i + 1 == n) break;  // G in the scale of its last terms
    for (i64 j = top; j >= 1; --j) h[j] = h[j] + h[j - 1];
    h[0] = h[0] + r * h[0];
    double big = 0.0;
    for (i64 j = 0; j <= top; ++j) big = std::fmax(big, std::fabs(h[j]));
    if (big > limit && big > 0.5) {
      int e = 0;
      std::frexp(big, &e);  // big = m*2^e, m in [1/2, 1): exact scalings by 2^-e
      for (i64 j = 0; j <= top; ++j) h[j] = std::ldexp(h[j], -e);
      for (i64 b = 0; b + 1 < q; ++b) {
        G[q - 1][b] = std::ldexp(G[q - 1][b], -e);
        E[q - 1][b] = std::ldexp(E[q - 1][b], -e);
      }
      G[q - 1][q - 1] = std::ldexp(G[q - 1][q - 1], -2 * e);  // what falls below the least double
      E[q - 1][q - 1] = std::ldexp(E[q - 1][q - 1], -2 * e);  // is nothing beside what follows
      for (int k = e; k > 0; k -= 512) {
        const double p = std::ldexp(1.0, k < 512 ? k : 512);
        det.Times(p);
        det.Times(p);
      }
    }
  }
  double s[4], L[4][4] = {};
  for (i64 a = 0; a < q; ++a) {
    for (i64 b = 0; b <= a; ++b) G[a][b] = G[a][b] + E[a][b];
    if (!(G[a][a] > 0.0)) return kNaN;
    s[a] = 1.0 / std::sqrt(G[a][a]);
    det.Times(G[a][a]);
  }
  for (i64 a = 0; a < q; ++a) {
    for (i64 b = 0; b <= a; ++b) {
      double sum = G[a][b] * s[a] * s[b];
      for (i64 k = 0; k < b; ++k) sum = sum - L[a][k] * L[b][k];
      if (b < a) {
        L[a][b] = sum / L[b][b];
      } else {
        if (!(sum > 0.0)) return kNaN;
        L[a][a] = std::sqrt(sum);
        det.Times(sum);
      }
    }
  }
  if (!power) return det.Log();
  return det.Log() - static_cast<double>(2 * (q - 1)) * Log(std::fabs(r));  // det(N_top)^2 = r^(2(q-1))
}

}  // namespace

double LogDetGram(int32_t order, double r, std::int64_t n) noexcept {
  if (r == 0.0) return LogDetPlain(order, n);  // +0 and -0 alike, as DiffCoef takes them
  return LogDetTrend(order, r, n);
}

int32_t Penalty::Prepare1(int32_t n, int32_t order, double r) noexcept {
  grid_ = false;
  c_ = n;
  qh_ = order;
  ldetH_ = LogDetGram(order, r, n);
  return std::isfinite(ldetH_) ? TAVREL_FIT_OK : TAVREL_FIT_NOT_POSDEF;  // a Gram matrix that is not positive
}

int32_t Penalty::Prepare2(int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr,
                          double vr) noexcept {
  grid_ = true;
  c_ = col;
  r_ = row;
  qh_ = horder;
  qv_ = vorder;
  vr_ = vr;
  const i64 ch = c_ - qh_, s = c_ + ch, rv = r_ - qv_, wv = qv_ + 1;
  // The short side: [0 Dh'; Dh 0] as a dense matrix, for the singular values of Dh.
  Block<double> dense = ObtainZeroed<double>(static_cast<std::size_t>(s * s));
  Block<double> d = Obtain<double>(static_cast<std::size_t>(s));
  Block<double> e = Obtain<double>(static_cast<std::size_t>(s));
  sigma_ = Obtain<double>(static_cast<std::size_t>(ch));
  // The long side: Mv, and the storage of each factor of v*Mv + mu*I and its selected inverse.
  gram_ = Obtain<double>(static_cast<std::size_t>(rv * wv));
  band_ = Obtain<double>(static_cast<std::size_t>(rv * wv));
  l_ = Obtain<double>(static_cast<std::size_t>(rv * wv));
  z_ = Obtain<double>(static_cast<std::size_t>(rv * (2 * wv - 1)));
  work_ = Obtain<double>(static_cast<std::size_t>(SelectedInverseWork(wv)));
  if (!dense || !d || !e || !sigma_ || !gram_ || !band_ || !l_ || !z_ || !work_) return TAVREL_FIT_NO_STORAGE;

  ldetH_ = LogDetGram(horder, hr, c_);
  const CoefRow dh = DiffCoef(horder, hr);
  for (i64 i = 0; i < ch; ++i)  // Dh(i, i + k) = dh[k] in rows c .. c+ch-1, Dh' in columns c ..
    for (i64 k = 0; k <= qh_; ++k) dense[(c_ + i) * s + i + k] = dense[(i + k) * s + c_ + i] = dh[k];
  if (!SymmetricEigenvalues(s, dense.get(), d.get(), e.get())) return TAVREL_FIT_NOT_POSDEF;
  for (i64 a = 0; a < ch; ++a) {  // the ch largest, ascending: the singular values
    const double sv = d[s - ch + a];
    sigma_[a] = sv * sv;
  }

  ldetV_ = LogDetGram(vorder, vr, r_);
  DifferenceGram(vorder, vr, r_, gram_.get());
  const CoefRow cv = DiffCoef(vorder, vr);
  double sum = 0.0;
  for (i64 k = 0; k <= qv_; ++k) sum += std::fabs(cv[k]);
  normV_ = sum * sum;  // |Mv| <= (sum |c|)^2
  return std::isfinite(ldetH_) && std::isfinite(ldetV_) ? TAVREL_FIT_OK : TAVREL_FIT_NOT_POSDEF;
}

bool Penalty::FactorLong(double v, double mu) noexcept {
  const i64 rv = r_ - qv_, wv = qv_ + 1;
  if (v * normV_ <= mu * kCholeskyCondition) {
    for (i64 i = 0; i < rv * wv; ++i) band_[i] = v * gram_[i];
    for (i64 i = 0; i < rv; ++i) band_[i * wv] = band_[i * wv] + mu;
    if (FactorNarrow(static_cast<int32_t>(wv), static_cast<int32_t>(rv), band_.get(), l_.get(), nullptr, nullptr) == 0)
      return true;
  }
  // [sqrt(v)*Dv', sqrt(mu)*I] by rows, taken in the order of their first column: rows 0 .. qv of
  // Dv' and e_0 first, then row l + qv of Dv' and e_l for l = 1 .. rv-1. Each row is rotated into
  // the triangle R = L' (row k of R, R(k, k) .. R(k, k+qv), is column k of the factor), from its
  // first column on, until it falls into an empty row of R or has nothing left: its columns never
  // pass l + qv, the last column of the rows taken so far. Row k of R is empty while band_[k] is.
  const CoefRow c = DiffCoef(static_cast<int32_t>(qv_), vr_);
  const double sv = std::sqrt(v), sm = std::sqrt(mu);
  double *R = l_.get();
  for (i64 i = 0; i < rv * wv; ++i) R[i] = 0.0;
  for (i64 i = 0; i < rv; ++i) band_[i] = 0.0;
  double x[5];
  auto rotate = [&](i64 k, i64 last) {  // x holds columns k .. k+qv; its columns stop at last
    for (; k < rv && k <= last; ++k) {
      double *rk = R + k * wv;
      if (band_[k] == 0.0) {  // empty: x becomes this row, its diagonal made positive
        const double sign = x[0] < 0.0 ? -1.0 : 1.0;
        for (i64 j = 0; j < wv; ++j) rk[j] = sign * x[j];
        band_[k] = 1.0;
        return;
      }
      const double rr = Hypot(rk[0], x[0]);
      if (rr > 0.0) {
        const double cs = rk[0] / rr, sn = x[0] / rr;
        for (i64 j = 0; j < wv; ++j) {
          const double a = rk[j], b = x[j];
          rk[j] = cs * a + sn * b;
          x[j] = cs * b - sn * a;
        }
        rk[0] = rr;
      }
      for (i64 j = 0; j + 1 < wv; ++j) x[j] = x[j + 1];  // x moves on to columns k+1 .. k+1+qv
      x[wv - 1] = 0.0;
    }
  };
  for (i64 l = 0; l < rv; ++l) {
    for (i64 p = l == 0 ? 0 : l + qv_; p <= l + qv_; ++p) {  // row p of sqrt(v)*Dv': c[p - i] at i
      for (i64 j = 0; j < wv; ++j) {
        const i64 i = l + j, k = p - i;
        x[j] = i < rv && k >= 0 && k <= qv_ ? sv * c[k] : 0.0;
      }
      rotate(l, l + qv_);
    }
    for (i64 j = 0; j < wv; ++j) x[j] = j == 0 ? sm : 0.0;
    rotate(l, l + qv_);
  }
  for (i64 k = 0; k < rv; ++k)
    if (!(R[k * wv] > 0.0)) return false;
  return true;
}

double Penalty::Value(double h, double v, double rhoH, double rhoV, double *dh, double *dv) noexcept {
  if (!grid_) {
    if (dh != nullptr) *dh = static_cast<double>(c_ - qh_);
    return static_cast<double>(c_ - qh_) * rhoH + ldetH_;
  }
  const i64 ch = c_ - qh_, rv = r_ - qv_, wv = qv_ + 1;
  LogProduct pairs;  // the product of every pivot of every v*Mv + mu*I
  double gh = 0.0, gv = 0.0, flat = 0.0;
  for (i64 a = 0; a < ch; ++a) {
    const double mu = h * sigma_[a];
    if (mu == 0.0) {  // h*sigma_a below the least double: the pairs are v*t_b alone
      flat += static_cast<double>(rv) * rhoV + ldetV_;
      gv += static_cast<double>(rv);
      continue;
    }
    if (!FactorLong(v, mu)) return kNaN;
    const Factor f{l_.get(), wv, rv, false};
    for (i64 i = 0; i < rv; ++i) pairs.Times(f.Diag(i));
    if (dh != nullptr) {
      SelectedInverse(f, z_.get(), work_.get());
      double trace = 0.0;  // tr (v*Mv + mu*I)^-1
      for (i64 i = 0; i < rv; ++i) trace += InverseAt(z_.get(), wv, i, 0);
      gh += mu * trace;
      gv += static_cast<double>(rv) - mu * trace;
    }
  }
  const double qv = static_cast<double>(qv_), qh = static_cast<double>(qh_);
  if (dh != nullptr) {
    *dh = gh + qv * static_cast<double>(ch);
    *dv = gv + qh * static_cast<double>(rv);
  }
  return 2.0 * pairs.Log() + flat + qv * (static_cast<double>(ch) * rhoH + ldetH_) +
         qh * (static_cast<double>(rv) * rhoV + ldetV_);
}

}  // namespace tavrel
