// The Gaussian model (gaussian.h).
#include "fit/gaussian.h"

#include <cmath>
#include <limits>

#include "fit/choose.h"
#include "graduation/fit_terms.h"
#include "tavrel/fit.h"

namespace tavrel {

using i64 = std::int64_t;

// The system's storage, and the effective weights in storage of their own so that an output may
// be an input array.
int32_t GaussianModel::Prepare() noexcept {
  if (system_.Obtain() != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
  const i64 m = system_.shape().m;
  w_ = tavrel::Obtain<double>(static_cast<std::size_t>(m));
  if (!w_) return TAVREL_FIT_NO_STORAGE;
  const double c = 1.0 - factor_;
  double sum = 0.0;
  for (i64 e = 0; e < m; ++e) {
    // For factor 0.25 and weights 4 and 8 this gives 0.75*4 + 0.25*8 = 5; with factor 0 the loop
    // reads neither tweight_ nor table_.
    w_[e] = Blended() ? c * weight_[e] + factor_ * tweight_[e] : weight_[e];
    if (w_[e] > 0.0) {
      ++npos_;
      sum += w_[e];
    }
    // A value of zero weight stays out of largest_, however big it is.
    if (weight_[e] > 0.0) largest_ = std::fmax(largest_, std::fabs(raw_[e]));
    if (Blended() && tweight_[e] > 0.0) largest_ = std::fmax(largest_, std::fabs(table_[e]));
  }
  const double n = static_cast<double>(npos_);
  scale_ = sum / n;
  // Two weights of 1.5e308 sum to infinity, so each is divided before adding, giving 1.5e308. With
  // no positive weight 0/0 is NaN, which the negated test also catches, and the scale stays 0.
  if (!(scale_ < std::numeric_limits<double>::infinity())) {  // weights near the largest double
    scale_ = 0.0;
    for (i64 e = 0; e < m; ++e)
      if (w_[e] > 0.0) scale_ += w_[e] / n;
  }
  return TAVREL_FIT_OK;
}

// One linear solve, with no iterations; it takes the unblended inputs, not w_.
int32_t GaussianModel::Fit(double h, double v) noexcept {
  return system_.Solve(h, v, factor_, raw_, weight_, tweight_, table_);
}

// Measures the solution of the latest Fit, which has to come first.
double GaussianModel::Deviance() noexcept {
  const i64 m = system_.shape().m;
  const double *g = system_.Solution();
  if (!Blended()) return WeightedSquares(m, weight_, g, raw_);
  const double *rhs = system_.Rhs();
  double dev = 0.0;
  for (i64 e = 0; e < m; ++e)
    if (w_[e] > 0.0) {
      // The right-hand side holds w*z, so dividing recovers z: 6/2 - 2.5 = 0.5 adds 0.25*2 = 0.5.
      // Cells of zero weight would divide by zero.
      const double d = rhs[e] / w_[e] - g[e];
      dev += d * d * w_[e];
    }
  return dev;
}

Stats GaussianModel::Statistics(const Point &p) noexcept {
  const i64 m = system_.shape().m;
  const double *g = system_.Solution();
  Stats s{};
  s.s[1] = WeightedSquares(m, weight_, g, raw_);
  s.s[2] = p.smoothH;
  s.s[3] = p.smoothV;
  s.s[4] = Blended() ? WeightedSquares(m, tweight_, g, table_) : 0.0;
  // Off a grid p.v does not enter the total.
  if (system_.shape().grid)
    s.s[0] = (1.0 - factor_) * s.s[1] + p.h * s.s[2] + p.v * s.s[3] + factor_ * s.s[4];
  else
    s.s[0] = (1.0 - factor_) * s.s[1] + p.h * s.s[2] + factor_ * s.s[4];
  return s;
}

}  // namespace tavrel
