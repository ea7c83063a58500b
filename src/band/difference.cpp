// Difference operators, the distinct rows of s*D'D, their placement in band storage, and the
// smoothness measure. The pattern is G = A'A for the top-left corner A of D (order + 1 rows,
// 2*order + 1 columns); every sum runs from 0.0 in increasing index.
#include "band/difference.h"

#include <algorithm>

namespace tavrel {
namespace {

// Forward differences Delta^order, row 0 being the identity (the order below order 1).
constexpr double kDelta[5][5] = {
    {1, 0, 0, 0, 0},
    {-1, 1, 0, 0, 0},
    {1, -2, 1, 0, 0},
    {-1, 3, -3, 1, 0},
    {1, -4, 6, -4, 1},
};

}  // namespace

CoefRow DiffCoef(int32_t order, double r) noexcept {
  CoefRow c;
  const double *d = kDelta[order];
  const double *l = kDelta[order - 1];
  for (int k = 0; k < 5; ++k) c[k] = d[k];
  if (r == 0.0) return c;  // +0 and -0 alike; NaN takes the modified row
  for (int k = 0; k < 5; ++k) c[k] = c[k] - l[k] * r;
  return c;
}

int32_t BandPat(int32_t order, int32_t m, double s, double r, double *pattern) noexcept {
  const CoefRow c = DiffCoef(order, r);
  const int q = order + 1;
  const int prows = std::min(2 * order + 1, m);

  double a[5][9] = {};  // difference block: row j holds c at columns j..j+order
  for (int j = 0; j < q; ++j)
    for (int k = 0; k <= order && j + k < prows; ++k) a[j][j + k] = c[k];

  double g[9][9];
  for (int x = 0; x < prows; ++x)
    for (int y = 0; y < prows; ++y) {
      double sum = 0.0;
      for (int j = 0; j < q; ++j) sum += a[j][x] * a[j][y];
      g[x][y] = sum;
    }

  for (int p = 0; p < prows; ++p)
    for (int k = 0; k <= order; ++k) pattern[p * q + k] = p + k < prows ? s * g[p][p + k] : 0.0;
  return prows;
}

void BandFill(int32_t order, int32_t prows, int32_t pwidth, int32_t m, std::int64_t stride,
              const double *pattern, double *band) noexcept {
  auto copy = [&](std::int64_t i, int32_t p) {  // at most 5 doubles: a loop, not a library call
    const double *from = pattern + p * (order + 1);
    double *to = band + i * stride;
    for (int32_t k = 0; k < pwidth; ++k) to[k] = from[k];
  };
  if (prows == m) {
    for (int32_t i = 0; i < m; ++i) copy(i, i);
    return;
  }
  for (int32_t i = 0; i < order; ++i) copy(i, i);
  for (int32_t i = order; i < m - order; ++i) copy(i, order);
  for (int32_t p = order + 1; p <= 2 * order; ++p) copy(m - 1 - 2 * order + p, p);
}

double SmoothSum(int32_t order, int32_t m, double r, const double *u) noexcept {
  const CoefRow c = DiffCoef(order, r);
  double total = 0.0;
  for (int32_t i = 0; i + order < m; ++i) {
    double t = 0.0;
    for (int k = 0; k <= order; ++k) t += c[k] * u[i + k];
    total += t * t;
  }
  return total;
}

}  // namespace tavrel
