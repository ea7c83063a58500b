// Whether the counts model has a finite fit (existence.h). The basis of each direction's null
// space is scaled to a largest magnitude of 1: Legendre polynomials of i mapped to [-1, 1], and
// for a trend the function that the polynomials leave, as in the penalty's determinant: while
// |r|*(n - 1) <= 1 the power (1 + r)^i less its first binomial terms over r^(q-1) (apart from the
// polynomials even as r -> 0), beyond it the power itself, computed from its largest end.
#include "fit/existence.h"

#include <cmath>

#include "common/storage.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr double kRank = 1e-8;          // a pivot of the Gram matrix below this share of the largest diagonal
constexpr double kTolerance = 1e-9;     // of the simplex method, relative to the magnitudes it compares
constexpr int kMaxPivots = 4000;        // past these the fit is tried

// The null space of the differences of order q and trend r over n points, n values a column.
void Basis(i64 n, int32_t q, double r, double *b) noexcept {
  const int32_t polys = r == 0.0 ? q : q - 1;
  for (i64 i = 0; i < n; ++i) {
    const double t = n > 1 ? 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0 : 0.0;
    double p0 = 1.0, p1 = t;
    for (int32_t k = 0; k < polys; ++k) {
      b[k * n + i] = k == 0 ? 1.0 : p1;
      if (k >= 1) {  // P_{k+1} = ((2k + 1) t P_k - k P_{k-1}) / (k + 1)
        const double kk = static_cast<double>(k);
        const double p2 = ((2.0 * kk + 1.0) * t * p1 - kk * p0) / (kk + 1.0);
        p0 = p1;
        p1 = p2;
      }
    }
  }
  if (polys == q) return;
  double *g = b + polys * n;
  const double rho = 1.0 + r;
  if (std::fabs(r) * static_cast<double>(n - 1) <= 1.0) {
    double h[4] = {1.0, 0.0, 0.0, 0.0};
    for (i64 i = 0; i < n; ++i) {
      g[i] = h[q - 1];
      for (int32_t j = q - 1; j >= 1; --j) h[j] = h[j] + h[j - 1];
      h[0] = h[0] + r * h[0];
    }
  } else if (std::fabs(rho) <= 1.0) {
    double x = 1.0;
    for (i64 i = 0; i < n; ++i) {
      g[i] = x;
      x = x * rho;
    }
  } else {  // from the end, where it is largest
    double x = 1.0;
    for (i64 i = n - 1; i >= 0; --i) {
      g[i] = x;
      x = x / rho;
    }
  }
  double big = 0.0;
  for (i64 i = 0; i < n; ++i) big = std::fmax(big, std::fabs(g[i]));
  for (i64 i = 0; i < n; ++i) g[i] = g[i] / big;
}

// One dimension, 1 + r > 0: the runs of deaths along the exposed cells, and their need of zeros.
bool RunsDiverge(i64 n, int32_t q, const double *d, const double *e, Divergence &why) noexcept {
  i64 firstExposed = -1, lastExposed = -1;
  for (i64 i = 0; i < n; ++i)
    if (e[i] > 0.0) {
      if (firstExposed < 0) firstExposed = i;
      lastExposed = i;
    }
  i64 zeros = 0, run = 0, start = -1, previous = -1;
  bool edge = false;
  auto close = [&]() {
    if (run == 0) return;
    const bool ends = edge || previous == lastExposed;
    zeros += ends || run % 2 == 0 ? run : run + 1;
    if (why.runs == 0) {
      why.first = start;
      why.last = previous;
    }
    ++why.runs;
    run = 0;
  };
  for (i64 i = 0; i < n; ++i) {
    if (!(e[i] > 0.0)) continue;
    if (d[i] > 0.0) {
      if (run == 0) {
        start = i;
        edge = i == firstExposed;
      }
      ++run;
      ++why.deathCells;
    } else {
      close();
      ++why.others;
    }
    previous = i;
  }
  close();
  why.chebyshev = true;
  return why.others > 0 && zeros <= q - 1;
}

// phi(c) of a cell of the grid: the products of the two directions' columns, a*qv + b.
struct Tensor {
  const double *u, *w;  // row direction: col x qh (u[a*col + j]); column direction: row x qv
  i64 row, col;
  int32_t qh, qv;
  void At(i64 cell, double *phi) const noexcept {
    const i64 i = cell / col, j = cell % col;
    for (int32_t a = 0; a < qh; ++a)
      for (int32_t b = 0; b < qv; ++b) phi[a * qv + b] = u[a * col + j] * w[b * row + i];
  }
};

// Full rank of the Gram matrix of phi over the cells with deaths, by pivoted Cholesky.
bool FullRank(const Tensor &t, i64 m, const double *d, const double *e) noexcept {
  const int32_t q = t.qh * t.qv;
  double G[16][16] = {}, phi[16];
  for (i64 c = 0; c < m; ++c) {
    if (!(e[c] > 0.0 && d[c] > 0.0)) continue;
    t.At(c, phi);
    for (int32_t a = 0; a < q; ++a)
      for (int32_t b = 0; b <= a; ++b) G[a][b] = G[a][b] + phi[a] * phi[b];
  }
  for (int32_t a = 0; a < q; ++a)
    for (int32_t b = 0; b < a; ++b) G[b][a] = G[a][b];
  double largest = 0.0;
  for (int32_t a = 0; a < q; ++a) largest = std::fmax(largest, G[a][a]);
  bool used[16] = {};
  for (int32_t step = 0; step < q; ++step) {
    int32_t p = -1;
    for (int32_t a = 0; a < q; ++a)
      if (!used[a] && (p < 0 || G[a][a] > G[p][p])) p = a;
    if (!(G[p][p] > kRank * largest)) return false;
    used[p] = true;
    for (int32_t a = 0; a < q; ++a)
      for (int32_t b = 0; b < q; ++b)
        if (!used[a] && !used[b]) G[a][b] = G[a][b] - G[a][p] * G[p][b] / G[p][p];
  }
  return true;
}

// Phase I of the simplex method for sum_G (1 + u_c) phi(c) + sum_N u_c phi(c) + sum_E (zp_c -
// zm_c) phi(c) = 0, u, zp, zm >= 0 (G the exposed cells without deaths, N the neutral ones among
// them): true when it is feasible (a finite fit exists). The columns in order of the cells, a
// cell with deaths giving +phi then -phi; Bland's rule on that order, the q artificial columns
// after every other.
bool Feasible(const Tensor &t, i64 m, const double *d, const double *e, const bool *neutral) noexcept {
  const int32_t q = t.qh * t.qv;
  double beta[16] = {}, sign[16], phi[16], Binv[16][16] = {}, x[16], pi[16], col[16], w[16];
  i64 basis[16];  // 2*cell + (0: +phi, 1: -phi), or -1 - r for the artificial of row r
  for (i64 c = 0; c < m; ++c) {
    if (!(e[c] > 0.0) || d[c] > 0.0 || (neutral != nullptr && neutral[c])) continue;
    t.At(c, phi);
    for (int32_t r = 0; r < q; ++r) beta[r] = beta[r] - phi[r];
  }
  double size = 1.0;
  for (int32_t r = 0; r < q; ++r) {
    sign[r] = beta[r] < 0.0 ? -1.0 : 1.0;
    x[r] = sign[r] * beta[r];
    size += x[r];
    Binv[r][r] = 1.0;
    basis[r] = -1 - r;
  }
  auto order = [](i64 id) { return id >= 0 ? id : INT64_MAX + id; };  // artificials last
  for (int pivots = 0;; ++pivots) {
    if (pivots == kMaxPivots) return true;  // undecided: the fit is tried
    double mass = 1.0;
    for (int32_t r = 0; r < q; ++r) {
      pi[r] = 0.0;
      for (int32_t i = 0; i < q; ++i)
        if (basis[i] < 0) pi[r] = pi[r] + Binv[i][r];
      mass += std::fabs(pi[r]);
    }
    i64 enter = -1;
    for (i64 c = 0; c < m && enter < 0; ++c) {
      if (!(e[c] > 0.0)) continue;
      t.At(c, phi);
      double dot = 0.0;
      for (int32_t r = 0; r < q; ++r) dot += pi[r] * sign[r] * phi[r];
      // The reduced cost of +phi is -dot, of -phi +dot: one of them falls where dot is not 0.
      if (dot > kTolerance * mass) enter = 2 * c;
      else if (d[c] > 0.0 && -dot > kTolerance * mass) enter = 2 * c + 1;
    }
    if (enter < 0) break;  // optimal
    t.At(enter / 2, phi);
    const double s = enter % 2 == 0 ? 1.0 : -1.0;
    for (int32_t r = 0; r < q; ++r) col[r] = s * sign[r] * phi[r];
    double big = 0.0;
    for (int32_t i = 0; i < q; ++i) {
      w[i] = 0.0;
      for (int32_t r = 0; r < q; ++r) w[i] = w[i] + Binv[i][r] * col[r];
      big = std::fmax(big, std::fabs(w[i]));
    }
    int32_t leave = -1;
    double ratio = 0.0;
    for (int32_t i = 0; i < q; ++i) {
      if (!(w[i] > kTolerance * big)) continue;
      const double ti = x[i] / w[i];
      if (leave < 0 || ti < ratio || (ti == ratio && order(basis[i]) < order(basis[leave]))) {
        leave = i;
        ratio = ti;
      }
    }
    if (leave < 0) break;  // cannot happen in phase I: its objective is bounded below
    const double wl = w[leave];
    for (int32_t r = 0; r < q; ++r) Binv[leave][r] = Binv[leave][r] / wl;
    x[leave] = ratio;
    for (int32_t i = 0; i < q; ++i) {
      if (i == leave) continue;
      for (int32_t r = 0; r < q; ++r) Binv[i][r] = Binv[i][r] - w[i] * Binv[leave][r];
      x[i] = x[i] - w[i] * ratio;
    }
    basis[leave] = enter;
  }
  double artificial = 0.0;
  for (int32_t i = 0; i < q; ++i)
    if (basis[i] < 0) artificial += x[i];
  return artificial <= kTolerance * size;
}

}  // namespace

int32_t FiniteFit(const Shape &s, const double *deaths, const double *exposure, Divergence &why,
                  const bool *neutral) noexcept {
  why = Divergence();
  const i64 m = s.m;
  if (!s.grid && 1.0 + s.hr > 0.0 && neutral == nullptr)
    return RunsDiverge(m, s.horder, deaths, exposure, why) ? TAVREL_FIT_NO_DEATHS : TAVREL_FIT_OK;
  for (i64 c = 0; c < m; ++c)
    if (exposure[c] > 0.0)
      ++(deaths[c] > 0.0 ? why.deathCells : neutral != nullptr && neutral[c] ? why.neutral : why.others);
  if (why.others == 0) return TAVREL_FIT_OK;  // nothing can fall to 0
  const int32_t qv = s.grid ? s.vorder : 1;
  const i64 rows = s.grid ? s.row : 1;
  Block<double> u = Obtain<double>(static_cast<std::size_t>(s.col * s.horder));
  Block<double> w = Obtain<double>(static_cast<std::size_t>(rows * qv));
  if (!u || !w) return TAVREL_FIT_NO_STORAGE;
  Basis(s.col, s.horder, s.hr, u.get());
  if (s.grid)
    Basis(s.row, s.vorder, s.vr, w.get());
  else
    w[0] = 1.0;
  const Tensor t{u.get(), w.get(), rows, s.col, s.horder, qv};
  if (FullRank(t, m, deaths, exposure)) return TAVREL_FIT_OK;
  return Feasible(t, m, deaths, exposure, neutral) ? TAVREL_FIT_OK : TAVREL_FIT_NO_DEATHS;
}

}  // namespace tavrel
