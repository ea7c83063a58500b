// The column kernels: column c of the factor holds L(c, c), L(c+1, c), ..., L(c+width-1, c),
// LAPACK's lower band layout:
//   l11 l22 l33 l44 ...
//   l21 l32 l43 ...
//   l31 l42 ...
// Column i subtracts column i-1, then i-2, ... from all its entries at once, which keeps each
// entry's order of subtraction; its row is then complete, and y(i) follows at once.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "band/band_kernels.h"
#include "band/band_solv.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// y(i) from row i of the factor: L(i, i-e) is entry e of column i-e.
inline double Forward(i64 w, i64 i, const double *l, const double *rhs, const double *y) noexcept {
  double s = rhs[i];
  const i64 emax = std::min(i, w - 1);
  for (i64 e = 1; e <= emax; ++e) s = s - l[(i - e) * w + e] * y[i - e];
  return s / l[i * w];
}

// Columns i0 .. i1-1, any width.
int32_t Columns(i64 w, i64 m, i64 i0, i64 i1, const double *band, double *l, const double *rhs,
                double *y) noexcept {
  for (i64 i = i0; i < i1; ++i) {
    double *col = l + i * w;  // col[k] = L(i+k, i)
    const i64 len = std::min(m - i, w);
    for (i64 k = 0; k < len; ++k) col[k] = band[i * w + k];
    const i64 emax = std::min(i, w - 1);
    for (i64 e = 1; e <= emax; ++e) {
      const double *prev = l + (i - e) * w + e;  // prev[k] = L(i+k, i-e)
      const double li = prev[0];
      const i64 klen = std::min(len, w - e);
      for (i64 k = 0; k < klen; ++k) col[k] = col[k] - prev[k] * li;
    }
    const double d = col[0];
    if (RefusedPivot(d)) return kNotPosDef;
    const double lii = std::sqrt(d);
    col[0] = lii;
    for (i64 k = 1; k < len; ++k) col[k] = col[k] / lii;
    if (y != nullptr) y[i] = Forward(w, i, l, rhs, y);
  }
  return 0;
}

// A width known at compile time, away from the first and the last W-1 columns: the entries of the
// last W-1 columns that later columns use stay in registers, S[e][k] = L(i-e+k, i-e), and the
// pivot is formed apart from the entries below it, so that the chain sqrt -> divide -> square ->
// next pivot carries no other work.
template <int W>
int32_t Narrow(i64 m, const double *band, double *l, const double *rhs, double *y) noexcept {
  i64 i = std::min<i64>(m, W - 1);
  if (const int32_t rc = Columns(W, m, 0, i, band, l, rhs, y)) return rc;
  if (i + W <= m) {
    double S[W][W] = {}, Y[W] = {};  // Y[e] = y(i-e)
    for (int e = 1; e < W; ++e) {
      for (int k = e; k < W; ++k) S[e][k] = l[(i - e) * W + k];
      if (y != nullptr) Y[e] = y[i - e];
    }
    for (; i + W <= m; ++i) {
      double d = band[i * W];
      for (int e = 1; e < W; ++e) d = d - S[e][e] * S[e][e];
      if (RefusedPivot(d)) return kNotPosDef;
      double t[W];
      for (int k = 1; k < W; ++k) t[k] = band[i * W + k];
      for (int e = 1; e < W; ++e)
        for (int k = 1; k + e < W; ++k) t[k] = t[k] - S[e][e + k] * S[e][e];
      const double lii = std::sqrt(d);
      t[0] = lii;
      for (int k = 1; k < W; ++k) t[k] = t[k] / lii;
      for (int k = 0; k < W; ++k) l[i * W + k] = t[k];
      if (y != nullptr) {
        double s = rhs[i];
        for (int e = 1; e < W; ++e) s = s - S[e][e] * Y[e];
        const double yi = s / lii;
        y[i] = yi;
        for (int e = W - 1; e > 1; --e) Y[e] = Y[e - 1];
        if constexpr (W > 1) Y[1] = yi;  // width 1 keeps no earlier values
      }
      for (int e = W - 1; e > 1; --e)
        for (int k = e; k < W; ++k) S[e][k] = S[e - 1][k];
      if constexpr (W > 1)
        for (int k = 1; k < W; ++k) S[1][k] = t[k];
    }
  }
  return Columns(W, m, i, m, band, l, rhs, y);
}

}  // namespace

int32_t FactorColumns(int32_t width, int32_t m, const double *band, double *l, const double *rhs,
                      double *y) noexcept {
  return Columns(width, m, 0, m, band, l, rhs, y);
}

int32_t FactorNarrow(int32_t width, int32_t m, const double *band, double *l, const double *rhs,
                     double *y) noexcept {
  switch (width) {
    case 1: return Narrow<1>(m, band, l, rhs, y);
    case 2: return Narrow<2>(m, band, l, rhs, y);
    case 3: return Narrow<3>(m, band, l, rhs, y);
    case 4: return Narrow<4>(m, band, l, rhs, y);
    case 5: return Narrow<5>(m, band, l, rhs, y);
    case 6: return Narrow<6>(m, band, l, rhs, y);
    case 7: return Narrow<7>(m, band, l, rhs, y);
    case 8: return Narrow<8>(m, band, l, rhs, y);
    default: return FactorColumns(width, m, band, l, rhs, y);
  }
}

namespace {

// Rows i1-1 down to i0 of the back substitution, any width.
void Back(i64 w, i64 m, i64 i0, i64 i1, const double *l, const double *y, double *x) noexcept {
  for (i64 i = i1 - 1; i >= i0; --i) {
    const double *col = l + i * w;  // col[e] = L(i+e, i)
    double s = y[i];
    const i64 emax = std::min(m - 1 - i, w - 1);
    for (i64 e = 1; e <= emax; ++e) s = s - col[e] * x[i + e];
    x[i] = s / col[0];
  }
}

// The same for a width known at compile time, with the last values of x in registers,
// X[e] = x(i+e), below the last W-1 rows.
template <int W>
void BackNarrow(i64 m, const double *l, const double *y, double *x) noexcept {
  const i64 below = std::max<i64>(0, m - (W - 1));
  Back(W, m, below, m, l, y, x);
  double X[W] = {};
  for (int e = 1; e < W && below + e - 1 < m; ++e) X[e] = x[below + e - 1];
  for (i64 i = below - 1; i >= 0; --i) {
    const double *col = l + i * W;
    double s = y[i];
    for (int e = 1; e < W; ++e) s = s - col[e] * X[e];
    const double xi = s / col[0];
    x[i] = xi;
    for (int e = W - 1; e > 1; --e) X[e] = X[e - 1];
    if (W > 1) X[W > 1 ? 1 : 0] = xi;
  }
}

}  // namespace

void BackColumns(int32_t width, int32_t m, const double *l, const double *y, double *x) noexcept {
  switch (width) {
    case 2: return BackNarrow<2>(m, l, y, x);
    case 3: return BackNarrow<3>(m, l, y, x);
    case 4: return BackNarrow<4>(m, l, y, x);
    case 5: return BackNarrow<5>(m, l, y, x);
    case 6: return BackNarrow<6>(m, l, y, x);
    case 7: return BackNarrow<7>(m, l, y, x);
    case 8: return BackNarrow<8>(m, l, y, x);
    default: return Back(width, m, 0, m, l, y, x);
  }
}

}  // namespace tavrel
