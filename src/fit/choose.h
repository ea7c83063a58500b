// Choosing the smoothing: the criteria at one smoothing (a Point), and the searches that find the
// smoothing where the chosen criterion is lowest.
//
//   AIC  = dev + 2*edf            BIC = dev + ln(n+)*edf          GCV = n+*dev / (n+ - edf)^2
//   REML = (dev + pen)/2 + (ln|A| - ln|P|+ - q*ln 2pi)/2 + (n+/2)*ln 2pi   (counts: no last term)
// and, for counts with a dispersion phi (Choice::phi, 1 for the Poisson variance), dev/phi in AIC,
// BIC and GCV, and (dev + pen)/(2*phi) + ((n+ - q)/2)*ln phi in REML, whose gradient then takes
// h*Sh/phi: phi scales the variance of the data and of the penalty's prior alike. Profiled (phi
// REML's maximum at the smoothing, (dev + pen)/(n+ - q)), REML = ((n+ - q)/2)*(1 + ln phi) +
// (ln|A| - ln|P|+ - q*ln 2pi)/2, whose gradient is the one at that phi held.
//   dREML/d ln h = (h*Sh + h*tr(A^-1*Dh'Dh) + dW - d ln|P|+ / d ln h)/2
// with dW = 0 for the Gaussian model and, for counts, the change of ln|A| through the working
// weights w = E*e^theta: -sum_e (A^-1)_ee*w_e*u_e with u = A^-1*h*Dh'Dh*theta. dev + pen needs
// no such term: the fit minimises it.
#ifndef TAVREL_FIT_CHOOSE_H
#define TAVREL_FIT_CHOOSE_H

#include <cstdint>

#include "fit/model.h"
#include "fit/penalty.h"

namespace tavrel {

// What is chosen and what is fixed.
struct Choice {
  int32_t criterion;  // TAVREL_FIT_REML .. TAVREL_FIT_BIC
  double h, v;        // 0: chosen; otherwise fixed (v is 0 and unused for a sequence)
  double phi = 1.0;   // the dispersion the criteria divide dev (and REML dev + pen) by; kProfiled:
                      // REML's own at each smoothing, (dev + pen)/(n+ - q)
};

constexpr double kProfiled = -1.0;

// What a refusal of a point is about: the system's conditioning by its estimate or by its
// pivots' bound (the model's own refusal in its iterations), or ln|P|+ (ILL_CONDITIONED), or the
// statistic that overflowed (OVERFLOW).
enum What : int32_t {
  kWhatSystem, kWhatPenalty, kWhatDev, kWhatPen, kWhatReml, kWhatAic, kWhatBic, kWhatGcv, kWhatPivots
};

// The model at one smoothing and every criterion there.
struct Point {
  int32_t code = 0;  // TAVREL_FIT_OK, or why the fit failed
  int32_t what = kWhatSystem;  // for TAVREL_FIT_ILL_CONDITIONED and _OVERFLOW
  double rho[2] = {0, 0}, h = 0, v = 0;
  double dev = 0, smoothH = 0, smoothV = 0, pen = 0, edf = 0, npos = 0, logDetA = 0, logDetP = 0;
  double aic = 0, bic = 0, gcv = 0, reml = 0;
  double phi = 1;  // the dispersion the criteria were computed with
  // The conditioning estimate of the factor (System::Condition; its PivotBound where the model
  // refused the point), which the search reads as its distance from the limit.
  double condition = 0;
  // Where the model refused the point in its iterations: the number that decided it (Model::Refused;
  // what tells which), which its message quotes.
  double refusal = 0;
  double g[2] = {0, 0};  // dREML/d ln h, d ln v
  bool inverted = false, sloped = false;
  double Criterion(int32_t criterion) const noexcept;
  double Quoted() const noexcept { return refusal > 0.0 ? refusal : condition; }  // by a refusal's message
};

// The criteria of p again with the dispersion phi (and p.phi set to it), from its dev, pen, edf,
// ln|A| and ln|P|+: REML with q the penalty's null space, and AIC, BIC, GCV where p is inverted
// (m the cells whose edf were summed).
void Disperse(Point &p, double phi, int32_t q, std::int64_t m) noexcept;

// The range of ln h (and ln v) that the searches take for weights of scale s: [ln(s*1e-6),
// ln(s*1e12)] within the positive doubles, and its ends as smoothings.
void SearchRange(double s, double &lo, double &hi, double &hmin, double &hmax) noexcept;

// The model at the free coordinates rho of ln h and ln v (a fixed factor keeps its value), with
// the band of A^-1, and with slope the gradient of REML too: one point of the searches.
Point Evaluate(Model &model, Penalty &penalty, const Choice &choice, const double *rho, bool slope) noexcept;

// Chooses the smoothing (or takes it as fixed), leaves the model fitted there with the band of
// A^-1 computed, and returns that point. evaluations counts the fits made, iterations their
// iterations (counts model). at receives the TAVREL_FIT_*_AT_* flags that hold: a smoothing
// within TAVREL_FIT_NEAR_BOUND of an end of its range or of the edge of the conditioning limit.
// Where no point of the search has a criterion, the point returned tells why (its code).
Point Choose(Model &model, Penalty &penalty, const Choice &choice, int32_t &evaluations, int32_t &iterations,
             int32_t &at) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_CHOOSE_H
