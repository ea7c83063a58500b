// Grouped deaths: fine cells i = 0 .. n-1 (single ages) with exposures E_i (1 where none are
// given), groups g of cells first[g] .. first[g+1] - 1 (the last to n - 1) with deaths Y_g, and
//   Y_g ~ Poisson(gamma_g),   gamma_g = sum_{i in g} mu_i,   mu_i = E_i*e^theta_i,
// the penalty on theta = ln mu over the fine cells. Fisher scoring on the composite link: with
// X_gi = mu_i (i in g) and W = diag(1/gamma), each step solves
//   (P + X'WX)*theta' = X'W*z,   z_g = sum_{i in g} mu_i*theta_i + (Y_g - gamma_g),
// X'WX the blocks mu_g*mu_g'/gamma_g, one a group, so that the band is as wide as the widest group
// (or the order + 1). As the counts model: step-halving where dev + pen rises, the same ends of
// the iterations, the system factored once more at the theta reached, and
//   dev = 2*sum_g [Y_g*ln(Y_g/gamma_g) - (Y_g - gamma_g)]  (DevianceTerm),  n+ the groups with exposure.
// A = P + X'WX, the expected information, is the system of the standard errors, edf and REML.
// edf_i = (A^-1 X'WX)_ii = sum_{j in g} (A^-1)_ij*mu_j*mu_i/gamma_g.
//
// A finite fit exists unless a function v unseen by the penalty is at or below 0 on every exposed
// cell and reaches 0 in every group with deaths (their expected deaths stay, the others fall):
// in one dimension the rule of single ages with each group with deaths asking one zero where it
// holds the first or last exposed cell and two elsewhere (a zero that does not change the sign).
//
// On a grid (TavrelFitGrouped2) the groups lie within the system's rows: ages are its columns,
// contiguous, years its rows, each year's k groups one after the other, so that the model sees
// k*years groups over the m cells and each block stays within the band that the penalty down
// the years already has (width ages*order + 1).
// There the steps between the first and the final system are Newton's on the observed information
// (NewtonStep) where its system is positive definite: scoring, the default, converges linearly,
// at a rate near 1 where the penalty across the years keeps the groups' deaths from their
// expected ones. On a sequence they are Newton's once a step changes dev + pen by less than
// 1e-3 of it, scoring's before; its system is factored within the groups' envelope (envelope.h),
// and each fit starts on the line through the last two (LineStart, as the counts model's).
#ifndef TAVREL_FIT_GROUPED_H
#define TAVREL_FIT_GROUPED_H

#include <cstdint>

#include "common/storage.h"
#include "fit/checks.h"
#include "fit/counts.h"
#include "fit/existence.h"
#include "fit/model.h"

namespace tavrel {

// The tests of k and first over n fine cells, after the shape's: TAVREL_FIT_BAD_GROUPS for k
// outside 1..n, TAVREL_FIT_NULL_ARGUMENT, and the codes of a grouping whose cells are not each in
// exactly one group (TAVREL_FIT_GROUPS_GAP, _OVERLAP, _EMPTY_GROUP).
void CheckGroups(Checks &c, int32_t n, int32_t k, const int32_t *first) noexcept;

// The widest group.
int32_t Widest(int32_t n, int32_t k, const int32_t *first) noexcept;

class GroupedModel final : public Model {
 public:
  // exposure null: E_i = 1. tol 0 and maxit 0 take TAVREL_FIT_TOLERANCE and _MAX_ITERATIONS.
  GroupedModel(System &s, int32_t k, const int32_t *first, const double *deaths, const double *exposure, double tol,
               int32_t maxit) noexcept;

  int32_t Prepare() noexcept override;
  int32_t Fit(double h, double v) noexcept override;
  const double *Values() noexcept override { return theta_.get(); }
  const double *Weights() const noexcept override { return mu_.get(); }  // 0 where a cell has no exposure
  double Deviance() noexcept override { return dev_; }
  double Positive() const noexcept override { return static_cast<double>(npos_); }
  bool Poisson() const noexcept override { return true; }
  double Scale() const noexcept override { return scale_; }
  double Largest() const noexcept override { return largest_; }
  int32_t Iterations() const noexcept override { return iterations_; }
  // Within a group only the penalty says how its deaths are shared: the solve's rounding (its
  // condition, some 1e7, times eps) leaves theta to about 1e-10, and REML moves by some 2e-11
  // from one fit to the next at the same h (bench/grouped.py's 19 groups, REML 103, curvature
  // 8 in ln h), as much as a change of ln h of 2e-6 near its least makes: the search stops
  // there rather than at its tolerance of 1e-7.
  double Resolution() const noexcept override { return kResolution; }
  static constexpr double kResolution = 3e-6;
  double Pearson() const noexcept override;
  double Edf(std::int64_t e) const noexcept override;
  double Reweighted(const double *u) const noexcept override;
  Stats Statistics(const Point &p) noexcept override;
  void Explain(Message &m) const noexcept override;
  bool Doubtful() const noexcept override { return doubt_; }
  void Doubt(Message &m) const noexcept override;
  double Refused(bool &estimated) noexcept override;
  int32_t Keep() noexcept override;
  void Restore() noexcept override;

 private:
  int32_t Iterate(double h, double v) noexcept;
  // A Newton step from theta_ into the system's solution: false where its system is not positive
  // definite (the step is then scoring's).
  bool NewtonStep(double h, double v) noexcept;
  // Prepare's start on a sequence: the groups' rates on a line through their centres, each group
  // moved to its deaths, so that the open group's rates rise as those before it do.
  void LineThroughGroups() noexcept;
  // Prepare's test of existence on a grid (the groups within each system row).
  int32_t GridExists() noexcept;
  // dev + pen at theta, with mu and gamma into mu and gamma, dev into dev, the magnitudes of its
  // terms into size.
  double PenalisedDeviance(double h, double v, const double *theta, double *mu, double *gamma, double &dev,
                           double &size) noexcept;
  double Exposure(std::int64_t i) const noexcept { return e_ != nullptr ? e_[i] : 1.0; }

  int32_t k_;
  const int32_t *first_;
  const double *d_, *e_;
  double tol_;
  int32_t maxit_, iterations_ = 0;
  Block<int32_t> group_;  // the group of each cell
  Block<double> theta_, next_, mu_, muNext_, gamma_, gammaNext_, c_, rhs_, logDeaths_, start_, terms_;
  Block<double> cn_, diagonal_, newton_;  // NewtonStep's
  LineStart line_;
  Block<double> thetaKept_, muKept_, gammaKept_;  // Keep's
  int32_t iterationsKept_ = 0;
  std::int64_t npos_ = 0;
  int32_t zeros_ = 0, deathGroups_ = 0;  // Explain's and Doubt's: what the rule found
  Divergence why_;                       // and on a grid, what the test found
  bool doubt_ = false;  // on a grid, a direction that holds each group with deaths at 0 at one cell
  double dev_ = 0.0, devKept_ = 0.0, scale_ = 0.0, largest_ = 0.0;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_GROUPED_H
