// The trailing update of the LU factorisation in NEON vectors of two doubles:
//   a(i, c) -= a(i, k0)*a(k0, c), then a(i, k0+1)*a(k0+1, c), ... up to k1-1
// for every row i and column c from k1 on. A tile of 4 rows x 8 columns (16 vectors of the 32
// registers) stays in registers while k runs: each step broadcasts the 4 multipliers a(i, k) and
// loads 8 entries of panel row k, so every entry subtracts its products in increasing k.
// Each product is a vmulq and its subtraction a vsubq, never the fused vfmsq: every product is
// rounded before it is subtracted. Columns go in strips whose panel rows stay in cache; the edges
// of the matrix are done entry by entry.
#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "dense/lu.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// c - x*u on both lanes, the multiplier first as in the portable code.
inline float64x2_t Step(float64x2_t c, float64x2_t x, float64x2_t u) { return vsubq_f64(c, vmulq_f64(x, u)); }

void Tile(double *a, i64 n, i64 i, i64 c, i64 k0, i64 k1) {
  double *r0 = a + i * n, *r1 = r0 + n, *r2 = r1 + n, *r3 = r2 + n;
  float64x2_t c00 = vld1q_f64(r0 + c), c01 = vld1q_f64(r0 + c + 2), c02 = vld1q_f64(r0 + c + 4),
              c03 = vld1q_f64(r0 + c + 6);
  float64x2_t c10 = vld1q_f64(r1 + c), c11 = vld1q_f64(r1 + c + 2), c12 = vld1q_f64(r1 + c + 4),
              c13 = vld1q_f64(r1 + c + 6);
  float64x2_t c20 = vld1q_f64(r2 + c), c21 = vld1q_f64(r2 + c + 2), c22 = vld1q_f64(r2 + c + 4),
              c23 = vld1q_f64(r2 + c + 6);
  float64x2_t c30 = vld1q_f64(r3 + c), c31 = vld1q_f64(r3 + c + 2), c32 = vld1q_f64(r3 + c + 4),
              c33 = vld1q_f64(r3 + c + 6);
  const double *u = a + k0 * n + c;
  for (i64 k = k0; k < k1; ++k, u += n) {
    const float64x2_t u0 = vld1q_f64(u), u1 = vld1q_f64(u + 2), u2 = vld1q_f64(u + 4), u3 = vld1q_f64(u + 6);
    float64x2_t x = vld1q_dup_f64(r0 + k);
    c00 = Step(c00, x, u0), c01 = Step(c01, x, u1), c02 = Step(c02, x, u2), c03 = Step(c03, x, u3);
    x = vld1q_dup_f64(r1 + k);
    c10 = Step(c10, x, u0), c11 = Step(c11, x, u1), c12 = Step(c12, x, u2), c13 = Step(c13, x, u3);
    x = vld1q_dup_f64(r2 + k);
    c20 = Step(c20, x, u0), c21 = Step(c21, x, u1), c22 = Step(c22, x, u2), c23 = Step(c23, x, u3);
    x = vld1q_dup_f64(r3 + k);
    c30 = Step(c30, x, u0), c31 = Step(c31, x, u1), c32 = Step(c32, x, u2), c33 = Step(c33, x, u3);
  }
  vst1q_f64(r0 + c, c00), vst1q_f64(r0 + c + 2, c01), vst1q_f64(r0 + c + 4, c02), vst1q_f64(r0 + c + 6, c03);
  vst1q_f64(r1 + c, c10), vst1q_f64(r1 + c + 2, c11), vst1q_f64(r1 + c + 4, c12), vst1q_f64(r1 + c + 6, c13);
  vst1q_f64(r2 + c, c20), vst1q_f64(r2 + c + 2, c21), vst1q_f64(r2 + c + 4, c22), vst1q_f64(r2 + c + 6, c23);
  vst1q_f64(r3 + c, c30), vst1q_f64(r3 + c + 2, c31), vst1q_f64(r3 + c + 4, c32), vst1q_f64(r3 + c + 6, c33);
}

}  // namespace

void LuRowNeon(double *ai, const double *uk, double lik, i64 c0, i64 c1) noexcept {
  const float64x2_t x = vdupq_n_f64(lik);
  i64 c = c0;
  for (; c + 4 <= c1; c += 4) {
    const float64x2_t a0 = Step(vld1q_f64(ai + c), x, vld1q_f64(uk + c));
    const float64x2_t a1 = Step(vld1q_f64(ai + c + 2), x, vld1q_f64(uk + c + 2));
    vst1q_f64(ai + c, a0), vst1q_f64(ai + c + 2, a1);
  }
  for (; c < c1; ++c) ai[c] = ai[c] - lik * uk[c];
}

void LuTrailingNeon(double *a, i64 n, i64 k0, i64 k1) noexcept {
  constexpr i64 kStrip = 256;  // 32 panel rows x 256 columns: 64 KiB
  const i64 rows = k1 + (n - k1) / 4 * 4;
  for (i64 c0 = k1; c0 < n; c0 += kStrip) {
    const i64 c1 = std::min(n, c0 + kStrip), cv = c0 + (c1 - c0) / 8 * 8;
    for (i64 i = k1; i < rows; i += 4) {
      for (i64 c = c0; c < cv; c += 8) Tile(a, n, i, c, k0, k1);
      LuUpdate(a, n, i, i + 4, cv, c1, k0, k1);
    }
    LuUpdate(a, n, rows, n, c0, c1, k0, k1);
  }
}

}  // namespace tavrel
