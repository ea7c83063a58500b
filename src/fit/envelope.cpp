// The envelope factor of grouped deaths (envelope.h).
#include "fit/envelope.h"

#include <cmath>
#include <limits>

#include "fit/inverse.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// The place of L(i, j), j <= i < j + width, and of a(j, i) before it: by rows row i holds L(i, i),
// L(i, i-1), ...; by columns column j holds L(j, j), L(j+1, j), ...
inline i64 At(bool byRows, i64 width, i64 i, i64 j) noexcept { return byRows ? i * width + (i - j) : j * width + (i - j); }

// y(u) less l*x(u), u = 0 .. n-1: entries of their own each, x apart from y.
inline void LessTimes(double *__restrict y, const double *__restrict x, double l, i64 n) noexcept {
  for (i64 u = 0; u < n; ++u) y[u] = y[u] - l * x[u];
}

// Column j of L, then its terms taken from the columns after it: a(i, k) less L(i, j)*L(k, j) for
// j < k <= i <= last, every entry in its own place, so that the updates of one column are
// independent of each other. By rows a row of the envelope is contiguous (L(i, k) at
// a[i*(width+1) - k]), by columns a column (at a[k*(width-1) + i]): each runs along its own.
template <bool byRows>
bool FactorColumns(i64 width, i64 m, const int32_t *start, double *a, double *r, double *column) noexcept {
  auto at = [&](i64 i, i64 k) -> double * { return byRows ? a + i * (width + 1) - k : a + k * (width - 1) + i; };
  i64 last = 0;  // the last row whose envelope holds column j
  for (i64 j = 0; j < m; ++j) {
    while (last + 1 < m && start[last + 1] <= j) ++last;
    double *pivot = at(j, j);
    if (!(*pivot > 0.0 && *pivot < std::numeric_limits<double>::infinity())) return false;
    *pivot = std::sqrt(*pivot);
    const double rj = 1.0 / *pivot;
    r[j] = rj;
    if (byRows) {
      // column[v] = L(last - v, j), so that row i's entries k = i down to j+1 (contiguous from
      // a(i, i)) meet L(k, j) in the order of column's own.
      for (i64 i = j + 1; i <= last; ++i) {
        double *l = at(i, j);
        *l = *l * rj;
        column[last - i] = *l;
      }
      for (i64 i = j + 1; i <= last; ++i) {
        const double lij = column[last - i];
        double *row = at(i, i);
        const double *c = column + (last - i);
        LessTimes(row, c, lij, i - j);
      }
    } else {
      for (i64 i = j + 1; i <= last; ++i) *at(i, j) = *at(i, j) * rj;
      const double *c = at(0, j);  // L(i, j) at c[i]
      for (i64 k = j + 1; k <= last; ++k) {
        const double lkj = c[k];
        LessTimes(at(k, k), c + k, lkj, last - k + 1);  // a(i, k) at at(0, k)[i]
      }
    }
  }
  return true;
}

}  // namespace

void GroupsEnvelope(i64 m, int32_t order, int32_t k, const int32_t *first, int32_t *start) noexcept {
  for (int32_t g = 0; g < k; ++g) {
    const i64 lo = first[g], hi = g + 1 < k ? first[g + 1] : m;
    for (i64 i = lo; i < hi; ++i) {
      const i64 band = i - order > 0 ? i - order : 0;
      start[i] = static_cast<int32_t>(lo < band ? lo : band);
    }
  }
}

bool EnvelopeSolve(bool byRows, i64 width, i64 m, const int32_t *start, double *a, const double *b, double *y,
                   double *x, double *r) noexcept {
  if (!(byRows ? FactorColumns<true>(width, m, start, a, r, y) : FactorColumns<false>(width, m, start, a, r, y)))
    return false;
  // L*y = b by columns of L, then L'*x = y by rows of L read from i back (by columns too: column k
  // of L' is row k of L).
  for (i64 i = 0; i < m; ++i) y[i] = b[i];
  i64 last = 0;
  for (i64 j = 0; j < m; ++j) {
    while (last + 1 < m && start[last + 1] <= j) ++last;
    const double yj = y[j] * r[j];
    y[j] = yj;
    for (i64 i = j + 1; i <= last; ++i) y[i] = y[i] - a[At(byRows, width, i, j)] * yj;
  }
  for (i64 i = 0; i < m; ++i) x[i] = y[i];
  for (i64 i = m - 1; i >= 0; --i) {
    const double xi = x[i] * r[i];
    x[i] = xi;
    for (i64 k = start[i]; k < i; ++k) x[k] = x[k] - a[At(byRows, width, i, k)] * xi;
  }
  return true;
}

void EnvelopeInverse(bool byRows, i64 width, i64 m, const int32_t *start, const double *l, double *u) noexcept {
  i64 last = m - 1;  // the last row whose envelope holds column i, for i falling
  for (i64 i = m - 1; i >= 0; --i) {
    while (start[last] > i) --last;
    const double r = 1.0 / l[At(byRows, width, i, i)];
    double *zi = u + i * width;
    for (i64 d = last - i + 1; d < width; ++d) zi[d] = 0.0;
    for (i64 j = last; j > i; --j) {
      double s = 0.0;
      for (i64 k = i + 1; k <= last; ++k) s = s - l[At(byRows, width, k, i)] * UpperAt(u, width, k, j - k);
      zi[j - i] = s * r;
    }
    double s = r;
    for (i64 k = i + 1; k <= last; ++k) s = s - l[At(byRows, width, k, i)] * zi[k - i];
    zi[0] = s * r;
  }
}

}  // namespace tavrel
