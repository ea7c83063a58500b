// The criteria at one smoothing and the searches over ln h and ln v (choose.h). One dimension,
// or one of two factors fixed: a grid of ln h over [ln 1e-6, ln 1e12] every 1.5 decades, then
// Brent's method. Both chosen by REML: the quasi-Newton search on the exact gradient, from the
// mean weight. Both chosen by another criterion, whose gradient would need A^-1 beyond its band:
// the simplex search, from the same point.
#include "fit/choose.h"

#include <cmath>
#include <limits>

#include "fit/search.h"
#include "elementary/elementary.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLog2Pi = 1.8378770664093456;       // ln 2pi, correctly rounded
constexpr double kRhoMin = -13.815510557964274;      // ln 1e-6
constexpr double kRhoMax = 27.631021115928547;       // ln 1e12
constexpr int kGridSteps = 6;                        // 3 decades a step
constexpr double kRhoTolerance = 1e-7;               // in ln h, one factor chosen: a relative 1e-7 in h
constexpr double kStepTolerance = 1e-5;              // two factors: the least step of the search, after
                                                     // which the error is far smaller
constexpr double kStepCap = 5.0;                     // at most a factor e^5 in one step

// The smoothing factor of a coordinate: the bounds exactly, e^rho between them.
double Smoothing(double rho) {
  if (rho <= kRhoMin) return TAVREL_FIT_H_MIN;
  if (rho >= kRhoMax) return TAVREL_FIT_H_MAX;
  return Exp(rho);
}

// The model evaluated at the points that the searches ask for, the last one kept so that its
// inverse and gradient can follow without a second fit.
class Evaluator {
 public:
  Evaluator(Model &model, Penalty &penalty, const Choice &c) noexcept
      : model_(model), system_(model.system()), penalty_(penalty), c_(c) {
    fixed_[0] = c.h > 0.0 ? Log(c.h) : 0.0;
    fixed_[1] = c.v > 0.0 ? Log(c.v) : 0.0;
  }

  int32_t evaluations = 0, iterations = 0;
  int32_t fatal = 0;  // a failure that ends the search, at the point of the last fit

  // rho of the free coordinates; a fixed one keeps its own value.
  Point &At(const double *rho, bool inverse, bool slope) noexcept {
    if (fatal != 0) {  // nothing more is evaluated
      p_.code = fatal;
      return p_;
    }
    At1(rho, inverse, slope);
    // A fit that found no storage, or did not converge, ends the search: a point skipped for
    // either could be the best, and what the search found would then be wrong.
    if (p_.code == TAVREL_FIT_NO_STORAGE || p_.code == TAVREL_FIT_NO_CONVERGENCE) fatal = p_.code;
    return p_;
  }

  double Value(const double *rho) noexcept {
    const Point &p = At(rho, false, false);
    return p.code == TAVREL_FIT_OK ? p.Criterion(c_.criterion) : kInf;
  }

  const Point &Last() const noexcept { return p_; }

 private:
  void At1(const double *rho, bool inverse, bool slope) noexcept {
    double r[2] = {c_.h > 0.0 ? fixed_[0] : rho[0], c_.v > 0.0 ? fixed_[1] : rho[1]};
    if (!system_.shape().grid) r[1] = 0.0;
    if (!(fresh_ && p_.rho[0] == r[0] && p_.rho[1] == r[1])) Fit(r);
    if (p_.code == TAVREL_FIT_OK && (inverse || c_.criterion != TAVREL_FIT_REML) && !p_.inverted) Invert();
    if (p_.code == TAVREL_FIT_OK && slope && !p_.sloped) Slope();
  }

  void Fit(const double *r) noexcept {
    p_ = Point();
    fresh_ = true;
    p_.rho[0] = r[0];
    p_.rho[1] = r[1];
    const bool grid = system_.shape().grid;
    p_.h = c_.h > 0.0 ? c_.h : Smoothing(r[0]);
    p_.v = !grid ? 0.0 : (c_.v > 0.0 ? c_.v : Smoothing(r[1]));
    p_.code = model_.Fit(p_.h, p_.v);
    ++evaluations;
    iterations += model_.Iterations();
    if (p_.code != TAVREL_FIT_OK) return;
    const double *g = model_.Values();
    p_.dev = model_.Deviance();
    p_.smoothH = system_.SmoothH(g);
    p_.smoothV = system_.SmoothV(g);
    p_.pen = grid ? p_.h * p_.smoothH + p_.v * p_.smoothV : p_.h * p_.smoothH;
    p_.npos = model_.Positive();
    p_.logDetA = LogDet(system_.Factored());
    p_.logDetP = penalty_.Value(p_.h, p_.v, r[0], r[1], nullptr, nullptr);
    const double q = static_cast<double>(system_.shape().q);
    p_.reml = (p_.dev + p_.pen) / 2.0 + (p_.logDetA - p_.logDetP - q * kLog2Pi) / 2.0;
    if (!model_.Poisson()) p_.reml = p_.reml + p_.npos / 2.0 * kLog2Pi;
    if (!(p_.reml < kInf && p_.reml > -kInf)) p_.code = TAVREL_FIT_NOT_POSDEF;  // a factor too near singular
  }

  void Invert() noexcept {
    if (const int32_t rc = system_.Invert()) {
      p_.code = rc;
      return;
    }
    const double *w = model_.Weights();
    const i64 m = system_.shape().m;
    double edf = 0.0;
    for (i64 e = 0; e < m; ++e) edf += w[e] * system_.InverseDiag(e);
    p_.edf = edf;
    p_.aic = p_.dev + 2.0 * edf;
    p_.bic = p_.dev + Log(p_.npos) * edf;
    p_.gcv = p_.npos * p_.dev / ((p_.npos - edf) * (p_.npos - edf));
    p_.inverted = true;
  }

  void Slope() noexcept {
    if (!p_.inverted) Invert();
    if (p_.code != TAVREL_FIT_OK) return;
    double dh = 0.0, dv = 0.0;
    penalty_.Value(p_.h, p_.v, p_.rho[0], p_.rho[1], &dh, &dv);
    double tH = p_.h * system_.TraceH(), tV = p_.v * system_.TraceV();
    if (model_.Poisson()) {
      double wh = 0.0, wv = 0.0;
      if (!Reweighting(wh, wv)) return;
      tH = tH + wh;
      tV = tV + wv;
    }
    p_.g[0] = (p_.h * p_.smoothH + tH - dh) / 2.0;
    p_.g[1] = (p_.v * p_.smoothV + tV - dv) / 2.0;
    p_.sloped = true;
  }

  // The change of ln|A| through the working weights, in ln h and ln v.
  bool Reweighting(double &wh, double &wv) noexcept {
    const Shape &s = system_.shape();
    const auto m = static_cast<std::size_t>(s.m);
    if (!ph_) {
      ph_ = Obtain<double>(m);
      pv_ = Obtain<double>(m);
      if (!ph_ || !pv_) {
        p_.code = TAVREL_FIT_NO_STORAGE;
        return false;
      }
    }
    system_.Penalise(model_.Values(), ph_.get(), pv_.get());
    const double *w = model_.Weights();
    const Factor f = system_.Factored();
    double *u[2] = {ph_.get(), pv_.get()};
    const double lambda[2] = {p_.h, p_.v};
    double out[2] = {0.0, 0.0};
    for (int j = 0; j < (s.grid ? 2 : 1); ++j) {
      for (std::size_t e = 0; e < m; ++e) u[j][e] = lambda[j] * u[j][e];
      FactorSolve(f, u[j], u[j]);
      double sum = 0.0;
      for (std::size_t e = 0; e < m; ++e) sum += system_.InverseDiag(static_cast<i64>(e)) * w[e] * u[j][e];
      out[j] = -sum;
    }
    wh = out[0];
    wv = out[1];
    return true;
  }

  Model &model_;
  System &system_;
  Penalty &penalty_;
  const Choice c_;
  double fixed_[2];
  Point p_;
  bool fresh_ = false;
  Block<double> ph_, pv_;
};

}  // namespace

double Point::Criterion(int32_t criterion) const noexcept {
  switch (criterion) {
    case TAVREL_FIT_GCV: return gcv;
    case TAVREL_FIT_AIC: return aic;
    case TAVREL_FIT_BIC: return bic;
    default: return reml;
  }
}

Point Evaluate(Model &model, Penalty &penalty, const Choice &choice, const double *rho, bool slope) noexcept {
  Evaluator ev(model, penalty, choice);
  return ev.At(rho, true, slope);
}

Point Choose(Model &model, Penalty &penalty, const Choice &choice, int32_t &evaluations, int32_t &iterations,
             int32_t &at) noexcept {
  Evaluator ev(model, penalty, choice);
  const bool grid = model.system().shape().grid;
  const bool freeH = !(choice.h > 0.0), freeV = grid && !(choice.v > 0.0);
  const double lo[2] = {kRhoMin, kRhoMin}, hi[2] = {kRhoMax, kRhoMax};
  double rho[2] = {0.0, 0.0};
  if (freeH && freeV) {
    const double start[2] = {model.StartRho(), model.StartRho()};
    auto value = [&](const double *x) { return ev.Value(x); };
    if (choice.criterion == TAVREL_FIT_REML) {
      auto slope = [&](const double *x) {
        const Point &p = ev.At(x, true, true);
        Slope2 s{p.reml, {p.g[0], p.g[1]}, {p.h * p.smoothH / 2.0, p.v * p.smoothV / 2.0}};
        if (p.code != TAVREL_FIT_OK) s.f = kInf;
        return s;
      };
      const Best2 b = QuasiNewton2(value, slope, lo, hi, start, kStepCap, kStepTolerance);
      rho[0] = b.x[0];
      rho[1] = b.x[1];
    } else {
      const Best2 b = Simplex2(value, lo, hi, start, 1.0, kStepTolerance, 400);
      rho[0] = b.x[0];
      rho[1] = b.x[1];
    }
  } else if (freeH || freeV) {
    const int j = freeH ? 0 : 1;
    auto f = [&](double x) {
      double r[2] = {0.0, 0.0};
      r[j] = x;
      return ev.Value(r);
    };
    rho[j] = Minimise1(f, kRhoMin, kRhoMax, kGridSteps, kRhoTolerance).x;
  }
  Point p = ev.fatal != 0 ? ev.Last() : ev.At(rho, true, false);
  evaluations = ev.evaluations;
  iterations = ev.iterations;
  at = 0;
  if (freeH) at |= rho[0] <= kRhoMin ? TAVREL_FIT_H_AT_MIN : (rho[0] >= kRhoMax ? TAVREL_FIT_H_AT_MAX : 0);
  if (freeV) at |= rho[1] <= kRhoMin ? TAVREL_FIT_V_AT_MIN : (rho[1] >= kRhoMax ? TAVREL_FIT_V_AT_MAX : 0);
  return p;
}

}  // namespace tavrel
