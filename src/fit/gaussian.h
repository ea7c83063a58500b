// The Gaussian model: observations with inverse-variance weights, blended with a standard table
// as the graduation functions blend them, so that at one smoothing the graduation is theirs to
// the bit. With w = (1 - factor)*weight + factor*tweight and z = ((1 - factor)*weight*raw +
// factor*tweight*table)/w the blended observations, dev = sum w*(z - g)^2 (sum weight*(raw - g)^2
// when factor is 0, the statistic stat[1] of the graduation functions).
#ifndef TAVREL_FIT_GAUSSIAN_H
#define TAVREL_FIT_GAUSSIAN_H

#include <cstdint>

#include "common/storage.h"
#include "fit/model.h"

namespace tavrel {

class GaussianModel final : public Model {
 public:
  GaussianModel(System &s, double factor, const double *raw, const double *weight, const double *tweight,
                const double *table) noexcept
      : Model(s), factor_(factor), raw_(raw), weight_(weight), tweight_(tweight), table_(table) {}

  int32_t Prepare() noexcept override;
  int32_t Fit(double h, double v) noexcept override;
  const double *Values() noexcept override { return system_.Solution(); }
  const double *Weights() const noexcept override { return w_.get(); }
  double Deviance() noexcept override;
  double Positive() const noexcept override { return static_cast<double>(npos_); }
  bool Poisson() const noexcept override { return false; }
  double Scale() const noexcept override { return scale_; }
  double Largest() const noexcept override { return largest_; }
  Stats Statistics(const Point &p) noexcept override;

 private:
  bool Blended() const noexcept { return !(factor_ == 0.0); }  // -0 counts as 0
  double factor_;
  const double *raw_, *weight_, *tweight_, *table_;
  Block<double> w_;
  std::int64_t npos_ = 0;
  double scale_ = 0.0, largest_ = 0.0;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_GAUSSIAN_H
