// Crout's LU decomposition with implicit partial pivoting, P*A = L*U, and the solve with it:
//   U(i, j) = a(i, j) - L(i, 0)*U(0, j) - ... - L(i, i-1)*U(i-1, j)          (i <= j)
//   L(i, j) = (a(i, j) - L(i, 0)*U(0, j) - ... - L(i, j-1)*U(j-1, j)) / U(j, j)   (i > j)
// each product subtracted from the running value in increasing k. The pivot of column j is the
// candidate with the largest magnitude relative to the largest magnitude of its row in the input.
#include "dense/lu.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/storage.h"

namespace tavrel {

double LuDcmp(double *a, int32_t n, int32_t *piv) noexcept {
  Block<double> scaleBlock = Obtain<double>(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!scaleBlock) return kNoScale;
  if (n <= 0) return 0.0;
  double *scale = scaleBlock.get();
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

void LuBksb(const double *a, int32_t n, const int32_t *piv, double *x) noexcept {
  const std::int64_t m = n;
  // Forward, L*y = P*b, replaying the exchanges. Until the first non-zero value of the exchanged
  // right-hand side nothing is subtracted; after it, only the columns from there on.
  std::int64_t first = -1;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t p = piv[i];
    double s = x[p];
    x[p] = x[i];
    if (first >= 0) {
      for (std::int64_t j = first; j < i; ++j) s = s - a[i * m + j] * x[j];
    } else if (s != 0.0) {  // +0 and -0 are zero, a NaN is not
      first = i;
    }
    x[i] = s;
  }
  // Backward, U*x = y.
  for (std::int64_t i = m - 1; i >= 0; --i) {
    double s = x[i];
    for (std::int64_t j = i + 1; j < m; ++j) s = s - a[i * m + j] * x[j];
    x[i] = s / a[i * m + i];
  }
}

}  // namespace tavrel
