// The residuals of a fit (fit.h), element by element:
//   Gaussian  r = sqrt(w)*(y - g)
//   Poisson   r = sign(D - mu)*sqrt(2*mu*phi(D/mu)),  mu = E*e^theta,  phi(x) = x*ln x - x + 1
// so that sum r^2 is the deviance. mu*phi(D/mu) = D*ln(D/mu) - (D - mu) is a difference of terms
// that cancel where D is near mu; with t = (D - mu)/mu, phi(1 + t) = sum_k>=2 (-t)^k/(k(k - 1))
// has none of that, and is taken for |t| < 1/2 (k = 2 .. 47, the last term below 2^-54 of the
// first); beyond, x*ln x - t loses at most three bits. phi(0) = 1. Each residual is divided by
// sqrt(dispersion) when that is not 1. Grouped deaths (k > 0, Poisson): one residual a group g of
// cells first[g] .. first[g+1] - 1, its mu the sum E_i*e^theta_i over them, in their order, as the
// grouped fit has it; a group without exposure is missing.
#include <cmath>
#include <cstdint>
#include <limits>

#include "fit/checks.h"
#include "fit/fast_math.h"
#include "fit/grouped.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// phi(1 + t) for |t| < 1/2 by Horner's rule from the highest term: t^2*(c_2 - t*(c_3 - t*(...))),
// c_k = 1/(k(k - 1)).
double NearOne(double t) noexcept {
  double s = 1.0 / (47.0 * 46.0);
  for (int k = 46; k >= 2; --k) s = 1.0 / (static_cast<double>(k) * (k - 1)) - t * s;
  return t * t * s;
}

// 2*mu*phi(D/mu), the deviance of one cell, for mu above 0.
double CellDeviance(double d, double mu) noexcept {
  if (d == 0.0) return 2.0 * mu;
  const double t = (d - mu) / mu;
  if (std::fabs(t) < 0.5) return 2.0 * mu * NearOne(t);
  const double x = d / mu;
  return 2.0 * mu * (x * FastLog(x) - t);
}

}  // namespace
}  // namespace tavrel

namespace tavrel {
namespace {

// 2*mu*phi(D/mu) as a residual, divided by root where scaled.
double Residual(double d, double mu, bool scaled, double root) noexcept {
  const double dev = CellDeviance(d, mu);
  const double r = d > mu ? std::sqrt(dev) : (d < mu ? -std::sqrt(dev) : 0.0);
  return scaled ? r / root : r;
}

// The residuals of grouped deaths, once the arguments are accepted.
int32_t GroupResiduals(int32_t n, int32_t k, const int32_t *first, const double *deaths, const double *exposure,
                       const double *theta, double dispersion, double *residuals) noexcept {
  Block<double> mu = Obtain<double>(static_cast<std::size_t>(n));
  if (!mu) return TAVREL_FIT_NO_STORAGE;
  FastExpArray(n, theta, mu.get());
  for (i64 i = 0; i < n; ++i) {
    const double e = exposure != nullptr ? exposure[i] : 1.0;
    mu[i] = e > 0.0 ? e * mu[i] : 0.0;
  }
  const bool scaled = !(dispersion == 1.0);
  const double root = std::sqrt(dispersion);
  for (int32_t g = 0; g < k; ++g) {
    const i64 lo = first[g], hi = g + 1 < k ? first[g + 1] : n;
    double s = 0.0;
    for (i64 i = lo; i < hi; ++i) s += mu[i];
    residuals[g] = s > 0.0 ? Residual(deaths[g], s, scaled, root) : kNaN;
  }
  return TAVREL_FIT_OK;
}

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_FIT_API int32_t TavrelFitResiduals(int32_t n, int32_t model, int32_t k, const int32_t *first,
                                                     const double *observed, const double *weight,
                                                     const double *values, double dispersion, double *residuals,
                                                     char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitResiduals");
  const bool poisson = model == TAVREL_FIT_POISSON;
  if (n < 0) c.Fail(TAVREL_FIT_TOO_FEW) << "n is " << n << "; it must be 0 or above";
  if (c.ok() && model != TAVREL_FIT_GAUSSIAN && !poisson)
    c.Fail(TAVREL_FIT_BAD_MODEL) << "model is " << model << "; it must be 1 (Gaussian) or 2 (Poisson)";
  if (c.ok() && !(dispersion > 0.0 && dispersion < kInf))
    c.Fail(TAVREL_FIT_BAD_DISPERSION) << "dispersion is " << dispersion << "; it must be above 0 and finite";
  if (c.ok() && k != 0 && !poisson)
    c.Fail(TAVREL_FIT_BAD_GROUPS) << "k is " << k << "; the Gaussian model has no groups: it must be 0";
  if (c.ok() && k != 0) {  // grouped deaths
    CheckGroups(c, n, k, first);
    const struct {
      const char *name;
      const void *a;
    } arrays[] = {{"deaths", observed}, {"values", values}, {"residuals", residuals}};
    for (const auto &a : arrays) c.Given(a.name, a.a);
    c.NotNegative("deaths", k, observed, TAVREL_FIT_BAD_DEATHS);
    if (weight != nullptr) c.NotNegative("exposure", n, weight, TAVREL_FIT_BAD_EXPOSURE);
    for (i64 e = 0; c.ok() && e < n; ++e)
      if (!(values[e] > -kInf && values[e] < kInf))
        c.Fail(TAVREL_FIT_BAD_VALUE) << "values[" << e << "] is " << values[e] << "; it must be finite";
    if (!c.ok()) return c.Report(msg);
    const int32_t rc = GroupResiduals(n, k, first, observed, weight, values, dispersion, residuals);
    return rc == TAVREL_FIT_OK ? rc : Failure(msg, "TavrelFitResiduals", rc);
  }
  const char *y = poisson ? "deaths" : "observed", *w = poisson ? "exposure" : "weight";
  const struct {
    const char *name;
    const void *a;
  } arrays[] = {{y, observed}, {w, weight}, {"values", values}, {"residuals", residuals}};
  if (n > 0)
    for (const auto &a : arrays) c.Given(a.name, a.a);
  if (poisson) {
    c.NotNegative(y, n, observed, TAVREL_FIT_BAD_DEATHS);
    c.NotNegative(w, n, weight, TAVREL_FIT_BAD_EXPOSURE);
    c.ZeroWhere(y, n, observed, w, weight);
  } else {
    c.NotNegative(w, n, weight, TAVREL_FIT_BAD_WEIGHT);
    c.FiniteWhere(y, n, observed, w, weight);
  }
  c.FiniteWhere("values", n, values, w, weight);
  if (!c.ok()) return c.Report(msg);

  const bool scaled = !(dispersion == 1.0);
  const double root = std::sqrt(dispersion);
  for (i64 e = 0; e < n; ++e) {
    double r = kNaN;  // a missing cell
    if (weight[e] > 0.0) {
      if (poisson) {
        r = Residual(observed[e], weight[e] * FastExp(values[e]), scaled, root);
      } else {
        r = std::sqrt(weight[e]) * (observed[e] - values[e]);
        if (scaled) r = r / root;
      }
    }
    residuals[e] = r;
  }
  return TAVREL_FIT_OK;
}
