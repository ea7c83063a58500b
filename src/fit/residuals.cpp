// The residuals of a fit (fit.h), element by element:
//   Gaussian  r = sqrt(w)*(y - g)
//   Poisson   r = sign(D - mu)*sqrt(2*mu*phi(D/mu)),  mu = E*e^theta,  phi(x) = x*ln x - x + 1
// so that sum r^2 is the deviance. mu*phi(D/mu) = D*ln(D/mu) - (D - mu) is a difference of terms
// that cancel where D is near mu; with t = (D - mu)/mu, phi(1 + t) = sum_k>=2 (-t)^k/(k(k - 1))
// has none of that, and is taken for |t| < 1/2 (k = 2 .. 47, the last term below 2^-54 of the
// first); beyond, x*ln x - t loses at most three bits. phi(0) = 1. Each residual is divided by
// sqrt(dispersion) when that is not 1.
#include <cmath>
#include <cstdint>
#include <limits>

#include "fit/checks.h"
#include "fit/fast_math.h"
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

extern "C" TAVREL_FIT_API int32_t TavrelFitResiduals(int32_t n, int32_t model, const double *observed,
                                                     const double *weight, const double *values, double dispersion,
                                                     double *residuals, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitResiduals");
  const bool poisson = model == TAVREL_FIT_POISSON;
  if (n < 0) c.Fail(TAVREL_FIT_TOO_FEW) << "n is " << n << "; it must be 0 or above";
  if (c.ok() && model != TAVREL_FIT_GAUSSIAN && !poisson)
    c.Fail(TAVREL_FIT_BAD_MODEL) << "model is " << model << "; it must be 1 (Gaussian) or 2 (Poisson)";
  if (c.ok() && !(dispersion > 0.0 && dispersion < kInf))
    c.Fail(TAVREL_FIT_BAD_DISPERSION) << "dispersion is " << dispersion << "; it must be above 0 and finite";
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
        const double d = observed[e], mu = weight[e] * FastExp(values[e]);
        const double dev = CellDeviance(d, mu);
        r = d > mu ? std::sqrt(dev) : (d < mu ? -std::sqrt(dev) : 0.0);
      } else {
        r = std::sqrt(weight[e]) * (observed[e] - values[e]);
      }
      if (scaled) r = r / root;
    }
    residuals[e] = r;
  }
  return TAVREL_FIT_OK;
}
