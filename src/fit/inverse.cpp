// ln|A|, the selected inverse and solves from the band factor A = L*L'. The selected inverse
// follows from L'*Z = L^-1, whose upper triangle is diag(1/L(i, i)): row i of Z needs only the
// rows below it within the band, so the band of Z is computed from the last row up in
// O(m*width^2), and no entry outside the band is ever formed.
//
// Each sum runs farthest row first, so that rows can be taken R at a time: for the R rows
// i = I0 .. I1 of a block, the terms from the rows k > I1 below the block, into the columns
// j > I1, come first in every sum, and they are a product of an R x (width-1) slice of L with the
// rows of Z below the block, formed as R rank-one updates a row k at a time in which each entry
// of Z serves R sums (the panel). The block's rows then finish one by one, from I1 up, with the
// terms of the rows inside the block and the columns inside it. Terms outside the band enter the
// panel as L = 0: a sum that starts from +0 is never -0, so subtracting 0*Z leaves it exactly as
// it was, and the panel gives the bits of the row-by-row recurrence.
#include "fit/inverse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "elementary/elementary.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// ln 2 in two parts, the first with 29 significant bits so that exponent*kLn2Hi is exact for
// exponents below 2^24 in magnitude.
constexpr double kLn2Hi = 0x1.62e42fep-1;
constexpr double kLn2Lo = 0x1.f473de6af278fp-30;

constexpr i64 kRows = 4;   // R, the rows of a block
constexpr i64 kTile = 8;   // columns of the panel's accumulators at a time

// Row i from its sums s[d] = -sum_k L(i+k, i)*Z(i+k, i+d), d = 1 .. len-1: Z(i, i+d), Z(i, i),
// and the mirrored Z(i+d, i).
void FinishRow(i64 w, i64 i, i64 len, const double *c, double *s, double *z) noexcept {
  const i64 stride = 2 * w - 1;
  double *zi = z + i * stride + (w - 1);  // zi[d] = Z(i, i+d)
  const double inv = 1.0 / c[0];  // 1/L(i, i), multiplied by rather than divided by
  for (i64 d = 1; d < len; ++d) zi[d] = s[d] * inv;
  // sum_d c[d]*Z(i, i+d) in four parts, d = len-1 - 4j - p for part p, each farthest first, so that
  // four chains of products run at once; then (t0 + t1) + (t2 + t3).
  double t[4] = {0.0, 0.0, 0.0, 0.0};
  i64 q = len - 1;
  for (; q >= 4; q -= 4)
    for (int p = 0; p < 4; ++p) t[p] = t[p] + c[q - p] * zi[q - p];
  for (int p = 0; q >= 1; --q, ++p) t[p] = t[p] + c[q] * zi[q];
  zi[0] = (inv - ((t[0] + t[1]) + (t[2] + t[3]))) * inv;
  for (i64 d = 1; d < len; ++d) z[(i + d) * stride + (w - 1) - d] = zi[d];
}

// The sums of row i over the rows k = kTop .. i+1 (descending), into s[d] for d = 1 .. len-1,
// s starting from what it holds. c[k] = L(i+k, i).
void RowSums(i64 w, i64 i, i64 len, i64 kTop, const double *c, double *s, const double *z, i64 dFrom) noexcept {
  const i64 stride = 2 * w - 1;
  for (i64 k = kTop; k >= 1; --k) {
    const double lk = c[k];
    const double *zk = z + (i + k) * stride + (w - 1) - k;  // zk[d] = Z(i+k, i+d)
    for (i64 d = dFrom; d < len; ++d) s[d] = s[d] - lk * zk[d];
  }
}

void Gather(const Factor &f, i64 i, i64 len, double *c) noexcept {
  for (i64 k = 0; k < len; ++k) c[k] = f.Below(i, k);
}

// The kRows whole columns of L from column i0 on, c + t*w holding column i0 + t: by rows of L
// when the factor is stored by rows, where the entries of one row that these columns need lie
// side by side (one cache line for the block, not one for each entry).
void GatherBlock(const Factor &f, i64 i0, double *c) noexcept {
  const i64 w = f.width;
  if (!f.byRows) {
    for (i64 t = 0; t < kRows; ++t) Gather(f, i0 + t, w, c + t * w);
    return;
  }
  const i64 end = i0 + kRows - 1 + w;
  for (i64 q = i0; q < end; ++q) {
    const double *row = f.l + q * w;  // row[e] = L(q, q-e)
    for (i64 t = 0; t < kRows; ++t) {
      const i64 k = q - i0 - t;  // L(q, i0+t) = L(i0+t+k, i0+t)
      if (k >= 0 && k < w) c[t * w + k] = row[k];
    }
  }
}

// The sums of row i into the columns i+1 .. i+kInside, inside its block, over every row k below
// it in the band, farthest first: s[d] for d = 1 .. kInside, c[k] = L(i+k, i). The sums are
// kept apart from s while they run, so that each stays in a register.
template <int kInside>
void InsideSums(i64 w, i64 i, const double *c, double *s, const double *z) noexcept {
  static_assert(kInside < kRows, "the columns of a block below its first row");
  const i64 stride = 2 * w - 1;
  double a[kInside] = {};
  for (i64 k = w - 1; k >= 1; --k) {
    const double *zk = z + (i + k) * stride + (w - 1) - k;  // zk[d] = Z(i+k, i+d)
    for (int d = 0; d < kInside; ++d) a[d] = a[d] - c[k] * zk[d + 1];
  }
  for (int d = 0; d < kInside; ++d) s[d + 1] = a[d];
}

// The panel of the block whose last row is I1: acc[t][j - (I1+1)] for t = 0 .. R-1 (row I1-R+1+t)
// and the columns j = I1+1 .. I1+w-1, the terms of the rows r = I1+w-1 down to I1+1. lt[r - I1 - 1][t]
// = L(r, I1-R+1+t), or 0 outside the band.
#if defined(__GNUC__)
#define TAVREL_INLINE __attribute__((always_inline)) inline
#else
#define TAVREL_INLINE inline
#endif
TAVREL_INLINE void PanelBody(i64 w, i64 I1, const double *lt, const double *z, double *acc) noexcept {
  const i64 stride = 2 * w - 1, n = w - 1;
  i64 j0 = 0;
  for (; j0 + kTile <= n; j0 += kTile) {
    double a[kRows][kTile] = {};
    for (i64 q = n - 1; q >= 0; --q) {  // r = I1 + 1 + q, farthest first
      const i64 r = I1 + 1 + q;
      const double *zr = z + r * stride + (w - 1) - r + (I1 + 1 + j0);  // zr[jj] = Z(r, I1+1+j0+jj)
      const double *l = lt + q * kRows;
      for (i64 t = 0; t < kRows; ++t)
        for (i64 jj = 0; jj < kTile; ++jj) a[t][jj] = a[t][jj] - l[t] * zr[jj];
    }
    for (i64 t = 0; t < kRows; ++t)
      for (i64 jj = 0; jj < kTile; ++jj) acc[t * n + j0 + jj] = a[t][jj];
  }
  for (; j0 < n; ++j0) {  // the last columns, one at a time
    double a[kRows] = {};
    for (i64 q = n - 1; q >= 0; --q) {
      const i64 r = I1 + 1 + q;
      const double zr = z[r * stride + (w - 1) - r + (I1 + 1 + j0)];
      for (i64 t = 0; t < kRows; ++t) a[t] = a[t] - lt[q * kRows + t] * zr;
    }
    for (i64 t = 0; t < kRows; ++t) acc[t * n + j0] = a[t];
  }
}

void Panel(i64 w, i64 I1, const double *lt, const double *z, double *acc) noexcept {
  PanelBody(w, I1, lt, z, acc);
}

#if defined(__x86_64__)
// The same, with AVX2 vectors where the processor has them: the same operations, element by
// element, in four lanes at a time. Written out, so that each row of Z is two loads and each
// entry of L one broadcast from memory, with no shuffles between them.
__attribute__((target("avx2"))) void PanelAvx2(i64 w, i64 I1, const double *lt, const double *z,
                                               double *acc) noexcept {
  static_assert(kRows == 4 && kTile == 8, "the tile of the vector panel");
  const i64 stride = 2 * w - 1, n = w - 1;
  i64 j0 = 0;
  for (; j0 + kTile <= n; j0 += kTile) {
    __m256d a0 = _mm256_setzero_pd(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
    for (i64 q = n - 1; q >= 0; --q) {  // r = I1 + 1 + q, farthest first
      const i64 r = I1 + 1 + q;
      const double *zr = z + r * stride + (w - 1) - r + (I1 + 1 + j0);
      const double *l = lt + q * kRows;
      const __m256d zlo = _mm256_loadu_pd(zr), zhi = _mm256_loadu_pd(zr + 4);
      const __m256d l0 = _mm256_broadcast_sd(l), l1 = _mm256_broadcast_sd(l + 1);
      const __m256d l2 = _mm256_broadcast_sd(l + 2), l3 = _mm256_broadcast_sd(l + 3);
      a0 = _mm256_sub_pd(a0, _mm256_mul_pd(l0, zlo));
      b0 = _mm256_sub_pd(b0, _mm256_mul_pd(l0, zhi));
      a1 = _mm256_sub_pd(a1, _mm256_mul_pd(l1, zlo));
      b1 = _mm256_sub_pd(b1, _mm256_mul_pd(l1, zhi));
      a2 = _mm256_sub_pd(a2, _mm256_mul_pd(l2, zlo));
      b2 = _mm256_sub_pd(b2, _mm256_mul_pd(l2, zhi));
      a3 = _mm256_sub_pd(a3, _mm256_mul_pd(l3, zlo));
      b3 = _mm256_sub_pd(b3, _mm256_mul_pd(l3, zhi));
    }
    double *o = acc + j0;
    _mm256_storeu_pd(o, a0);
    _mm256_storeu_pd(o + 4, b0);
    _mm256_storeu_pd(o + n, a1);
    _mm256_storeu_pd(o + n + 4, b1);
    _mm256_storeu_pd(o + 2 * n, a2);
    _mm256_storeu_pd(o + 2 * n + 4, b2);
    _mm256_storeu_pd(o + 3 * n, a3);
    _mm256_storeu_pd(o + 3 * n + 4, b3);
  }
  for (; j0 < n; ++j0) {  // the last columns, one at a time
    double a[kRows] = {};
    for (i64 q = n - 1; q >= 0; --q) {
      const i64 r = I1 + 1 + q;
      const double zr = z[r * stride + (w - 1) - r + (I1 + 1 + j0)];
      for (i64 t = 0; t < kRows; ++t) a[t] = a[t] - lt[q * kRows + t] * zr;
    }
    for (i64 t = 0; t < kRows; ++t) acc[t * n + j0] = a[t];
  }
}
#endif

}  // namespace

void LogProduct::Times(double d) noexcept {
  // The product, its exponent moved into exponent_ so that the mantissa stays in [1, 2): exact,
  // for the normal numbers that the product of a mantissa and a pivot is.
  std::uint64_t u;
  const double p = mantissa_ * d;
  std::memcpy(&u, &p, sizeof u);
  const std::uint64_t biased = (u >> 52) & 0x7ff;
  if (biased == 0 || biased == 0x7ff) {  // subnormal, infinite or NaN: the long way, exact too
    int e = 0;
    mantissa_ = 2.0 * std::frexp(p, &e);
    exponent_ += e - 1;
    return;
  }
  exponent_ += static_cast<std::int64_t>(biased) - 1023;
  u = (u & 0x800fffffffffffffu) | 0x3ff0000000000000u;
  std::memcpy(&mantissa_, &u, sizeof u);
}

double LogProduct::Log() const noexcept {
  const double e = static_cast<double>(exponent_);
  return tavrel::Log(mantissa_) + (e * kLn2Hi + e * kLn2Lo);
}

double LogDet(const Factor &f) noexcept {
  LogProduct p;
  for (i64 i = 0; i < f.m; ++i) p.Times(f.Diag(i));
  return 2.0 * p.Log();
}

std::int64_t SelectedInverseWork(std::int64_t width) noexcept { return (3 * kRows + 2) * width; }

void SelectedInverseRows(const Factor &f, double *z, double *work) noexcept {
  const i64 w = f.width;
  double *c = work, *s = work + w;
  for (i64 i = f.m - 1; i >= 0; --i) {
    const i64 len = std::min(w, f.m - i);
    Gather(f, i, len, c);
    for (i64 d = 1; d < len; ++d) s[d] = 0.0;
    RowSums(w, i, len, len - 1, c, s, z, 1);
    FinishRow(w, i, len, c, s, z);
  }
}

void SelectedInverse(const Factor &f, double *z, double *work) noexcept {
  const i64 w = f.width, m = f.m, n = w - 1;
  double *c = work;                 // kRows columns of L, w each
  double *lt = c + kRows * w;       // the panel's slice of L, n x kRows
  double *acc = lt + kRows * w;     // the panel, kRows x n
  double *s = acc + kRows * w;      // the sums of one row, w
#if defined(__x86_64__)
  const bool avx2 = HasAvx2();
#endif
  i64 I1 = m - 1;
  // The last rows, whose columns of L end at the last row, one at a time.
  for (; I1 >= 0 && I1 + w - 1 > m - 1; --I1) {
    const i64 len = std::min(w, m - I1);
    Gather(f, I1, len, c);
    for (i64 d = 1; d < len; ++d) s[d] = 0.0;
    RowSums(w, I1, len, len - 1, c, s, z, 1);
    FinishRow(w, I1, len, c, s, z);
  }
  // Blocks of kRows whole rows.
  for (; I1 - kRows + 1 >= 0 && w > 1; I1 -= kRows) {
    const i64 I0 = I1 - kRows + 1;
    GatherBlock(f, I0, c);
    for (i64 q = 0; q < n; ++q)  // r = I1+1+q: L(r, I0+t) = c_t[r - I0 - t] within the band
      for (i64 t = 0; t < kRows; ++t) {
        const i64 k = I1 + 1 + q - (I0 + t);
        lt[q * kRows + t] = k <= w - 1 ? c[t * w + k] : 0.0;
      }
#if defined(__x86_64__)
    if (avx2) PanelAvx2(w, I1, lt, z, acc);
    else Panel(w, I1, lt, z, acc);
#else
    Panel(w, I1, lt, z, acc);
#endif
    for (i64 i = I1; i >= I0; --i) {
      const i64 t = i - I0, inside = I1 - i;  // the rows of the block below row i
      const double *ci = c + t * w;
      // Columns beyond the block: the panel, then the rows inside the block.
      for (i64 d = inside + 1; d < w; ++d) s[d] = acc[t * n + (i + d - I1 - 1)];
      RowSums(w, i, w, inside, ci, s, z, inside + 1);
      // Columns inside the block: every row, farthest first, the columns side by side.
      switch (inside) {
        case 1: InsideSums<1>(w, i, ci, s, z); break;
        case 2: InsideSums<2>(w, i, ci, s, z); break;
        case 3: InsideSums<3>(w, i, ci, s, z); break;
        default: break;
      }
      FinishRow(w, i, w, ci, s, z);
    }
  }
  for (; I1 >= 0; --I1) {  // the first rows, fewer than a block
    const i64 len = std::min(w, m - I1);
    Gather(f, I1, len, c);
    for (i64 d = 1; d < len; ++d) s[d] = 0.0;
    RowSums(w, I1, len, len - 1, c, s, z, 1);
    FinishRow(w, I1, len, c, s, z);
  }
}

void FactorSolve(const Factor &f, const double *b, double *x) noexcept {
  const i64 w = f.width;
  for (i64 i = 0; i < f.m; ++i) {  // L*y = b, y in x
    double s = b[i];
    for (i64 e = 1; e < w && e <= i; ++e) s = s - f.Below(i - e, e) * x[i - e];
    x[i] = s / f.Diag(i);
  }
  for (i64 i = f.m - 1; i >= 0; --i) {  // L'*x = y
    double s = x[i];
    for (i64 e = 1; e < w && i + e < f.m; ++e) s = s - f.Below(i, e) * x[i + e];
    x[i] = s / f.Diag(i);
  }
}

}  // namespace tavrel
