// Square references for the fit library, in long double: the graduation system formed whole,
// factored, inverted and its determinants and eigenvalues taken directly, for small problems.
#ifndef TAVREL_TESTS_FIT_DENSE_H
#define TAVREL_TESTS_FIT_DENSE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "band/difference.h"

namespace tavrel {
namespace testing {

using Real = long double;

struct Square {
  int n = 0;
  std::vector<Real> a;
  explicit Square(int size = 0) : n(size), a(static_cast<std::size_t>(size) * size, 0.0L) {}
  Real &operator()(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  Real operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
};

// L with A = L*L' (lower triangle), or an empty matrix when A is not positive definite.
inline Square Cholesky(const Square &A) {
  Square L(A.n);
  for (int j = 0; j < A.n; ++j) {
    Real d = A(j, j);
    for (int k = 0; k < j; ++k) d -= L(j, k) * L(j, k);
    if (!(d > 0)) return Square();
    L(j, j) = std::sqrt(d);
    for (int i = j + 1; i < A.n; ++i) {
      Real s = A(i, j);
      for (int k = 0; k < j; ++k) s -= L(i, k) * L(j, k);
      L(i, j) = s / L(j, j);
    }
  }
  return L;
}

inline std::vector<Real> Solve(const Square &L, std::vector<Real> b) {
  for (int i = 0; i < L.n; ++i) {
    for (int k = 0; k < i; ++k) b[i] -= L(i, k) * b[k];
    b[i] /= L(i, i);
  }
  for (int i = L.n - 1; i >= 0; --i) {
    for (int k = i + 1; k < L.n; ++k) b[i] -= L(k, i) * b[k];
    b[i] /= L(i, i);
  }
  return b;
}

inline Square Inverse(const Square &L) {
  Square Z(L.n);
  for (int j = 0; j < L.n; ++j) {
    std::vector<Real> e(static_cast<std::size_t>(L.n), 0.0L);
    e[j] = 1;
    e = Solve(L, e);
    for (int i = 0; i < L.n; ++i) Z(i, j) = e[i];
  }
  return Z;
}

inline Real LogDet(const Square &L) {
  Real s = 0;
  for (int i = 0; i < L.n; ++i) s += 2 * std::log(L(i, i));
  return s;
}

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations, ascending.
inline std::vector<Real> Eigenvalues(Square A) {
  const int n = A.n;
  for (int sweep = 0; sweep < 100; ++sweep) {
    Real off = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) off += A(i, j) * A(i, j);
    if (off < 1e-60L) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (A(p, q) == 0) continue;
        const Real theta = (A(q, q) - A(p, p)) / (2 * A(p, q));
        const Real t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const Real c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {  // columns p, q
          const Real akp = A(k, p), akq = A(k, q);
          A(k, p) = c * akp - s * akq;
          A(k, q) = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {  // rows p, q
          const Real apk = A(p, k), aqk = A(q, k);
          A(p, k) = c * apk - s * aqk;
          A(q, k) = s * apk + c * aqk;
        }
      }
  }
  std::vector<Real> d(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) d[i] = A(i, i);
  std::sort(d.begin(), d.end());
  return d;
}

// The penalty of a row x col grid (a sequence: row = 1, vorder unused): h*D'D along every grid
// row plus v*D'D down every grid column, D the differences of DiffCoef.
inline Square PenaltyMatrix(int row, int col, int horder, int vorder, double hr, double vr, Real h, Real v) {
  const int n = row * col;
  Square P(n);
  auto add = [&](int order, double r, Real s, int lines, int gap, int len, int step) {
    const CoefRow c = DiffCoef(order, r);
    for (int line = 0; line < lines; ++line)
      for (int p = 0; p + order < len; ++p)
        for (int a = 0; a <= order; ++a)
          for (int b = 0; b <= order; ++b)
            P(line * gap + (p + a) * step, line * gap + (p + b) * step) += s * Real(c[a]) * Real(c[b]);
  };
  add(horder, hr, h, row, col, col, 1);
  if (row > 1) add(vorder, vr, v, col, 1, row, col);
  return P;
}

// ln|P|+ from the eigenvalues of P, the q smallest (its null space) left out.
inline Real LogPseudoDet(const Square &P, int q) {
  const std::vector<Real> ev = Eigenvalues(P);
  Real s = 0;
  for (std::size_t i = static_cast<std::size_t>(q); i < ev.size(); ++i) s += std::log(ev[i]);
  return s;
}

}  // namespace testing
}  // namespace tavrel

#endif  // TAVREL_TESTS_FIT_DENSE_H
