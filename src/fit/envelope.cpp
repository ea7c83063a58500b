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
                   double *x) noexcept {
  for (i64 i = 0; i < m; ++i) {
    const i64 p = start[i];
    double *row = a;  // L(i, k) at row[At(byRows, width, i, k)]
    for (i64 j = p; j < i; ++j) {
      const i64 from = p > start[j] ? p : start[j];
      double s = row[At(byRows, width, i, j)];
      for (i64 k = from; k < j; ++k) s = s - row[At(byRows, width, i, k)] * row[At(byRows, width, j, k)];
      row[At(byRows, width, i, j)] = s / row[At(byRows, width, j, j)];
    }
    double d = row[At(byRows, width, i, i)];
    for (i64 k = p; k < i; ++k) {
      const double l = row[At(byRows, width, i, k)];
      d = d - l * l;
    }
    if (!(d > 0.0 && d < std::numeric_limits<double>::infinity())) return false;
    row[At(byRows, width, i, i)] = std::sqrt(d);
  }
  // L*y = b by rows of L, then L'*x = y by columns of L (row i of L read from i back).
  for (i64 i = 0; i < m; ++i) {
    double s = b[i];
    for (i64 k = start[i]; k < i; ++k) s = s - a[At(byRows, width, i, k)] * y[k];
    y[i] = s / a[At(byRows, width, i, i)];
  }
  for (i64 i = 0; i < m; ++i) x[i] = y[i];
  for (i64 i = m - 1; i >= 0; --i) {
    const double xi = x[i] / a[At(byRows, width, i, i)];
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
