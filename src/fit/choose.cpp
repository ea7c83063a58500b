// The criteria at one smoothing and the searches over ln h and ln v (choose.h), relative to the
// scale s of the weights: ln h within [ln(s*1e-6), ln(s*1e12)], less what lies past the
// conditioning limit. One dimension, or one of two factors fixed: a grid of ln h every 3 decades,
// then Brent's method, the best point kept rather than fitted again. Both chosen by REML: the
// quasi-Newton search on the exact gradient, from s. Both chosen by another criterion, whose
// gradient would need A^-1 beyond its band: the simplex search, from the same point.
#include "fit/choose.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "fit/search.h"
#include "elementary/elementary.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLog2Pi = 1.8378770664093456;       // ln 2pi, correctly rounded
constexpr int kGridSteps = 6;                        // 3 decades a step
constexpr double kDecades3 = 6.907755278982137;      // ln 1000
constexpr double kRhoTolerance = 1e-7;               // in ln h, one factor chosen: a relative 1e-7 in h
constexpr double kStepTolerance = 1e-5;              // two factors: the least step of the search, after
                                                     // which the error is far smaller
constexpr double kStepCap = 5.0;                     // at most a factor e^5 in one step
constexpr double kNear = 0.09531017980432486;        // ln TAVREL_FIT_NEAR_BOUND = ln 1.1
constexpr double kHeld = 0.01;                       // two factors: how far beyond the edge of the limit
                                                     // a coordinate's minimum must lie for it to be held
// n+ - edf within this many units of rounding of each of the m terms of edf (16 eps of n+ each)
// leaves GCV undefined.
constexpr double kRounding = 0x1p-48;

bool Finite(double x) { return x > -kInf && x < kInf; }  // NaN fails

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// REML at p with its dispersion p.phi; gaussian: the term (n+/2)*ln 2pi of the Gaussian
// likelihood. A phi of 1 gives the Poisson REML to the bit: dividing by 1 is exact, and the
// term in ln phi is left out.
double Reml(const Point &p, int32_t q, bool gaussian) noexcept {
  double reml = (p.dev + p.pen) / p.phi / 2.0 + (p.logDetA - p.logDetP - static_cast<double>(q) * kLog2Pi) / 2.0;
  if (gaussian) reml = reml + p.npos / 2.0 * kLog2Pi;
  if (!(p.phi == 1.0)) reml = reml + (p.npos - static_cast<double>(q)) / 2.0 * Log(p.phi);
  return reml;
}

// AIC, BIC and GCV at p from its dev/phi and edf; m the cells whose edf were summed.
void Information(Point &p, i64 m) noexcept {
  const double dev = p.dev / p.phi;  // exact at phi 1
  p.aic = dev + 2.0 * p.edf;
  p.bic = dev + Log(p.npos) * p.edf;
  const double spare = p.npos - p.edf;  // n+ - edf: at most its rounding, and GCV is 0/0
  if (spare > kRounding * static_cast<double>(m) * p.npos)
    p.gcv = p.npos * dev / (spare * spare);
  else
    p.gcv = kNaN;
}

// Where the failures that leave a search without any point rank, when one of them must be told:
// the data before the criterion before the arithmetic.
int Rank(int32_t code) {
  switch (code) {
    case TAVREL_FIT_OVERFLOW: return 3;
    case TAVREL_FIT_GCV_UNDEFINED: return 2;
    case TAVREL_FIT_ILL_CONDITIONED: return 1;
    default: return 0;
  }
}

// The model evaluated at the points that the searches ask for, the last one kept so that its
// inverse and gradient can follow without a second fit, and, in one dimension, the best one too.
class Evaluator {
 public:
  Evaluator(Model &model, Penalty &penalty, const Choice &c) noexcept
      : model_(model), system_(model.system()), penalty_(penalty), c_(c) {
    fixed_[0] = c.h > 0.0 ? Log(c.h) : 0.0;
    fixed_[1] = c.v > 0.0 ? Log(c.v) : 0.0;
    SearchRange(model.Scale(), lo_, hi_, hmin_, hmax_);
  }

  double lo() const noexcept { return lo_; }
  double hi() const noexcept { return hi_; }

  int32_t evaluations = 0, iterations = 0;
  int32_t fatal = 0;  // a failure that ends the search, at the point of the last fit
  bool keep = false;  // keep the best point (one dimension)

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

  double Value(const double *rho) noexcept { return Sample(rho).f; }

  // The criterion, +infinity where there is none (GCV undefined counts as none), and the
  // distance from the conditioning limit, ln(condition/limit) (NaN where the system did not
  // factor). The best point is kept where keep is set.
  Sample1 Sample(const double *rho) noexcept {
    const Point &p = At(rho, false, false);
    Sample1 s{kInf, kNaN};
    if (p.condition > 0.0) s.limit = Log(p.condition / TAVREL_FIT_CONDITION_LIMIT);
    if (p.code == TAVREL_FIT_OK) {
      s.f = p.Criterion(c_.criterion);
      if (!(s.f < kInf)) {  // GCV undefined there
        s.f = kInf;
        Point undefined = p;
        undefined.code = TAVREL_FIT_GCV_UNDEFINED;
        Note(undefined);
      } else if (keep && fatal == 0 && (!kept_ || s.f <= best_.Criterion(c_.criterion))) {
        Keep();
      }
    } else if (p.code == TAVREL_FIT_OVERFLOW || p.code == TAVREL_FIT_GCV_UNDEFINED) {
      if (!(s.limit < 0.0)) s.limit = -1.0;  // the system factored: the point is inside the limit
    } else if (p.code != TAVREL_FIT_ILL_CONDITIONED) {
      s.limit = kNaN;
    }
    return s;
  }

  // The point at rho again: the kept one where it is that point, a new fit otherwise.
  Point &Final(const double *rho) noexcept {
    const double *r = Coordinates(rho);
    if (fatal == 0 && kept_ && best_.rho[0] == r[0] && best_.rho[1] == r[1]) {
      system_.Restore();
      model_.Restore();
      p_ = best_;
      fresh_ = true;
      kept_ = false;
      if (!p_.inverted) Invert();
      return p_;
    }
    return At(rho, true, false);
  }

  const Point &Last() const noexcept { return p_; }
  // The failure that tells most of why no point of a search could be had.
  const Point &Failure() const noexcept { return failed_; }
  bool AnyFailure() const noexcept { return failed_.code != 0; }

 private:
  // The coordinates of a point: the free ones from rho, the fixed ones their own.
  const double *Coordinates(const double *rho) noexcept {
    r_[0] = c_.h > 0.0 ? fixed_[0] : rho[0];
    r_[1] = c_.v > 0.0 ? fixed_[1] : rho[1];
    if (!system_.shape().grid) r_[1] = 0.0;
    return r_;
  }

  // The smoothing factor of a coordinate: the bounds exactly, e^rho between them.
  double Smoothing(double rho) const noexcept {
    if (rho <= lo_) return hmin_;
    if (rho >= hi_) return hmax_;
    return Exp(rho);
  }

  void At1(const double *rho, bool inverse, bool slope) noexcept {
    const double *r = Coordinates(rho);
    if (!(fresh_ && p_.rho[0] == r[0] && p_.rho[1] == r[1])) Fit(r);
    if (p_.code == TAVREL_FIT_OK && (inverse || c_.criterion != TAVREL_FIT_REML) && !p_.inverted) Invert();
    if (p_.code == TAVREL_FIT_OK && slope && !p_.sloped) Slope();
  }

  // A failure to tell if no point succeeds: the first of the highest rank, and of the ill
  // conditioned ones the least ill.
  void Note(const Point &p) noexcept {
    const bool better = failed_.code == 0 || Rank(p.code) > Rank(failed_.code) ||
                        (p.code == TAVREL_FIT_ILL_CONDITIONED && failed_.code == p.code &&
                         p.Quoted() < failed_.Quoted());
    if (better) failed_ = p;
  }

  void Fail(int32_t code, int32_t what) noexcept {
    p_.code = code;
    p_.what = what;
    Note(p_);
  }

  void Keep() noexcept {
    int32_t rc = system_.Keep(p_.inverted);
    if (rc == TAVREL_FIT_OK) rc = model_.Keep();
    if (rc != TAVREL_FIT_OK) {
      fatal = rc;
      return;
    }
    best_ = p_;
    kept_ = true;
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
    if (p_.code == TAVREL_FIT_ILL_CONDITIONED) {  // the model's refusal in its iterations
      p_.condition = system_.PivotBound();          // where the search takes the limit to lie
      bool estimated = false;
      p_.refusal = model_.Refused(estimated);
      p_.what = estimated ? kWhatSystem : kWhatPivots;
    }
    if (p_.code != TAVREL_FIT_OK) {
      Note(p_);
      return;
    }
    p_.condition = system_.Condition();
    if (!(p_.condition <= TAVREL_FIT_CONDITION_LIMIT)) return Fail(TAVREL_FIT_ILL_CONDITIONED, kWhatSystem);
    const double *g = model_.Values();
    p_.dev = model_.Deviance();
    p_.smoothH = system_.SmoothH(g);
    p_.smoothV = system_.SmoothV(g);
    p_.pen = grid ? p_.h * p_.smoothH + p_.v * p_.smoothV : p_.h * p_.smoothH;
    p_.npos = model_.Positive();
    p_.logDetA = LogDet(system_.Factored());
    p_.logDetP = penalty_.Value(p_.h, p_.v, r[0], r[1], nullptr, nullptr);
    if (!Finite(p_.logDetP)) return Fail(TAVREL_FIT_ILL_CONDITIONED, kWhatPenalty);
    p_.phi = c_.phi;
    if (c_.phi == kProfiled) {
      p_.phi = (p_.dev + p_.pen) / (p_.npos - static_cast<double>(system_.shape().q));
      if (!(p_.phi > 0.0 && p_.phi < kInf)) return Fail(TAVREL_FIT_DISPERSION_UNDEFINED, kWhatSystem);
    }
    p_.reml = Reml(p_, system_.shape().q, !model_.Poisson());
    if (!Finite(p_.dev)) return Fail(TAVREL_FIT_OVERFLOW, kWhatDev);
    if (!Finite(p_.pen)) return Fail(TAVREL_FIT_OVERFLOW, kWhatPen);
    if (!Finite(p_.reml)) return Fail(TAVREL_FIT_OVERFLOW, kWhatReml);
  }

  void Invert() noexcept {
    if (const int32_t rc = system_.Invert()) {
      p_.code = rc;
      return;
    }
    const i64 m = system_.shape().m;
    double edf = 0.0;
    for (i64 e = 0; e < m; ++e) edf += model_.Edf(e);
    p_.edf = edf;
    Information(p_, m);
    p_.inverted = true;
    if (!Finite(p_.aic)) return Fail(TAVREL_FIT_OVERFLOW, kWhatAic);
    if (!Finite(p_.bic)) return Fail(TAVREL_FIT_OVERFLOW, kWhatBic);
    if (p_.gcv == kInf) return Fail(TAVREL_FIT_OVERFLOW, kWhatGcv);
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
    p_.g[0] = (p_.h * p_.smoothH / p_.phi + tH - dh) / 2.0;  // phi 1: h*Sh exactly
    p_.g[1] = (p_.v * p_.smoothV / p_.phi + tV - dv) / 2.0;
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
    const Factor f = system_.Factored();
    double *u[2] = {ph_.get(), pv_.get()};
    const double lambda[2] = {p_.h, p_.v};
    double out[2] = {0.0, 0.0};
    for (int j = 0; j < (s.grid ? 2 : 1); ++j) {
      for (std::size_t e = 0; e < m; ++e) u[j][e] = lambda[j] * u[j][e];
      FactorSolve(f, u[j], u[j]);
      out[j] = -model_.Reweighted(u[j]);
    }
    wh = out[0];
    wv = out[1];
    return true;
  }

  Model &model_;
  System &system_;
  Penalty &penalty_;
  const Choice c_;
  double fixed_[2], lo_ = 0.0, hi_ = 0.0, hmin_ = 0.0, hmax_ = 0.0, r_[2] = {0, 0};
  Point p_, best_, failed_;
  bool fresh_ = false, kept_ = false;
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

void Disperse(Point &p, double phi, int32_t q, i64 m) noexcept {
  p.phi = phi;
  p.reml = Reml(p, q, false);
  if (p.inverted) Information(p, m);
}

void SearchRange(double s, double &lo, double &hi, double &hmin, double &hmax) noexcept {
  constexpr double kLeast = 0x1p-1074, kMost = std::numeric_limits<double>::max();
  const double a = s * TAVREL_FIT_H_MIN, b = s * TAVREL_FIT_H_MAX;
  hmin = a > kLeast ? a : kLeast;
  hmax = b < kMost ? b : kMost;
  lo = Log(hmin);
  hi = Log(hmax);
}

Point Evaluate(Model &model, Penalty &penalty, const Choice &choice, const double *rho, bool slope) noexcept {
  Evaluator ev(model, penalty, choice);
  return ev.At(rho, true, slope);
}

Point Choose(Model &model, Penalty &penalty, const Choice &choice, int32_t &evaluations, int32_t &iterations,
             int32_t &at) noexcept {
  Evaluator ev(model, penalty, choice);
  const double lo[2] = {ev.lo(), ev.lo()}, hi[2] = {ev.hi(), ev.hi()};
  const bool grid = model.system().shape().grid;
  const bool freeH = !(choice.h > 0.0), freeV = grid && !(choice.v > 0.0);
  double rho[2] = {0.0, 0.0};
  bool found = true;
  at = 0;
  if (freeH && freeV) {
    // From h = v = s, or where that is past the limit, from the nearest point of the diagonal
    // 3 decades a step down or up that is not.
    const double s0 = Log(model.Scale());
    double start[2] = {s0, s0};
    for (int k = 1; k <= 2 * kGridSteps && ev.Sample(start).Beyond(); ++k) {
      const double x = s0 + (k % 2 ? -1.0 : 1.0) * static_cast<double>((k + 1) / 2) * kDecades3;
      start[0] = start[1] = x < lo[0] ? lo[0] : (x > hi[0] ? hi[0] : x);
    }
    auto value = [&](const double *x) { return ev.Value(x); };
    auto sample = [&](const double *x) { return ev.Sample(x); };
    Best2 b;
    if (choice.criterion == TAVREL_FIT_REML) {
      auto slope = [&](const double *x) {
        const Point &p = ev.At(x, true, true);
        Slope2 s{p.reml, {p.g[0], p.g[1]}, {p.h * p.smoothH / p.phi / 2.0, p.v * p.smoothV / p.phi / 2.0}};
        if (p.code != TAVREL_FIT_OK) s.f = kInf;
        return s;
      };
      b = QuasiNewton2(sample, slope, lo, hi, start, kStepCap, kStepTolerance);
    } else {
      b = Simplex2(value, lo, hi, start, 1.0, kStepTolerance, 400);
    }
    rho[0] = b.x[0];
    rho[1] = b.x[1];
    found = b.f < kInf;
    if (found) {
      const double slack = kNear + kStepTolerance;
      for (int j = 0; j < 2; ++j) {
        if (rho[j] - lo[j] <= slack) at |= j == 0 ? TAVREL_FIT_H_AT_MIN : TAVREL_FIT_V_AT_MIN;
        if (hi[j] - rho[j] <= slack) at |= j == 0 ? TAVREL_FIT_H_AT_MAX : TAVREL_FIT_V_AT_MAX;
      }
      // At the edge of the conditioning limit (the estimate within the factor squared of it): a
      // coordinate whose step of that factor outward crosses the limit, and whose criterion,
      // modelled by the parabola through this point and two steps inward, has its minimum beyond
      // the edge by more than kHeld. The other coordinate crosses the limit too where the point
      // sits on the edge, but its minimum is here, within the search's tolerance.
      const Point p = ev.At(rho, true, false);
      const double fx = p.Criterion(choice.criterion);
      if (p.code == TAVREL_FIT_OK && p.condition * (TAVREL_FIT_NEAR_BOUND * TAVREL_FIT_NEAR_BOUND) >= TAVREL_FIT_CONDITION_LIMIT)
        for (int j = 0; j < 2; ++j)
          for (const double d : {-kNear, kNear}) {
            double x[2] = {rho[0], rho[1]};
            x[j] = x[j] + d;
            if (x[j] < lo[j] || x[j] > hi[j] || !ev.Sample(x).Beyond()) continue;
            double y1[2] = {rho[0], rho[1]}, y2[2] = {rho[0], rho[1]};
            y1[j] = y1[j] - d;
            y2[j] = y2[j] - 2.0 * d;
            const double f1 = ev.Value(y1), f2 = ev.Value(y2);
            // f(s) = fx + D*s + C*s^2/2 along the outward s, s = -kNear and -2*kNear at f1, f2.
            const double D = (3.0 * fx - 4.0 * f1 + f2) / (2.0 * kNear), C = (f2 - 2.0 * f1 + fx) / (kNear * kNear);
            if (D < 0.0 && (!(C > 0.0) || -D / C > kHeld))
              at |= j == 0 ? (d < 0 ? TAVREL_FIT_H_AT_MIN : TAVREL_FIT_H_AT_MAX)
                           : (d < 0 ? TAVREL_FIT_V_AT_MIN : TAVREL_FIT_V_AT_MAX);
          }
    }
  } else if (freeH || freeV) {
    const int j = freeH ? 0 : 1;
    ev.keep = true;
    auto f = [&](double x) {
      double r[2] = {0.0, 0.0};
      r[j] = x;
      return ev.Sample(r);
    };
    const Best1 b = Minimise1(f, lo[j], hi[j], kGridSteps, std::fmax(kRhoTolerance, model.Resolution()), kNear);
    rho[j] = b.x;
    found = b.f < kInf;
    if (found && b.low) at |= j == 0 ? TAVREL_FIT_H_AT_MIN : TAVREL_FIT_V_AT_MIN;
    if (found && b.high) at |= j == 0 ? TAVREL_FIT_H_AT_MAX : TAVREL_FIT_V_AT_MAX;
  }
  Point p;
  if (ev.fatal != 0)
    p = ev.Last();
  else if (!found && ev.AnyFailure())
    p = ev.Failure();
  else
    p = ev.Final(rho);
  if (p.code != TAVREL_FIT_OK) at = 0;
  evaluations = ev.evaluations;
  iterations = ev.iterations;
  return p;
}

}  // namespace tavrel
