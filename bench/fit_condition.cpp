// The fit library's conditioning estimate against the errors it predicts: TavrelFit1 and
// TavrelFit2 at fixed smoothings from 1e-12 to 1e16 times the mean weight, their values,
// standard errors and edf against the dense system A = P + W solved in binary128, and the
// condition number of A by power iterations in binary128. Prints markdown tables by decade of
// the estimate (docs/accuracy.md, docs/fit.md).
//
//   tavrel_fit_condition
//
// The limit itself refuses what lies past it: the library is called with fits up to
// TAVREL_FIT_CONDITION_LIMIT, and the table shows how much room the limit leaves.
#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "tavrel/fit.h"

namespace {

// The __extension__ keyword keeps GCC from warning about the non-standard type under pedantic
// flags.
__extension__ typedef __float128 Quad;

// Delta^q less r times Delta^(q-1), order 1 taking the identity as its order 0: (-1 - r, 1).
std::vector<double> Coefficients(int q, double r) {
  // Row q holds the signed binomials of the q-th difference, padded with zeros, so q may run from
  // 0 to 4. With q = 2 and r = 0.03 the result is (1, -2, 1) - 0.03 * (-1, 1, 0) = (1.03, -2.03,
  // 1).
  static const double delta[5][5] = {
      {1, 0, 0, 0, 0}, {-1, 1, 0, 0, 0}, {1, -2, 1, 0, 0}, {-1, 3, -3, 1, 0}, {1, -4, 6, -4, 1}};
  std::vector<double> c(q + 1);
  // Only a nonzero r reads row q - 1, and it therefore needs q of at least 1.
  for (int k = 0; k <= q; ++k) c[k] = r == 0.0 ? delta[q][k] : delta[q][k] - delta[q - 1][k] * r;
  return c;
}

// The dense penalty of a row x col grid (a sequence: row = 1).
std::vector<Quad> Penalty(int row, int col, int hq, int vq, double r, double h, double v) {
  const int n = row * col;
  std::vector<Quad> P(static_cast<std::size_t>(n) * n, 0);
  // Adds s * D'D for one direction, where D takes the differences along each line. A line l starts
  // at cell l * gap and its neighbours lie step apart; in a 9 x 7 grid the rows have gap 7 and
  // step 1, the columns gap 1 and step 7. A line of len cells has len - q differences, and none if
  // it is no longer than q.
  auto add = [&](int q, double rr, double s, int lines, int gap, int len, int step) {
    const std::vector<double> c = Coefficients(q, rr);
    for (int l = 0; l < lines; ++l)
      for (int p = 0; p + q < len; ++p)
        for (int a = 0; a <= q; ++a)
          for (int b = 0; b <= q; ++b)
            P[static_cast<std::size_t>(l * gap + (p + a) * step) * n + l * gap + (p + b) * step] +=
                Quad(s) * Quad(c[a]) * Quad(c[b]);
  };
  add(hq, r, h, row, col, col, 1);
  // The ratio r acts along the rows only; down the columns the plain difference is used.
  if (row > 1) add(vq, 0.0, v, col, 1, row, col);
  return P;
}

// The caller derives both statistics from z: a standard error is sqrt(z[i]) and an edf is w[i] *
// z[i].
struct Exact {
  std::vector<Quad> g, z;  // the solution and the diagonal of A^-1
  double condition;
};

// Takes the penalty by value because the weights and then the factor are written over it. The sum
// P + W must be positive definite, as the pivots go straight into a square root.
Exact Solve(int n, std::vector<Quad> A, const std::vector<double> &w, const std::vector<double> &y) {
  for (int i = 0; i < n; ++i) A[static_cast<std::size_t>(i) * n + i] += Quad(w[i]);
  // The factorisation below overwrites the lower triangle, and the products with A further down
  // need the whole matrix.
  const std::vector<Quad> A0 = A;
  auto at = [&](int i, int j) -> Quad & { return A[static_cast<std::size_t>(i) * n + j]; };
  for (int j = 0; j < n; ++j) {  // Cholesky, L in the lower triangle
    Quad d = at(j, j);
    for (int k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
    at(j, j) = sqrtq(d);
    for (int i = j + 1; i < n; ++i) {
      Quad t = at(i, j);
      for (int k = 0; k < j; ++k) t -= at(i, k) * at(j, k);
      at(i, j) = t / at(j, j);
    }
  }
  // Forward substitution with L, then back substitution with its transpose, read as at(k, i) from
  // the lower triangle; the upper one still holds entries of A and is not used.
  auto solve = [&](std::vector<Quad> b) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < i; ++k) b[i] -= at(i, k) * b[k];
      b[i] /= at(i, i);
    }
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) b[i] -= at(k, i) * b[k];
      b[i] /= at(i, i);
    }
    return b;
  };
  Exact x;
  std::vector<Quad> b(n);
  // A cell of zero weight contributes exactly 0, whatever its y holds.
  for (int i = 0; i < n; ++i) b[i] = w[i] > 0 ? Quad(w[i]) * Quad(y[i]) : 0;
  x.g = solve(b);
  x.z.assign(n, 0);
  // This follows from A^-1 = L^-T L^-1. Column c of L^-1 is zero above row c, so both loops can
  // start there.
  for (int c = 0; c < n; ++c) {  // Z(c, c) = |L^-1 e_c|^2
    std::vector<Quad> e(n, 0);
    e[c] = 1;
    for (int i = c; i < n; ++i) {
      for (int k = c; k < i; ++k) e[i] -= at(i, k) * e[k];
      e[i] /= at(i, i);
      x.z[c] += e[i] * e[i];
    }
  }
  // lambda_max by power iterations on A, lambda_min^-1 on A^-1.
  Quad big = 0, small = 0;
  std::vector<Quad> u(n, 1), t(n);
  for (int it = 0; it < 200; ++it) {
    Quad norm = 0;
    for (int i = 0; i < n; ++i) {
      t[i] = 0;
      for (int k = 0; k < n; ++k) t[i] += A0[static_cast<std::size_t>(i) * n + k] * u[k];
      norm += t[i] * t[i];
    }
    big = sqrtq(norm);
    for (int i = 0; i < n; ++i) u[i] = t[i] / big;
  }
  std::fill(u.begin(), u.end(), Quad(1));
  // Each solve reuses the factor in place of a product with an explicit inverse. Rescaling u to
  // unit length makes the norm of t the current estimate.
  for (int it = 0; it < 200; ++it) {
    t = solve(u);
    Quad norm = 0;
    for (const Quad &s : t) norm += s * s;
    small = sqrtq(norm);
    for (int i = 0; i < n; ++i) u[i] = t[i] / small;
  }
  x.condition = static_cast<double>(big * small);
  return x;
}

// The worst case of each measure over the fits in one decade of the estimate; everything but count
// is folded in with max, hence the zero starts.
struct Row {
  int count = 0;
  double values = 0, se = 0, edf = 0, sum = 0, ratio = 0, over = 0;
};

}  // namespace

int main() {
  // All cases draw from this one generator in loop order, so adding, dropping or reordering a case
  // changes the data of those after it.
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::map<int, Row> table;
  const double eps = 0x1p-52;
  int refused = 0, fits = 0;
  for (int grid = 0; grid < 2; ++grid)
    for (int q = 1; q <= 4; ++q)
      for (const int length : grid ? std::vector<int>{7} : std::vector<int>{12, 30, 60})
        for (const double r : {0.0, 0.03})
          for (int weights = 0; weights < 4; ++weights)
            for (int data = 0; data < 2; ++data) {
              const int row = grid ? 9 : 1, col = length, vq = grid ? q % 2 + 1 : 0, n = row * col;
              // Drops only order 4 on the grid, whose 7 columns are fewer than 2 * 4 + 1 = 9.
              if (col < 2 * q + 1) continue;
              std::vector<double> y(n), w(n);
              for (int i = 0; i < n; ++i) {
                const double x = i;
                y[i] = data == 0 ? std::sin(x / 4.0) + 0.2 * (u(gen) - 0.5) : 1.0 + 0.1 * x + 0.001 * (u(gen) - 0.5);
                w[i] = weights == 0 ? 1.0
                       : weights == 1 ? 0.2 + 4.8 * u(gen)
                       : weights == 2 ? std::pow(10.0, -3.0 + 6.0 * u(gen))
                                      : (u(gen) < 0.15 ? 0.0 : 1.0);
              }
              // Ends the data with two unweighted cells, so the fit there rests on the penalty
              // alone.
              if (weights == 3) w[n - 1] = w[n - 2] = 0.0;
              double s = 0.0;
              int positive = 0;
              for (const double x : w)
                if (x > 0.0) {
                  s += x;
                  ++positive;
                }
              s /= positive;
              for (int k = -12; k <= 16; ++k) {
                // k / 2 is an integer division towards zero, so v moves half as fast as h: k = -12
                // gives 1e-6, k = 16 gives 1e8, and k = -1, 0 and 1 all give 1, times s.
                const double h = s * std::pow(10.0, k), v = grid ? s * std::pow(10.0, k / 2) : 0.0;
                std::vector<double> g(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
                const int32_t rc = grid ? TavrelFit2(row, col, q, vq, TAVREL_FIT_REML, h, v, r, 0.0, 0.0, 1, y.data(), w.data(),
                                                     g.data(), se.data(), edf.data(), diag.data(), nullptr, nullptr,
                                                     nullptr)
                                        : TavrelFit1(n, q, TAVREL_FIT_REML, h, r, 0.0, y.data(), w.data(), g.data(),
                                                     se.data(), edf.data(), diag.data(), nullptr, nullptr, nullptr);
                // Refused fits skip the costly binary128 solve and leave the table untouched.
                if (rc != 0) {
                  ++refused;
                  continue;
                }
                ++fits;
                const Exact x = Solve(n, Penalty(row, col, q, vq, r, h, v), w, y);
                double scale = 0.0;
                for (int i = 0; i < n; ++i)
                  if (w[i] > 0.0) scale = std::max(scale, std::fabs(y[i]));
                const double kappa = diag[TAVREL_FIT_CONDITION];
                // An estimate of 3e5 has log10 of about 5.48 and lands in row 5, printed as 1e5 -
                // 1e6.
                Row &t = table[static_cast<int>(std::floor(std::log10(kappa)))];
                ++t.count;
                // Values are measured against the largest weighted |y|, standard errors against
                // their own size, and edf absolutely, since w[i] * z[i] lies between 0 and 1.
                double ev = 0.0, es = 0.0, ee = 0.0;
                Quad sum = 0, want = 0;
                for (int i = 0; i < n; ++i) {
                  ev = std::max(ev, static_cast<double>(fabsq(Quad(g[i]) - x.g[i])) / scale);
                  const Quad exact = sqrtq(x.z[i]);
                  es = std::max(es, static_cast<double>(fabsq(Quad(se[i]) - exact) / exact));
                  ee = std::max(ee, static_cast<double>(fabsq(Quad(edf[i]) - Quad(w[i]) * x.z[i])));
                  // Summed in binary128, so that the addition itself adds no visible error to the
                  // comparison.
                  sum += edf[i];
                  want += Quad(w[i]) * x.z[i];
                }
                t.values = std::max(t.values, ev);
                t.se = std::max(t.se, es);
                t.edf = std::max(t.edf, ee);
                t.sum = std::max(t.sum, static_cast<double>(fabsq(sum - want)));
                // An error of 1e-10 at an estimate of 1e8 gives 1e-10 / 2.2e-8, about 0.0045;
                // below 1, the error stayed within estimate * eps.
                t.ratio = std::max(t.ratio, std::max({ev, es, ee}) / (kappa * eps));
                // Above 1, the computed condition number exceeds the library's estimate.
                t.over = std::max(t.over, x.condition / kappa);
              }
            }
  std::printf("%d fits, %d refused past the limit %g\n\n", fits, refused, TAVREL_FIT_CONDITION_LIMIT);
  std::printf("| estimate | fits | values | standard errors | edf_i | sum of edf | largest error / (estimate*eps) | "
              "condition / estimate |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  // The map is ordered by key, so the rows come out by rising decade, and decades without a fit
  // are absent.
  for (const auto &[decade, t] : table)
    std::printf("| 1e%d - 1e%d | %d | %.2g | %.2g | %.2g | %.2g | %.2g | %.2g |\n", decade, decade + 1, t.count, t.values,
                t.se, t.edf, t.sum, t.ratio, t.over);
  return 0;
}
