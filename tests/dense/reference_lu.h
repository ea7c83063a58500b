// Crout's LU decomposition transcribed column by column, the reference that the library's blocked
// factorisation must match bit for bit.
#ifndef TAVREL_TESTS_DENSE_REFERENCE_LU_H
#define TAVREL_TESTS_DENSE_REFERENCE_LU_H

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "dense/lu.h"

namespace tavrel::testing {

inline double ReferenceLuDcmp(double *a, int32_t n, int32_t *piv) {
  if (n <= 0) return 0.0;
  std::vector<double> scaleBlock(static_cast<std::size_t>(n));
  double *scale = scaleBlock.data();
  const std::int64_t m = n;  // all index arithmetic in 64 bits
  auto at = [a, m](std::int64_t i, std::int64_t k) -> double & { return a[i * m + k]; };

  for (std::int64_t i = 0; i < m; ++i) {
    double big = 0.0;
    for (std::int64_t k = 0; k < m; ++k)
      if (std::fabs(at(i, k)) > big) big = std::fabs(at(i, k));  // a NaN never replaces big
    if (big == 0.0) return kZeroRow;  // nothing has been written yet
    scale[i] = 1.0 / big;             // 0 for a row holding an infinite element
  }

  for (std::int64_t j = 0; j < m; ++j) {
    for (std::int64_t i = 0; i < j; ++i) {
      double s = at(i, j);
      for (std::int64_t k = 0; k < i; ++k) s = s - at(i, k) * at(k, j);
      at(i, j) = s;
    }
    // Greater-or-equal: among equal candidates the last row wins, so an all-zero column takes row
    // n-1. A NaN candidate is never taken; when all are NaN the pivot stays on row j.
    double big = 0.0;
    std::int64_t p = j;
    for (std::int64_t i = j; i < m; ++i) {
      double s = at(i, j);
      for (std::int64_t k = 0; k < j; ++k) s = s - at(i, k) * at(k, j);
      at(i, j) = s;
      const double mag = scale[i] * std::fabs(s);
      if (mag >= big) {
        big = mag;
        p = i;
      }
    }
    if (p != j) {
      for (std::int64_t k = 0; k < m; ++k) std::swap(at(p, k), at(j, k));
      scale[p] = scale[j];  // position j is not consulted again
    }
    piv[j] = static_cast<int32_t>(p);
    if (at(j, j) == 0.0) at(j, j) = kTinyPivot;  // +0 and -0 alike, the last column included
    if (j < m - 1) {
      const double r = 1.0 / at(j, j);  // multiplied by the reciprocal, not divided
      for (std::int64_t i = j + 1; i < m; ++i) at(i, j) = at(i, j) * r;
    }
  }
  return 0.0;
}

}  // namespace tavrel::testing

#endif  // TAVREL_TESTS_DENSE_REFERENCE_LU_H
