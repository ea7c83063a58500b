// A model of the data: what the fit at a given smoothing is, and what it says about its
// deviance and weights. The Gaussian model solves the graduation system once; the counts model
// iterates it (penalised iteratively reweighted least squares).
#ifndef TAVREL_FIT_MODEL_H
#define TAVREL_FIT_MODEL_H

#include <cstdint>

#include "fit/message.h"
#include "fit/system.h"

namespace tavrel {

// The five statistics of the graduation functions (their stat array) at a fit.
struct Stats {
  double s[5];
};

struct Point;

class Model {
 public:
  explicit Model(System &system) noexcept : system_(system) {}
  virtual ~Model() = default;
  System &system() noexcept { return system_; }

  // Obtains the storage of the system and the model: TAVREL_FIT_OK or TAVREL_FIT_NO_STORAGE.
  virtual int32_t Prepare() noexcept = 0;
  // The fit at (h, v), with the system factored at it: TAVREL_FIT_OK or a failure code.
  virtual int32_t Fit(double h, double v) noexcept = 0;
  virtual const double *Values() noexcept = 0;          // the graduated values of the fit
  virtual const double *Weights() const noexcept = 0;   // the weights of the factored system
  virtual double Deviance() noexcept = 0;               // dev at the fit
  virtual double Positive() const noexcept = 0;         // n+
  virtual bool Poisson() const noexcept = 0;            // the counts model
  // s, the scale of the weights: the mean positive weight (counts: the mean of max(D, 1) over
  // the cells with exposure). The smoothing is searched for relative to it, from it.
  virtual double Scale() const noexcept = 0;
  // The largest magnitude of an observation with weight (counts: of the deaths), for messages.
  virtual double Largest() const noexcept = 0;
  virtual int32_t Iterations() const noexcept { return 0; }  // of the last fit
  // The least change of ln h that a search of one smoothing tells apart, where the criterion's
  // own rounding is coarser than the search's tolerance (0: the tolerance decides).
  virtual double Resolution() const noexcept { return 0.0; }
  // The Pearson statistic of the last fit, sum (D - mu)^2/mu over the cells (counts) with
  // exposure, in their order; 0 for the Gaussian model, which takes no dispersion.
  virtual double Pearson() const noexcept { return 0.0; }
  virtual Stats Statistics(const Point &p) noexcept = 0;     // at the fit of p
  // edf_e, the e-th diagonal entry of A^-1*W, W the data's part of the factored system, from the
  // band of A^-1 (System::Invert): w_e*(A^-1)_ee where W is diagonal.
  virtual double Edf(std::int64_t e) const noexcept { return Weights()[e] * system_.InverseDiag(e); }
  // tr(A^-1*dW) along the change -u of the fit's values (counts: the working weights move with
  // theta), summed over the cells in order: sum_e (A^-1)_ee*w_e*u_e where W is diagonal.
  virtual double Reweighted(const double *u) const noexcept {
    const double *w = Weights();
    double sum = 0.0;
    for (std::int64_t e = 0; e < system_.shape().m; ++e) sum += system_.InverseDiag(e) * w[e] * u[e];
    return sum;
  }
  // Why Prepare refused the data (TAVREL_FIT_NO_DEATHS), after the message's opening.
  virtual void Explain(Message &m) const noexcept { (void)m; }
  // Whether Prepare found that the data may have no finite fit without being able to tell (the
  // iterations then decide), and why, for the message of a fit that fails.
  virtual bool Doubtful() const noexcept { return false; }
  virtual void Doubt(Message &m) const noexcept { (void)m; }
  // The condition number that ended the last fit with TAVREL_FIT_ILL_CONDITIONED, with estimated
  // set where it is System::Condition's estimate, clear where it is the pivots' bound (PivotBound).
  virtual double Refused(bool &estimated) noexcept {
    estimated = false;
    return system_.PivotBound();
  }
  // Keeps what the last fit leaves beside the system (System::Keep keeps the system's part), and
  // puts it back, for a search that ends where it has been. Keep: TAVREL_FIT_OK or _NO_STORAGE.
  virtual int32_t Keep() noexcept { return 0; }
  virtual void Restore() noexcept {}

 protected:
  System &system_;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_MODEL_H
