// ln|P|+ and its derivatives (penalty.h). Every band here is positive definite: D has full row
// rank, its last coefficient being 1, so D*D' and v*Mv + mu*I (mu >= 0) factor without pivoting.
#include "fit/penalty.h"

#include <algorithm>
#include <limits>

#include "band/band_kernels.h"
#include "band/difference.h"
#include "fit/eigen.h"
#include "fit/inverse.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Factors the band (m rows of width doubles) into l by columns; false when it is not positive
// definite (it then holds no usable factor).
bool FactorGram(i64 width, i64 m, const double *band, double *l) noexcept {
  return FactorNarrow(static_cast<int32_t>(width), static_cast<int32_t>(m), band, l, nullptr, nullptr) == 0;
}

}  // namespace

void DifferenceGram(int32_t order, double r, std::int64_t m, double *band) noexcept {
  const CoefRow c = DiffCoef(order, r);
  const i64 rows = m - order, w = order + 1;
  double row[5];
  for (i64 k = 0; k < w; ++k) {
    double s = 0.0;
    for (i64 a = k; a <= order; ++a) s += c[a] * c[a - k];
    row[k] = s;
  }
  for (i64 i = 0; i < rows; ++i)
    for (i64 k = 0; k < w; ++k) band[i * w + k] = i + k < rows ? row[k] : 0.0;
}

int32_t Penalty::Prepare1(int32_t n, int32_t order, double r) noexcept {
  grid_ = false;
  c_ = n;
  qh_ = order;
  const i64 rows = c_ - qh_, w = qh_ + 1;
  gram_ = Obtain<double>(static_cast<std::size_t>(rows * w));
  l_ = Obtain<double>(static_cast<std::size_t>(rows * w));
  if (!gram_ || !l_) return TAVREL_FIT_NO_STORAGE;
  DifferenceGram(order, r, c_, gram_.get());
  if (!FactorGram(w, rows, gram_.get(), l_.get())) return TAVREL_FIT_NOT_POSDEF;
  ldetH_ = LogDet(Factor{l_.get(), w, rows, false});
  return TAVREL_FIT_OK;
}

int32_t Penalty::Prepare2(int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr,
                          double vr) noexcept {
  grid_ = true;
  c_ = col;
  r_ = row;
  qh_ = horder;
  qv_ = vorder;
  const i64 ch = c_ - qh_, wh = qh_ + 1, rv = r_ - qv_, wv = qv_ + 1;
  // The short side: Dh*Dh' as a band, its factor, and as a dense matrix its eigenvalues.
  Block<double> gramH = Obtain<double>(static_cast<std::size_t>(ch * wh));
  Block<double> dense = ObtainZeroed<double>(static_cast<std::size_t>(ch * ch));
  sigma_ = Obtain<double>(static_cast<std::size_t>(ch));
  Block<double> e = Obtain<double>(static_cast<std::size_t>(ch));
  // The long side: Mv, its factor, and the storage of each v*Mv + mu*I and its selected inverse.
  gram_ = Obtain<double>(static_cast<std::size_t>(rv * wv));
  band_ = Obtain<double>(static_cast<std::size_t>(rv * wv));
  l_ = Obtain<double>(static_cast<std::size_t>(std::max(rv * wv, ch * wh)));
  z_ = Obtain<double>(static_cast<std::size_t>(rv * (2 * wv - 1)));
  work_ = Obtain<double>(static_cast<std::size_t>(SelectedInverseWork(wv)));
  if (!gramH || !dense || !sigma_ || !e || !gram_ || !band_ || !l_ || !z_ || !work_) return TAVREL_FIT_NO_STORAGE;

  DifferenceGram(horder, hr, c_, gramH.get());
  if (!FactorGram(wh, ch, gramH.get(), l_.get())) return TAVREL_FIT_NOT_POSDEF;
  ldetH_ = LogDet(Factor{l_.get(), wh, ch, false});
  for (i64 i = 0; i < ch; ++i)
    for (i64 k = 0; k < wh && i + k < ch; ++k) dense[i * ch + i + k] = dense[(i + k) * ch + i] = gramH[i * wh + k];
  if (!SymmetricEigenvalues(ch, dense.get(), sigma_.get(), e.get())) return TAVREL_FIT_NOT_POSDEF;

  DifferenceGram(vorder, vr, r_, gram_.get());
  if (!FactorGram(wv, rv, gram_.get(), l_.get())) return TAVREL_FIT_NOT_POSDEF;
  ldetV_ = LogDet(Factor{l_.get(), wv, rv, false});
  return TAVREL_FIT_OK;
}

double Penalty::Value(double h, double v, double rhoH, double rhoV, double *dh, double *dv) noexcept {
  if (!grid_) {
    if (dh != nullptr) *dh = static_cast<double>(c_ - qh_);
    return static_cast<double>(c_ - qh_) * rhoH + ldetH_;
  }
  const i64 ch = c_ - qh_, rv = r_ - qv_, wv = qv_ + 1;
  LogProduct pairs;  // the product of every pivot of every v*Mv + mu*I
  double gh = 0.0, gv = 0.0;
  for (i64 a = 0; a < ch; ++a) {
    const double mu = h * sigma_[a];
    for (i64 i = 0; i < rv * wv; ++i) band_[i] = v * gram_[i];
    for (i64 i = 0; i < rv; ++i) band_[i * wv] = band_[i * wv] + mu;
    if (!FactorGram(wv, rv, band_.get(), l_.get())) return kNaN;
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
  return 2.0 * pairs.Log() + qv * (static_cast<double>(ch) * rhoH + ldetH_) +
         qh * (static_cast<double>(rv) * rhoV + ldetV_);
}

}  // namespace tavrel
