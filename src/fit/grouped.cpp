// Grouped deaths (grouped.h).
#include "fit/grouped.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "fit/choose.h"
#include "fit/counts.h"
#include "fit/existence.h"
#include "fit/fast_math.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr int kHalvings = 60;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRounding = 0x1p-48;  // 16 eps: the rounding of a sum, relative to its terms
constexpr double kStep = 1e-11;        // a step of theta (ln mu) that ends the iterations
// A change of dev + pen this small (relative) puts theta near enough to its fit for Newton's
// steps, which converge there at once where scoring's converge linearly.
constexpr double kNear = 1e-3;
constexpr double kMargin = 100.0;  // how far past the limit a system on the way to a fit may be
constexpr double kSlope = 0.5;  // the largest change of ln mu a cell that a start extends beyond the groups
constexpr double kSmallStep = 1e-9;    // a step of theta that ends them where the steps stop falling
// The pivots' bound past which a Newton step is not taken: a step only, which the next system
// corrects, it may come from a system worse conditioned than those whose results are returned.
constexpr double kNewtonLimit = 1e14;

}  // namespace

void CheckGroups(Checks &c, int32_t n, int32_t k, const int32_t *first) noexcept {
  if (c.ok() && (k < 1 || k > n))
    c.Fail(TAVREL_FIT_BAD_GROUPS) << "k is " << k << "; it must be 1 to n = " << n << " groups";
  c.Given("first", first);
  if (!c.ok()) return;
  if (first[0] != 0)
    c.Fail(TAVREL_FIT_GROUPS_GAP) << "first[0] is " << first[0] << "; it must be 0: cells 0-" << first[0] - 1
                                  << " would be in no group";
  for (int32_t g = 1; c.ok() && g < k; ++g) {
    if (first[g] < first[g - 1])
      c.Fail(TAVREL_FIT_GROUPS_OVERLAP) << "first[" << g << "] is " << first[g] << ", below first[" << g - 1
                                        << "] = " << first[g - 1] << ": the groups overlap";
    else if (first[g] == first[g - 1])
      c.Fail(TAVREL_FIT_EMPTY_GROUP) << "first[" << g << "] is " << first[g] << ", as first[" << g - 1
                                     << "]: group " << g - 1 << " has no cells";
  }
  if (c.ok() && first[k - 1] >= n)
    c.Fail(TAVREL_FIT_EMPTY_GROUP) << "first[" << k - 1 << "] is " << first[k - 1] << ", past the last cell " << n - 1
                                   << ": group " << k - 1 << " has no cells";
}

int32_t Widest(int32_t n, int32_t k, const int32_t *first) noexcept {
  int32_t widest = 0;
  for (int32_t g = 0; g < k; ++g) {
    const int32_t size = (g + 1 < k ? first[g + 1] : n) - first[g];
    widest = size > widest ? size : widest;
  }
  return widest;
}

GroupedModel::GroupedModel(System &s, int32_t k, const int32_t *first, const double *deaths, const double *exposure,
                           double tol, int32_t maxit) noexcept
    : Model(s), k_(k), first_(first), d_(deaths), e_(exposure), tol_(tol > 0.0 ? tol : TAVREL_FIT_TOLERANCE),
      maxit_(maxit > 0 ? maxit : TAVREL_FIT_MAX_ITERATIONS) {}

int32_t GroupedModel::Prepare() noexcept {
  if (system_.Obtain() != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
  const i64 m = system_.shape().m;
  const auto n = static_cast<std::size_t>(m), k = static_cast<std::size_t>(k_);
  for (Block<double> *b : {&theta_, &next_, &mu_, &muNext_, &rhs_, &start_}) {
    *b = Obtain<double>(n);
    if (!*b) return TAVREL_FIT_NO_STORAGE;
  }
  for (Block<double> *b : {&diagonal_, &newton_}) {
    *b = Obtain<double>(n);
    if (!*b) return TAVREL_FIT_NO_STORAGE;
  }
  for (Block<double> *b : {&gamma_, &gammaNext_, &c_, &cn_, &logDeaths_, &terms_}) {
    *b = Obtain<double>(k);
    if (!*b) return TAVREL_FIT_NO_STORAGE;
  }
  group_ = Obtain<int32_t>(n);
  if (!group_ || line_.Obtain(n) != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
  // ln(max(Y, 1)/S) over each group of exposure S > 0; the cells without exposure start at the
  // mean of the others. The scale: the mean of max(Y, 1) over the exposed cells.
  double sum = 0.0, weights = 0.0;
  i64 exposed = 0, firstExposed = -1, lastExposed = -1;
  for (int32_t g = 0; g < k_; ++g) {
    const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
    double s = 0.0;
    for (i64 i = lo; i < hi; ++i) {
      group_[i] = g;
      s += Exposure(i);
    }
    logDeaths_[g] = d_[g] > 0.0 ? FastLog(d_[g]) : 0.0;
    largest_ = std::fmax(largest_, d_[g]);
    if (!(s > 0.0)) continue;
    ++npos_;
    weights += d_[g] > 1.0 ? d_[g] : 1.0;
    const double start = FastLog((d_[g] > 1.0 ? d_[g] : 1.0) / s);
    for (i64 i = lo; i < hi; ++i)
      if (Exposure(i) > 0.0) {
        theta_[i] = start;
        sum += start;
        ++exposed;
        if (firstExposed < 0) firstExposed = i;
        lastExposed = i;
      }
  }
  const double mean = sum / static_cast<double>(exposed);
  for (i64 i = 0; i < m; ++i) {
    if (!(Exposure(i) > 0.0)) theta_[i] = mean;
    start_[i] = theta_[i];
  }
  scale_ = weights / static_cast<double>(exposed);
  if (system_.shape().grid) return GridExists();
  LineThroughGroups();
  // The rule of existence: the zeros that the groups with deaths ask of a function at or below 0
  // on the exposed cells, and whether an exposed group without deaths is left to fall.
  bool falls = false;
  for (int32_t g = 0; g < k_; ++g) {
    const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
    double s = 0.0;
    for (i64 i = lo; i < hi; ++i) s += Exposure(i);
    if (!(s > 0.0)) continue;
    if (!(d_[g] > 0.0)) {
      falls = true;
      continue;
    }
    ++deathGroups_;
    zeros_ += (lo <= firstExposed && firstExposed < hi) || (lo <= lastExposed && lastExposed < hi) ? 1 : 2;
  }
  if (falls && zeros_ <= system_.shape().q - 1) return TAVREL_FIT_NO_DEATHS;
  return TAVREL_FIT_OK;
}

void GroupedModel::LineThroughGroups() noexcept {
  // The exposed groups' rates ln(max(Y, 1)/S) at their centres (into c_ and cn_, free until the
  // iterations), the exposed cells' start on the line through them, beyond the outer centres on
  // the line of the outer two where it rises or falls by less than kSlope a cell, level
  // otherwise; then each group's start moved to give its max(Y, 1) deaths.
  const i64 m = system_.shape().m;
  int32_t groups = 0;
  for (int32_t g = 0; g < k_; ++g) {
    const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
    double s = 0.0;
    for (i64 i = lo; i < hi; ++i) s += Exposure(i);
    if (!(s > 0.0)) continue;
    c_[groups] = 0.5 * static_cast<double>(lo + hi - 1);
    cn_[groups] = FastLog((d_[g] > 1.0 ? d_[g] : 1.0) / s);
    ++groups;
  }
  if (groups < 2) return;
  auto slope = [&](int32_t a) { return (cn_[a + 1] - cn_[a]) / (c_[a + 1] - c_[a]); };
  const double before = std::fabs(slope(0)) < kSlope ? slope(0) : 0.0;
  const double after = std::fabs(slope(groups - 2)) < kSlope ? slope(groups - 2) : 0.0;
  int32_t a = 0;  // the segment c_[a] .. c_[a + 1] of each cell, or an end
  for (i64 i = 0; i < m; ++i) {
    if (!(Exposure(i) > 0.0)) continue;
    const double x = static_cast<double>(i);
    while (a + 2 < groups && x > c_[a + 1]) ++a;
    theta_[i] = x < c_[0]               ? cn_[0] + before * (x - c_[0])
                : x > c_[groups - 1]    ? cn_[groups - 1] + after * (x - c_[groups - 1])
                                        : cn_[a] + slope(a) * (x - c_[a]);
  }
  FastExpArray(m, theta_.get(), mu_.get());
  for (int32_t g = 0; g < k_; ++g) {
    const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
    double s = 0.0;
    for (i64 i = lo; i < hi; ++i)
      if (Exposure(i) > 0.0) s += Exposure(i) * mu_[i];
    if (!(s > 0.0 && s < kInf)) continue;
    const double shift = FastLog(d_[g] > 1.0 ? d_[g] : 1.0) - FastLog(s);
    for (i64 i = lo; i < hi; ++i)
      if (Exposure(i) > 0.0) theta_[i] = theta_[i] + shift;
  }
  for (i64 i = 0; i < m; ++i) start_[i] = theta_[i];
}

int32_t GroupedModel::GridExists() noexcept {
  // Each group a cell of the single-age test: its exposed cells all with deaths where it has any,
  // all without where it has none. A direction that test finds keeps every group's expected deaths
  // that has some and lets the others fall, from any theta, so that no finite fit exists.
  const Shape &s = system_.shape();
  const i64 m = s.m;
  const auto n = static_cast<std::size_t>(m);
  Block<double> d = Obtain<double>(n), e = Obtain<double>(n);
  Block<bool> neutral = Obtain<bool>(n);
  if (!d || !e || !neutral) return TAVREL_FIT_NO_STORAGE;
  for (i64 i = 0; i < m; ++i) {
    e[i] = Exposure(i);
    d[i] = d_[group_[i]] > 0.0 ? 1.0 : 0.0;
  }
  if (const int32_t rc = FiniteFit(s, d.get(), e.get(), why_)) return rc;
  // A direction that reaches 0 at one cell of each group with deaths and is below 0 at its others
  // moves those groups' expected deaths too: whether the fit is finite then depends on the deaths
  // and exposures (the iterations settle on some such data, deaths in ages 0-4 alone with uneven
  // exposures, and drift off on others, the same deaths with exposures 1), so such data are not
  // refused; the direction is only sought for the message of a fit that fails. The cell held at 0
  // in a group: the first or last exposed age of its year where the group has it, otherwise its
  // p-th exposed cell in pass p. A year with deaths in as many groups as the order down the ages
  // (s.horder; for 1 + r > 0 a Chebyshev system, whose only member with that many zeros is 0)
  // holds every direction at 0 over its exposed cells.
  const i64 ages = s.col, years = s.row, perYear = k_ / years;
  i64 passes = 1;
  for (i64 pass = 0; pass < passes; ++pass) {
    for (i64 y = 0; y < years; ++y) {
      i64 lo = -1, hi = -1, groups = 0;
      for (i64 i = y * ages; i < (y + 1) * ages; ++i)
        if (e[i] > 0.0) {
          if (lo < 0) lo = i;
          hi = i;
        }
      for (i64 g = y * perYear; g < (y + 1) * perYear; ++g) groups += d_[g] > 0.0 ? 1 : 0;
      const bool held = 1.0 + s.hr > 0.0 && groups >= s.horder;
      for (i64 g = y * perYear; g < (y + 1) * perYear; ++g) {
        const i64 a = first_[g], b = g + 1 < k_ ? first_[g + 1] : m;
        const bool deaths = d_[g] > 0.0;
        i64 zero = -1, seen = 0;
        for (i64 i = a; i < b; ++i) {
          d[i] = held ? 1.0 : 0.0;
          neutral[i] = deaths && !held && e[i] > 0.0;
          if (!(e[i] > 0.0)) continue;
          if (seen <= pass) zero = i;  // the pass-th exposed cell, or the last
          ++seen;
        }
        if (!deaths || held || zero < 0) continue;
        if (a <= lo && lo < b)
          zero = lo;
        else if (a <= hi && hi < b)
          zero = hi;
        else if (seen > passes)
          passes = seen;
        neutral[zero] = false;
        d[zero] = 1.0;
      }
    }
    Divergence hold;
    const int32_t rc = FiniteFit(s, d.get(), e.get(), hold, neutral.get());
    if (rc == TAVREL_FIT_NO_STORAGE) return rc;
    doubt_ = rc == TAVREL_FIT_NO_DEATHS;
    if (doubt_) break;
  }
  for (int32_t g = 0; g < k_; ++g) deathGroups_ += d_[g] > 0.0 ? 1 : 0;
  return TAVREL_FIT_OK;
}

int32_t GroupedModel::Fit(double h, double v) noexcept {
  auto iterate = [&] { return Iterate(h, v); };
  return line_.Fit(h, v, system_.shape().grid, system_.shape().m, theta_.get(), iterate);
}

int32_t GroupedModel::Iterate(double h, double v) noexcept {
  const i64 m = system_.shape().m;
  double size = 0.0;
  double pd = PenalisedDeviance(h, v, theta_.get(), mu_.get(), gamma_.get(), dev_, size);
  if (!(pd < kInf)) {  // too far from this smoothing's fit to step from: the start instead
    for (i64 e = 0; e < m; ++e) theta_[e] = start_[e];
    pd = PenalisedDeviance(h, v, theta_.get(), mu_.get(), gamma_.get(), dev_, size);
  }
  iterations_ = 0;
  double stepBefore = kInf, stepBefore2 = kInf;  // the largest change of theta in the two steps before
  bool near = false, newton = false;  // near enough for Newton's steps; the last step Newton's
  for (bool converged = false;;) {
    // X'W z: the cells of group g take (mu_i/gamma_g)*(sum_j mu_j*theta_j + Y_g - gamma_g).
    for (int32_t g = 0; g < k_; ++g) {
      const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
      c_[g] = gamma_[g] > 0.0 ? 1.0 / gamma_[g] : 0.0;
      double z = 0.0;
      for (i64 i = lo; i < hi; ++i) z += mu_[i] * theta_[i];
      z = z + (d_[g] - gamma_[g]);
      for (i64 i = lo; i < hi; ++i) rhs_[i] = (mu_[i] * c_[g]) * z;
    }
    // |A| for the estimate of the first system and of the final one, which the search estimates.
    const bool estimated = iterations_ == 0 || converged;
    // On a grid the steps between are Newton's where its system is sound: scoring converges
    // linearly, and where the groups' deaths are far from their expected ones (the penalty
    // across the years holding them apart) at a rate near 1. On a sequence they are Newton's
    // once theta is near its fit: farther off, the observed information leaves within a group
    // directions that only the penalty holds, and its steps overshoot.
    newton = !estimated && (system_.shape().grid || near) && NewtonStep(h, v);
    if (newton) {
      // the step is in the solution
    } else if (const int32_t rc = system_.SolveGroups(h, v, k_, first_, mu_.get(), c_.get(), rhs_.get(), estimated)) {
      return rc;
    }
    // Within a group only the penalty sees how its deaths are shared among its cells: at a small
    // smoothing the system is ill conditioned while its pivots look sound, and its steps wander.
    // The estimate itself on the first system of a fit ends it at once where that is past the
    // limit by kMargin, as its point would be refused (the final system is estimated again by the
    // search); the margin, and the pivots' of the systems on the way to the fit, leave room for
    // a start far from it (the first fit's, or the line's), whose system may be worse
    // conditioned than the fit's. The final system's pivots are held to the limit itself.
    if (iterations_ == 0 && !converged && !(system_.Condition() <= kMargin * TAVREL_FIT_CONDITION_LIMIT))
      return TAVREL_FIT_ILL_CONDITIONED;
    if (!(system_.PivotBound() <= (converged ? 1.0 : kMargin) * TAVREL_FIT_CONDITION_LIMIT))
      return TAVREL_FIT_ILL_CONDITIONED;
    if (converged) return TAVREL_FIT_OK;  // factored at theta: the solution is not taken
    if (iterations_ == maxit_) return TAVREL_FIT_NO_CONVERGENCE;
    ++iterations_;
    const double *x = system_.Solution();
    for (i64 e = 0; e < m; ++e) next_[e] = x[e];
    double dev = 0.0;
    double pn = PenalisedDeviance(h, v, next_.get(), muNext_.get(), gammaNext_.get(), dev, size);
    // Scoring converges linearly, and dev + pen is flat to its rounding well before theta has
    // settled (a change of 1e-7 in theta moves it by less): the iterations also wait for the
    // steps of theta to fall below kStep, or to stop falling (the rounding of the solve).
    auto largest = [&] {  // the largest change of theta from theta_ to next_
      double step = 0.0;
      for (i64 e = 0; e < m; ++e) step = std::fmax(step, std::fabs(next_[e] - theta_[e]));
      return step;
    };
    auto settled = [&] {
      if (!(pn < kInf && std::fabs(pd - pn) <= tol_ * std::fabs(pn) + kRounding * size)) return false;
      const double step = largest();
      // The rate r of the steps: after a Newton step the ratio of its step to the one before
      // (quadratic: the next is smaller still), after scoring's the larger of the last two
      // ratios where the last three steps agree on it (below a half); either way the steps
      // still to come sum to about step*r/(1 - r).
      const double rate = !(stepBefore < kInf)  ? 1.0
                          : newton              ? step / stepBefore
                          : stepBefore2 < kInf ? std::fmax(step / stepBefore, stepBefore / stepBefore2)
                                                : 1.0;
      // A small step that falls by less than half is the rounding of the solve (the system's
      // condition times eps), which the steps of theta reach above kStep where it is large.
      return step <= kStep || step >= stepBefore || (rate < 0.5 && step * rate <= kStep * (1.0 - rate)) ||
             (step <= kSmallStep && step > 0.5 * stepBefore);
    };
    if (pn < kInf && std::fabs(pd - pn) <= kNear * std::fabs(pn)) near = true;
    converged = settled();
    // A rise within the rounding of dev + pen is not one to halve.
    for (int t = 0; t < kHalvings && !converged && !(pn <= pd + kRounding * size); ++t) {
      for (i64 e = 0; e < m; ++e) next_[e] = 0.5 * (theta_[e] + next_[e]);
      pn = PenalisedDeviance(h, v, next_.get(), muNext_.get(), gammaNext_.get(), dev, size);
      converged = settled();
    }
    stepBefore2 = stepBefore;
    stepBefore = largest();  // the step taken, for the rates of the next
    if (!converged && !(pn <= pd + kRounding * size)) return TAVREL_FIT_NO_CONVERGENCE;
    theta_.swap(next_);
    mu_.swap(muNext_);
    gamma_.swap(gammaNext_);
    pd = pn;
    dev_ = dev;
  }
}

bool GroupedModel::NewtonStep(double h, double v) noexcept {
  // The observed information of group g: (Y/gamma^2)*mu_g*mu_g' - (Y/gamma - 1)*diag(mu_g); any
  // such B gives the step (P + B)*theta' = B*theta + (Y/gamma - 1)*mu, the gradient's part. Where
  // that system is not positive definite (or past kNewtonLimit), B without the diagonal where it
  // is negative (Y above gamma), which keeps it positive semi-definite.
  const i64 m = system_.shape().m;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t g = 0; g < k_; ++g) {
      const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
      const double ratio = gamma_[g] > 0.0 ? d_[g] / gamma_[g] : 0.0, excess = ratio - 1.0;
      cn_[g] = gamma_[g] > 0.0 ? ratio / gamma_[g] : 0.0;
      double s = 0.0;
      for (i64 i = lo; i < hi; ++i) s += mu_[i] * theta_[i];
      for (i64 i = lo; i < hi; ++i) {
        const double b = pass == 1 && excess > 0.0 ? 0.0 : -(excess * mu_[i]);
        diagonal_[i] = b;
        newton_[i] = (mu_[i] * cn_[g]) * s + b * theta_[i] + excess * mu_[i];
      }
    }
    if (system_.SolveGroups(h, v, k_, first_, mu_.get(), cn_.get(), newton_.get(), false, diagonal_.get()) ==
            TAVREL_FIT_OK &&
        system_.PivotBound() <= kNewtonLimit)
      return true;
  }
  return false;
}

double GroupedModel::PenalisedDeviance(double h, double v, const double *theta, double *mu, double *gamma, double &dev,
                                       double &size) noexcept {
  const i64 m = system_.shape().m;
  FastExpArray(m, theta, mu);
  for (i64 i = 0; i < m; ++i) mu[i] = Exposure(i) > 0.0 ? Exposure(i) * mu[i] : 0.0;
  double sum = 0.0;
  size = 0.0;
  for (int32_t g = 0; g < k_; ++g) {
    const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
    double s = 0.0;
    for (i64 i = lo; i < hi; ++i) s += mu[i];
    gamma[g] = s;
    if (!(s > 0.0)) continue;  // no exposure: no deaths either
    const double log = logDeaths_[g] - FastLog(s);
    terms_[g] = DevianceTerm(d_[g], s, log);
    sum += terms_[g];
    size += (d_[g] > 0.0 ? std::fabs(d_[g] * log) : 0.0) + d_[g] + s;
  }
  dev = 2.0 * sum;
  const double pen = system_.shape().grid ? h * system_.SmoothH(theta) + v * system_.SmoothV(theta)
                                          : h * system_.SmoothH(theta);
  size = 2.0 * size + pen;
  return dev + pen;
}

double GroupedModel::Pearson() const noexcept { return PearsonSum(k_, d_, gamma_.get()); }

double GroupedModel::Edf(std::int64_t e) const noexcept {
  const int32_t g = group_[e];
  if (!(gamma_[g] > 0.0)) return 0.0;
  const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : system_.shape().m;
  double s = 0.0;
  for (i64 j = lo; j < hi; ++j) s += system_.Inverse(e, j) * mu_[j];
  return (mu_[e] / gamma_[g]) * s;
}

double GroupedModel::Reweighted(const double *u) const noexcept {
  // Along -u, d(mu_i*mu_j/gamma) = -(u_i + u_j)*mu_i*mu_j/gamma + mu_i*mu_j*(sum_l mu_l*u_l)/gamma^2:
  // a group gives -(2*sum_ij Z_ij*mu_i*u_i*mu_j - (sum_ij Z_ij*mu_i*mu_j)*(sum_l mu_l*u_l)/gamma)/gamma.
  const i64 m = system_.shape().m;
  double sum = 0.0;
  for (int32_t g = 0; g < k_; ++g) {
    if (!(gamma_[g] > 0.0)) continue;
    const i64 lo = first_[g], hi = g + 1 < k_ ? first_[g + 1] : m;
    double zu = 0.0, zz = 0.0, mu = 0.0;
    for (i64 i = lo; i < hi; ++i) {
      double row = 0.0;
      for (i64 j = lo; j < hi; ++j) row += system_.Inverse(i, j) * mu_[j];
      zu += row * mu_[i] * u[i];
      zz += row * mu_[i];
      mu += mu_[i] * u[i];
    }
    sum += (2.0 * zu - zz * mu / gamma_[g]) / gamma_[g];
  }
  return sum;
}

Stats GroupedModel::Statistics(const Point &p) noexcept {
  return Stats{{p.dev + p.pen, p.dev, p.smoothH, p.smoothV, 0.0}};
}

void GroupedModel::Explain(Message &m) const noexcept {
  const Shape &s = system_.shape();
  if (s.grid) {
    m << "no finite fit: a product of functions unseen by each direction's differences can be 0 at the "
      << why_.deathCells << " exposed cells of the groups with deaths and below 0 at the " << why_.others
      << " exposed cells of the groups without, whose expected deaths fall to 0 along it without end";
    return;
  }
  m << "no finite fit: a function unseen by the penalty (a polynomial of degree below " << s.horder
    << (s.hr == 0.0 ? "" : ", with the trend's power") << ") can be at or below 0 at every exposed cell and reach 0 in "
    << (deathGroups_ == 1 ? "the group" : "each of the ") ;
  if (deathGroups_ != 1) m << deathGroups_ << " groups";
  m << " with deaths (" << zeros_ << " zero" << (zeros_ == 1 ? "" : "s") << ", at most the " << s.q - 1
    << " it can have), while the expected deaths of the exposed groups without deaths fall to 0 along it without end";
}

void GroupedModel::Doubt(Message &m) const noexcept {
  m << "perhaps no finite fit: a direction the penalty misses keeps a cell in all " << deathGroups_
    << " groups with deaths, lowers the rest";
}

double GroupedModel::Refused(bool &estimated) noexcept {
  // The first system of a fit is refused by its estimate past kMargin times the limit (Iterate),
  // any system by its pivots; the estimate is taken again from the factor left in place, to the
  // same bits.
  if (iterations_ == 0) {
    const double c = system_.Condition();
    estimated = !(c <= kMargin * TAVREL_FIT_CONDITION_LIMIT);
    if (estimated) return c;
  }
  estimated = false;
  return system_.PivotBound();
}

int32_t GroupedModel::Keep() noexcept {
  const auto m = static_cast<std::size_t>(system_.shape().m), k = static_cast<std::size_t>(k_);
  if (!thetaKept_) {
    thetaKept_ = Obtain<double>(m);
    muKept_ = Obtain<double>(m);
    gammaKept_ = Obtain<double>(k);
    if (!thetaKept_ || !muKept_ || !gammaKept_) return TAVREL_FIT_NO_STORAGE;
  }
  for (std::size_t e = 0; e < m; ++e) {
    thetaKept_[e] = theta_[e];
    muKept_[e] = mu_[e];
  }
  for (std::size_t g = 0; g < k; ++g) gammaKept_[g] = gamma_[g];
  devKept_ = dev_;
  iterationsKept_ = iterations_;
  return TAVREL_FIT_OK;
}

void GroupedModel::Restore() noexcept {
  theta_.swap(thetaKept_);
  mu_.swap(muKept_);
  gamma_.swap(gammaKept_);
  dev_ = devKept_;
  iterations_ = iterationsKept_;
}

}  // namespace tavrel
