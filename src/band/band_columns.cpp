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

// Widths known at compile time: the window of the last W-1 columns stays in registers, which
// takes the store-to-load round trip off the chain sqrt -> divide -> square -> next pivot.
template <int W>
int32_t Narrow(i64 m, const double *band, double *l, const double *rhs, double *y) noexcept {
  double win[W + 1][W] = {};  // win[e] = column i-e: win[e][k] = L(i-e+k, i-e), e = 1..W-1
  double ywin[W + 1] = {};    // ywin[e] = y(i-e)
  for (i64 i = 0; i < m; ++i) {
    double t[W];
    for (int k = 0; k < W; ++k) t[k] = i + k < m ? band[i * W + k] : 0.0;  // never past column m-1
    const int emax = static_cast<int>(std::min<i64>(i, W - 1));
    for (int e = 1; e < W && e <= emax; ++e) {
      const double li = win[e][e];
      for (int k = 0; k + e < W; ++k) t[k] = t[k] - win[e][e + k] * li;
    }
    const double d = t[0];
    if (!(d > 0.0)) return kNotPosDef;
    const double lii = std::sqrt(d);
    t[0] = lii;
    for (int k = 1; k < W; ++k) t[k] = t[k] / lii;
    for (int k = 0; k < W; ++k) l[i * W + k] = t[k];
    if (y != nullptr) {
      double s = rhs[i];
      for (int e = 1; e < W && e <= emax; ++e) s = s - win[e][e] * ywin[e];
      y[i] = s / lii;
      for (int e = W - 1; e > 1; --e) ywin[e] = ywin[e - 1];
      ywin[1] = y[i];
    }
    for (int e = W - 1; e > 1; --e)
      for (int k = 0; k < W; ++k) win[e][k] = win[e - 1][k];
    for (int k = 0; k < W; ++k) win[1][k] = t[k];
  }
  return 0;
}

}  // namespace

int32_t FactorColumns(int32_t width, int32_t m, const double *band, double *l, const double *rhs,
                      double *y) noexcept {
  const i64 w = width;
  for (i64 i = 0; i < m; ++i) {
    double *col = l + i * w;  // col[k] = L(i+k, i)
    const i64 len = std::min<i64>(m - i, w);
    for (i64 k = 0; k < len; ++k) col[k] = band[i * w + k];
    const i64 emax = std::min<i64>(i, w - 1);
    for (i64 e = 1; e <= emax; ++e) {
      const double *prev = l + (i - e) * w + e;  // prev[k] = L(i+k, i-e)
      const double li = prev[0];
      const i64 klen = std::min(len, w - e);
      for (i64 k = 0; k < klen; ++k) col[k] = col[k] - prev[k] * li;
    }
    const double d = col[0];
    if (!(d > 0.0)) return kNotPosDef;  // NaN and zero fail: a zero pivot cannot be divided by
    const double lii = std::sqrt(d);
    col[0] = lii;
    for (i64 k = 1; k < len; ++k) col[k] = col[k] / lii;
    if (y != nullptr) y[i] = Forward(w, i, l, rhs, y);
  }
  return 0;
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

void BackColumns(int32_t width, int32_t m, const double *l, const double *y, double *x) noexcept {
  const i64 w = width;
  for (i64 i = m - 1; i >= 0; --i) {
    const double *col = l + i * w;  // col[e] = L(i+e, i)
    double s = y[i];
    const i64 emax = std::min<i64>(m - 1 - i, w - 1);
    for (i64 e = 1; e <= emax; ++e) s = s - col[e] * x[i + e];
    x[i] = s / col[0];
  }
}

}  // namespace tavrel
