// Symmetric eigenvalues: Householder reduction to a tridiagonal T = Q'AQ, then the implicit QL
// iteration with Wilkinson's shift on T, which deflates one eigenvalue at a time from the top.
// Householder step k, with x = a(k+1.., k) and H = I - tau*u*u':
//   u = x + sign(x0)*|x|*e1,   tau = 2/(u'u),   p = tau*B*u,   w = p - (tau*p'u/2)*u,
//   B <- B - u*w' - w*u'       (B the trailing block a(k+1.., k+1..))
// Norms are scaled by the largest entry, so nothing overflows for any finite input.
#include "fit/eigen.h"

#include <cmath>

namespace tavrel {
namespace {

using i64 = std::int64_t;
constexpr double kEps = 0x1p-52;

// sqrt(a^2 + b^2) without overflow.
double Hypot(double a, double b) noexcept {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a < b) {
    const double t = a;
    a = b;
    b = t;
  }
  if (a == 0.0) return 0.0;
  const double t = b / a;
  return a * std::sqrt(1.0 + t * t);
}

// T = Q'AQ: its diagonal into d, its subdiagonal into e[0..n-2], e[n-1] = 0.
void Tridiagonal(i64 n, double *a, double *d, double *e) noexcept {
  auto A = [a, n](i64 i, i64 j) -> double & { return a[i * n + j]; };
  for (i64 k = 0; k + 2 < n; ++k) {
    double scale = 0.0;
    for (i64 i = k + 1; i < n; ++i) scale = std::fmax(scale, std::fabs(A(i, k)));
    d[k] = A(k, k);
    if (scale == 0.0) {
      e[k] = 0.0;
      continue;
    }
    double ss = 0.0;
    for (i64 i = k + 1; i < n; ++i) {
      const double t = A(i, k) / scale;
      ss += t * t;
    }
    const double x0 = A(k + 1, k);
    const double alpha = (x0 < 0.0 ? -scale : scale) * std::sqrt(ss);  // sign(x0)*|x|
    e[k] = -alpha;
    double *u = &A(k, 0);  // row k is done with: it holds u in columns k+1 ..
    u[k + 1] = x0 + alpha;
    for (i64 i = k + 2; i < n; ++i) u[i] = A(i, k);
    double uu = 0.0;
    for (i64 i = k + 1; i < n; ++i) uu += u[i] * u[i];
    const double tau = 2.0 / uu;
    double *p = d + k + 1;  // d beyond k is free until the end: p lives there
    double pu = 0.0;
    for (i64 i = k + 1; i < n; ++i) {
      double s = 0.0;
      for (i64 j = k + 1; j < n; ++j) s += A(i, j) * u[j];
      p[i - k - 1] = tau * s;
      pu += p[i - k - 1] * u[i];
    }
    const double half = tau * pu / 2.0;
    for (i64 i = k + 1; i < n; ++i) p[i - k - 1] = p[i - k - 1] - half * u[i];  // p becomes w
    for (i64 i = k + 1; i < n; ++i)
      for (i64 j = k + 1; j < n; ++j) A(i, j) = A(i, j) - (u[i] * p[j - k - 1] + p[i - k - 1] * u[j]);
  }
  if (n >= 2) {
    d[n - 2] = A(n - 2, n - 2);
    e[n - 2] = A(n - 1, n - 2);
  }
  d[n - 1] = A(n - 1, n - 1);
  e[n - 1] = 0.0;
}

// The implicit QL iteration on the tridiagonal (d, e): d becomes the eigenvalues.
bool Ql(i64 n, double *d, double *e) noexcept {
  for (i64 l = 0; l < n; ++l) {
    int iterations = 0;
    i64 m;
    do {
      for (m = l; m + 1 < n; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) <= kEps * dd) break;
      }
      if (m == l) break;
      if (++iterations > 60) return false;
      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = Hypot(g, 1.0);
      g = d[m] - d[l] + e[l] / (g + (g < 0.0 ? -r : r));
      double s = 1.0, c = 1.0, p = 0.0;
      i64 i;
      for (i = m - 1; i >= l; --i) {
        const double f = s * e[i], b = c * e[i];
        r = Hypot(f, g);
        e[i + 1] = r;
        if (r == 0.0) {  // the matrix splits: start again from l
          d[i + 1] = d[i + 1] - p;
          e[m] = 0.0;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
      }
      if (r == 0.0 && i >= l) continue;
      d[l] = d[l] - p;
      e[l] = g;
      e[m] = 0.0;
    } while (m != l);
  }
  return true;
}

}  // namespace

bool SymmetricEigenvalues(std::int64_t n, double *a, double *d, double *e) noexcept {
  if (n <= 0) return true;
  Tridiagonal(n, a, d, e);
  if (!Ql(n, d, e)) return false;
  for (i64 i = 1; i < n; ++i) {  // insertion sort, ascending
    const double t = d[i];
    i64 j = i;
    for (; j > 0 && d[j - 1] > t; --j) d[j] = d[j - 1];
    d[j] = t;
  }
  return true;
}

}  // namespace tavrel
