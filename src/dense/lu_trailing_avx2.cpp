// The trailing update of the LU factorisation in AVX2 vectors:
//   a(i, c) -= a(i, k0)*a(k0, c), then a(i, k0+1)*a(k0+1, c), ... up to k1-1
// for every row i and column c from k1 on. A tile of 4 rows x 8 columns stays in registers while
// k runs: each step broadcasts the 4 multipliers a(i, k) and loads 8 entries of panel row k, so
// every entry subtracts its products in increasing k, one rounded product at a time. Columns go
// in strips whose panel rows stay in cache; the edges of the matrix are done entry by entry.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "dense/lu.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

__attribute__((target("avx2"))) void Tile(double *a, i64 n, i64 i, i64 c, i64 k0, i64 k1) {
  double *r0 = a + i * n, *r1 = r0 + n, *r2 = r1 + n, *r3 = r2 + n;
  __m256d c00 = _mm256_loadu_pd(r0 + c), c01 = _mm256_loadu_pd(r0 + c + 4);
  __m256d c10 = _mm256_loadu_pd(r1 + c), c11 = _mm256_loadu_pd(r1 + c + 4);
  __m256d c20 = _mm256_loadu_pd(r2 + c), c21 = _mm256_loadu_pd(r2 + c + 4);
  __m256d c30 = _mm256_loadu_pd(r3 + c), c31 = _mm256_loadu_pd(r3 + c + 4);
  const double *u = a + k0 * n + c;
  for (i64 k = k0; k < k1; ++k, u += n) {
    const __m256d u0 = _mm256_loadu_pd(u), u1 = _mm256_loadu_pd(u + 4);
    __m256d x = _mm256_broadcast_sd(r0 + k);
    c00 = _mm256_sub_pd(c00, _mm256_mul_pd(x, u0));
    c01 = _mm256_sub_pd(c01, _mm256_mul_pd(x, u1));
    x = _mm256_broadcast_sd(r1 + k);
    c10 = _mm256_sub_pd(c10, _mm256_mul_pd(x, u0));
    c11 = _mm256_sub_pd(c11, _mm256_mul_pd(x, u1));
    x = _mm256_broadcast_sd(r2 + k);
    c20 = _mm256_sub_pd(c20, _mm256_mul_pd(x, u0));
    c21 = _mm256_sub_pd(c21, _mm256_mul_pd(x, u1));
    x = _mm256_broadcast_sd(r3 + k);
    c30 = _mm256_sub_pd(c30, _mm256_mul_pd(x, u0));
    c31 = _mm256_sub_pd(c31, _mm256_mul_pd(x, u1));
  }
  _mm256_storeu_pd(r0 + c, c00), _mm256_storeu_pd(r0 + c + 4, c01);
  _mm256_storeu_pd(r1 + c, c10), _mm256_storeu_pd(r1 + c + 4, c11);
  _mm256_storeu_pd(r2 + c, c20), _mm256_storeu_pd(r2 + c + 4, c21);
  _mm256_storeu_pd(r3 + c, c30), _mm256_storeu_pd(r3 + c + 4, c31);
}

}  // namespace

__attribute__((target("avx2"))) void LuRowAvx2(double *ai, const double *uk, double lik, i64 c0,
                                                i64 c1) noexcept {
  const __m256d x = _mm256_set1_pd(lik);
  i64 c = c0;
  for (; c + 4 <= c1; c += 4)
    _mm256_storeu_pd(ai + c, _mm256_sub_pd(_mm256_loadu_pd(ai + c), _mm256_mul_pd(x, _mm256_loadu_pd(uk + c))));
  for (; c < c1; ++c) ai[c] = ai[c] - lik * uk[c];
}

void LuTrailingAvx2(double *a, i64 n, i64 k0, i64 k1) noexcept {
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
