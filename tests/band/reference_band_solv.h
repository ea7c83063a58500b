// The banded Cholesky solve transcribed line by line, the reference that the library's kernels
// must match bit for bit. Factor row i holds L(i, i), L(i, i-1), ..., L(i, i-width+1).
#ifndef TAVREL_TESTS_BAND_REFERENCE_BAND_SOLV_H
#define TAVREL_TESTS_BAND_REFERENCE_BAND_SOLV_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavrel::testing {

inline int32_t ReferenceBandSolv(int32_t width, int32_t m, double *x, const double *rhs,
                                 const double *band) {
  const std::int64_t w = width;
  std::vector<double> l(static_cast<std::size_t>(w * m));
  auto L = [&](std::int64_t i, std::int64_t j) -> double & { return l[i * w + (i - j)]; };
  auto a = [&](std::int64_t i, std::int64_t j) { return band[i * w + (j - i)]; };
  for (std::int64_t i = 0; i < m; ++i) {
    double d = a(i, i);
    for (std::int64_t e = 1; e <= std::min<std::int64_t>(i, w - 1); ++e) d = d - L(i, i - e) * L(i, i - e);
    if (!(d > 0.0) || std::isinf(d)) return -21;  // NaN, zero, negative and infinite pivots fail
    L(i, i) = std::sqrt(d);
    for (std::int64_t k = 1; k <= std::min<std::int64_t>(m - i, w) - 1; ++k) {
      double s = a(i, i + k);
      for (std::int64_t e = 1; e <= std::min<std::int64_t>(i, w - 1 - k); ++e)
        s = s - L(i + k, i - e) * L(i, i - e);
      L(i + k, i) = s / L(i, i);
    }
  }
  std::vector<double> y(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i) {
    double s = rhs[i];
    for (std::int64_t e = 1; e <= std::min<std::int64_t>(i, w - 1); ++e) s = s - L(i, i - e) * y[i - e];
    y[i] = s / L(i, i);
  }
  for (std::int64_t i = m - 1; i >= 0; --i) {
    double s = y[i];
    for (std::int64_t e = 1; e <= std::min<std::int64_t>(m - 1 - i, w - 1); ++e)
      s = s - L(i + e, i) * x[i + e];
    x[i] = s / L(i, i);
  }
  return 0;
}

}  // namespace tavrel::testing

#endif  // TAVREL_TESTS_BAND_REFERENCE_BAND_SOLV_H
