// A weight of exactly zero marks a missing observation: its value, NaN or infinite as it may be,
// counts as 0 wherever it is used, so that it cannot poison the sums it would be multiplied out of.
// Finite values are used as they stand.
#include "graduation/fit_terms.h"

#include <cmath>

namespace tavrel {
namespace {

inline double Observed(double value, double weight) noexcept {
  return weight == 0.0 && !std::isfinite(value) ? 0.0 : value;
}

}  // namespace

int32_t MinElements(int32_t order) noexcept {
  return static_cast<int32_t>(2u * static_cast<uint32_t>(order) + 1u);
}

void AddFitTerms(std::int64_t n, std::int64_t stride, double factor, const double *raw,
                 const double *weight, const double *tweight, const double *table, double *band,
                 double *rhs) noexcept {
  const bool blended = !(factor == 0.0);  // -0 counts as 0, NaN blends
  const double c = 1.0 - factor;
  for (std::int64_t e = 0; e < n; ++e) {
    double &diag = band[e * stride];
    const double y = Observed(raw[e], weight[e]);
    if (!blended) {
      diag = diag + weight[e];
      rhs[e] = weight[e] * y;
    } else {
      const double t = Observed(table[e], tweight[e]);
      diag = diag + (c * weight[e] + factor * tweight[e]);
      rhs[e] = c * (weight[e] * y) + factor * (tweight[e] * t);
    }
  }
}

double WeightedSquares(std::int64_t n, const double *w, const double *g, const double *y) noexcept {
  double sum = 0.0;
  for (std::int64_t e = 0; e < n; ++e) {
    const double d = g[e] - Observed(y[e], w[e]);
    sum += d * d * w[e];
  }
  return sum;
}

}  // namespace tavrel
