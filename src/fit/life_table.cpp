// The life table of a counts fit, and the errors of q and e by the delta method (fit.h). With
// mu = e^theta, p = e^-mu, q = 1 - p and a = q/mu (the part of the year that one alive at its
// start lives, under a constant force), down the ages x = 0 .. w of one table:
//   l_0 = radix   l_{x+1} = l_x*p_x   d_x = l_x*q_x   L_x = l_x*a_x   T_x = L_x + T_{x+1}
//   e_x = a_x + p_x*e_{x+1}   (= T_x/l_x, and still defined where l_x underflows)
// closed at w by e_{w+1} = T_{w+1} = 0, or open: q_w = 1, d_w = l_w, L_w = l_w/mu_w, e_w = 1/mu_w.
// The gradient of e_x in theta is g_y = (p_x*p_{x+1}*...*p_{y-1})*b_y for y >= x, 0 below, with
//   b_y = mu_y*d(a_y + p_y*e_{y+1})/dmu_y = (p_y - a_y) - mu_y*p_y*e_{y+1}   (open: b_w = -1/mu_w)
// and Var(e_x) = phi*g'A^-1 g = phi*|L^-1 g|^2 with A = L*L' the fitted system: one forward solve
// from the first cell of g (the entries before it are 0), its squares summed in the order of the
// cells. Var(theta_x) = phi*(A^-1)_xx comes from the selected inverse, as the fit has it, and the
// error of q is mu*p times its square root.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/storage.h"
#include "common/threads.h"
#include "fit/checks.h"
#include "fit/inverse.h"
#include "fit/fast_math.h"
#include "fit/grouped.h"
#include "fit/message.h"
#include "fit/normal.h"
#include "fit/result.h"
#include "fit/system.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr i64 kColumns = TAVREL_FIT_TABLE_COLUMNS;

// Where age i of table j lies: in the system's storage, and among the rows of the caller's table.
struct Layout {
  i64 ages, tables;
  i64 cellAge, cellTable, rowAge, rowTable;
  i64 Cell(i64 i, i64 j) const { return i * cellAge + j * cellTable; }
  i64 Row(i64 i, i64 j) const { return i * rowAge + j * rowTable; }
};

// 1 - e^-mu, given u = e^-mu: below 1/2 as (1 - u)*mu/(-ln u), which keeps the digits that 1 - u
// loses to cancellation (the rounding of u cancels in the quotient).
double OneLess(double mu, double u) noexcept {
  if (!(mu < 0.5)) return 1.0 - u;
  if (u == 1.0) return mu;
  return (1.0 - u) * mu / -FastLog(u);
}

struct Settings {
  double phi, z, radix;
  bool open;
};

// Every column of table j but the errors of e, and into p and b (the cells of the table in
// order, ages ages apart) the survival p_x and the b_x of the gradients.
void Tabulate(const Layout &at, i64 j, const System &s, const double *theta, const Settings &k, double *out,
              double *p, double *b) noexcept {
  const i64 w = at.ages - 1;
  double l = k.radix;
  for (i64 i = 0; i <= w; ++i) {  // up the ages: q and its errors, l, d, L
    const i64 c = at.Cell(i, j);
    double *row = out + at.Row(i, j) * kColumns;
    const double mu = FastExp(theta[c]), u = FastExp(-mu);
    row[TAVREL_FIT_TABLE_L] = l;
    if (k.open && i == w) {  // the age and over: everyone dies in it
      row[TAVREL_FIT_TABLE_Q] = 1.0;
      row[TAVREL_FIT_TABLE_Q_SE] = 0.0;
      row[TAVREL_FIT_TABLE_Q_LOWER] = 1.0;
      row[TAVREL_FIT_TABLE_Q_UPPER] = 1.0;
      row[TAVREL_FIT_TABLE_D] = l;
      row[TAVREL_FIT_TABLE_LL] = l / mu;
    } else {
      const double q = OneLess(mu, u), se = std::sqrt(k.phi * s.InverseDiag(c));
      const double lo = FastExp(theta[c] - k.z * se), hi = FastExp(theta[c] + k.z * se);
      row[TAVREL_FIT_TABLE_Q] = q;
      row[TAVREL_FIT_TABLE_Q_SE] = mu * u * se;
      row[TAVREL_FIT_TABLE_Q_LOWER] = OneLess(lo, FastExp(-lo));
      row[TAVREL_FIT_TABLE_Q_UPPER] = OneLess(hi, FastExp(-hi));
      row[TAVREL_FIT_TABLE_D] = l * q;
      row[TAVREL_FIT_TABLE_LL] = l * (q / mu);
    }
    p[j * at.ages + i] = u;
    b[j * at.ages + i] = mu;
    l = l * u;
  }
  double t = 0.0, e = 0.0;  // T and e of the age above
  for (i64 i = w; i >= 0; --i) {  // down the ages: T, e and b
    double *row = out + at.Row(i, j) * kColumns;
    const double u = p[j * at.ages + i], mu = b[j * at.ages + i];
    double bi;
    if (k.open && i == w) {
      e = 1.0 / mu;
      bi = -e;
    } else {
      const double a = row[TAVREL_FIT_TABLE_Q] / mu;
      bi = (u - a) - mu * u * e;  // with e_{x+1}
      e = a + u * e;
    }
    t = row[TAVREL_FIT_TABLE_LL] + t;
    row[TAVREL_FIT_TABLE_T] = t;
    row[TAVREL_FIT_TABLE_E] = e;
    b[j * at.ages + i] = bi;
  }
}

// The errors of e of the cells c0 .. c0 + kForwardLanes - 1 of the system (those below m), one
// right-hand side for each, with y (kForwardLanes*m doubles) for the solves: the right-hand side
// of a cell is 0 before it, and the cells of a group are side by side, so their solves start
// together at c0.
void Errors(const Layout &at, i64 c0, const Factor &f, const double *p, const double *b, const Settings &k,
            double *y, double *out) noexcept {
  constexpr i64 n = kForwardLanes;
  const i64 m = f.m, cells = std::min(n, m - c0);
  for (i64 e = c0 * n; e < m * n; ++e) y[e] = 0.0;
  i64 age[n], table[n];
  for (i64 t = 0; t < cells; ++t) {
    const i64 c = c0 + t;  // the cell's age and table, from Layout::Cell
    age[t] = at.cellAge == 1 ? c % at.ages : c / at.tables;
    table[t] = at.cellAge == 1 ? c / at.ages : c % at.tables;
    const i64 j = table[t];
    double g = 1.0;  // p_x*...*p_{y-1}
    for (i64 i = age[t]; i < at.ages; ++i) {
      y[at.Cell(i, j) * n + t] = g * b[j * at.ages + i];
      g = g * p[j * at.ages + i];
    }
  }
  double sum[n];
  ForwardSquares(f, c0, n, y, sum);
  for (i64 t = 0; t < cells; ++t) {
    double *row = out + at.Row(age[t], table[t]) * kColumns;
    const double e = row[TAVREL_FIT_TABLE_E], se = std::sqrt(k.phi * sum[t]), r = k.z * se / e;
    row[TAVREL_FIT_TABLE_E_SE] = se;
    row[TAVREL_FIT_TABLE_E_LOWER] = e * FastExp(-r);
    row[TAVREL_FIT_TABLE_E_UPPER] = e * FastExp(r);
  }
}

// The tables once the arguments are accepted, in the system's orientation (theta and exposure
// there too); table, in the caller's, is written only on success.
int32_t Tables(const char *function, const Shape &shape, const Layout &at, double h, double v, int32_t groups,
               const int32_t *first, const double *exposure, const double *theta, const Settings &k, int32_t threads,
               double *table, char *msg) noexcept {
  const i64 m = shape.m;
  const auto size = static_cast<std::size_t>(m);
  System s(shape);
  s.SetThreads(threads);
  Block<double> w = Obtain<double>(size), out = Obtain<double>(size * kColumns);
  Block<double> p = Obtain<double>(size), b = Obtain<double>(size);
  if (s.Obtain() != TAVREL_FIT_OK || !w || !out || !p || !b) return Failure(msg, function, TAVREL_FIT_NO_STORAGE);
  // The working weights of the fit's last factorisation, E*e^theta with the model's exponential;
  // for grouped deaths the blocks of the groups, c = 1/gamma with gamma their sums in the cells'
  // order. The right-hand side plays no part.
  FastExpArray(m, theta, w.get());
  for (i64 e = 0; e < m; ++e) w[e] = exposure[e] > 0.0 ? exposure[e] * w[e] : 0.0;
  int32_t rc = TAVREL_FIT_OK;
  if (groups > 0) {
    Block<double> c = Obtain<double>(static_cast<std::size_t>(groups));
    if (!c) return Failure(msg, function, TAVREL_FIT_NO_STORAGE);
    for (int32_t g = 0; g < groups; ++g) {
      const i64 lo = first[g], hi = g + 1 < groups ? first[g + 1] : m;
      double gamma = 0.0;
      for (i64 i = lo; i < hi; ++i) gamma += w[i];
      c[g] = gamma > 0.0 ? 1.0 / gamma : 0.0;
    }
    rc = s.SolveGroups(h, v, groups, first, w.get(), c.get(), theta, false);
  } else {
    rc = s.Solve(h, v, 0.0, theta, w.get(), nullptr, nullptr);
  }
  if (rc == TAVREL_FIT_OK) rc = s.Invert();
  if (rc != TAVREL_FIT_OK) return Failure(msg, function, rc);
  for (i64 j = 0; j < at.tables; ++j) Tabulate(at, j, s, theta, k, out.get(), p.get(), b.get());

  // A group of cells a task, each thread with storage of its own for the solves.
  const Factor f = s.Factored();
  const i64 tasks = (m + kForwardLanes - 1) / kForwardLanes;
  const int32_t workers = static_cast<int32_t>(std::min<i64>(threads > 0 ? threads : Processors(), tasks));
  const std::size_t each = size * kForwardLanes;
  Block<double> y = Obtain<double>(each * static_cast<std::size_t>(workers));
  if (!y) return Failure(msg, function, TAVREL_FIT_NO_STORAGE);
  auto solve = [&](int32_t worker, i64 g) {
    Errors(at, g * kForwardLanes, f, p.get(), b.get(), k, y.get() + static_cast<std::size_t>(worker) * each, out.get());
  };
  ForEachWorker(workers, tasks, solve);
  for (i64 e = 0; e < m * kColumns; ++e) table[e] = out[e];
  return TAVREL_FIT_OK;
}

// The tests that both dimensions make after their shapes and smoothings (the groups of the ages, k > 0).
void CheckTable(Checks &c, double dispersion, int32_t n, int32_t k, const int32_t *first, double radix,
                double level, int32_t open) {
  if (c.ok() && !(dispersion > 0.0 && dispersion < kInf))
    c.Fail(TAVREL_FIT_BAD_DISPERSION) << "dispersion is " << dispersion << "; it must be above 0 and finite";
  if (c.ok() && k != 0) CheckGroups(c, n, k, first);
  if (c.ok() && !(radix > 0.0 && radix < kInf))
    c.Fail(TAVREL_FIT_BAD_TABLE) << "radix is " << radix << "; it must be above 0 and finite";
  if (c.ok() && !(level > 0.0 && level < 1.0))
    c.Fail(TAVREL_FIT_BAD_LEVEL) << "level is " << level << "; it must lie between 0 and 1, such as 0.95";
  if (c.ok() && open != 0 && open != 1)
    c.Fail(TAVREL_FIT_BAD_TABLE) << "open is " << open << "; it must be 1 (the last age open) or 0 (closed)";
}

void CheckGiven(Checks &c, const char *name, double h) {
  if (c.ok() && !(h > 0.0 && h < kInf))
    c.Fail(TAVREL_FIT_BAD_SMOOTHING) << name << " is " << h << "; it must be the fit's smoothing, above 0 and finite";
}

void CheckArrays(Checks &c, i64 m, const double *exposure, const double *theta, const double *table, int32_t q) {
  const struct {
    const char *name;
    const void *a;
  } arrays[] = {{"exposure", exposure}, {"theta", theta}, {"table", table}};
  for (const auto &a : arrays) c.Given(a.name, a.a);
  c.NotNegative("exposure", m, exposure, TAVREL_FIT_BAD_EXPOSURE);
  for (i64 e = 0; c.ok() && e < m; ++e) {
    const double mu = FastExp(theta[e]);
    if (!(mu > 0.0 && mu < kInf))
      c.Fail(TAVREL_FIT_BAD_VALUE) << "theta[" << e << "] is " << theta[e]
                                   << "; e^theta, the force of mortality, must be above 0 and finite";
  }
  if (c.ok()) c.Enough("cells with exposure", CountPositive(m, exposure), q, TAVREL_FIT_FEW_EXPOSED);
}

Settings Settled(double dispersion, double radix, double level, int32_t open) {
  return Settings{dispersion, NormalQuantile(0.5 + level / 2.0), radix, open == 1};
}

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_FIT_API int32_t TavrelFitLifeTable1(int32_t n, int32_t order, double h, double r, double dispersion,
                                                      int32_t k, const int32_t *first, const double *exposure,
                                                      const double *theta, double radix, double level, int32_t open,
                                                      double *table, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitLifeTable1");
  c.Order("order", order);
  c.Length("n", n, "order", order);
  CheckGiven(c, "h", h);
  c.Trend("r", r);
  CheckTable(c, dispersion, n, k, first, radix, level, open);
  const int32_t widest = c.ok() && k > 0 ? Widest(n, k, first) : 0;
  c.Size(n, widest > order + 1 ? widest : i64{order} + 1);
  CheckArrays(c, n, exposure, theta, table, order);
  if (!c.ok()) return c.Report(msg);
  const Layout at{n, 1, 1, 0, 1, 0};
  return Tables("TavrelFitLifeTable1", k > 0 ? Shape::Grouped(n, order, r, widest) : Shape::Sequence(n, order, r), at,
                h, 0.0, k, first, exposure, theta, Settled(dispersion, radix, level, open), 1, table, msg);
}

extern "C" TAVREL_FIT_API int32_t TavrelFitLifeTable2(int32_t row, int32_t col, int32_t horder, int32_t vorder,
                                                      double h, double v, double hr, double vr, double dispersion,
                                                      int32_t k, const int32_t *first, const double *exposure,
                                                      const double *theta, double radix, double level, int32_t open,
                                                      int32_t threads, double *table, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitLifeTable2");
  c.Order("horder", horder);
  c.Order("vorder", vorder);
  c.Length("col", col, "horder", horder);
  c.Length("row", row, "vorder", vorder);
  CheckGiven(c, "h", h);
  CheckGiven(c, "v", v);
  c.Trend("hr", hr);
  c.Trend("vr", vr);
  CheckTable(c, dispersion, row, k, first, radix, level, open);
  c.Threads(threads);
  // The system as the fit holds it: rows no fewer than columns, the directions exchanged when
  // turned; grouped ages (TavrelFitGrouped2) always turned, the ages contiguous.
  const Orientation o = k > 0 ? Orientation(row, col, true) : Orientation(row, col);
  const Shape shape = o.flipped() ? Shape::Grid(col, row, vorder, horder, vr, hr)
                                  : Shape::Grid(row, col, horder, vorder, hr, vr);
  c.Size(shape.m, shape.width);
  CheckArrays(c, shape.m, exposure, theta, table, horder * vorder);
  if (!c.ok()) return c.Report(msg);
  Block<double> te, tt;
  Block<int32_t> all;  // the system's groups, year by year
  if (k > 0) all = Obtain<int32_t>(static_cast<std::size_t>(i64{k} * col));
  const double *oe = o.In(exposure, te), *ot = o.In(theta, tt);
  if (!oe || !ot || (k > 0 && !all)) return Failure(msg, "TavrelFitLifeTable2", TAVREL_FIT_NO_STORAGE);
  for (i64 j = 0; j < col; ++j)
    for (int32_t g = 0; g < k; ++g) all[j * k + g] = static_cast<int32_t>(j * row + first[g]);
  // Age i of year j: cell (i, j) of the caller's grid, (j, i) of a turned one.
  const Layout at = o.flipped() ? Layout{row, col, 1, row, col, 1} : Layout{row, col, col, 1, col, 1};
  return Tables("TavrelFitLifeTable2", shape, at, o.flipped() ? v : h, o.flipped() ? h : v,
                static_cast<int32_t>(i64{k} * col), all.get(), oe, ot, Settled(dispersion, radix, level, open),
                threads, table, msg);
}
