// The counts model: deaths D ~ Poisson(E*e^theta), the penalty on theta = ln mu. Prepare refuses
// data without a finite fit (existence.h) before any iteration. At one smoothing the fit
// minimises the penalised deviance dev + pen,
//   dev = 2*sum [D*ln(D/mu) - (D - mu)]   (D*ln(D/mu) = 0 where D = 0),   mu = E*e^theta,
// each term computed without cancellation (DevianceTerm), so that dev is never below 0, by
// iteratively reweighted least squares on the graduation system: working weights w = mu and
// working values z = theta + (D - mu)/mu give the next theta from (P + W)*theta' = W*z. A step
// that raises dev + pen is halved until it does not; the iterations end when a step changes
// dev + pen by less than tol relative to it, or by no more than its rounding (16 eps of the sum
// of the magnitudes of the parts of its terms, D*ln(D/mu), D and mu: a fit that all but
// interpolates has a dev far below them). The system is then factored once more, at the theta
// reached, for ln|A| and the band of A^-1 there. A cell of exposure 0 has weight 0: its theta is
// what the penalty makes of its neighbours. Each fit starts from the last one that converged (the
// first from ln(max(D, 1)/E), a cell without exposure from the mean of the others), moved along
// the line through the last two fits to the new smoothing where it is near, or from that first
// start where the last is too far off to step from.
#ifndef TAVREL_FIT_COUNTS_H
#define TAVREL_FIT_COUNTS_H

#include <cstdint>

#include "common/function_ref.h"
#include "common/storage.h"
#include "fit/existence.h"
#include "fit/model.h"

namespace tavrel {

// One term of the deviance, d*ln(d/mu) - (d - mu) = mu*phi(d/mu), phi(x) = x ln x - x + 1 >= 0,
// without the cancellation of its parts near d = mu. With t = (d - mu)/(d + mu), so that
// ln(d/mu) = 2 atanh t,
//   mu*phi(d/mu) = (d + mu)*[t^2 + (1 + t)*(atanh t - t)],   atanh t - t = t^3/3 + t^5/5 + ...,
// a series for |t| <= 0.2 (d/mu within [2/3, 3/2]); the parts themselves beyond, with log the
// value of ln(d/mu); mu where d = 0.
double DevianceTerm(double d, double mu, double log) noexcept;

// The Pearson statistic sum (d - mu)^2/mu over the n elements with mu above 0, in their order.
double PearsonSum(std::int64_t n, const double *d, const double *mu) noexcept;

// The start of a fit from the last two that converged: the line through them to the smoothing
// (ln h, ln v) asked, where it is no more than twice their distance away; the last fit elsewhere.
class LineStart {
 public:
  // One fit at (h, v) (v unread on a sequence) of the m values theta, which hold the last fit
  // that converged: theta moved to the line's start, then iterate (TAVREL_FIT_OK or a failure
  // code); theta put back where it fails, so that the next fit starts from the last that
  // converged.
  int32_t Fit(double h, double v, bool grid, std::int64_t m, double *theta, FunctionRef<int32_t()> iterate) noexcept;
  // TAVREL_FIT_OK or TAVREL_FIT_NO_STORAGE.
  int32_t Obtain(std::size_t m) noexcept;

 private:
  Block<double> last_, prev_;  // the last fit and the one before
  double rhoLast_[2] = {0, 0}, rhoPrev_[2] = {0, 0};  // ln h, ln v of the last two fits
  int32_t fits_ = 0;
};

class CountsModel final : public Model {
 public:
  // tol 0 and maxit 0 take TAVREL_FIT_TOLERANCE and TAVREL_FIT_MAX_ITERATIONS.
  CountsModel(System &s, const double *deaths, const double *exposure, double tol, int32_t maxit) noexcept;

  int32_t Prepare() noexcept override;
  int32_t Fit(double h, double v) noexcept override;
  const double *Values() noexcept override { return theta_.get(); }
  const double *Weights() const noexcept override { return w_.get(); }
  double Deviance() noexcept override { return dev_; }
  double Positive() const noexcept override { return static_cast<double>(npos_); }
  bool Poisson() const noexcept override { return true; }
  double Scale() const noexcept override { return scale_; }
  double Largest() const noexcept override { return largest_; }
  int32_t Iterations() const noexcept override { return iterations_; }
  double Pearson() const noexcept override;
  Stats Statistics(const Point &p) noexcept override;
  void Explain(Message &m) const noexcept override;
  int32_t Keep() noexcept override;
  void Restore() noexcept override;

 private:
  // The iterations from theta_; Fit puts theta_ back as it was when they fail.
  int32_t Iterate(double h, double v) noexcept;
  // dev + pen at theta, with mu = E*e^theta into mu, dev into dev, and the sum of the magnitudes
  // of their terms into size.
  double PenalisedDeviance(double h, double v, const double *theta, double *mu, double &dev, double &size) noexcept;

  const double *d_, *e_;
  double tol_;
  int32_t maxit_, iterations_ = 0;
  Block<double> theta_, next_, mu_, muNext_, w_, z_, logRate_, start_, terms_;
  LineStart line_;
  Block<double> thetaKept_, wKept_;  // Keep's
  int32_t iterationsKept_ = 0;
  std::int64_t npos_ = 0;
  Divergence why_;  // where Prepare found no finite fit
  double dev_ = 0.0, devKept_ = 0.0, scale_ = 0.0, largest_ = 0.0;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_COUNTS_H
