// The block kernel. The factor is stored by rows, row q holding L(q, q), L(q, q-1), ...,
// L(q, q-width+1). Rows are computed in blocks of R = 16 (32 for bands wider than kWideBlocks):
// for each target column i, the R entries L(Q+l, i) of the block that starts at row Q are
// independent, and the block subtracts L(Q+l, i-1)*L(i, i-1), then L(Q+l, i-2)*L(i, i-2), ... from
// all of them at once, one broadcast factor L(i, c) per step, read along row i. While a block is
// computed its entries sit in a slab of width slots of R lanes, the slot of column c being
// (c - Q + width - 1) mod width:
//
//   slot:     0        1       ...  width-1
//   lanes:  L(q, c0) L(q, c0+1) ... L(q, Q)       c0 = Q - width + 1, q = Q .. Q+R-1
//
// so that the columns Q+1 .. Q+R-1 of the block's diagonal share their slots with the columns
// width apart, whose entries lie in the other lanes. The slab starts as the block's R rows of the
// band, a(c, q) in the lane of q and the slot of c, and ends as their R rows of the factor, copied
// into their places four at a time as the target columns on the diagonal make them final. The band comes in band storage (row i holding a(i, i) .. a(i, i+width-1)) or
// already in the factor's own layout (row q holding a(q, q), a(q-1, q), ...), where the factor
// takes its place. The rows that are left at the end, fewer than 2R, are done one entry at a time.
//
// Blocks run on several threads as a pipeline: block Q needs row i of the factor only when it
// reaches target column i, so it goes as far as the rows that are final and waits there, while the
// block before it finishes them, four at a time. Each entry's operations are those of one thread, whatever the count.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "band/band_kernels.h"
#include "band/band_solv.h"
#include "common/threads.h"

namespace tavrel {
namespace {
using i64 = std::int64_t;
constexpr i64 kWideBlocks = 320;  // widths above take blocks of 32 rows

// Slots of a block's slab.
struct Slots {
  i64 w, Q;
  i64 operator()(i64 c) const {
    const i64 s = c - Q + w - 1;
    return s >= w ? s - w : s;
  }
};

// Rows r0 .. m-1, one entry at a time in their rows: the diagonal of a target column first.
// band is in band storage, or null when l holds the band in its own layout (a(i, q) where L(q, i)
// goes, read just before it is written).
int32_t ScalarRows(i64 w, i64 m, const double *band, double *l, i64 r0) {
  auto L = [l, w](i64 q, i64 c) -> double & { return l[q * w + (q - c)]; };
  for (i64 i = std::max<i64>(0, r0 - w + 1); i < m; ++i) {
    const i64 lo = std::max(r0, i), hi = std::min(m - 1, i + w - 1);
    for (i64 q = lo; q <= hi; ++q) {
      double s = band != nullptr ? band[i * w + (q - i)] : L(q, i);
      const i64 emax = std::min(i, w - 1 - (q - i));
      for (i64 e = 1; e <= emax; ++e) s = s - L(q, i - e) * L(i, i - e);
      if (q == i) {
        if (RefusedPivot(s)) return kNotPosDef;
        s = std::sqrt(s);
      } else {
        s = s / L(i, i);
      }
      L(q, i) = s;
    }
  }
  return 0;
}

// The band entries of the block at Q into its slab: a(c, Q+k) into lane k of slot(c), 0 for the
// columns before the first.
void FillSlab(i64 w, i64 R, const double *band, const double *l, double *slab, i64 Q) {
  if (band == nullptr) {  // by rows: row Q+k holds a(Q+k-e, Q+k) at e
    for (i64 k = 0; k < R; ++k) {
      const double *row = l + (Q + k) * w;
      for (i64 e = 0; e < w; ++e) {
        const i64 c = Q + k - e, s = k + w - 1 - e;  // slot(c), before the wrap
        slab[(s >= w ? s - w : s) * R + k] = c >= 0 ? row[e] : 0.0;
      }
    }
    return;
  }
  for (i64 c = Q - w + 1; c < Q + R; ++c) {  // band storage: a(c, Q+k) = band[c*w + Q+k-c]
    const i64 s = c - Q + w - 1;
    double *slot = slab + (s >= w ? s - w : s) * R;
    const i64 k0 = std::max<i64>(0, c - Q), k1 = std::min(R - 1, c + w - 1 - Q);
    for (i64 k = k0; k <= k1; ++k) slot[k] = c >= 0 ? band[c * w + (Q + k - c)] : 0.0;
  }
}

// What the blocks on several threads share: the rows of the factor that are final and those of
// y, each published after they are written.
struct Pipeline {
  std::atomic<i64> rows{0}, forward{0};
  std::atomic<bool> failed{false};
};

#define TAVREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Lanes lo..hi of V vectors, as masks.
template <int V>
TAVREL_AVX2 void LaneMask(i64 lo, i64 hi, __m256i (&mask)[V]) {
  const __m256i vlo = _mm256_set1_epi64x(lo - 1), vhi = _mm256_set1_epi64x(hi + 1);
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    const __m256i idx = _mm256_setr_epi64x(4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3);
    mask[v] = _mm256_and_si256(_mm256_cmpgt_epi64(idx, vlo), _mm256_cmpgt_epi64(vhi, idx));
  }
}

TAVREL_AVX2 __m256d Step(__m256d a, const double *p, __m256d f) {
  return _mm256_sub_pd(a, _mm256_mul_pd(_mm256_loadu_pd(p), f));
}

// n steps of acc -= own * (*s), own moving back one slot (4V doubles) and s by ds per step.
template <int V>
TAVREL_AVX2 void Steps(__m256d (&acc)[V], const double *own, const double *s, i64 ds, i64 n) {
  for (; n > 0; --n, own -= 4 * V, s += ds) {
    const __m256d x = _mm256_broadcast_sd(s);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = Step(acc[v], own + 4 * v, x);
  }
}

// Lanes 0..j-1 of a vector, for j = 1..3.
alignas(32) constexpr std::int64_t kFirstLanes[4][4] = {
    {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};

// One step of the last steps of a target column, where lane l takes the step only while l <= t:
// whole vectors below t, the lanes 0 .. t%4 of the vector that holds t.
template <int V>
TAVREL_AVX2 void TailStep(__m256d (&acc)[V], const double *own, __m256d x, i64 t) {
  const i64 full = (t + 1) >> 2, part = (t + 1) & 3;
  const __m256d keep = _mm256_load_pd(reinterpret_cast<const double *>(kFirstLanes[part]));
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    if (v < full) acc[v] = Step(acc[v], own + 4 * v, x);
    else if (v == full && part != 0) acc[v] = _mm256_blendv_pd(acc[v], Step(acc[v], own + 4 * v, x), keep);
  }
}

// n such steps, t falling by one per step: the top lanes drop out one by one.
template <int V>
TAVREL_AVX2 void TailSteps(__m256d (&acc)[V], const double *own, const double *s, i64 ds, i64 n, i64 t) {
  for (; n > 0; --n, own -= 4 * V, s += ds, --t) TailStep(acc, own, _mm256_broadcast_sd(s), t);
}

// The tail of an interior target column, t = 4V-2 down to 0, written out so that every mask and
// branch is decided at compile time.
template <int V>
TAVREL_AVX2 void FullTail(__m256d (&acc)[V], const double *own, const double *s, i64 ds) {
#pragma GCC unroll 32
  for (int t = 4 * V - 2; t >= 0; --t, own -= 4 * V, s += ds) TailStep(acc, own, _mm256_broadcast_sd(s), t);
}

// Lane j alone of a vector.
alignas(32) constexpr std::int64_t kLane[4][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};

// The final rows q0 .. q0+3, lanes k0 .. k0+3 of the slab, into their places in l: four columns
// at a time turned from the slab's lanes into each row's entries (which run from its diagonal
// towards lower columns), the ends of the band one entry at a time.
TAVREL_AVX2 void CopyRows(i64 w, const Slots &slot, const double *slab, i64 R, i64 q0, i64 k0, double *l) {
  auto one = [&](i64 c) {
    const double *from = slab + slot(c) * R + k0;
    for (i64 k = 0; k < 4; ++k) {
      const i64 q = q0 + k;
      if (c <= q && c >= q - w + 1) l[q * w + (q - c)] = from[k];
    }
  };
  i64 c = std::max<i64>(0, q0 - w + 1);
  for (; c < q0 - w + 4; ++c) one(c);  // rows that end above c
  for (; c + 3 <= q0; c += 4) {        // every row holds columns c .. c+3
    __m256d v0 = _mm256_load_pd(slab + slot(c) * R + k0), v1 = _mm256_load_pd(slab + slot(c + 1) * R + k0);
    __m256d v2 = _mm256_load_pd(slab + slot(c + 2) * R + k0), v3 = _mm256_load_pd(slab + slot(c + 3) * R + k0);
    const __m256d t0 = _mm256_unpacklo_pd(v0, v1), t1 = _mm256_unpackhi_pd(v0, v1);
    const __m256d t2 = _mm256_unpacklo_pd(v2, v3), t3 = _mm256_unpackhi_pd(v2, v3);
    v0 = _mm256_permute2f128_pd(t0, t2, 0x20);  // row q0: columns c .. c+3
    v1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    v2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    v3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    const __m256d rows[4] = {v0, v1, v2, v3};
    for (i64 k = 0; k < 4; ++k) {  // L(q, c+3) .. L(q, c) lie side by side, from q*w + q-c-3
      const i64 q = q0 + k;
      _mm256_storeu_pd(l + q * w + (q - c - 3), _mm256_permute4x64_pd(rows[k], 0x1b));
    }
  }
  for (; c <= q0 + 3; ++c) one(c);  // the last columns, and the block's own diagonal
}

// y(q) for rows q0 .. q1-1.
void Forward(i64 w, const double *l, i64 q0, i64 q1, const double *rhs, double *y) {
  for (i64 q = q0; q < q1; ++q) {
    const double *row = l + q * w;  // row[e] = L(q, q-e)
    double s = rhs[q];
    const i64 emax = std::min(q, w - 1);
    for (i64 e = 1; e <= emax; ++e) s = s - row[e] * y[q - e];
    y[q] = s / row[0];
  }
}

// The same rows a few terms at a time, between the columns of the next block: on one thread the
// chain of each y(q), one dependent subtraction after another, then runs beside the block's
// vectors instead of after them. The terms and their order are Forward's.
struct ForwardChain {
  i64 w;
  const double *l, *rhs;
  double *y;
  i64 q = 0, end = 0, e = 0;  // row q, its next term e (0: not begun)
  double s = 0.0;

  void Rows(i64 q0, i64 q1) { q = q0, end = q1, e = 0; }
  void Advance(i64 n) {
    while (n > 0 && q < end) {
      const double *row = l + q * w;
      if (e == 0) s = rhs[q], e = 1;
      // min(emax, e + n - 1), without e + n overflowing when Finish asks for every term
      const i64 emax = std::min(q, w - 1), stop = n - 1 >= emax - e ? emax : e + n - 1;
      n -= stop - e + 1;
      for (; e <= stop; ++e) s = s - row[e] * y[q - e];
      if (e > emax) y[q] = s / row[0], ++q, e = 0;
    }
  }
  void Finish() { Advance(std::numeric_limits<i64>::max()); }
};

// The full block of R = 4V rows that starts at row Q, computed in the slab and then copied into
// its rows. With a pipeline, it waits at each target column before Q for that row to be final,
// and gives up (returning -1) when another block has failed.
template <int V>
__attribute__((target("avx2"))) int32_t VectorBlock(i64 w, const double *band, double *l, double *slab, i64 Q,
                                                    Pipeline *pipe, ForwardChain *chain) {
  constexpr i64 R = 4 * V;
  const Slots slot{w, Q};
  FillSlab(w, R, band, l, slab, Q);
  // The band rows of the next block are fetched while this one computes, two lines a column.
  const char *ahead = reinterpret_cast<const char *>((band != nullptr ? band : l) + (Q + R) * w);
  i64 ready = pipe != nullptr ? pipe->rows.load(std::memory_order_acquire) : Q;
  const i64 steps = R * w / (w + R) + 1;  // the chain's R rows of w terms over the w + R columns
  for (i64 i = std::max<i64>(0, Q - w + 1); i < Q + R; ++i) {
    if (i < Q && i >= ready) {
      auto final = [&] {
        ready = pipe->rows.load(std::memory_order_acquire);
        return ready > i || pipe->failed.load(std::memory_order_relaxed);
      };
      Await(final);
      if (ready <= i) return -1;
    }
    if (chain != nullptr) chain->Advance(steps);
    _mm_prefetch(ahead, _MM_HINT_T1);
    _mm_prefetch(ahead + 64, _MM_HINT_T1);
    ahead += 128;
    const i64 lo = std::max<i64>(0, i - Q), hi = std::min(R - 1, i + w - 1 - Q);
    __m256i valid[V];
    LaneMask<V>(lo, hi, valid);
    __m256d acc[V];
    double *out = slab + slot(i) * R;  // a(i, Q + l) on the valid lanes, and L(Q + l, i) at the end
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = _mm256_loadu_pd(out + 4 * v);

    // Columns c = i-1 down to cmin; lane l takes column c while c >= Q + l - w + 1, so all valid
    // lanes take it down to cfull. The own slots wrap where c passes Q. The factors L(i, c) run
    // along row i, which an earlier block has stored, or, on the block's diagonal, along lane
    // i - Q of the slab. The other lanes compute what they hold without storing it.
    const i64 cmin = std::max<i64>(0, Q + lo - w + 1), cfull = std::max<i64>(0, Q + hi - w + 1);
    const bool inSlab = i >= Q;
    const i64 ds = inSlab ? -R : 1;
    i64 c = i - 1;
    while (c >= cmin) {
      i64 low = cmin;
      if (c > Q) low = std::max(low, Q + 1);
      if (c >= cfull) low = std::max(low, cfull);
      const i64 n = c - low + 1;
      const double *p = slab + slot(c) * R;
      const double *s = inSlab ? slab + slot(c) * R + (i - Q) : l + i * w + (i - c);
      if (c >= cfull) Steps<V>(acc, p, s, ds, n);
      else if (n == R - 1 && c + w - 1 - Q == R - 2) FullTail<V>(acc, p, s, ds);
      else TailSteps<V>(acc, p, s, ds, n, c + w - 1 - Q);
      c = low - 1;
    }

    if (!inSlab) {
      const __m256d lii = _mm256_broadcast_sd(l + i * w);
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {  // the other lanes keep what they hold
        const __m256d old = _mm256_loadu_pd(out + 4 * v);
        _mm256_storeu_pd(out + 4 * v, _mm256_blendv_pd(old, _mm256_div_pd(acc[v], lii), _mm256_castsi256_pd(valid[v])));
      }
    } else {
      alignas(32) double t[R];
      for (int v = 0; v < V; ++v) _mm256_store_pd(t + 4 * v, acc[v]);
      const double d = t[lo];
      if (RefusedPivot(d)) return kNotPosDef;
      const double lii = std::sqrt(d);
      // L(Q + l, i) = acc / L(i, i) below the diagonal and L(i, i) on it, into the valid lanes in
      // whole vectors, so that the next column's loads of this slot find them in flight.
      const __m256d vl = _mm256_set1_pd(lii);
      const __m256d diagonal = _mm256_load_pd(reinterpret_cast<const double *>(kLane[lo & 3]));
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {
        __m256d x = _mm256_div_pd(acc[v], vl);
        if (v == (lo >> 2)) x = _mm256_blendv_pd(x, vl, diagonal);
        const __m256d old = _mm256_load_pd(out + 4 * v);
        _mm256_store_pd(out + 4 * v, _mm256_blendv_pd(old, x, _mm256_castsi256_pd(valid[v])));
      }
      // Rows i-3 .. i are final: from the slab (four lanes of a slot side by side) into their
      // places, and on to the blocks that wait for them.
      if (lo % 4 == 3) {
        CopyRows(w, slot, slab, R, i - 3, lo - 3, l);
        if (pipe != nullptr) pipe->rows.store(i + 1, std::memory_order_release);
      }
    }
  }
  return 0;
}

#undef TAVREL_AVX2

// Blocks of 16 rows while a slab of them stays in the first-level cache, of 32 beyond: wider
// vectors of rows then keep more loads of the slab in flight.
template <int V>
int32_t Blocks(i64 w, i64 m, const double *band, double *l, const double *rhs, double *y, double *slabs,
               int32_t threads) {
  constexpr i64 R = 4 * V;
  const i64 blocks = m >= 2 * R ? (m - R) / R : 0;  // the blocks Q with Q + 2R <= m
  if (threads > 1 && blocks >= 2) {
    Pipeline pipe;
    auto block = [&](int32_t worker, i64 b) {
      const i64 Q = b * R;
      const int32_t rc = VectorBlock<V>(w, band, l, slabs + worker * R * w, Q, &pipe, nullptr);
      if (rc != 0) {
        pipe.failed.store(true, std::memory_order_relaxed);
        return;
      }
      if (y == nullptr) return;
      auto previous = [&] {
        return pipe.forward.load(std::memory_order_acquire) == Q || pipe.failed.load(std::memory_order_relaxed);
      };
      Await(previous);
      if (pipe.forward.load(std::memory_order_acquire) != Q) return;
      Forward(w, l, Q, Q + R, rhs, y);
      pipe.forward.store(Q + R, std::memory_order_release);
    };
    ForEachWorker(threads, blocks, block);
    if (pipe.failed.load()) return kNotPosDef;
  } else {
    ForwardChain chain{w, l, rhs, y};  // the rows of each block during the next
    for (i64 b = 0; b < blocks; ++b) {
      const i64 Q = b * R;
      if (const int32_t rc = VectorBlock<V>(w, band, l, slabs, Q, nullptr, y != nullptr ? &chain : nullptr)) return rc;
      if (y == nullptr) continue;
      chain.Finish();
      chain.Rows(Q, Q + R);
    }
    if (y != nullptr) chain.Finish();
  }
  const i64 Q = blocks * R;
  if (const int32_t rc = ScalarRows(w, m, band, l, Q)) return rc;
  if (y != nullptr) Forward(w, l, Q, m, rhs, y);
  return 0;
}

}  // namespace

std::int64_t BlocksSlab(int32_t width) noexcept { return std::int64_t{width <= kWideBlocks ? 16 : 32} * width; }

int32_t FactorBlocks(int32_t width, int32_t m, const double *band, double *l, const double *rhs, double *y,
                     double *slabs, int32_t threads) noexcept {
  return width <= kWideBlocks ? Blocks<4>(width, m, band, l, rhs, y, slabs, threads)
                              : Blocks<8>(width, m, band, l, rhs, y, slabs, threads);
}

void BackBlocks(int32_t width, int32_t m, const double *l, const double *y, double *x) noexcept {
  const i64 w = width;
  constexpr i64 kAhead = 16;  // rows
  for (i64 i = static_cast<i64>(m) - 1; i >= 0; --i) {
    // Column i of L runs down w rows, one entry in each, and each line of a row serves eight
    // columns: every eight columns the lines of column i - kAhead are fetched, more streams than
    // the processor's own prefetchers follow.
    if (i % 8 == 0 && i >= kAhead) {
      const i64 c = i - kAhead, last = std::min<i64>(m - 1, c + w - 1);
      for (i64 q = c + 1; q <= last; ++q) _mm_prefetch(reinterpret_cast<const char *>(l + q * w + (q - c)), _MM_HINT_T0);
    }
    double s = y[i];
    const i64 emax = std::min<i64>(m - 1 - i, w - 1);
    const double *p = l + i * w;  // L(i+e, i) = p[e*(w+1)]
    for (i64 e = 1; e <= emax; ++e) s = s - p[e * (w + 1)] * x[i + e];
    x[i] = s / p[0];
  }
}

}  // namespace tavrel
