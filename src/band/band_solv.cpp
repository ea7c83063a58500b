// Cholesky factorisation A = L*L' of a band without pivoting, then L*y = b and L'*x = y.
// Each sum subtracts its terms one at a time from the starting value, nearest column first:
//   L(i+k, i) = (a(i, i+k) - L(i+k, i-1)*L(i, i-1) - L(i+k, i-2)*L(i, i-2) - ...) / L(i, i)
// The factor is kept by columns, LAPACK's lower band layout: column c holds L(c, c), L(c+1, c), ...
//   l11 l22 l33 l44 ...
//   l21 l32 l43 ...
//   l31 l42 ...
#include "band/band_solv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/storage.h"

namespace tavrel {

int32_t BandSolv(int32_t width, int32_t m, double *x, const double *rhs, const double *band) noexcept {
  const std::int64_t w = width;
  Block<double> l = Obtain<double>(static_cast<std::size_t>(w) * static_cast<std::size_t>(m));
  if (!l) return kBandNoStorage;
  double *L = l.get();

  for (std::int64_t i = 0; i < m; ++i) {
    double *col = L + i * w;  // col[k] = L(i+k, i)
    const std::int64_t len = std::min<std::int64_t>(m - i, w);
    for (std::int64_t k = 0; k < len; ++k) col[k] = band[i * w + k];
    // Subtract column i-e (e = 1, 2, ...) from every entry at once, which keeps each entry's order.
    const std::int64_t emax = std::min<std::int64_t>(i, w - 1);
    for (std::int64_t e = 1; e <= emax; ++e) {
      const double *prev = L + (i - e) * w + e;  // prev[k] = L(i+k, i-e)
      const double li = prev[0];
      const std::int64_t klen = std::min(len, w - e);
      for (std::int64_t k = 0; k < klen; ++k) col[k] = col[k] - prev[k] * li;
    }
    const double d = col[0];
    if (!(d > 0.0)) return kNotPosDef;  // NaN and zero fail; a zero pivot cannot be divided by
    const double lii = std::sqrt(d);
    col[0] = lii;
    for (std::int64_t k = 1; k < len; ++k) col[k] = col[k] / lii;
  }

  Block<double> yb = Obtain<double>(static_cast<std::size_t>(m));
  if (!yb) return kBandNoStorage;
  double *y = yb.get();
  for (std::int64_t i = 0; i < m; ++i) {
    double s = rhs[i];
    const std::int64_t emax = std::min<std::int64_t>(i, w - 1);
    for (std::int64_t e = 1; e <= emax; ++e) s = s - L[(i - e) * w + e] * y[i - e];
    y[i] = s / L[i * w];
  }
  for (std::int64_t i = m - 1; i >= 0; --i) {
    double s = y[i];
    const std::int64_t emax = std::min<std::int64_t>(m - 1 - i, w - 1);
    for (std::int64_t e = 1; e <= emax; ++e) s = s - L[i * w + e] * x[i + e];
    x[i] = s / L[i * w];
  }
  return 0;
}

}  // namespace tavrel
