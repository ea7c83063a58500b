// Crout's LU decomposition with implicit partial pivoting, P*A = L*U, and the solve with it:
//   U(i, j) = a(i, j) - L(i, 0)*U(0, j) - ... - L(i, i-1)*U(i-1, j)          (i <= j)
//   L(i, j) = (a(i, j) - L(i, 0)*U(0, j) - ... - L(i, j-1)*U(j-1, j)) * (1 / U(j, j))   (i > j)
// each product subtracted from the running value in increasing k. The pivot of column j is the
// candidate with the largest magnitude relative to the largest magnitude of its row in the input.
#include "dense/lu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/cpu.h"  // declares nothing on targets other than x86-64
#include "common/storage.h"

namespace tavrel {

namespace {

using i64 = std::int64_t;
constexpr i64 kPanel = 32;  // columns factored together before the trailing matrix is updated

// The two updates of a kernel: one row by one panel row, and the trailing matrix by the panel.
struct Updates {
  void (*row)(double *ai, const double *uk, double lik, i64 c0, i64 c1) noexcept;
  void (*trailing)(double *a, i64 n, i64 k0, i64 k1) noexcept;
};

Updates UpdatesOf(LuKernel kernel) noexcept {
  switch (kernel) {
    case LuKernel::kPortable: break;
#if defined(__x86_64__)
    case LuKernel::kAvx2: return {LuRowAvx2, LuTrailingAvx2};
#elif defined(__aarch64__)
    case LuKernel::kNeon: return {LuRowNeon, LuTrailingNeon};
#endif
  }
  return {LuRow, LuTrailing};
}

}  // namespace

LuKernel ChooseLuKernel() noexcept {
#if defined(__x86_64__)
  return HasAvx2() ? LuKernel::kAvx2 : LuKernel::kPortable;
#elif defined(__aarch64__)
  return LuKernel::kNeon;
#else
  return LuKernel::kPortable;
#endif
}

// Right-looking in panels. Every entry still receives Crout's operations in Crout's order: the
// products a(i, k)*a(k, j) for k = 0, 1, ..., whichever panel applies them, and a multiplier is
// scaled by the reciprocal of its pivot before anything uses it. An exchange moves whole rows,
// partial sums included, so each row's sums continue where they stood.
double LuDcmpWith(LuKernel kernel, double *a, int32_t n, int32_t *piv) noexcept {
  Block<double> scaleBlock = Obtain<double>(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!scaleBlock) return kNoScale;
  if (n <= 0) return 0.0;
  double *scale = scaleBlock.get();
  const i64 m = n;  // all index arithmetic in 64 bits
  auto at = [a, m](i64 i, i64 k) -> double & { return a[i * m + k]; };
  const Updates updates = UpdatesOf(kernel);
  const auto update = updates.row;

  for (i64 i = 0; i < m; ++i) {
    // The largest magnitude, a NaN never replacing it: a maximum, so four running ones give the
    // same value as one.
    double big[4] = {0.0, 0.0, 0.0, 0.0};
    i64 k = 0;
    for (; k + 4 <= m; k += 4)
      for (int t = 0; t < 4; ++t)
        if (std::fabs(at(i, k + t)) > big[t]) big[t] = std::fabs(at(i, k + t));
    for (; k < m; ++k)
      if (std::fabs(at(i, k)) > big[0]) big[0] = std::fabs(at(i, k));
    for (int t = 1; t < 4; ++t)
      if (big[t] > big[0]) big[0] = big[t];
    if (big[0] == 0.0) return kZeroRow;  // nothing has been written yet
    scale[i] = 1.0 / big[0];             // 0 for a row holding an infinite element
  }

  // The pivot of column j among rows j .. m-1. Greater-or-equal: among equal candidates the last
  // row wins, so an all-zero column takes row n-1. A NaN candidate is never taken; when all are
  // NaN the pivot stays on row j.
  auto candidate = [&](i64 i, i64 j, double &big, i64 &p) {
    const double mag = scale[i] * std::fabs(at(i, j));
    if (mag >= big) {
      big = mag;
      p = i;
    }
  };
  for (i64 j0 = 0; j0 < m; j0 += kPanel) {
    const i64 j1 = std::min(m, j0 + kPanel);
    double big = 0.0;
    i64 p = j0;
    for (i64 i = j0; i < m; ++i) candidate(i, j0, big, p);
    for (i64 j = j0; j < j1; ++j) {
      // Column j has all its products k < j, and its pivot is chosen.
      if (p != j) {
        std::swap_ranges(a + p * m, a + p * m + m, a + j * m);
        scale[p] = scale[j];  // position j is not consulted again
      }
      piv[j] = static_cast<int32_t>(p);
      if (at(j, j) == 0.0) at(j, j) = kTinyPivot;  // +0 and -0 alike, the last column included
      if (j == m - 1) break;
      const double r = 1.0 / at(j, j);  // multiplied by the reciprocal, not divided
      // One pass down the rows below j: the multiplier, its product k = j subtracted from the
      // rest of the row's panel, and with that the next column's pivot candidate.
      const double *uj = a + j * m;
      const bool next = j + 1 < j1;
      big = 0.0;
      p = j + 1;
      for (i64 i = j + 1; i < m; ++i) {
        double *ai = a + i * m;
        ai[j] = ai[j] * r;
        update(ai, uj, ai[j], j + 1, j1);
        if (next) candidate(i, j + 1, big, p);
      }
    }
    // Rows of the panel, right of it: products k = j0 .. i-1, in order.
    for (i64 i = j0 + 1; i < j1; ++i)
      for (i64 k = j0; k < i; ++k) update(a + i * m, a + k * m, at(i, k), j1, m);
    if (j1 < m) updates.trailing(a, m, j0, j1);
  }
  return 0.0;
}

double LuDcmp(double *a, int32_t n, int32_t *piv) noexcept { return LuDcmpWith(ChooseLuKernel(), a, n, piv); }

void LuRow(double *ai, const double *uk, double lik, i64 c0, i64 c1) noexcept {
  for (i64 c = c0; c < c1; ++c) ai[c] = ai[c] - lik * uk[c];
}

void LuUpdate(double *a, i64 n, i64 i0, i64 i1, i64 c0, i64 c1, i64 k0, i64 k1) noexcept {
  for (i64 i = i0; i < i1; ++i)
    for (i64 k = k0; k < k1; ++k) LuRow(a + i * n, a + k * n, a[i * n + k], c0, c1);
}

// Columns in strips whose panel rows stay in cache while every row below passes.
void LuTrailing(double *a, i64 n, i64 k0, i64 k1) noexcept {
  constexpr i64 kStrip = 256;
  for (i64 c0 = k1; c0 < n; c0 += kStrip) LuUpdate(a, n, k1, n, c0, std::min(n, c0 + kStrip), k0, k1);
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
