// The exported functions: their argument tests, in the order each makes them, the turn of a grid
// with fewer rows than columns, and the model they run.
#include <cstdint>

#include "fit/checks.h"
#include "fit/counts.h"
#include "fit/gaussian.h"
#include "fit/grouped.h"
#include "fit/message.h"
#include "fit/result.h"
#include "fit/system.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// The tests of a sequence's order, length, criterion, smoothing and trend.
void CheckSequence(Checks &c, int32_t n, int32_t order, int32_t criterion, double h, double r) {
  // The order is tested ahead of n because the test of the length takes the order to hold n
  // against.
  c.Order("order", order);
  c.Length("n", n, "order", order);
  c.Criterion(criterion);
  c.Smoothing("h", h);
  c.Trend("r", r);
}

// The same for a grid: the orders, then the columns, then the rows, and so on in pairs.
void CheckGrid(Checks &c, int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h,
               double v, double hr, double vr) {
  // Each length goes with the order of its own direction: horder and h act along the col cells of
  // a row, vorder and v along the row cells of a column.
  c.Order("horder", horder);
  c.Order("vorder", vorder);
  c.Length("col", col, "horder", horder);
  c.Length("row", row, "vorder", vorder);
  c.Criterion(criterion);
  c.Smoothing("h", h);
  c.Smoothing("v", v);
  c.Trend("hr", hr);
  c.Trend("vr", vr);
}

// The system's grid: rows no fewer than columns, the directions exchanged when turned.
Shape Turned(const Orientation &o, int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr, double vr) {
  // Sizes, orders and trends must change places together. A 3 x 40 grid with horder 2 and vorder 3
  // becomes 40 x 3 with horder 3 and vorder 2. The grouped grid is turned whatever its sides, so
  // there the system's rows may be fewer than its columns.
  return o.flipped() ? Shape::Grid(col, row, vorder, horder, vr, hr) : Shape::Grid(row, col, horder, vorder, hr, vr);
}

// What the smoothing factors are in the system's orientation.
Choice Turned(const Orientation &o, int32_t criterion, double h, double v) {
  // Takes the same Orientation as the shape, or h would smooth the direction that v was meant for.
  // A factor of 0, which asks for the smoothing to be chosen, moves along with its direction.
  return o.flipped() ? Choice{criterion, v, h} : Choice{criterion, h, v};
}

// The arrays that must be there: the data, the values written, the table where blended.
void CheckGiven(Checks &c, const char *raw, const double *r, const char *weight, const double *w, const char *values,
                const double *v, bool blended, const double *tweight, const double *table) {
  c.Given(raw, r);
  c.Given(weight, w);
  c.Given(values, v);
  // Without blending these two are not asked for, so a caller may leave both null.
  if (blended) {
    c.Given("tweight", tweight);
    c.Given("table", table);
  }
}

// The tests of the data arrays, common to both dimensions; chosen: some smoothing is chosen.
void CheckData(Checks &c, i64 n, double factor, const double *raw, const double *weight, const double *tweight,
               const double *table, int32_t q, bool chosen, int32_t criterion) {
  // Written as a negation so that a NaN factor counts as blended, here as in the callers.
  const bool blended = !(factor == 0.0);
  c.NotNegative("weight", n, weight, TAVREL_FIT_BAD_WEIGHT);
  if (blended) c.NotNegative("tweight", n, tweight, TAVREL_FIT_BAD_WEIGHT);
  c.FiniteWhere("raw", n, raw, "weight", weight);
  if (blended) c.FiniteWhere("table", n, table, "tweight", tweight);
  // The count below reads the arrays directly, so it may run only once they are known to be there,
  // and a failure from the caller's earlier tests stops it too.
  if (!c.ok()) return;
  i64 npos = 0;
  // Counts the weights the model will work with, after blending. With factor 0.25, weight 0 and
  // tweight 2 the cell has 0.75*0 + 0.25*2 = 0.5 and counts; with factor 1 a cell of weight 4 and
  // tweight 0 has 0 and does not.
  for (i64 e = 0; e < n; ++e) npos += (blended ? (1.0 - factor) * weight[e] + factor * tweight[e] : weight[e]) > 0.0;
  // q is the dimension of the penalty's null space: the order of a sequence, horder*vorder on a
  // grid (2 and 3 give 6). The penalty says nothing about that part of the fit, so the data must
  // settle it.
  c.Enough("positive weights", npos, q, TAVREL_FIT_FEW_WEIGHTS);
  c.GcvDefined(chosen, criterion, npos, q, "positive weights");
}

// Tests the data of the ungrouped counts models, in the caller's layout. Signs come first, then
// deaths against exposure, then the counts that the criterion and the dispersion depend on. Cells
// with exposure play the part that positive weights play in CheckData.
void CheckCounts(Checks &c, i64 n, const double *deaths, const double *exposure, int32_t q, bool chosen,
                 int32_t criterion, int32_t dispersion) {
  c.NotNegative("deaths", n, deaths, TAVREL_FIT_BAD_DEATHS);
  c.NotNegative("exposure", n, exposure, TAVREL_FIT_BAD_EXPOSURE);
  c.ZeroWhere("deaths", n, deaths, "exposure", exposure);
  // CountPositive reads the array while the arguments are evaluated, before the test itself is
  // entered, so each of these lines needs its own guard against an array that has already failed.
  if (c.ok()) c.Enough("cells with exposure", CountPositive(n, exposure), q, TAVREL_FIT_FEW_EXPOSED);
  if (c.ok()) c.GcvDefined(chosen, criterion, CountPositive(n, exposure), q, "cells with exposure");
  if (c.ok()) c.DispersionDefined(dispersion, CountPositive(n, exposure), q, "cells with exposure");
  // With no death at all dev + pen falls without end as the rates fall to 0 together.
  if (c.ok() && CountPositive(n, deaths) == 0)
    c.Fail(TAVREL_FIT_NO_DEATHS) << "every one of the " << n << " deaths is 0: the rates have no finite fit";
}

// The graduation, once the arguments are accepted and the grids oriented.
int32_t Graduate(const char *function, const Shape &shape, const Orientation &o, const Choice &choice, double factor,
                 int32_t threads, const double *raw, const double *weight, const double *tweight, const double *table,
                 double *grad, double *se, double *edf, double *diag, char *msg) noexcept {
  System system(shape);
  system.SetThreads(threads);
  GaussianModel model(system, factor, raw, weight, tweight, table);
  // The inputs arrive turned but the outputs are still the caller's arrays, which is why o goes
  // along to Run. The false takes the place of the dispersion flag, which a graduation has no
  // argument for.
  return Run(function, model, o, choice, false, grad, se, edf, diag, msg);
}

// The counterpart of Graduate for deaths and exposures already in the system's orientation. tol
// and maxit go to the model, which iterates; of the dispersion codes only 1 turns on the flag
// given to Run.
int32_t Count(const char *function, const Shape &shape, const Orientation &o, const Choice &choice, double tol,
              int32_t maxit, int32_t dispersion, int32_t threads, const double *deaths, const double *exposure,
              double *theta, double *se, double *edf, double *diag, char *msg) noexcept {
  System system(shape);
  system.SetThreads(threads);
  CountsModel model(system, deaths, exposure, tol, maxit);
  return Run(function, model, o, choice, dispersion == 1, theta, se, edf, diag, msg);
}

// The grouped model's data: deaths of groups, exposures of cells (or none, E_i = 1), in the
// caller's layout, k x col and n x col (a sequence: col 1).
void CheckGroupedCounts(Checks &c, int32_t n, int32_t col, int32_t k, const int32_t *first, const double *deaths,
                        const double *exposure, int32_t q, bool chosen, int32_t criterion, int32_t dispersion) {
  const i64 groups = i64{k} * col;
  c.NotNegative("deaths", groups, deaths, TAVREL_FIT_BAD_DEATHS);
  // A null exposure is a valid argument here, so it is neither asked for nor tested.
  if (exposure != nullptr) c.NotNegative("exposure", i64{n} * col, exposure, TAVREL_FIT_BAD_EXPOSURE);
  if (!c.ok()) return;
  // Counts groups within a column rather than cells: the deaths of a group are one observation
  // however many cells it covers, so an open group over 26 ages adds 1.
  i64 exposed = 0;
  // Both loops stop at the first failure, so the message names the first offending group in the
  // order of the caller's array.
  for (int32_t g = 0; c.ok() && g < k; ++g)
    for (i64 j = 0; c.ok() && j < col; ++j) {
      // A group ends where the next begins, the last at n: with n = 10 and first = 0, 5, 8 the
      // groups are cells 0-4, 5-7 and 8-9.
      const int32_t lo = first[g], hi = g + 1 < k ? first[g + 1] : n;
      double s = 0.0;
      // Without exposures s is the number of cells in the group, so a group that holds a cell is
      // exposed.
      for (i64 i = lo; i < hi; ++i) s += exposure != nullptr ? exposure[i * col + j] : 1.0;
      exposed += s > 0.0;
      const double d = deaths[g * col + j];
      // A group with neither exposure nor deaths passes, but adds nothing to exposed.
      if (!(s > 0.0) && d > 0.0) {
        Message &m = c.Fail(TAVREL_FIT_UNEXPOSED_DEATHS) << "deaths[" << g * col + j << "] is " << d;
        if (col > 1) m << " (group " << g << ", column " << j << ")";
        m << " where the exposure of its cells " << lo << "-" << hi - 1 << " is 0";
      }
    }
  c.Enough("groups with exposure", exposed, q, TAVREL_FIT_FEW_EXPOSED);
  c.GcvDefined(chosen, criterion, exposed, q, "groups with exposure");
  c.DispersionDefined(dispersion, exposed, q, "groups with exposure");
  if (c.ok() && CountPositive(groups, deaths) == 0)
    c.Fail(TAVREL_FIT_NO_DEATHS) << "every one of the " << groups << " deaths is 0: the rates have no finite fit";
}

}  // namespace
}  // namespace tavrel

// Graduates one sequence. The scalar arguments are tested before the arrays, whose tests rely on
// n; h = 0 asks for the smoothing to be chosen by the criterion. Nothing is computed unless every
// test passes.
extern "C" TAVREL_FIT_API int32_t TavrelFit1(int32_t n, int32_t order, int32_t criterion, double h, double r,
                                             double factor, const double *raw, const double *weight, double *grad,
                                             double *se, double *edf, double *diag, const double *tweight,
                                             const double *table, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFit1");
  CheckSequence(c, n, order, criterion, h, r);
  c.Blend(factor);
  // A row of the system reaches from its diagonal over order further cells, hence a width of order
  // + 1.
  c.Size(n, i64{order} + 1);
  CheckGiven(c, "raw", raw, "weight", weight, "grad", grad, !(factor == 0.0), tweight, table);
  CheckData(c, n, factor, raw, weight, tweight, table, order, h == 0.0, criterion);
  if (!c.ok()) return c.Report(msg);
  // A sequence is a grid of n rows and one column, which needs no turning, so the caller's arrays
  // go in as they are.
  return Graduate("TavrelFit1", Shape::Sequence(n, order, r), Orientation(n, 1), Choice{criterion, h, 0.0}, factor,
                  1, raw, weight, tweight, table, grad, se, edf, diag, msg);
}

// Graduates a grid: tests in the caller's layout, turns the inputs where the grid is wider than
// long, and solves in that orientation.
extern "C" TAVREL_FIT_API int32_t TavrelFit2(int32_t row, int32_t col, int32_t horder, int32_t vorder,
                                             int32_t criterion, double h, double v, double hr, double vr,
                                             double factor, int32_t threads, const double *raw,
                                             const double *weight, double *grad, double *se, double *edf,
                                             double *diag, const double *tweight, const double *table,
                                             char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFit2");
  CheckGrid(c, row, col, horder, vorder, criterion, h, v, hr, vr);
  c.Blend(factor);
  c.Threads(threads);
  // The size test needs the turned shape, whose width is that of the band really used. Both
  // objects are therefore built before c.ok() is asked, and must bear arguments that a test has
  // already refused.
  const Orientation o(row, col);
  const Shape shape = Turned(o, row, col, horder, vorder, hr, vr);
  c.Size(shape.m, shape.width);
  CheckGiven(c, "raw", raw, "weight", weight, "grad", grad, !(factor == 0.0), tweight, table);
  // Made before turning, so that an index in a message is one into the caller's own array.
  CheckData(c, shape.m, factor, raw, weight, tweight, table, horder * vorder, h == 0.0 || v == 0.0, criterion);
  if (!c.ok()) return c.Report(msg);
  // These own the turned copies and must live until Graduate returns.
  Block<double> traw, tw, ttw, ttable;
  const bool blended = !(factor == 0.0);
  const double *oraw = o.In(raw, traw), *ow = o.In(weight, tw);
  const double *otw = blended ? o.In(tweight, ttw) : nullptr, *otable = blended ? o.In(table, ttable) : nullptr;
  // A null otw or otable means a failed allocation only when blending; otherwise both are null by
  // intent.
  if (!oraw || !ow || (blended && (!otw || !otable))) return Failure(msg, "TavrelFit2", TAVREL_FIT_NO_STORAGE);
  return Graduate("TavrelFit2", shape, o, Turned(o, criterion, h, v), factor, threads, oraw, ow, otw, otable, grad,
                  se, edf, diag, msg);
}

// Fits death rates along one sequence. An h of 0 leaves the smoothing to the criterion, and the
// arrays are used in place, without copies.
extern "C" TAVREL_FIT_API int32_t TavrelFitCounts1(int32_t n, int32_t order, int32_t criterion, double h,
                                                   double r, double tol, int32_t maxit, int32_t dispersion,
                                                   const double *deaths, const double *exposure, double *theta,
                                                   double *se, double *edf, double *diag, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitCounts1");
  CheckSequence(c, n, order, criterion, h, r);
  c.Iteration(tol, maxit);
  c.Dispersion(dispersion);
  c.Size(n, i64{order} + 1);
  CheckGiven(c, "deaths", deaths, "exposure", exposure, "theta", theta, false, nullptr, nullptr);
  CheckCounts(c, n, deaths, exposure, order, h == 0.0, criterion, dispersion);
  if (!c.ok()) return c.Report(msg);
  return Count("TavrelFitCounts1", Shape::Sequence(n, order, r), Orientation(n, 1), Choice{criterion, h, 0.0}, tol,
               maxit, dispersion, 1, deaths, exposure, theta, se, edf, diag, msg);
}

// Fits death rates on a grid, turning deaths and exposure alike so that a cell keeps its own pair.
extern "C" TAVREL_FIT_API int32_t TavrelFitCounts2(int32_t row, int32_t col, int32_t horder, int32_t vorder,
                                                   int32_t criterion, double h, double v, double hr, double vr,
                                                   double tol, int32_t maxit, int32_t dispersion, int32_t threads,
                                                   const double *deaths, const double *exposure, double *theta,
                                                   double *se, double *edf, double *diag, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitCounts2");
  CheckGrid(c, row, col, horder, vorder, criterion, h, v, hr, vr);
  c.Iteration(tol, maxit);
  c.Dispersion(dispersion);
  c.Threads(threads);
  const Orientation o(row, col);
  const Shape shape = Turned(o, row, col, horder, vorder, hr, vr);
  c.Size(shape.m, shape.width);
  CheckGiven(c, "deaths", deaths, "exposure", exposure, "theta", theta, false, nullptr, nullptr);
  CheckCounts(c, shape.m, deaths, exposure, horder * vorder, h == 0.0 || v == 0.0, criterion, dispersion);
  if (!c.ok()) return c.Report(msg);
  Block<double> td, te;
  const double *od = o.In(deaths, td), *oe = o.In(exposure, te);
  if (!od || !oe) return Failure(msg, "TavrelFitCounts2", TAVREL_FIT_NO_STORAGE);
  return Count("TavrelFitCounts2", shape, o, Turned(o, criterion, h, v), tol, maxit, dispersion, threads, od, oe,
               theta, se, edf, diag, msg);
}

// Fits rates by single cell to deaths known only for groups of neighbouring cells.
extern "C" TAVREL_FIT_API int32_t TavrelFitGrouped1(int32_t n, int32_t order, int32_t criterion, double h, double r,
                                                    double tol, int32_t maxit, int32_t dispersion, int32_t k,
                                                    const int32_t *first, const double *deaths,
                                                    const double *exposure, double *theta, double *se, double *edf,
                                                    double *diag, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitGrouped1");
  CheckSequence(c, n, order, criterion, h, r);
  c.Iteration(tol, maxit);
  c.Dispersion(dispersion);
  CheckGroups(c, n, k, first);
  // Widest reads first, so it waits until the groups have passed; after a failure the 1 only lets
  // the remaining calls go on to the report.
  const int32_t widest = c.ok() ? Widest(n, k, first) : 1;
  // The band must span both the penalty and the widest group, whose cells are all coupled by their
  // common deaths. With order 2 a group of 26 cells gives 26, while groups of single cells give 3.
  c.Size(n, widest > order + 1 ? widest : i64{order} + 1);
  c.Given("deaths", deaths);
  c.Given("theta", theta);
  if (c.ok()) CheckGroupedCounts(c, n, 1, k, first, deaths, exposure, order, h == 0.0, criterion, dispersion);
  if (!c.ok()) return c.Report(msg);
  System system(Shape::Grouped(n, order, r, widest));
  GroupedModel model(system, k, first, deaths, exposure, tol, maxit);
  return Run("TavrelFitGrouped1", model, Orientation(n, 1), Choice{criterion, h, 0.0}, dispersion == 1, theta, se,
             edf, diag, msg);
}

// The grouped fit on a grid, where k groups of rows hold in every column. It becomes one long list
// of k*col groups over the turned cells, which GroupedModel takes just as it takes a sequence's.
extern "C" TAVREL_FIT_API int32_t TavrelFitGrouped2(int32_t row, int32_t col, int32_t horder, int32_t vorder,
                                                    int32_t criterion, double h, double v, double hr, double vr,
                                                    double tol, int32_t maxit, int32_t dispersion, int32_t threads,
                                                    int32_t k, const int32_t *first, const double *deaths,
                                                    const double *exposure, double *theta, double *se, double *edf,
                                                    double *diag, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitGrouped2");
  CheckGrid(c, row, col, horder, vorder, criterion, h, v, hr, vr);
  c.Iteration(tol, maxit);
  c.Dispersion(dispersion);
  c.Threads(threads);
  CheckGroups(c, row, k, first);
  // Always turned: the ages (the caller's rows) contiguous, each group's block within a year.
  const Orientation o(row, col, true);
  const Shape shape = Turned(o, row, col, horder, vorder, hr, vr);
  c.Size(shape.m, shape.width);
  c.Given("deaths", deaths);
  c.Given("theta", theta);
  if (c.ok())
    CheckGroupedCounts(c, row, col, k, first, deaths, exposure, horder * vorder, h == 0.0 || v == 0.0, criterion,
                       dispersion);
  if (!c.ok()) return c.Report(msg);
  // The system's groups: those of year j over its cells j*row .. j*row + row - 1.
  Block<double> td, te;
  Block<int32_t> all = Obtain<int32_t>(static_cast<std::size_t>(i64{k} * col));
  // Deaths have k rows and exposure has row rows, so each needs an Orientation of its own size;
  // both are forced to turn so that they agree.
  const double *od = Orientation(k, col, true).In(deaths, td), *oe = o.In(exposure, te);
  // A null oe is a failure only if the caller gave an exposure.
  if (!od || (exposure != nullptr && !oe) || !all) return Failure(msg, "TavrelFitGrouped2", TAVREL_FIT_NO_STORAGE);
  // With row = 10, first = 0, 5, 8 and two years, all becomes 0, 5, 8, 10, 15, 18. The last group
  // of a year ends where the next year starts, which holds only if first[0] is 0.
  for (i64 j = 0; j < col; ++j)
    for (int32_t g = 0; g < k; ++g) all[j * k + g] = static_cast<int32_t>(j * row + first[g]);
  System system(shape);
  system.SetThreads(threads);
  GroupedModel model(system, static_cast<int32_t>(i64{k} * col), all.get(), od, oe, tol, maxit);
  // o here is the orientation of the row x col cells, not that of the deaths, since the fitted
  // values are one per cell.
  return Run("TavrelFitGrouped2", model, o, Turned(o, criterion, h, v), dispersion == 1, theta, se, edf, diag, msg);
}
