// The block kernel: the factor in blocks of R = 16 consecutive rows, each block a slab of width
// slots of R lanes, lane l holding row Q + l of the block that starts at row Q. The slot of column
// c is (c - Q + width - 1) mod width: the columns Q+1 .. Q+R-1 of the block's diagonal share
// their slots with the columns width apart, whose entries lie in the other lanes.
//
//   slot:     0        1       ...  width-1
//   lanes:  L(q, c0) L(q, c0+1) ... L(q, Q)       c0 = Q - width + 1, q = Q .. Q+R-1
//
// For each target column i, the lanes of a block are independent entries L(Q+l, i): the block
// subtracts L(Q+l, i-1)*L(i, i-1), then L(Q+l, i-2)*L(i, i-2), ... from all of them at once, one
// broadcast factor per step, while the block's own slab stays in cache. The last block may have
// fewer lanes and is done one entry at a time; blocks start at row Q, so block Q begins at Q*width.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "band/band_kernels.h"
#include "band/band_solv.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;
constexpr i64 R = 16;

struct Layout {
  i64 w, m;
  double *l;

  i64 Lanes(i64 Q) const { return std::min(R, m - Q); }
  double *Slab(i64 Q) const { return l + Q * w; }
  i64 Slot(i64 c, i64 Q) const {
    const i64 s = c - Q + w - 1;
    return s >= w ? s - w : s;
  }
  double &At(i64 q, i64 c) const {
    const i64 Q = q / R * R;
    return Slab(Q)[Slot(c, Q) * Lanes(Q) + (q - Q)];
  }
};

// A block of fewer than R lanes, entry by entry.
int32_t ScalarBlock(const Layout &f, const double *band, i64 Q) {
  const i64 w = f.w, lanes = f.Lanes(Q);
  for (i64 i = std::max<i64>(0, Q - w + 1); i < Q + lanes; ++i) {
    const i64 lo = std::max<i64>(0, i - Q), hi = std::min(lanes - 1, i + w - 1 - Q);
    for (i64 l = lo; l <= hi; ++l) {  // the diagonal lane, when it is here, comes first
      const i64 q = Q + l;
      double s = band[i * w + (q - i)];
      const i64 emax = std::min(i, w - 1 - (q - i));
      for (i64 e = 1; e <= emax; ++e) s = s - f.At(q, i - e) * f.At(i, i - e);
      if (q == i) {
        if (!(s > 0.0)) return kNotPosDef;
        s = std::sqrt(s);
      } else {
        s = s / f.At(i, i);
      }
      f.At(q, i) = s;
    }
  }
  return 0;
}

// Lanes lo..hi of four vectors, as a mask.
__attribute__((target("avx2"))) inline void LaneMask(i64 lo, i64 hi, __m256i mask[4]) {
  const __m256i vlo = _mm256_set1_epi64x(lo - 1), vhi = _mm256_set1_epi64x(hi + 1);
  for (int v = 0; v < 4; ++v) {
    const __m256i idx = _mm256_setr_epi64x(4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3);
    mask[v] = _mm256_and_si256(_mm256_cmpgt_epi64(idx, vlo), _mm256_cmpgt_epi64(vhi, idx));
  }
}

// n steps of acc -= own * (*s), own and s moving back one slot (R doubles) per step.
__attribute__((target("avx2"), always_inline)) inline void Steps(__m256d acc[4], const double *own,
                                                                const double *s, i64 n) {
  __m256d a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
  for (; n > 0; --n, own -= R, s -= R) {
    const __m256d x = _mm256_broadcast_sd(s);
    a0 = _mm256_sub_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(own), x));
    a1 = _mm256_sub_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(own + 4), x));
    a2 = _mm256_sub_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(own + 8), x));
    a3 = _mm256_sub_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(own + 12), x));
  }
  acc[0] = a0, acc[1] = a1, acc[2] = a2, acc[3] = a3;
}

// Lanes 0..j-1 of a vector, for j = 1..3.
alignas(32) constexpr std::int64_t kFirstLanes[4][4] = {
    {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};

__attribute__((target("avx2"), always_inline)) inline __m256d Step(__m256d a, const double *p, __m256d f) {
  return _mm256_sub_pd(a, _mm256_mul_pd(_mm256_loadu_pd(p), f));
}

// The same for the last steps of a target column, where lane l takes a step only while l <= t,
// t falling by one per step: the top lanes drop out one by one.
__attribute__((target("avx2"), always_inline)) inline void TailSteps(__m256d acc[4], const double *own,
                                                                    const double *s, i64 n, i64 t) {
  __m256d a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
  for (; n > 0; --n, own -= R, s -= R, --t) {
    const __m256d x = _mm256_broadcast_sd(s);
    const i64 full = (t + 1) >> 2, part = (t + 1) & 3;  // whole vectors, then lanes of the next
    const __m256d mask = _mm256_load_pd(reinterpret_cast<const double *>(kFirstLanes[part]));
    if (full > 0) a0 = Step(a0, own, x);
    else if (part) a0 = _mm256_blendv_pd(a0, Step(a0, own, x), mask);
    if (full > 1) a1 = Step(a1, own + 4, x);
    else if (full == 1 && part) a1 = _mm256_blendv_pd(a1, Step(a1, own + 4, x), mask);
    if (full > 2) a2 = Step(a2, own + 8, x);
    else if (full == 2 && part) a2 = _mm256_blendv_pd(a2, Step(a2, own + 8, x), mask);
    if (full > 3) a3 = Step(a3, own + 12, x);
    else if (full == 3 && part) a3 = _mm256_blendv_pd(a3, Step(a3, own + 12, x), mask);
  }
  acc[0] = a0, acc[1] = a1, acc[2] = a2, acc[3] = a3;
}

__attribute__((target("avx2"))) int32_t VectorBlock(const Layout &f, const double *band, i64 Q) {
  const i64 w = f.w;
  double *own = f.Slab(Q);
  for (i64 i = std::max<i64>(0, Q - w + 1); i < Q + R; ++i) {
    const i64 lo = std::max<i64>(0, i - Q), hi = std::min(R - 1, i + w - 1 - Q);
    __m256i valid[4];
    LaneMask(lo, hi, valid);
    __m256d acc[4];
    const double *a = band + i * w + (Q - i);  // a[l] = a(i, Q + l) on the valid lanes
    for (int v = 0; v < 4; ++v) acc[v] = _mm256_maskload_pd(a + 4 * v, valid[v]);
    // The band entries of the next target column, and those of this column for the next block,
    // are fetched while this column computes.
    const double *next = a + w - 1;
    _mm_prefetch(reinterpret_cast<const char *>(next), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(next + 15), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(a + R), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char *>(a + 2 * R - 1), _MM_HINT_T1);

    // Row i of the factor supplies the broadcast factors L(i, c); it lies in block Qi.
    const i64 Qi = i / R * R;
    const double *row = f.Slab(Qi) + (i - Qi);
    // Columns c = i-1 down to cmin; lane l takes column c while c >= Q + l - w + 1, so all valid
    // lanes take it down to cfull. Slots wrap where c passes Q (own slab) and Qi (row i's slab).
    const i64 cmin = std::max<i64>(0, Q + lo - w + 1), cfull = std::max<i64>(0, Q + hi - w + 1);
    i64 c = i - 1;
    while (c >= cmin) {
      i64 low = cmin;
      if (c > Q) low = std::max(low, Q + 1);
      else if (c > Qi) low = std::max(low, Qi + 1);
      if (c >= cfull) low = std::max(low, cfull);
      const i64 n = c - low + 1;
      const double *p = own + f.Slot(c, Q) * R, *s = row + f.Slot(c, Qi) * R;
      if (c >= cfull) Steps(acc, p, s, n);
      else TailSteps(acc, p, s, n, c + w - 1 - Q);
      c = low - 1;
    }

    double *out = own + f.Slot(i, Q) * R;
    if (i < Q) {
      const __m256d lii = _mm256_broadcast_sd(row + f.Slot(i, Qi) * R);
      for (int v = 0; v < 4; ++v) _mm256_maskstore_pd(out + 4 * v, valid[v], _mm256_div_pd(acc[v], lii));
    } else {
      alignas(32) double t[R];
      for (int v = 0; v < 4; ++v) _mm256_store_pd(t + 4 * v, acc[v]);
      const double d = t[lo];
      if (!(d > 0.0)) return kNotPosDef;
      const double lii = std::sqrt(d);
      const __m256d vl = _mm256_set1_pd(lii);
      for (int v = 0; v < 4; ++v) _mm256_store_pd(t + 4 * v, _mm256_div_pd(acc[v], vl));
      t[lo] = lii;
      for (i64 l = lo; l <= hi; ++l) out[l] = t[l];
    }
  }
  return 0;
}

// y(q) for the rows of block Q: row q's entries run back through the slots, wrapping at c = Q.
void ForwardBlock(const Layout &f, i64 Q, const double *rhs, double *y) {
  const i64 w = f.w, lanes = f.Lanes(Q);
  const double *slab = f.Slab(Q);
  for (i64 q = Q; q < Q + lanes; ++q) {
    const double *row = slab + (q - Q);
    double s = rhs[q];
    const i64 cmin = std::max<i64>(0, q - w + 1);
    for (i64 c = q - 1; c >= cmin; --c) s = s - row[f.Slot(c, Q) * lanes] * y[c];
    y[q] = s / row[f.Slot(q, Q) * lanes];
  }
}

}  // namespace

int32_t FactorBlocks(int32_t width, int32_t m, const double *band, double *l, const double *rhs,
                     double *y) noexcept {
  const Layout f{width, m, l};
  for (i64 Q = 0; Q < m; Q += R) {
    const int32_t rc = f.Lanes(Q) == R ? VectorBlock(f, band, Q) : ScalarBlock(f, band, Q);
    if (rc != 0) return rc;
    if (y != nullptr) ForwardBlock(f, Q, rhs, y);
  }
  return 0;
}

void BackBlocks(int32_t width, int32_t m, const double *l, const double *y, double *x) noexcept {
  const Layout f{width, m, const_cast<double *>(l)};
  const i64 w = width;
  for (i64 i = m - 1; i >= 0; --i) {
    double s = y[i];
    const i64 qmax = std::min<i64>(m - 1, i + w - 1);
    // Column i below the diagonal: contiguous lanes within each block.
    for (i64 q = i + 1; q <= qmax;) {
      const i64 Q = q / R * R, lanes = f.Lanes(Q);
      const double *col = f.Slab(Q) + f.Slot(i, Q) * lanes - Q;  // col[q] = L(q, i)
      const i64 end = std::min(qmax, Q + lanes - 1);
      for (; q <= end; ++q) s = s - col[q] * x[q];
    }
    x[i] = s / f.At(i, i);
  }
}

}  // namespace tavrel
