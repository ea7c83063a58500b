#include "fit/result.h"

#include <cmath>
#include <limits>
#include <utility>

#include "fit/message.h"
#include "fit/penalty.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr double kRounding = 0x1p-48;    // 16 eps a cell: n+ - edf within it is lost to rounding

}  // namespace

const double *Orientation::In(const double *a, Block<double> &copy) const noexcept {
  if (!flipped_ || a == nullptr) return a;
  // Widened before multiplying: 50000 x 50000 is 2.5e9, past the range of int32_t.
  copy = Obtain<double>(static_cast<std::size_t>(i64{row_} * col_));
  if (!copy) return nullptr;
  // With row_ = 2 and col_ = 3, element (0, 2) moves from a[2] to copy[4].
  for (i64 i = 0; i < row_; ++i)
    for (i64 j = 0; j < col_; ++j) copy[j * row_ + i] = a[i * col_ + j];
  return copy.get();
}

void Orientation::Out(const double *a, double *to) const noexcept {
  const i64 n = i64{row_} * col_;
  if (!flipped_) {
    for (i64 e = 0; e < n; ++e) to[e] = a[e];
    return;
  }
  // Elements change places between reads and writes, so a and to must not overlap here.
  for (i64 i = 0; i < row_; ++i)
    for (i64 j = 0; j < col_; ++j) to[i * col_ + j] = a[j * row_ + i];
}

namespace {

void Deliver(Model &model, const Point &p, const Orientation &o, int32_t evaluations, int32_t iterations,
             int32_t at, double *values, double *se, double *edf, double *diag) noexcept {
  System &s = model.system();
  const Stats stats = model.Statistics(p);
  const i64 m = s.shape().m;
  // Every input has been read by now: the outputs may share the caller's input arrays.
  double *work = s.Work();
  if (se != nullptr) {  // phi 1: sqrt((A^-1)_ee) to the bit
    for (i64 e = 0; e < m; ++e) work[e] = std::sqrt(p.phi * s.InverseDiag(e));
    o.Out(work, se);
  }
  if (edf != nullptr) {
    for (i64 e = 0; e < m; ++e) work[e] = model.Edf(e);
    o.Out(work, edf);
  }
  o.Out(model.Values(), values);
  if (diag == nullptr) return;
  for (int k = 0; k < TAVREL_FIT_DIAG_SIZE; ++k) diag[k] = 0.0;
  diag[TAVREL_FIT_H] = p.h;
  diag[TAVREL_FIT_V] = p.v;
  diag[TAVREL_FIT_DEV] = p.dev;
  diag[TAVREL_FIT_PEN] = p.pen;
  diag[TAVREL_FIT_EDF] = p.edf;
  diag[TAVREL_FIT_NPOS] = p.npos;
  diag[TAVREL_FIT_AIC_VALUE] = p.aic;
  diag[TAVREL_FIT_BIC_VALUE] = p.bic;
  diag[TAVREL_FIT_GCV_VALUE] = p.gcv;
  diag[TAVREL_FIT_REML_VALUE] = p.reml;
  diag[TAVREL_FIT_EVALUATIONS] = evaluations;
  diag[TAVREL_FIT_ITERATIONS] = model.Iterations();
  diag[TAVREL_FIT_ALL_ITERATIONS] = iterations;
  diag[TAVREL_FIT_OBJECTIVE] = stats.s[0];
  diag[TAVREL_FIT_FIT] = stats.s[1];
  diag[TAVREL_FIT_SMOOTH_H] = stats.s[2];
  diag[TAVREL_FIT_SMOOTH_V] = stats.s[3];
  diag[TAVREL_FIT_TABLE_FIT] = stats.s[4];
  diag[TAVREL_FIT_DISPERSION] = p.phi;
  diag[TAVREL_FIT_CONDITION] = p.condition;
  if (o.flipped()) {
    std::swap(diag[TAVREL_FIT_H], diag[TAVREL_FIT_V]);
    std::swap(diag[TAVREL_FIT_SMOOTH_H], diag[TAVREL_FIT_SMOOTH_V]);
    at = (at & (TAVREL_FIT_H_AT_MIN | TAVREL_FIT_H_AT_MAX)) << 2 | (at & (TAVREL_FIT_V_AT_MIN | TAVREL_FIT_V_AT_MAX)) >> 2;
  }
  diag[TAVREL_FIT_AT_BOUND] = at;
}

// The longest run of weights 0 along a sequence (into first, its first element), and whether
// it is more than double precision can bridge at this order: the penalty alone determines its
// values, and the system's condition grows with the run as about 4^q*(L/pi)^(2q).
bool Gap(Model &model, std::int64_t &length, std::int64_t &first) noexcept {
  const Shape &s = model.system().shape();
  length = 0;
  first = 0;
  if (s.grid) return false;
  const double *w = model.Weights();
  for (std::int64_t e = 0, run = 0; e < s.m; ++e) {
    run = w[e] > 0.0 ? 0 : run + 1;
    if (run > length) {
      length = run;
      first = e - run + 1;
    }
  }
  double condition = 1.0;
  const double spread = static_cast<double>(length) / 3.141592653589793;
  for (int32_t k = 0; k < s.horder; ++k) condition = condition * 4.0 * spread * spread;
  return condition * 10.0 >= TAVREL_FIT_CONDITION_LIMIT;
}

// n+ - edf at p within its rounding: the fit interpolates, and leaves no degree of freedom for phi.
bool Interpolates(Model &model, const Point &p) noexcept {
  return !(p.npos - p.edf > kRounding * static_cast<double>(model.system().shape().m) * p.npos);
}

// The message of a point that could not be had, in the caller's orientation.
int32_t Refusal(const char *function, Model &model, const Orientation &o, const Choice &choice, const Point &p,
                char *msg) noexcept {
  const bool grid = model.system().shape().grid, chosen = !(choice.h > 0.0) || (grid && !(choice.v > 0.0));
  const double h = o.flipped() ? p.v : p.h, v = o.flipped() ? p.h : p.v;
  Message m(function, p.code);
  auto at = [&]() -> Message & {
    m << "h = " << h;
    if (grid) m << ", v = " << v;
    return m;
  };
  const char *scale = model.Poisson() ? "the deaths, whose mean (at least 1 a cell) is " : "the weights, whose mean is ";
  std::int64_t length = 0, first = 0;
  auto gap = [&]() -> Message & {  // why, where a long run of weights 0 is
    const int32_t order = model.system().shape().horder;
    m << "elements " << first << "-" << first + length - 1 << ", " << length << " in a row, have "
      << (model.Poisson() ? "exposure" : "weight") << " 0: more than double precision bridges at order " << order;
    return m << (order > 1 ? " (fewer, or a lower order, give a fit)" : " (fewer give a fit)");
  };
  // The number that refused a point, named for what it is: the estimate, or the pivots' bound
  // (below the condition, and what a model's iterations refuse by).
  const bool pivots = p.what == kWhatPivots;
  auto condition = [&]() -> Message & {
    if (pivots) return m << " the system's condition is at least " << Digits{p.Quoted(), 3} << " (by its pivots)";
    return m << " the condition estimate of the system is " << Digits{p.Quoted(), 3};
  };
  switch (p.code) {
    case TAVREL_FIT_NO_CONVERGENCE:  // where: a larger maxit, or a fixed smoothing, may help
      m << "the iterations did not converge within maxit at ";
      at();
      if (model.Doubtful()) model.Doubt(m << ": ");
      break;
    case TAVREL_FIT_ILL_CONDITIONED:
      if (p.what == kWhatPenalty) {
        m << "ln|P|+ of the penalty is not finite at ";
        at() << ": the smoothings are too far apart for the arithmetic; ones nearer each other give a fit";
      } else if (chosen) {
        m << "no smoothing searched is sound (the least condition " << (pivots ? "bound by the pivots, " : "estimate, ")
          << Digits{p.Quoted(), 3} << " at h = " << Digits{h, 4};
        if (grid) m << ", v = " << Digits{v, 4};
        m << ", past " << TAVREL_FIT_CONDITION_LIMIT << "): ";
        if (model.Doubtful())
          model.Doubt(m);
        else if (Gap(model, length, first))
          gap();
        else
          m << scale << model.Scale() << ", span more than double precision resolves";
      } else if (Gap(model, length, first)) {
        m << "at ";
        at();
        condition() << ", past the limit " << TAVREL_FIT_CONDITION_LIMIT << " of sound results: ";
        gap();
      } else {
        const bool large = (grid ? std::fmax(p.h, p.v) : p.h) > model.Scale();
        m << "at ";
        at();
        condition() << ", past the limit " << TAVREL_FIT_CONDITION_LIMIT << " of sound results: ";
        if (model.Doubtful())
          model.Doubt(m);
        else
          m << "the smoothing is too " << (large ? "large" : "small") << " for " << scale << model.Scale() << "; a "
            << (large ? "smaller" : "larger") << " one, or 0 to choose it, gives a fit";
      }
      break;
    case TAVREL_FIT_NOT_POSDEF:
      if (!Gap(model, length, first)) return Failure(msg, function, p.code);
      m << "the system is not positive definite at ";
      at() << " as computed: ";
      gap();
      break;
    case TAVREL_FIT_OVERFLOW: {
      static const char *const kName[] = {"", "", "dev", "pen", "REML", "AIC", "BIC", "GCV"};
      m << kName[p.what] << " overflows " << (chosen ? "at every smoothing searched, from " : "at ");
      at() << ": ";
      if (p.what == kWhatPen)
        m << "the smoothing times the squared differences passes the largest double";
      else if (model.Poisson())
        m << "with deaths as large as " << model.Largest() << " it passes the largest double";
      else
        m << "the squared residuals of observations as large as " << model.Largest()
          << " pass the largest double";
      m << "; fit the " << (model.Poisson() ? "counts" : "observations") << " divided by a power of 10";
      break;
    }
    case TAVREL_FIT_DISPERSION_UNDEFINED:
      m << "the dispersion cannot be estimated at ";
      at() << ": the fit "
           << (Interpolates(model, p) ? "interpolates the data (n+ - edf is 0, or lost to rounding)"
                                      : "leaves the Pearson statistic 0 or not finite")
           << "; fit with the Poisson variance, or with more smoothing";
      break;
    case TAVREL_FIT_GCV_UNDEFINED:
      m << "GCV is undefined at every smoothing searched: n+ - edf is 0 there, or lost to rounding; choose the "
           "smoothing by REML, AIC or BIC, or fix it";
      break;
    default: return Failure(msg, function, p.code);
  }
  return m.To(msg);
}

// phi = Pearson/(n+ - edf) at the fit of p: false where n+ - edf is within its rounding or phi is
// not above 0 and finite.
bool Dispersion(Model &model, const Point &p, double &phi) noexcept {
  if (Interpolates(model, p)) return false;
  phi = model.Pearson() / (p.npos - p.edf);
  return phi > 0.0 && phi < std::numeric_limits<double>::infinity();
}

// The choice with the dispersion estimated. At a fixed smoothing, phi is the one of its fit. Chosen
// by REML, phi is profiled out of REML at each smoothing (its maximum there, (dev + pen)/(n+ - q),
// as a Gaussian REML estimates its variance); chosen by AIC, BIC or GCV, phi is the one of the fit
// that the criterion chooses with the Poisson variance, held for a second search. Either way the
// phi reported, which scales the errors and enters the criteria reported, is the Pearson estimate
// at the chosen fit (AIC, BIC, GCV: at the first fit, the one the search held). The fixed point of
// phi and the smoothing (phi the Pearson estimate at the fit that phi chooses) is no sound choice:
// less smoothing gives a smaller phi, a larger dev/phi and less smoothing again, and it runs away
// to an interpolation under every criterion, REML's too on some data.
Point ChooseDispersed(Model &model, Penalty &penalty, const Choice &choice, int32_t &evaluations,
                      int32_t &iterations, int32_t &at) noexcept {
  const Shape &shape = model.system().shape();
  const bool chosen = !(choice.h > 0.0) || (shape.grid && !(choice.v > 0.0));
  const bool reml = choice.criterion == TAVREL_FIT_REML;
  Choice c = choice;
  c.phi = chosen && reml ? kProfiled : 1.0;
  evaluations = 0;
  iterations = 0;
  for (int pass = 1;; ++pass) {
    int32_t e = 0, it = 0;
    Point p = Choose(model, penalty, c, e, it, at);
    evaluations += e;
    iterations += it;
    if (p.code != TAVREL_FIT_OK) return p;
    if (pass == 2) {
      Disperse(p, c.phi, shape.q, shape.m);
      return p;
    }
    double phi = 0.0;
    if (!Dispersion(model, p, phi)) {
      p.code = TAVREL_FIT_DISPERSION_UNDEFINED;
      at = 0;
      return p;
    }
    if (!chosen || reml) {
      Disperse(p, phi, shape.q, shape.m);
      return p;
    }
    c.phi = phi;
  }
}

}  // namespace

int32_t Run(const char *function, Model &model, const Orientation &o, const Choice &choice, bool dispersion,
            double *values, double *se, double *edf, double *diag, char *msg) noexcept {
  const Shape &shape = model.system().shape();
  Penalty penalty;
  int32_t rc = model.Prepare();
  if (rc == TAVREL_FIT_OK)
    rc = shape.grid ? penalty.Prepare2(shape.row, shape.col, shape.horder, shape.vorder, shape.hr, shape.vr)
                    : penalty.Prepare1(shape.col, shape.horder, shape.hr);
  if (rc == TAVREL_FIT_NO_DEATHS) {
    Message m(function, rc);
    model.Explain(m);
    return m.To(msg);
  }
  if (rc != TAVREL_FIT_OK) return Failure(msg, function, rc);
  int32_t evaluations = 0, iterations = 0, at = 0;
  const Point p = dispersion ? ChooseDispersed(model, penalty, choice, evaluations, iterations, at)
                             : Choose(model, penalty, choice, evaluations, iterations, at);
  if (p.code != TAVREL_FIT_OK) return Refusal(function, model, o, choice, p, msg);
  Deliver(model, p, o, evaluations, iterations, at, values, se, edf, diag);
  return TAVREL_FIT_OK;
}

}  // namespace tavrel
