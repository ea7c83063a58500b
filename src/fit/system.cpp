// The graduation system (system.h). The traces read the band of Z = A^-1 (its upper half, the
// other by symmetry) through the rows of D:
//   tr(Z*D'D) = sum over the rows d of D of d'Zd = sum_p sum_a c[a] * sum_b c[b]*Z(p+a, p+b)
// with the positions p+a one apart along a grid row and col apart down a grid column.
#include "fit/system.h"

#include <algorithm>

#include "band/band_solv.h"
#include "band/difference.h"
#include "graduation/assembly.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

}  // namespace

Shape Shape::Sequence(int32_t n, int32_t order, double r) noexcept {
  return Shape{false, 1, n, order, 0, r, 0.0, n, order + 1, order};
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
  if (!band_ || !rhs_ || !y_ || !x_) return TAVREL_FIT_NO_STORAGE;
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
  const int32_t rc = BandSolvInPlace(static_cast<int32_t>(s_.width), static_cast<int32_t>(s_.m), x_.get(),
                                     rhs_.get(), band_.get(), y_.get(), threads_);
  if (rc == kBandNoStorage) return TAVREL_FIT_NO_STORAGE;
  return rc == 0 ? TAVREL_FIT_OK : TAVREL_FIT_NOT_POSDEF;
}

int32_t System::Invert() noexcept {
  if (!z_) {
    z_ = tavrel::Obtain<double>(static_cast<std::size_t>(s_.m * s_.width));
    work_ = tavrel::Obtain<double>(static_cast<std::size_t>(SelectedInverseUpperWork(s_.width, Threads())));
    if (!z_ || !work_) return TAVREL_FIT_NO_STORAGE;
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
