// The counts model: deaths D ~ Poisson(E*e^theta), the penalty on theta = ln mu. At one smoothing
// the fit minimises the penalised deviance dev + pen,
//   dev = 2*sum [D*ln(D/mu) - (D - mu)]   (D*ln(D/mu) = 0 where D = 0),   mu = E*e^theta,
// by iteratively reweighted least squares on the graduation system: working weights w = mu and
// working values z = theta + (D - mu)/mu give the next theta from (P + W)*theta' = W*z. A step
// that raises dev + pen is halved until it does not; the iterations end when a step changes
// dev + pen by less than tol relative to it. The system is then factored once more, at the
// theta reached, for ln|A| and the band of A^-1 there. A cell of exposure 0 has weight 0: its
// theta is what the penalty makes of its neighbours.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "fit/checks.h"
#include "fit/fast_math.h"
#include "fit/choose.h"
#include "fit/message.h"
#include "fit/model.h"
#include "fit/result.h"
#include "fit/system.h"
#include "mortality/elementary.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr int kHalvings = 60;

class Counts final : public Model {
 public:
  Counts(System &s, const double *deaths, const double *exposure, double tol, int32_t maxit) noexcept
      : Model(s), d_(deaths), e_(exposure), tol_(tol > 0.0 ? tol : TAVREL_FIT_TOLERANCE),
        maxit_(maxit > 0 ? maxit : TAVREL_FIT_MAX_ITERATIONS) {}

  int32_t Prepare() noexcept override {
    if (system_.Obtain() != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
    const auto m = static_cast<std::size_t>(system_.shape().m);
    for (Block<double> *b : {&theta_, &next_, &mu_, &muNext_, &w_, &z_, &logRate_}) {
      *b = Obtain<double>(m);
      if (!*b) return TAVREL_FIT_NO_STORAGE;
    }
    // ln(D/E) where there are deaths, and the start ln(max(D, 1)/E) where there is exposure;
    // a cell without exposure starts at the mean of the others.
    double sum = 0.0, weights = 0.0;
    for (std::size_t e = 0; e < m; ++e) {
      logRate_[e] = d_[e] > 0.0 ? FastLog(d_[e] / e_[e]) : 0.0;
      if (e_[e] > 0.0) {
        theta_[e] = FastLog((d_[e] > 1.0 ? d_[e] : 1.0) / e_[e]);
        sum += theta_[e];
        weights += d_[e] > 1.0 ? d_[e] : 1.0;
        ++npos_;
      }
    }
    const double mean = sum / static_cast<double>(npos_);
    for (std::size_t e = 0; e < m; ++e)
      if (!(e_[e] > 0.0)) theta_[e] = mean;
    start_ = Log(weights / static_cast<double>(npos_));
    return TAVREL_FIT_OK;
  }

  int32_t Fit(double h, double v) noexcept override {
    const i64 m = system_.shape().m;
    double pd = PenalisedDeviance(h, v, theta_.get(), mu_.get(), dev_);
    iterations_ = 0;
    for (bool converged = false;;) {
      for (i64 e = 0; e < m; ++e) {
        w_[e] = mu_[e];
        z_[e] = w_[e] > 0.0 ? theta_[e] + (d_[e] - w_[e]) / w_[e] : 0.0;
      }
      if (const int32_t rc = system_.Solve(h, v, 0.0, z_.get(), w_.get(), nullptr, nullptr)) return rc;
      if (converged) return TAVREL_FIT_OK;  // factored at theta: the solution is not taken
      if (iterations_ == maxit_) return TAVREL_FIT_NO_CONVERGENCE;
      ++iterations_;
      const double *x = system_.Solution();
      for (i64 e = 0; e < m; ++e) next_[e] = x[e];
      double dev = 0.0;
      double pn = PenalisedDeviance(h, v, next_.get(), muNext_.get(), dev);
      // A rise within the tolerance is the rounding of a converged fit, not a step to halve.
      converged = std::fabs(pd - pn) <= tol_ * std::fabs(pn);
      for (int k = 0; k < kHalvings && !converged && !(pn <= pd); ++k) {
        for (i64 e = 0; e < m; ++e) next_[e] = 0.5 * (theta_[e] + next_[e]);
        pn = PenalisedDeviance(h, v, next_.get(), muNext_.get(), dev);
        converged = std::fabs(pd - pn) <= tol_ * std::fabs(pn);
      }
      if (!converged && !(pn <= pd)) return TAVREL_FIT_NO_CONVERGENCE;  // no step lowers it: NaN or stuck
      theta_.swap(next_);
      mu_.swap(muNext_);
      pd = pn;
      dev_ = dev;
    }
  }

  const double *Values() noexcept override { return theta_.get(); }
  const double *Weights() const noexcept override { return w_.get(); }
  double Deviance() noexcept override { return dev_; }
  double Positive() const noexcept override { return static_cast<double>(npos_); }
  bool Poisson() const noexcept override { return true; }
  double StartRho() const noexcept override { return start_; }
  int32_t Iterations() const noexcept override { return iterations_; }

  Stats Statistics(const Point &p) noexcept override {
    return Stats{{p.dev + p.pen, p.dev, p.smoothH, p.smoothV, 0.0}};
  }

 private:
  // dev + pen at theta, with mu = E*e^theta into mu and dev into dev.
  double PenalisedDeviance(double h, double v, const double *theta, double *mu, double &dev) noexcept {
    const i64 m = system_.shape().m;
    double sum = 0.0;
    for (i64 e = 0; e < m; ++e) {
      mu[e] = e_[e] > 0.0 ? e_[e] * FastExp(theta[e]) : 0.0;
      const double log = d_[e] > 0.0 ? d_[e] * (logRate_[e] - theta[e]) : 0.0;
      sum += log - (d_[e] - mu[e]);
    }
    dev = 2.0 * sum;
    const double pen = system_.shape().grid ? h * system_.SmoothH(theta) + v * system_.SmoothV(theta)
                                            : h * system_.SmoothH(theta);
    return dev + pen;
  }

  const double *d_, *e_;
  double tol_;
  int32_t maxit_, iterations_ = 0;
  Block<double> theta_, next_, mu_, muNext_, w_, z_, logRate_;
  i64 npos_ = 0;
  double dev_ = 0.0, start_ = 0.0;
};

void CheckCounts(Checks &c, i64 n, const double *deaths, const double *exposure, int32_t q) {
  c.NotNegative("deaths", n, deaths, TAVREL_FIT_BAD_DEATHS);
  c.NotNegative("exposure", n, exposure, TAVREL_FIT_BAD_EXPOSURE);
  c.ZeroWhere("deaths", n, deaths, "exposure", exposure);
  if (c.ok()) c.Enough("cells with exposure", CountPositive(n, exposure), q, TAVREL_FIT_FEW_EXPOSED);
}

void CheckIteration(Checks &c, double tol, int32_t maxit) {
  if (c.ok() && !(tol >= 0.0 && tol < 1.0))
    c.Fail(TAVREL_FIT_BAD_ITERATION) << "tol is " << tol << "; it must be in [0, 1), 0 for the default";
  if (c.ok() && maxit < 0)
    c.Fail(TAVREL_FIT_BAD_ITERATION) << "maxit is " << maxit << "; it must be 0 (the default) or above";
}

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_FIT_API int32_t TavrelFitCounts1(int32_t n, int32_t order, int32_t criterion, double h,
                                                   double r, double tol, int32_t maxit, const double *deaths,
                                                   const double *exposure, double *theta, double *se,
                                                   double *edf, double *diag, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitCounts1");
  c.Order("order", order);
  c.Length("n", n, "order", order);
  c.Criterion(criterion);
  c.Smoothing("h", h);
  c.Trend("r", r);
  CheckIteration(c, tol, maxit);
  c.Size(n, i64{order} + 1);
  CheckCounts(c, n, deaths, exposure, order);
  if (!c.ok()) return c.Report(msg);
  System system(Shape::Sequence(n, order, r));
  Counts model(system, deaths, exposure, tol, maxit);
  return Run("TavrelFitCounts1", model, Orientation(n, 1), Choice{criterion, h, 0.0}, theta, se, edf, diag, msg);
}

extern "C" TAVREL_FIT_API int32_t TavrelFitCounts2(int32_t row, int32_t col, int32_t horder, int32_t vorder,
                                                   int32_t criterion, double h, double v, double hr, double vr,
                                                   double tol, int32_t maxit, const double *deaths,
                                                   const double *exposure, double *theta, double *se,
                                                   double *edf, double *diag, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitCounts2");
  c.Order("horder", horder);
  c.Order("vorder", vorder);
  c.Length("col", col, "horder", horder);
  c.Length("row", row, "vorder", vorder);
  c.Criterion(criterion);
  c.Smoothing("h", h);
  c.Smoothing("v", v);
  c.Trend("hr", hr);
  c.Trend("vr", vr);
  CheckIteration(c, tol, maxit);
  const Orientation o(row, col);
  const Shape shape = o.flipped() ? Shape::Grid(col, row, vorder, horder, vr, hr) : Shape::Grid(row, col, horder, vorder, hr, vr);
  c.Size(shape.m, shape.width);
  CheckCounts(c, shape.m, deaths, exposure, horder * vorder);
  if (!c.ok()) return c.Report(msg);
  Block<double> td, te;
  const double *od = o.In(deaths, td), *oe = o.In(exposure, te);
  if (!od || !oe) return Failure(msg, "TavrelFitCounts2", TAVREL_FIT_NO_STORAGE);
  System system(shape);
  Counts model(system, od, oe, tol, maxit);
  return Run("TavrelFitCounts2", model, o, Choice{criterion, o.flipped() ? v : h, o.flipped() ? h : v}, theta, se,
             edf, diag, msg);
}
