// The counts model (counts.h).
#include "fit/counts.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "fit/choose.h"
#include "fit/fast_math.h"
#include "elementary/elementary.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr int kHalvings = 60;
constexpr double kReach = 2.0;  // how far along the line of the last two fits a start may go
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRounding = 0x1p-48;  // 16 eps: the rounding of a sum, relative to its terms
constexpr double kPivotMargin = 100.0;  // how far past the limit an iterate's pivots may point

}  // namespace

double DevianceTerm(double d, double mu, double log) noexcept {
  // (d + mu)*[t^2 + (1 + t)*t^3*S(t^2)], S(s) = sum_k s^k/(2k + 3) to k = 10 (Horner, the last
  // term first), which leaves an error in S below eps/|t| for |t| <= 0.2, eps of the whole. Both
  // forms are computed and one taken, so that a loop of them runs in vectors; an infinite mu
  // makes t NaN and the parts +infinity, which is taken.
  const double t = (d - mu) / (d + mu);  // d - mu exact where they are within a factor 2
  const double s = t * t;
  double S = 1.0 / 23.0;
  for (int k = 9; k >= 0; --k) S = S * s + 1.0 / static_cast<double>(2 * k + 3);
  const double series = (d + mu) * (s + (1.0 + t) * (t * s) * S);
  const double parts = d * log - (d - mu);  // d*ln(d/mu) - (d - mu): beyond [2/3, 3/2], little cancels
  return d == 0.0 ? mu : (std::fabs(t) <= 0.2 ? series : parts);  // phi(0) = 1
}

CountsModel::CountsModel(System &s, const double *deaths, const double *exposure, double tol, int32_t maxit) noexcept
    : Model(s), d_(deaths), e_(exposure), tol_(tol > 0.0 ? tol : TAVREL_FIT_TOLERANCE),
      maxit_(maxit > 0 ? maxit : TAVREL_FIT_MAX_ITERATIONS) {}

int32_t CountsModel::Prepare() noexcept {
  if (system_.Obtain() != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
  const auto m = static_cast<std::size_t>(system_.shape().m);
  for (Block<double> *b : {&theta_, &next_, &mu_, &muNext_, &w_, &z_, &logRate_, &start_, &terms_}) {
    *b = Obtain<double>(m);
    if (!*b) return TAVREL_FIT_NO_STORAGE;
  }
  if (line_.Obtain(m) != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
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
    largest_ = std::fmax(largest_, d_[e]);
  }
  const double mean = sum / static_cast<double>(npos_);
  for (std::size_t e = 0; e < m; ++e) {
    if (!(e_[e] > 0.0)) theta_[e] = mean;
    start_[e] = theta_[e];
  }
  scale_ = weights / static_cast<double>(npos_);
  if (!(scale_ < kInf)) {  // deaths near the largest double
    scale_ = 0.0;
    for (std::size_t e = 0; e < m; ++e)
      if (e_[e] > 0.0) scale_ += (d_[e] > 1.0 ? d_[e] : 1.0) / static_cast<double>(npos_);
  }
  return FiniteFit(system_.shape(), d_, e_, why_);
}

int32_t LineStart::Fit(double h, double v, bool grid, i64 m, double *theta, FunctionRef<int32_t()> iterate) noexcept {
  const double rho[2] = {Log(h), grid ? Log(v) : 0.0};
  for (i64 e = 0; e < m; ++e) last_[e] = theta[e];
  if (fits_ >= 2) {
    const double base[2] = {rhoLast_[0] - rhoPrev_[0], rhoLast_[1] - rhoPrev_[1]};
    const double bb = base[0] * base[0] + base[1] * base[1];
    const double t = ((rho[0] - rhoLast_[0]) * base[0] + (rho[1] - rhoLast_[1]) * base[1]) / bb;
    if (bb > 0.0 && t >= -kReach && t <= kReach)
      for (i64 e = 0; e < m; ++e) theta[e] = last_[e] + t * (last_[e] - prev_[e]);
  }
  const int32_t rc = iterate();
  if (rc != TAVREL_FIT_OK) {
    for (i64 e = 0; e < m; ++e) theta[e] = last_[e];
    return rc;
  }
  prev_.swap(last_);  // the fit before this one is now the one before the last
  rhoPrev_[0] = rhoLast_[0];
  rhoPrev_[1] = rhoLast_[1];
  rhoLast_[0] = rho[0];
  rhoLast_[1] = rho[1];
  ++fits_;
  return rc;
}

int32_t LineStart::Obtain(std::size_t m) noexcept {
  last_ = tavrel::Obtain<double>(m);
  prev_ = tavrel::Obtain<double>(m);
  return last_ && prev_ ? TAVREL_FIT_OK : TAVREL_FIT_NO_STORAGE;
}

int32_t CountsModel::Fit(double h, double v) noexcept {
  auto iterate = [&] { return Iterate(h, v); };
  return line_.Fit(h, v, system_.shape().grid, system_.shape().m, theta_.get(), iterate);
}

int32_t CountsModel::Iterate(double h, double v) noexcept {
  const i64 m = system_.shape().m;
  double size = 0.0;  // the magnitude of the terms of dev + pen, which bounds its rounding
  double pd = PenalisedDeviance(h, v, theta_.get(), mu_.get(), dev_, size);
  if (!(pd < kInf)) {  // too far from this smoothing's fit to step from: the start instead
    for (i64 e = 0; e < m; ++e) theta_[e] = start_[e];
    pd = PenalisedDeviance(h, v, theta_.get(), mu_.get(), dev_, size);
  }
  iterations_ = 0;
  for (bool converged = false;;) {
    for (i64 e = 0; e < m; ++e) {
      w_[e] = mu_[e];
      z_[e] = w_[e] > 0.0 ? theta_[e] + (d_[e] - w_[e]) / w_[e] : 0.0;
    }
    if (const int32_t rc = system_.Solve(h, v, 0.0, z_.get(), w_.get(), nullptr, nullptr)) return rc;
    // A system far past the conditioning limit, as the ratio of its pivots (a lower bound of its
    // condition) says already, is one whose fit would be refused: its steps carry the noise of
    // the solve, and are not worth taking. The margin leaves room for the working weights to
    // change on the way to the fit.
    if (!(system_.PivotBound() <= kPivotMargin * TAVREL_FIT_CONDITION_LIMIT)) return TAVREL_FIT_ILL_CONDITIONED;
    if (converged) return TAVREL_FIT_OK;  // factored at theta: the solution is not taken
    if (iterations_ == maxit_) return TAVREL_FIT_NO_CONVERGENCE;
    ++iterations_;
    const double *x = system_.Solution();
    for (i64 e = 0; e < m; ++e) next_[e] = x[e];
    double dev = 0.0;
    double pn = PenalisedDeviance(h, v, next_.get(), muNext_.get(), dev, size);
    // A change within the tolerance, or within the rounding of dev + pen, ends the iterations:
    // a rise that small is not a step to halve. An infinite one is.
    auto settled = [&] { return pn < kInf && std::fabs(pd - pn) <= tol_ * std::fabs(pn) + kRounding * size; };
    converged = settled();
    for (int k = 0; k < kHalvings && !converged && !(pn <= pd); ++k) {
      for (i64 e = 0; e < m; ++e) next_[e] = 0.5 * (theta_[e] + next_[e]);
      pn = PenalisedDeviance(h, v, next_.get(), muNext_.get(), dev, size);
      converged = settled();
    }
    if (!converged && !(pn <= pd)) return TAVREL_FIT_NO_CONVERGENCE;  // no step lowers it: NaN or stuck
    theta_.swap(next_);
    mu_.swap(muNext_);
    pd = pn;
    dev_ = dev;
  }
}

void CountsModel::Explain(Message &m) const noexcept {
  const Shape &s = system_.shape();
  m << "no finite fit: ";
  if (why_.chebyshev) {
    if (s.hr == 0.0)
      m << "a polynomial of degree below " << s.horder;
    else
      m << "a polynomial of degree below " << s.horder - 1 << " plus c*(1 + r)^i";
    m << ", unseen by the penalty, can be 0 at the deaths (element" << (why_.last > why_.first ? "s " : " ")
      << why_.first;
    if (why_.last > why_.first) m << "-" << why_.last;
    if (why_.runs > 1) m << ", and " << why_.runs - 1 << " more run" << (why_.runs > 2 ? "s" : "");
    m << ") and below 0 at the " << why_.others << " other exposed elements";
  } else {
    m << (s.grid ? "a product of functions unseen by each direction's differences" : "a function unseen by the penalty")
      << " can be 0 at the " << why_.deathCells << " cells with deaths and below 0 at the " << why_.others
      << " other exposed cells";
  }
  m << ", whose rates fall to 0 along it without end";
}

int32_t CountsModel::Keep() noexcept {
  const auto m = static_cast<std::size_t>(system_.shape().m);
  if (!thetaKept_) {
    thetaKept_ = Obtain<double>(m);
    wKept_ = Obtain<double>(m);
    if (!thetaKept_ || !wKept_) return TAVREL_FIT_NO_STORAGE;
  }
  for (std::size_t e = 0; e < m; ++e) {
    thetaKept_[e] = theta_[e];
    wKept_[e] = w_[e];
  }
  devKept_ = dev_;
  iterationsKept_ = iterations_;
  return TAVREL_FIT_OK;
}

void CountsModel::Restore() noexcept {
  theta_.swap(thetaKept_);
  w_.swap(wKept_);
  dev_ = devKept_;
  iterations_ = iterationsKept_;
}

double PearsonSum(std::int64_t n, const double *d, const double *mu) noexcept {
  double sum = 0.0;
  for (i64 e = 0; e < n; ++e)
    if (mu[e] > 0.0) {
      const double r = d[e] - mu[e];
      sum += r * r / mu[e];
    }
  return sum;
}

double CountsModel::Pearson() const noexcept {
  return PearsonSum(system_.shape().m, d_, w_.get());  // w_: mu at the theta of the last factorisation
}

Stats CountsModel::Statistics(const Point &p) noexcept {
  return Stats{{p.dev + p.pen, p.dev, p.smoothH, p.smoothV, 0.0}};
}

double CountsModel::PenalisedDeviance(double h, double v, const double *theta, double *mu, double &dev,
                                      double &size) noexcept {
  const i64 m = system_.shape().m;
  double sum = 0.0;
  size = 0.0;
  FastExpArray(m, theta, mu);
  double *terms = terms_.get();
  for (i64 e = 0; e < m; ++e) {  // independent elements: vectors
    mu[e] = e_[e] > 0.0 ? e_[e] * mu[e] : 0.0;
    terms[e] = DevianceTerm(d_[e], mu[e], logRate_[e] - theta[e]);  // ln(D/mu) where D > 0
  }
  for (i64 e = 0; e < m; ++e) {
    const double log = logRate_[e] - theta[e];
    sum += terms[e];
    // The magnitudes of the term's parts, D*ln(D/mu), D and mu: the scale of what a step of the
    // iterations can change it by at the rounding of theta, not only of what it computes.
    size += (d_[e] > 0.0 ? std::fabs(d_[e] * log) : 0.0) + d_[e] + mu[e];
  }
  dev = 2.0 * sum;
  const double pen = system_.shape().grid ? h * system_.SmoothH(theta) + v * system_.SmoothV(theta)
                                          : h * system_.SmoothH(theta);
  size = 2.0 * size + pen;
  return dev + pen;
}

}  // namespace tavrel
