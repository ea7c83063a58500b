// The graduation system (system.h). The traces read the band of Z = A^-1 (its upper half, the
// other by symmetry) through the rows of D:
//   tr(Z*D'D) = sum over the rows d of D of d'Zd = sum_p sum_a c[a] * sum_b c[b]*Z(p+a, p+b)
// with the positions p+a one apart along a grid row and col apart down a grid column.
#include "fit/system.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "band/band_solv.h"
#include "band/difference.h"
#include "fit/envelope.h"
#include "graduation/assembly.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// |A|_inf of an assembled band, in the layout its factor will take (below).
double BandNorm(bool byRows, const double *a, i64 w, i64 m) noexcept;
double EnvelopeNorm(bool byRows, const double *a, i64 w, i64 m, const int32_t *start) noexcept;

}  // namespace

Shape Shape::Sequence(int32_t n, int32_t order, double r) noexcept {
  return Shape{false, 1, n, order, 0, r, 0.0, n, order + 1, order};
}

Shape Shape::Grouped(int32_t n, int32_t order, double r, int32_t widest) noexcept {
  Shape s = Sequence(n, order, r);
  s.width = widest > order + 1 ? widest : order + 1;
  return s;
}

Shape Shape::Grid(int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr, double vr) noexcept {
  return Shape{true, row, col, horder, vorder, hr, vr, i64{row} * col, i64{col} * vorder + 1, horder * vorder};
}

int32_t System::Obtain() noexcept {
  const auto m = static_cast<std::size_t>(s_.m), mw = static_cast<std::size_t>(s_.m * s_.width);
  byRows_ = FactorByRows(static_cast<int32_t>(s_.width));
  band_ = ObtainZeroed<double>(mw);
  rhs_ = tavrel::Obtain<double>(m);
  y_ = tavrel::Obtain<double>(m);
  x_ = tavrel::Obtain<double>(m);
  cond_ = tavrel::Obtain<double>(m);  // the reciprocals of the pivots, for Condition
  if (!band_ || !rhs_ || !y_ || !x_ || !cond_) return TAVREL_FIT_NO_STORAGE;
  return TAVREL_FIT_OK;
}

int32_t System::Solve(double h, double v, double factor, const double *raw, const double *weight,
                      const double *tweight, const double *table) noexcept {
  if (!s_.grid) {
    Grad1System(s_.col, s_.horder, h, s_.hr, factor, raw, weight, tweight, table, band_.get(), rhs_.get());
  } else {
    // By columns the assembly adds into zeros; by rows it writes every entry.
    if (!byRows_) std::fill(band_.get(), band_.get() + s_.m * s_.width, 0.0);
    if (Grad2System(s_.row, s_.col, s_.horder, s_.vorder, h, v, s_.hr, s_.vr, factor, raw, weight, tweight,
                    table, byRows_, band_.get(), rhs_.get(), Threads()) != 0)
      return TAVREL_FIT_NO_STORAGE;
  }
  norm_ = BandNorm(byRows_, band_.get(), s_.width, s_.m);  // the factor takes the band's place
  const int32_t rc = BandSolvInPlace(static_cast<int32_t>(s_.width), static_cast<int32_t>(s_.m), x_.get(),
                                     rhs_.get(), band_.get(), y_.get(), threads_);
  if (rc == kBandNoStorage) return TAVREL_FIT_NO_STORAGE;
  return rc == 0 ? TAVREL_FIT_OK : TAVREL_FIT_NOT_POSDEF;
}

int32_t System::SolveGroups(double h, double v, int32_t k, const int32_t *first, const double *x, const double *c,
                            const double *rhs, bool estimated, const double *diagonal) noexcept {
  const i64 w = s_.width, m = s_.m;
  double *a = band_.get();
  // a(i, j), i <= j < i + w: by columns row i holds a(i, i), a(i, i+1), ...; by rows row j holds
  // a(j, j), a(j-1, j), ...
  auto at = [&](i64 i, i64 j) -> double & { return byRows_ ? a[j * w + (j - i)] : a[i * w + (j - i)]; };
  if (s_.grid) {
    // The penalty as TavrelL2G assembles it, of weights 0 (each diagonal entry plus +0).
    if (!zeros_) {
      zeros_ = ObtainZeroed<double>(static_cast<std::size_t>(m));
      if (!zeros_) return TAVREL_FIT_NO_STORAGE;
    }
    if (!byRows_) std::fill(a, a + m * w, 0.0);
    if (Grad2System(s_.row, s_.col, s_.horder, s_.vorder, h, v, s_.hr, s_.vr, 0.0, zeros_.get(), zeros_.get(),
                    nullptr, nullptr, byRows_, a, rhs_.get(), Threads()) != 0)
      return TAVREL_FIT_NO_STORAGE;
  } else {
    std::fill(a, a + m * w, 0.0);
    double pattern[kPatternRoom];
    const int32_t order = s_.horder, prows = BandPat(order, s_.col, h, s_.hr, pattern);
    for (i64 i = 0; i < m; ++i) {  // the pattern's rows as BandFill places them
      const i64 p = prows == m || i < order ? i : (i < m - order ? order : i - (m - 1 - 2 * order));
      for (i64 e = 0; e <= order && i + e < m; ++e) at(i, i + e) = pattern[p * (order + 1) + e];
    }
  }
  for (int32_t g = 0; g < k; ++g) {
    const i64 lo = first[g], hi = g + 1 < k ? first[g + 1] : m;
    if (!(c[g] > 0.0)) continue;
    for (i64 i = lo; i < hi; ++i) {
      const double xi = x[i] * c[g];
      for (i64 j = i; j < hi; ++j) at(i, j) = at(i, j) + xi * x[j];
    }
  }
  if (diagonal != nullptr)
    for (i64 i = 0; i < m; ++i) at(i, i) = at(i, i) + diagonal[i];
  std::copy(rhs, rhs + m, rhs_.get());
  if (!s_.grid) {  // a sequence: the envelope of its groups
    if (!start_) {
      start_ = tavrel::Obtain<int32_t>(static_cast<std::size_t>(m));
      if (!start_) return TAVREL_FIT_NO_STORAGE;
    }
    GroupsEnvelope(m, s_.horder, k, first, start_.get());
    envelope_ = true;
    norm_ = estimated ? EnvelopeNorm(byRows_, a, w, m, start_.get()) : std::numeric_limits<double>::quiet_NaN();
    return EnvelopeSolve(byRows_, w, m, start_.get(), a, rhs_.get(), y_.get(), x_.get(), cond_.get()) ? TAVREL_FIT_OK
                                                                                          : TAVREL_FIT_NOT_POSDEF;
  }
  norm_ = estimated ? BandNorm(byRows_, a, w, m) : std::numeric_limits<double>::quiet_NaN();
  const int32_t rc = BandSolvInPlace(static_cast<int32_t>(w), static_cast<int32_t>(m), x_.get(), rhs_.get(), a,
                                     y_.get(), threads_);
  if (rc == kBandNoStorage) return TAVREL_FIT_NO_STORAGE;
  return rc == 0 ? TAVREL_FIT_OK : TAVREL_FIT_NOT_POSDEF;
}

namespace {

// y = A^-1*e with the factor A = L*L', r the reciprocals of its diagonal, e chosen as LINPACK's
// estimators choose it: L*z = e with each e_i = +-1 taken, as the substitution reaches it,
// against the sign of what the rows before give (so that z grows where L^-1 is large), then
// L'*y = z. L(i, i-k) and L(i+k, i) where the factor is by rows (row q holds L(q, q),
// L(q, q-1), ...) or by columns (column c holds L(c, c), L(c+1, c), ...). W > 0: the width
// known when compiled, its loops unrolled (the sequences' widths 2 to 5).
template <bool byRows, int W>
void Substitute(const double *l, i64 width, i64 m, const double *r, const int32_t *start, double *y) noexcept {
  const i64 w = W > 0 ? W : width;
  // Each pass reads the factor in its own order: a row of L is contiguous by rows, a column by
  // columns. By columns the forward pass adds each column into the sums of the rows below
  // (y holding those sums until the row is reached); by rows the backward pass does so. Either
  // way every sum takes its terms farthest first, from 0 (or from y), so that both layouts give
  // the same bits: the factor is by rows on x86-64 from width 16, by columns elsewhere. An
  // envelope (start, where not null) leaves out the terms of the entries outside it, which are 0:
  // they would add zeros to sums that are +0 or not 0, and change no bit.
  auto reach = [&](i64 i) { return start != nullptr ? i - start[i] : i; };  // L(i, i-k) 0 past k = reach(i)
  i64 last = 0;  // by columns, the last row of column i within the envelope
  if (!byRows)
    for (i64 i = 0; i < m; ++i) y[i] = 0.0;
  for (i64 i = 0; i < m; ++i) {
    double s = 0.0;
    if (byRows) {
      const i64 far = reach(i) < w - 1 ? reach(i) : w - 1;
      for (i64 k = far; k >= 1; --k) s = s + l[i * w + k] * y[i - k];
    } else {
      s = y[i];
    }
    const double z = (std::copysign(1.0, -s) - s) * r[i];  // -1 where s > 0 or s = +0
    y[i] = z;
    if (!byRows) {
      if (start != nullptr)
        while (last + 1 < m && start[last + 1] <= i) ++last;
      const i64 near = start != nullptr ? last - i + 1 : w;
      for (i64 k = 1; k < w && k < near; ++k)
        if (i + k < m) y[i + k] = y[i + k] + l[i * w + k] * z;
    }
  }
  last = m - 1;
  for (i64 i = m - 1; i >= 0; --i) {
    if (byRows) {
      const double x = y[i] * r[i];
      y[i] = x;
      const i64 far = reach(i) < w - 1 ? reach(i) : w - 1;
      for (i64 k = 1; k <= far; ++k) y[i - k] = y[i - k] - l[i * w + k] * x;
    } else {
      if (start != nullptr)
        while (start[last] > i) --last;
      const i64 far = start != nullptr && last - i < w - 1 ? last - i : w - 1;
      double t = y[i];
      for (i64 k = far; k >= 1; --k)
        if (i + k < m) t = t - l[i * w + k] * y[i + k];
      y[i] = t * r[i];
    }
  }
}

// |A^-1|_2 from below: |A^-1*e|/|e| for that e (|e| = sqrt(m)).
double InverseNorm(const Factor &f, const double *r, const int32_t *start, double *y) noexcept {
  const double *l = f.l;
  const i64 w = f.width, m = f.m;
  if (f.byRows)
    Substitute<true, 0>(l, w, m, r, start, y);
  else if (w == 2)
    Substitute<false, 2>(l, w, m, r, start, y);
  else if (w == 3)
    Substitute<false, 3>(l, w, m, r, start, y);
  else if (w == 4)
    Substitute<false, 4>(l, w, m, r, start, y);
  else if (w == 5)
    Substitute<false, 5>(l, w, m, r, start, y);
  else
    Substitute<false, 0>(l, w, m, r, start, y);
  // |y| scaled by its largest magnitude where the squares would leave the doubles (a system of
  // weights near 1e300 has a y near 1e-300).
  double big = 0.0;
  for (i64 i = 0; i < m; ++i) big = std::fabs(y[i]) > big ? std::fabs(y[i]) : big;
  if (!(big > 0.0 && big < std::numeric_limits<double>::infinity())) return big;  // 0, overflowed, or NaN
  const double scale = big > 0x1p500 || big < 0x1p-500 ? big : 1.0;
  double yy = 0.0;
  for (i64 i = 0; i < m; ++i) yy += (y[i] / scale) * (y[i] / scale);
  return scale * std::sqrt(yy / static_cast<double>(m));
}

// |A|_inf of the assembled band a, the largest sum of a row's magnitudes (at least lambda_max):
// row i's terms a(i, i) .. a(i, i+width-1), then a(i-1, i) .. a(i-width+1, i), in that order in
// either layout, so that both give the same bits. By columns (byRows false) a holds A as its
// upper band, row i holding (i, i) .. (i, i+width-1); by rows row q holds (q, q), (q, q-1), ...
// W as for Substitute.
template <bool byRows, int W>
double RowNorm(const double *a, i64 width, i64 m) noexcept {
  const i64 w = W > 0 ? W : width;
  double norm = 0.0;
  for (i64 i = 0; i < m; ++i) {
    double row = 0.0;
    for (i64 k = 0; k < w; ++k)
      if (i + k < m) row += std::fabs(byRows ? a[(i + k) * w + k] : a[i * w + k]);
    for (i64 k = 1; k < w; ++k)
      if (k <= i) row += std::fabs(byRows ? a[i * w + k] : a[(i - k) * w + k]);
    if (row > norm) norm = row;
  }
  return norm;
}

// The same over an envelope (start: the first column of each row), the entries outside it, 0,
// left out: the same bits.
double EnvelopeNorm(bool byRows, const double *a, i64 w, i64 m, const int32_t *start) noexcept {
  double norm = 0.0;
  i64 last = 0;  // the last row whose envelope holds column i
  for (i64 i = 0; i < m; ++i) {
    while (last + 1 < m && start[last + 1] <= i) ++last;
    double row = 0.0;
    for (i64 k = 0; i + k <= last; ++k) row += std::fabs(byRows ? a[(i + k) * w + k] : a[i * w + k]);
    for (i64 k = 1; k <= i - start[i]; ++k) row += std::fabs(byRows ? a[i * w + k] : a[(i - k) * w + k]);
    if (row > norm) norm = row;
  }
  return norm;
}

double BandNorm(bool byRows, const double *a, i64 w, i64 m) noexcept {
  if (byRows) return RowNorm<true, 0>(a, w, m);
  return w == 2   ? RowNorm<false, 2>(a, w, m)
         : w == 3 ? RowNorm<false, 3>(a, w, m)
         : w == 4 ? RowNorm<false, 4>(a, w, m)
         : w == 5 ? RowNorm<false, 5>(a, w, m)
                  : RowNorm<false, 0>(a, w, m);
}

}  // namespace

double System::PivotBound() const noexcept {
  const Factor f = Factored();
  double big = f.Diag(0), small = f.Diag(0);
  for (i64 i = 1; i < s_.m; ++i) {
    const double d = f.Diag(i);
    big = d > big ? d : big;
    small = d < small ? d : small;
  }
  const double ratio = big / small;
  return ratio * ratio;
}

double System::Condition() noexcept {
  const i64 m = s_.m;
  const Factor f = Factored();
  double *r = cond_.get(), *y = y_.get();
  for (i64 e = 0; e < m; ++e) r[e] = 1.0 / f.Diag(e);
  return norm_ * InverseNorm(f, r, envelope_ ? start_.get() : nullptr, y);
}

int32_t System::Keep(bool inverse) noexcept {
  const auto m = static_cast<std::size_t>(s_.m), mw = static_cast<std::size_t>(s_.m * s_.width);
  const auto mz = mw;  // the upper half of A^-1's band
  if (!lKept_) {
    lKept_ = tavrel::Obtain<double>(mw);
    xKept_ = tavrel::Obtain<double>(m);
    if (!lKept_ || !xKept_) return TAVREL_FIT_NO_STORAGE;
  }
  std::copy(band_.get(), band_.get() + mw, lKept_.get());
  std::copy(x_.get(), x_.get() + m, xKept_.get());
  zKeptValid_ = inverse;
  if (inverse) {
    if (!zKept_) {
      zKept_ = tavrel::Obtain<double>(mz);
      if (!zKept_) return TAVREL_FIT_NO_STORAGE;
    }
    std::copy(z_.get(), z_.get() + mz, zKept_.get());
  }
  return TAVREL_FIT_OK;
}

void System::Restore() noexcept {
  band_.swap(lKept_);
  x_.swap(xKept_);
  if (zKeptValid_) z_.swap(zKept_);
}

int32_t System::Invert() noexcept {
  if (!z_) {
    z_ = tavrel::Obtain<double>(static_cast<std::size_t>(s_.m * s_.width));
    if (!z_) return TAVREL_FIT_NO_STORAGE;
  }
  if (envelope_) {  // needs no work of its own
    EnvelopeInverse(byRows_, s_.width, s_.m, start_.get(), band_.get(), z_.get());
    return TAVREL_FIT_OK;
  }
  if (!work_) {
    work_ = tavrel::Obtain<double>(static_cast<std::size_t>(SelectedInverseUpperWork(s_.width, Threads())));
    if (!work_) return TAVREL_FIT_NO_STORAGE;
  }
  SelectedInverseUpper(Factored(), z_.get(), work_.get(), Threads());
  return TAVREL_FIT_OK;
}

double System::TraceH() const noexcept {
  const CoefRow c = DiffCoef(s_.horder, s_.hr);
  const double *z = z_.get();
  double trace = 0.0;
  for (i64 i = 0; i < s_.row; ++i)
    for (i64 j = 0; j + s_.horder < s_.col; ++j) {
      const i64 p = i * s_.col + j;
      double t = 0.0;
      for (i64 a = 0; a <= s_.horder; ++a) {
        double u = 0.0;
        for (i64 b = 0; b <= s_.horder; ++b) u += c[b] * UpperAt(z, s_.width, p + a, b - a);
        t += c[a] * u;
      }
      trace += t;
    }
  return trace;
}

double System::TraceV() const noexcept {
  if (!s_.grid) return 0.0;
  const CoefRow c = DiffCoef(s_.vorder, s_.vr);
  const double *z = z_.get();
  const i64 col = s_.col;
  double trace = 0.0;
  for (i64 i = 0; i + s_.vorder < s_.row; ++i)
    for (i64 j = 0; j < col; ++j) {
      const i64 p = i * col + j;
      double t = 0.0;
      for (i64 a = 0; a <= s_.vorder; ++a) {
        double u = 0.0;
        for (i64 b = 0; b <= s_.vorder; ++b) u += c[b] * UpperAt(z, s_.width, p + a * col, (b - a) * col);
        t += c[a] * u;
      }
      trace += t;
    }
  return trace;
}

double System::SmoothH(const double *g) const noexcept {
  if (!s_.grid) return SmoothSum(s_.horder, s_.col, s_.hr, g);
  double s = 0.0;
  for (i64 i = 0; i < s_.row; ++i) s += SmoothSum(s_.horder, s_.col, s_.hr, g + i * s_.col);
  return s;
}

double System::SmoothV(const double *g) noexcept {
  if (!s_.grid) return 0.0;
  double *t = y_.get();  // the transposed grid: each grid column contiguous
  for (i64 i = 0; i < s_.row; ++i)
    for (i64 j = 0; j < s_.col; ++j) t[j * s_.row + i] = g[i * s_.col + j];
  double s = 0.0;
  for (i64 j = 0; j < s_.col; ++j) s += SmoothSum(s_.vorder, s_.row, s_.vr, t + j * s_.row);
  return s;
}

namespace {

// out += D'D*g along lines of length len, `step` apart within a line, lines starting at `starts`
// positions `gap` apart.
void AddGram(int32_t order, double r, i64 lines, i64 gap, i64 len, i64 step, const double *g, double *out) {
  const CoefRow c = DiffCoef(order, r);
  for (i64 line = 0; line < lines; ++line) {
    const i64 base = line * gap;
    for (i64 p = 0; p + order < len; ++p) {
      double d = 0.0;  // (D g)_p
      for (i64 a = 0; a <= order; ++a) d += c[a] * g[base + (p + a) * step];
      for (i64 a = 0; a <= order; ++a) out[base + (p + a) * step] += c[a] * d;
    }
  }
}

}  // namespace

void System::Penalise(const double *g, double *ph, double *pv) const noexcept {
  std::fill(ph, ph + s_.m, 0.0);
  AddGram(s_.horder, s_.hr, s_.row, s_.col, s_.col, 1, g, ph);  // along each grid row
  if (!s_.grid) return;
  std::fill(pv, pv + s_.m, 0.0);
  AddGram(s_.vorder, s_.vr, s_.col, 1, s_.row, s_.col, g, pv);  // down each grid column
}

}  // namespace tavrel
