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
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/threads.h"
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

// Where the rows of Z lie: row r's diagonal at z + r*stride + diag, Z(r, r+d) d further on. Every
// sum reads Z(a, b) with a <= b from the upper half of row a, so that a row, once finished, is
// only read: full rows (SelectedInverse: stride 2w - 1, diag w - 1) receive their mirrored
// entries Z(r, r-d) for the callers alone, the upper halves (stride w, diag 0) none.
struct Rows {
  double *z;
  i64 w, stride, diag;
  bool full;
};

// P[k] = the diagonal of row i+k, for k = 0 .. count-1: every access of a block goes through it.
void Table(const Rows &z, i64 i, i64 count, double **P) noexcept {
  for (i64 k = 0; k < count; ++k) P[k] = z.z + (i + k) * z.stride + z.diag;
}

// Row i from its sums s[d] = -sum_k L(i+k, i)*Z(i+k, i+d), d = 1 .. len-1: Z(i, i+d), Z(i, i),
// and, when mirror is set and the rows are full, Z(i+d, i) in the rows below. P[k] is row i+k's
// diagonal.
void FinishRow(const Rows &z, i64 len, const double *c, const double *s, double *const *P,
               bool mirror) noexcept {
  double *zi = P[0];  // zi[d] = Z(i, i+d)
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
  if (mirror && z.full)
    for (i64 d = 1; d < len; ++d) P[d][-d] = zi[d];
}

// The sums of row i over the rows k = kTop .. i+1 (descending), into s[d] for d = dFrom .. len-1,
// s starting from what it holds. c[k] = L(i+k, i), P[k] row i+k's diagonal; Z(i+k, i+d) is read
// as Z(i+d, i+k) where d < k.
void RowSums(i64 len, i64 kTop, const double *c, double *s, double *const *P, i64 dFrom) noexcept {
  for (i64 k = kTop; k >= 1; --k) {
    const double lk = c[k];
    const i64 below = std::min(k, len);
    for (i64 d = dFrom; d < below; ++d) s[d] = s[d] - lk * P[d][k - d];
    const double *zk = P[k] - k;  // zk[d] = Z(i+k, i+d) for d >= k
    for (i64 d = std::max(dFrom, k); d < len; ++d) s[d] = s[d] - lk * zk[d];
  }
}

void Gather(const Factor &f, i64 i, i64 len, double *c) noexcept {
  for (i64 k = 0; k < len; ++k) c[k] = f.Below(i, k);
}

// Row i alone, with every row below it final: the last rows and the first.
void SingleRow(const Factor &f, const Rows &z, i64 i, double *c, double *s, double **P) noexcept {
  const i64 len = std::min(f.width, f.m - i);
  Gather(f, i, len, c);
  Table(z, i, len, P);
  for (i64 d = 1; d < len; ++d) s[d] = 0.0;
  RowSums(len, len - 1, c, s, P, 1);
  FinishRow(z, len, c, s, P, true);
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
// it in the band, farthest first: s[d] for d = 1 .. kInside, c[k] = L(i+k, i). Z(i+k, i+d+1) is
// read from the upper half of row i+d+1 (Z(i+d+1, i+k)) where k > d+1, so that the rows of the
// block need no mirrored entries of each other. The sums are kept apart from s while they run,
// so that each stays in a register.
template <int kInside>
void InsideSums(i64 w, const double *c, double *s, double *const *P) noexcept {
  static_assert(kInside < kRows, "the columns of a block below its first row");
  double a[kInside] = {};
  for (i64 k = w - 1; k >= 1; --k)
    for (int d = 0; d < kInside; ++d) {
      const double z = k > d + 1 ? P[d + 1][k - d - 1] : P[k][d + 1 - k];
      a[d] = a[d] - c[k] * z;
    }
  for (int d = 0; d < kInside; ++d) s[d + 1] = a[d];
}

// The mirrored entries of the rows I0 .. I1 of a block in full rows, Z(r, I0+t) = Z(I0+t, r) in
// the rows r below each within the band, written once the block is done.
void Mirrors(i64 w, i64 m, i64 I0, i64 I1, double *const *P) noexcept {
  for (i64 r = I0 + 1; r <= std::min(I1 + w - 1, m - 1); ++r) {
    double *zr = P[r - I0];  // zr[j - r] = Z(r, j)
    for (i64 i = I0; i <= I1 && i < r; ++i)
      if (r - i < w) zr[i - r] = P[i - I0][r - i];
  }
}

// Part of the panel of the block whose last row is I1: acc[t*n + jj] for t = 0 .. R-1 (row
// I1-R+1+t) and the columns j = I1+1+jj, jj = j0 .. j1-1, the terms of the rows r = I1+1+q for
// q = qTop down to qEnd, starting from 0 when fresh, else from what acc holds: the terms of a
// sum split between parts still come farthest first. lt[q][t] = L(r, I1-R+1+t), or 0 outside
// the band; B[q] is row r's diagonal, and Z(r, j) is read from the upper half of row min(r, j):
// B[q][jj - q] where q <= jj (along row r, the columns side by side), B[jj][q - jj] below it
// (along row j, the rows r side by side).
struct PanelPart {
  i64 j0, j1, qTop, qEnd;
  bool fresh;
};

#if defined(__GNUC__)
#define TAVREL_INLINE __attribute__((always_inline)) inline
#else
#define TAVREL_INLINE inline
#endif

TAVREL_INLINE double PanelZ(const double *const *B, i64 q, i64 jj) noexcept {
  return q <= jj ? B[q][jj - q] : B[jj][q - jj];
}

// The columns one at a time.
TAVREL_INLINE void PanelColumns(i64 n, const double *lt, const double *const *B, double *acc, const PanelPart &p,
                                i64 j0) noexcept {
  for (; j0 < p.j1; ++j0) {
    double a[kRows];
    for (i64 t = 0; t < kRows; ++t) a[t] = p.fresh ? 0.0 : acc[t * n + j0];
    for (i64 q = p.qTop; q >= p.qEnd; --q) {
      const double zr = PanelZ(B, q, j0);
      for (i64 t = 0; t < kRows; ++t) a[t] = a[t] - lt[q * kRows + t] * zr;
    }
    for (i64 t = 0; t < kRows; ++t) acc[t * n + j0] = a[t];
  }
}

TAVREL_INLINE void PanelBody(i64 n, const double *lt, const double *const *B, double *acc, const PanelPart &p) noexcept {
  i64 j0 = p.j0;
  for (; j0 + kTile <= p.j1; j0 += kTile) {
    double a[kRows][kTile];
    for (i64 t = 0; t < kRows; ++t)
      for (i64 jj = 0; jj < kTile; ++jj) a[t][jj] = p.fresh ? 0.0 : acc[t * n + j0 + jj];
    for (i64 q = p.qTop; q >= p.qEnd; --q) {  // farthest first
      double below[kTile];
      const double *zr = B[q] + (j0 - q);  // zr[jj] = Z(r, I1+1+j0+jj) where q <= j0
      if (q > j0) {
        for (i64 jj = 0; jj < kTile; ++jj) below[jj] = PanelZ(B, q, j0 + jj);
        zr = below;
      }
      const double *l = lt + q * kRows;
      for (i64 t = 0; t < kRows; ++t)
        for (i64 jj = 0; jj < kTile; ++jj) a[t][jj] = a[t][jj] - l[t] * zr[jj];
    }
    for (i64 t = 0; t < kRows; ++t)
      for (i64 jj = 0; jj < kTile; ++jj) acc[t * n + j0 + jj] = a[t][jj];
  }
  PanelColumns(n, lt, B, acc, p, j0);
}

void Panel(i64 n, const double *lt, const double *const *B, double *acc, const PanelPart &p) noexcept {
  PanelBody(n, lt, B, acc, p);
}

#if defined(__x86_64__)
#define TAVREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Four vectors of four, rows into columns.
TAVREL_AVX2 void Transpose(__m256d &a, __m256d &b, __m256d &c, __m256d &d) {
  const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
  const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(ab0, cd0, 0x20);
  b = _mm256_permute2f128_pd(ab1, cd1, 0x20);
  c = _mm256_permute2f128_pd(ab0, cd0, 0x31);
  d = _mm256_permute2f128_pd(ab1, cd1, 0x31);
}

// The terms of the rows q = qTop down to qLow > j0 into C columns from j0, where some of Z lies
// below the diagonal: col[jj] holds column j0+jj, the R rows of the block in its lanes; each step
// one load of the rows' L and a broadcast of each column's Z(r, j). Along row j while q > j0+C-1,
// where each column reads its own row, one entry a step.
template <int C>
TAVREL_AVX2 void BelowSteps(const double *lt, const double *const *B, i64 j0, i64 qTop, i64 qLow, __m256d (&col)[C]) {
  i64 q = qTop;
  if (q > j0 + C - 1) {
    const double *z[C];  // z[jj][q] = Z(r, j0+jj) below the diagonal
    for (int jj = 0; jj < C; ++jj) z[jj] = B[j0 + jj] - (j0 + jj);
    const i64 stop = std::max(qLow, j0 + C);
    for (; q >= stop; --q) {
      const __m256d l = _mm256_loadu_pd(lt + q * kRows);
#pragma GCC unroll 8
      for (int jj = 0; jj < C; ++jj) col[jj] = _mm256_sub_pd(col[jj], _mm256_mul_pd(l, _mm256_broadcast_sd(z[jj] + q)));
    }
  }
  for (; q >= qLow; --q) {  // the triangle: either side of the diagonal
    const __m256d l = _mm256_loadu_pd(lt + q * kRows);
#pragma GCC unroll 8
    for (int jj = 0; jj < C; ++jj)
      col[jj] = _mm256_sub_pd(col[jj], _mm256_mul_pd(l, _mm256_set1_pd(PanelZ(B, q, j0 + jj))));
  }
}

// The same, with AVX2 vectors where the processor has them: the same operations, element by
// element, in four lanes at a time. On and above the diagonal (q <= j0) each row of Z is two
// loads and each entry of L one broadcast from memory, with no shuffles between them; below it,
// BelowSteps, the accumulators turned into columns and back.
__attribute__((target("avx2"))) void PanelAvx2(i64 n, const double *lt, const double *const *B, double *acc,
                                               const PanelPart &p) noexcept {
  static_assert(kRows == 4 && kTile == 8, "the tile of the vector panel");
  i64 j0 = p.j0;
  for (; j0 + kTile <= p.j1; j0 += kTile) {
    double *o = acc + j0;
    __m256d a0 = _mm256_setzero_pd(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
    if (!p.fresh) {
      a0 = _mm256_loadu_pd(o);
      b0 = _mm256_loadu_pd(o + 4);
      a1 = _mm256_loadu_pd(o + n);
      b1 = _mm256_loadu_pd(o + n + 4);
      a2 = _mm256_loadu_pd(o + 2 * n);
      b2 = _mm256_loadu_pd(o + 2 * n + 4);
      a3 = _mm256_loadu_pd(o + 3 * n);
      b3 = _mm256_loadu_pd(o + 3 * n + 4);
    }
    i64 q = p.qTop;
    if (q > j0) {
      const i64 low = std::max(p.qEnd, j0 + 1);
      Transpose(a0, a1, a2, a3);
      Transpose(b0, b1, b2, b3);
      __m256d col[8] = {a0, a1, a2, a3, b0, b1, b2, b3};
      BelowSteps<8>(lt, B, j0, q, low, col);
      a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3], b0 = col[4], b1 = col[5], b2 = col[6], b3 = col[7];
      Transpose(a0, a1, a2, a3);
      Transpose(b0, b1, b2, b3);
      q = low - 1;
    }
    for (; q >= p.qEnd; --q) {  // farthest first
      const double *zr = B[q] + (j0 - q);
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
    _mm256_storeu_pd(o, a0);
    _mm256_storeu_pd(o + 4, b0);
    _mm256_storeu_pd(o + n, a1);
    _mm256_storeu_pd(o + n + 4, b1);
    _mm256_storeu_pd(o + 2 * n, a2);
    _mm256_storeu_pd(o + 2 * n + 4, b2);
    _mm256_storeu_pd(o + 3 * n, a3);
    _mm256_storeu_pd(o + 3 * n + 4, b3);
  }
  if (j0 + 4 <= p.j1) {  // four columns, one vector for each row of the block
    double *o = acc + j0;
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    if (!p.fresh) {
      a0 = _mm256_loadu_pd(o);
      a1 = _mm256_loadu_pd(o + n);
      a2 = _mm256_loadu_pd(o + 2 * n);
      a3 = _mm256_loadu_pd(o + 3 * n);
    }
    i64 q = p.qTop;
    if (q > j0) {
      const i64 low = std::max(p.qEnd, j0 + 1);
      Transpose(a0, a1, a2, a3);
      __m256d col[4] = {a0, a1, a2, a3};
      BelowSteps<4>(lt, B, j0, q, low, col);
      a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
      Transpose(a0, a1, a2, a3);
      q = low - 1;
    }
    for (; q >= p.qEnd; --q) {
      const __m256d zr = _mm256_loadu_pd(B[q] + (j0 - q));
      const double *l = lt + q * kRows;
      a0 = _mm256_sub_pd(a0, _mm256_mul_pd(_mm256_broadcast_sd(l), zr));
      a1 = _mm256_sub_pd(a1, _mm256_mul_pd(_mm256_broadcast_sd(l + 1), zr));
      a2 = _mm256_sub_pd(a2, _mm256_mul_pd(_mm256_broadcast_sd(l + 2), zr));
      a3 = _mm256_sub_pd(a3, _mm256_mul_pd(_mm256_broadcast_sd(l + 3), zr));
    }
    _mm256_storeu_pd(o, a0);
    _mm256_storeu_pd(o + n, a1);
    _mm256_storeu_pd(o + 2 * n, a2);
    _mm256_storeu_pd(o + 3 * n, a3);
    j0 += 4;
  }
  PanelColumns(n, lt, B, acc, p, j0);
}
#undef TAVREL_AVX2
#endif

// One thread's scratch for the blocks: kRows columns of L (w each), the panel's slice of L and
// the panel (kRows x (w-1) each, in kRows*w), the sums of one row (w, and room for the inside
// sums of a band narrower than the block), and the table of rows.
struct Scratch {
  double *c, *lt, *acc, *s;
  double **P;
  static i64 Doubles(i64 w) noexcept { return 3 * kRows * w + 2 * (w + kRows); }
  explicit Scratch(double *work, i64 w) noexcept
      : c(work), lt(c + kRows * w), acc(lt + kRows * w), s(acc + kRows * w),
        P(reinterpret_cast<double **>(s + w + kRows)) {}
};
static_assert(sizeof(double *) <= sizeof(double), "the table of rows in the scratch of doubles");

// What a block's threads share: how many blocks, counted from the bottom, are finished.
struct Progress {
  std::atomic<i64> done{0};
};

// The block whose last row is I1 (block b from the bottom). With progress, its panel takes the
// rows below it in parts, each as soon as the blocks that finish them are done: the blocks up to
// `lookahead` below it one by one, those beyond at once.
void RowBlock(const Factor &f, const Rows &z, i64 I1, Scratch &k, bool avx2, Progress *progress, i64 b,
              i64 lookahead) noexcept {
  const i64 w = f.width, n = w - 1, I0 = I1 - kRows + 1;
  GatherBlock(f, I0, k.c);
  for (i64 q = 0; q < n; ++q)  // r = I1+1+q: L(r, I0+t) = c_t[r - I0 - t] within the band
    for (i64 t = 0; t < kRows; ++t) {
      const i64 kk = I1 + 1 + q - (I0 + t);
      k.lt[q * kRows + t] = kk <= w - 1 ? k.c[t * w + kk] : 0.0;
    }
  double *const *B = k.P + kRows;  // B[q]: row I1+1+q
  auto panel = [&](const PanelPart &p) {
#if defined(__x86_64__)
    if (avx2) return PanelAvx2(n, k.lt, B, k.acc, p);
#else
    (void)avx2;
#endif
    Panel(n, k.lt, B, k.acc, p);
  };
  auto wait = [progress](i64 blocks) {
    auto done = [progress, blocks] { return progress->done.load(std::memory_order_acquire) >= blocks; };
    Await(done);
  };
  Table(z, I0, w + kRows - 1, k.P);
  if (progress == nullptr) {
    panel(PanelPart{0, n, n - 1, 0, true});
  } else {
    // Z(I1+1+q, I1+1+jj) is final once block b-1-min(q, jj)/R is done. The columns beyond the
    // lookahead take their terms from those rows first, in one part; then, as each block below
    // is done, the group of R columns it holds takes its terms down to it, and every column
    // beyond the group the R terms of its rows.
    const i64 groups = (n + kRows - 1) / kRows, ahead = std::min<i64>(groups, lookahead);
    if (ahead * kRows < n) {
      wait(b - ahead);
      panel(PanelPart{ahead * kRows, n, n - 1, ahead * kRows, true});
    }
    for (i64 g = ahead; g >= 1; --g) {
      wait(b - g + 1);  // block b-g, which holds the rows of group g-1
      const i64 g0 = (g - 1) * kRows, g1 = std::min(g * kRows, n);
      panel(PanelPart{g0, g1, n - 1, g0, true});
      if (g1 < n) panel(PanelPart{g1, n, g1 - 1, g0, false});
    }
  }
  for (i64 i = I1; i >= I0; --i) {
    const i64 t = i - I0, inside = I1 - i;  // the rows of the block below row i
    const double *ci = k.c + t * w;
    double *const *Pi = k.P + t;
    // Columns beyond the block: the panel, then the rows inside the block.
    for (i64 d = inside + 1; d < w; ++d) k.s[d] = k.acc[t * n + (i + d - I1 - 1)];
    RowSums(w, inside, ci, k.s, Pi, inside + 1);
    // Columns inside the block: every row, farthest first, the columns side by side.
    switch (inside) {
      case 1: InsideSums<1>(w, ci, k.s, Pi); break;
      case 2: InsideSums<2>(w, ci, k.s, Pi); break;
      case 3: InsideSums<3>(w, ci, k.s, Pi); break;
      default: break;
    }
    FinishRow(z, w, ci, k.s, Pi, false);
  }
  if (z.full) Mirrors(w, f.m, I0, I1, k.P);
  if (progress != nullptr) progress->done.store(b + 1, std::memory_order_release);
}

// The whole inverse into z, the last rows one at a time, then blocks of kRows rows (on threads
// when asked), then the first rows.
void Inverse(const Factor &f, const Rows &z, double *work, int32_t threads) noexcept {
  const i64 w = f.width, m = f.m;
#if defined(__x86_64__)
  const bool avx2 = HasAvx2();
#else
  const bool avx2 = false;
#endif
  Scratch first(work, w);
  i64 I1 = m - 1;
  // The last rows, whose columns of L end at the last row.
  for (; I1 >= 0 && I1 + w - 1 > m - 1; --I1) SingleRow(f, z, I1, first.c, first.s, first.P);
  const i64 blocks = w > 1 && I1 + 1 >= kRows ? (I1 + 1) / kRows : 0;
  if (threads > 1 && blocks >= 2) {
    Progress progress;
    auto block = [&](int32_t worker, i64 b) {
      Scratch k(work + worker * Scratch::Doubles(w), w);
      RowBlock(f, z, I1 - b * kRows, k, avx2, &progress, b, threads + 1);
    };
    ForEachWorker(threads, blocks, block);
  } else {
    for (i64 b = 0; b < blocks; ++b) RowBlock(f, z, I1 - b * kRows, first, avx2, nullptr, b, 0);
  }
  for (I1 -= blocks * kRows; I1 >= 0; --I1) SingleRow(f, z, I1, first.c, first.s, first.P);  // the first rows
}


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

std::int64_t SelectedInverseWork(std::int64_t width) noexcept { return Scratch::Doubles(width); }

void SelectedInverseRows(const Factor &f, double *z, double *work) noexcept {
  const Rows rows{z, f.width, 2 * f.width - 1, f.width - 1, true};
  Scratch k(work, f.width);
  for (i64 i = f.m - 1; i >= 0; --i) SingleRow(f, rows, i, k.c, k.s, k.P);
}

void SelectedInverse(const Factor &f, double *z, double *work) noexcept {
  Inverse(f, Rows{z, f.width, 2 * f.width - 1, f.width - 1, true}, work, 1);
}

std::int64_t SelectedInverseUpperWork(std::int64_t width, int32_t threads) noexcept {
  return std::max<i64>(1, threads) * Scratch::Doubles(width);
}

void SelectedInverseUpper(const Factor &f, double *u, double *work, int32_t threads) noexcept {
  Inverse(f, Rows{u, f.width, f.width, 0, false}, work, threads);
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

namespace tavrel {
namespace {

// L(c, c-d) for d = 0 .. width-1 is l[c*width + d*step]: along row c when the factor is stored by
// rows, down the columns otherwise.
i64 BelowStep(const Factor &f) noexcept { return f.byRows ? 1 : 1 - f.width; }

void ForwardLanes(const Factor &f, i64 s, i64 n, double *y, double *sums) noexcept {
  const i64 w = f.width, step = BelowStep(f);
  double acc[kForwardLanes], sum[kForwardLanes];
  for (i64 t = 0; t < n; ++t) sum[t] = 0.0;
  for (i64 c = s; c < f.m; ++c) {
    const double *lc = f.l + c * w;
    for (i64 t = 0; t < n; ++t) acc[t] = y[c * n + t];
    const i64 reach = std::min(c - s, w - 1);
    for (i64 d = 1; d <= reach; ++d) {  // nearest first
      const double ld = lc[d * step];
      const double *yd = y + (c - d) * n;
      for (i64 t = 0; t < n; ++t) acc[t] = acc[t] - ld * yd[t];
    }
    for (i64 t = 0; t < n; ++t) {
      const double x = acc[t] / lc[0];
      y[c * n + t] = x;
      sum[t] = sum[t] + x * x;
    }
  }
  for (i64 t = 0; t < n; ++t) sums[t] = sum[t];
}

#if defined(__x86_64__)
// Sixteen lanes in four vectors: each step one broadcast of L and four loads of the rows above.
__attribute__((target("avx2"))) void ForwardAvx2(const Factor &f, i64 s, double *y, double *sums) noexcept {
  constexpr int V = kForwardLanes / 4;
  const i64 w = f.width, step = BelowStep(f);
  __m256d sum[V];
  for (int v = 0; v < V; ++v) sum[v] = _mm256_setzero_pd();
  for (i64 c = s; c < f.m; ++c) {
    const double *lc = f.l + c * w;
    double *yc = y + c * kForwardLanes;
    __m256d a[V];
    for (int v = 0; v < V; ++v) a[v] = _mm256_loadu_pd(yc + 4 * v);
    const i64 reach = std::min(c - s, w - 1);
    const double *ld = lc + step, *yd = yc - kForwardLanes;
    for (i64 d = 1; d <= reach; ++d, ld += step, yd -= kForwardLanes) {  // nearest first
      const __m256d x = _mm256_broadcast_sd(ld);
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) a[v] = _mm256_sub_pd(a[v], _mm256_mul_pd(x, _mm256_loadu_pd(yd + 4 * v)));
    }
    const __m256d diag = _mm256_broadcast_sd(lc);
    for (int v = 0; v < V; ++v) {
      a[v] = _mm256_div_pd(a[v], diag);
      _mm256_storeu_pd(yc + 4 * v, a[v]);
      sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(a[v], a[v]));
    }
  }
  for (int v = 0; v < V; ++v) _mm256_storeu_pd(sums + 4 * v, sum[v]);
}
#endif

}  // namespace

void ForwardSquares(const Factor &f, std::int64_t s, std::int64_t n, double *y, double *sums) noexcept {
#if defined(__x86_64__)
  if (n == kForwardLanes && HasAvx2()) return ForwardAvx2(f, s, y, sums);
#endif
  ForwardLanes(f, s, n, y, sums);
}

}  // namespace tavrel
