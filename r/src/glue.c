/* The package's .Call entry points over libTavrel64 and the fit library. Each C function of the
 * libraries is called in one place, its wrapper here (fit1() for TavrelFit1, l1g() for TavrelL1G,
 * ...), so that a change of its signature touches that wrapper, the entries that fill in its
 * arguments, and their callers in R/ (R/library.R for grids, batches, residuals and life tables,
 * gaussian_fit() and counts_fit() for sequences, R/grouped.R for grouped deaths, R/original.R for
 * the four of libTavrel64). An entry takes R vectors that the R code has given their types and
 * sizes, checks the sizes again (the C functions trust the sizes they are told), and returns the
 * code, the outputs and the message as a list. Nothing here computes a statistic.
 *
 * Two entries take the plain call of a sequence as the user makes it, graduate(y, weight) and
 * graduate_counts(deaths, exposure), whose checks in R would cost more than many a fit: they make
 * the checks that such a call passes, hand everything else back (NULL) to the R code, whose
 * checks say what is wrong, and build the result with graduation(), which tavrel_graduation()
 * calls for the R code's checked path. Grids are row-major, as the C functions take them: the R
 * code turns R's matrices. */
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "tavrel.h"
#include "tavrel/fit.h"

/* The doubles of x, which must be a double vector of at least n elements. */
static double *reals(SEXP x, R_xlen_t n, const char *name) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) < n) Rf_error("internal: %s must be a double vector of %.0f", name, (double)n);
  return REAL(x);
}

/* reals(x), or NULL for R's NULL. */
static double *optional(SEXP x, R_xlen_t n, const char *name) { return Rf_isNull(x) ? NULL : reals(x, n, name); }

static int32_t integer(SEXP x, const char *name) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1) Rf_error("internal: %s must be one integer", name);
  return (int32_t)INTEGER(x)[0];
}

static double real(SEXP x, const char *name) { return *reals(x, 1, name); }

/* A fresh double vector of n elements (n below 0: none) at list[at]. */
static SEXP vector(SEXP list, int at, R_xlen_t n) {
  SEXP v = Rf_allocVector(REALSXP, n > 0 ? n : 0);
  SET_VECTOR_ELT(list, at, v);
  return v;
}

/* The names of the lists that the entries return, and the classes of the results: made once, when
 * the package is loaded, and kept from the collector. */
enum {
  kFitNames, kResidualNames, kTableNames, kManyNames, kGraduationNames, kStatusNames, kSolveNames, kMortNames,
  kGaussianFields, kCountsFields, kDiagnosisNames, kCountsDiagnosisNames, kStatsNames,
  kGaussianModelNames, kCountsModelNames, kChosenNames, kGaussianClass, kCountsClass, kAgeLabels, kStrings
};
static SEXP strings[kStrings];

static SEXP make_strings(const char *const *text, int count) {
  SEXP s = PROTECT(Rf_allocVector(STRSXP, count));
  int k;
  for (k = 0; k < count; ++k) SET_STRING_ELT(s, k, Rf_mkChar(text[k]));
  R_PreserveObject(s);
  UNPROTECT(1);
  return s;
}

#define STRINGS(at, ...)                                      \
  do {                                                        \
    static const char *const text[] = {__VA_ARGS__};          \
    strings[at] = make_strings(text, sizeof text / sizeof *text); \
  } while (0)

static void make_names(void) {
  STRINGS(kFitNames, "code", "values", "se", "edf", "diag", "msg");
  STRINGS(kResidualNames, "code", "residuals", "msg");
  STRINGS(kTableNames, "code", "table", "msg");
  STRINGS(kManyNames, "code", "values", "se", "edf", "diag", "codes", "msg");
  STRINGS(kGraduationNames, "code", "grad", "stat", "msg");
  STRINGS(kStatusNames, "code", "msg");
  STRINGS(kSolveNames, "result", "x");
  STRINGS(kMortNames, "code", "grad", "stat");
  STRINGS(kGaussianFields, "values", "std_errors", "edf", "h", "v", "diagnosis", "stats", "model", "y", "weight",
          "table", "tweight", "filled", "call");
  STRINGS(kCountsFields, "values", "rates", "std_errors", "edf", "h", "v", "diagnosis", "model", "deaths",
          "exposure", "filled", "call");
  STRINGS(kDiagnosisNames, "dev", "pen", "edf", "n_pos", "aic", "bic", "gcv", "reml", "evaluations", "at_bound");
  STRINGS(kCountsDiagnosisNames, "dev", "pen", "edf", "n_pos", "aic", "bic", "gcv", "reml", "evaluations",
          "at_bound", "iterations", "all_iterations", "dispersion");
  STRINGS(kStatsNames, "objective", "fit", "smoothness", "vertical_smoothness", "table_fit");
  STRINGS(kGaussianModelNames, "grid", "order", "h", "v", "r", "criterion", "chosen", "factor", "threads");
  STRINGS(kCountsModelNames, "grid", "order", "h", "v", "r", "criterion", "chosen", "factor", "threads", "tol",
          "maxit", "overdispersion");
  STRINGS(kChosenNames, "h", "v");
  STRINGS(kGaussianClass, "tavrel_graduation");
  STRINGS(kCountsClass, "tavrel_counts", "tavrel_graduation");
  {
    /* The ages 0 to 199 as labels, "0", "1", ...: see consecutive(). */
    char text[4];
    int k;
    strings[kAgeLabels] = Rf_allocVector(STRSXP, 200);
    R_PreserveObject(strings[kAgeLabels]);
    for (k = 0; k < 200; ++k) {
      snprintf(text, sizeof text, "%d", k);
      SET_STRING_ELT(strings[kAgeLabels], k, Rf_mkChar(text));
    }
  }
}

/* A list of count elements named by strings[names] (all NULL). */
static SEXP named_list(int names, int count) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, count));
  Rf_setAttrib(list, R_NamesSymbol, strings[names]);
  UNPROTECT(1);
  return list;
}

/* The list of a call's code, outputs and message: names, with the code first and the message
 * last, "" when the call succeeded (it is not written then). */
static SEXP result(int names, int32_t code) {
  SEXP list = PROTECT(named_list(names, LENGTH(strings[names])));
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  UNPROTECT(1);
  return list;
}

static void set_message(SEXP list, int32_t code, const char *msg) {
  SET_VECTOR_ELT(list, XLENGTH(list) - 1, Rf_mkString(code == 0 ? "" : msg));
}

/* The outputs of the fit functions: values, se and edf of n elements (se and edf NULL to the C
 * function unless uncertainty is true: a fixed smoothing then solves and no more) and diag. For
 * the checked calls they are the entry's result list, protected until the entry returns it; the
 * plain call keeps the three arrays alone, protected, and the diagnosis here. */
typedef struct {
  SEXP list, arrays[3];
  double *values, *se, *edf, *diag;
  double diagnosis[TAVREL_FIT_DIAG_SIZE];
  char msg[TAVREL_FIT_MSG_SIZE];
} FitOutputs;

static void fit_outputs(FitOutputs *o, R_xlen_t n, int uncertainty) {
  o->list = PROTECT(result(kFitNames, 0));
  o->values = REAL(vector(o->list, 1, n));
  o->se = uncertainty ? REAL(vector(o->list, 2, n)) : NULL;
  o->edf = uncertainty ? REAL(vector(o->list, 3, n)) : NULL;
  o->diag = REAL(vector(o->list, 4, TAVREL_FIT_DIAG_SIZE));
  memset(o->diag, 0, TAVREL_FIT_DIAG_SIZE * sizeof(double));
  o->msg[0] = '\0';
}

/* The plain call's outputs: three arrays protected (plain_result() lets them go). */
static void plain_outputs(FitOutputs *o, R_xlen_t n) {
  int k;
  for (k = 0; k < 3; ++k) o->arrays[k] = PROTECT(Rf_allocVector(REALSXP, n));
  o->values = REAL(o->arrays[0]);
  o->se = REAL(o->arrays[1]);
  o->edf = REAL(o->arrays[2]);
  o->diag = o->diagnosis;
  memset(o->diag, 0, TAVREL_FIT_DIAG_SIZE * sizeof(double));
  o->msg[0] = '\0';
}

static SEXP fit_result(FitOutputs *o, int32_t code) {
  SET_VECTOR_ELT(o->list, 0, Rf_ScalarInteger(code));
  set_message(o->list, code, o->msg);
  UNPROTECT(1); /* o->list */
  return o->list;
}

/* The rows and columns of a grid, and its cells (none when either is below 1). */
static R_xlen_t grid_cells(SEXP row, SEXP col, int32_t *rows, int32_t *cols) {
  *rows = integer(row, "row");
  *cols = integer(col, "col");
  return *rows > 0 && *cols > 0 ? (R_xlen_t)*rows * *cols : 0;
}

/* The first cells of grouped deaths, an integer vector of k elements (k its length, at most cells);
 * NULL and k of 0 for R's NULL, single cells. */
static const int32_t *groups(SEXP first, R_xlen_t cells, int32_t *k) {
  if (Rf_isNull(first)) {
    *k = 0;
    return NULL;
  }
  if (TYPEOF(first) != INTSXP || XLENGTH(first) < 1 || XLENGTH(first) > cells)
    Rf_error("internal: first must be an integer vector of 1 to %.0f groups", (double)cells);
  *k = (int32_t)XLENGTH(first);
  return (const int32_t *)INTEGER(first);
}

/* ---- The wrappers: each C function of the libraries, called here and nowhere else. ---- */

static int32_t fit1(int32_t n, int32_t order, int32_t criterion, double h, double r, double factor,
                    const double *raw, const double *weight, const double *tweight, const double *table,
                    FitOutputs *o) {
  return TavrelFit1(n, order, criterion, h, r, factor, raw, weight, o->values, o->se, o->edf, o->diag, tweight, table,
                    o->msg);
}

static int32_t fit2(int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h, double v,
                    double hr, double vr, double factor, int32_t threads, const double *raw, const double *weight,
                    const double *tweight, const double *table, FitOutputs *o) {
  return TavrelFit2(row, col, horder, vorder, criterion, h, v, hr, vr, factor, threads, raw, weight, o->values, o->se,
                    o->edf, o->diag, tweight, table, o->msg);
}

static int32_t counts1(int32_t n, int32_t order, int32_t criterion, double h, double r, double tol, int32_t maxit,
                       int32_t dispersion, const double *deaths, const double *exposure, FitOutputs *o) {
  return TavrelFitCounts1(n, order, criterion, h, r, tol, maxit, dispersion, deaths, exposure, o->values, o->se,
                          o->edf, o->diag, o->msg);
}

static int32_t counts2(int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h,
                       double v, double hr, double vr, double tol, int32_t maxit, int32_t dispersion, int32_t threads,
                       const double *deaths, const double *exposure, FitOutputs *o) {
  return TavrelFitCounts2(row, col, horder, vorder, criterion, h, v, hr, vr, tol, maxit, dispersion, threads, deaths,
                          exposure, o->values, o->se, o->edf, o->diag, o->msg);
}

static int32_t grouped1(int32_t n, int32_t order, int32_t criterion, double h, double r, double tol, int32_t maxit,
                        int32_t dispersion, int32_t k, const int32_t *first, const double *deaths,
                        const double *exposure, FitOutputs *o) {
  return TavrelFitGrouped1(n, order, criterion, h, r, tol, maxit, dispersion, k, first, deaths, exposure, o->values,
                           o->se, o->edf, o->diag, o->msg);
}

static int32_t grouped2(int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h,
                        double v, double hr, double vr, double tol, int32_t maxit, int32_t dispersion, int32_t threads,
                        int32_t k, const int32_t *first, const double *deaths, const double *exposure,
                        FitOutputs *o) {
  return TavrelFitGrouped2(row, col, horder, vorder, criterion, h, v, hr, vr, tol, maxit, dispersion, threads, k,
                           first, deaths, exposure, o->values, o->se, o->edf, o->diag, o->msg);
}

/* ---- The checked calls: the R code has made the arguments; a result of code, outputs, msg. ---- */

SEXP tavrel_fit1(SEXP n, SEXP order, SEXP criterion, SEXP h, SEXP r, SEXP factor, SEXP raw, SEXP weight,
                 SEXP tweight, SEXP table, SEXP uncertainty) {
  const int32_t m = integer(n, "n");
  FitOutputs o;
  int32_t code;
  fit_outputs(&o, m, Rf_asLogical(uncertainty) == TRUE);
  code = fit1(m, integer(order, "order"), integer(criterion, "criterion"), real(h, "h"), real(r, "r"),
              real(factor, "factor"), reals(raw, m, "raw"), reals(weight, m, "weight"), optional(tweight, m, "tweight"),
              optional(table, m, "table"), &o);
  return fit_result(&o, code);
}

SEXP tavrel_fit2(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP criterion, SEXP h, SEXP v, SEXP hr, SEXP vr,
                 SEXP factor, SEXP threads, SEXP raw, SEXP weight, SEXP tweight, SEXP table, SEXP uncertainty) {
  int32_t rows, cols, code;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  FitOutputs o;
  fit_outputs(&o, m, Rf_asLogical(uncertainty) == TRUE);
  code = fit2(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), integer(criterion, "criterion"),
              real(h, "h"), real(v, "v"), real(hr, "hr"), real(vr, "vr"), real(factor, "factor"),
              integer(threads, "threads"), reals(raw, m, "raw"), reals(weight, m, "weight"),
              optional(tweight, m, "tweight"), optional(table, m, "table"), &o);
  return fit_result(&o, code);
}

SEXP tavrel_fit_counts1(SEXP n, SEXP order, SEXP criterion, SEXP h, SEXP r, SEXP tol, SEXP maxit,
                        SEXP dispersion, SEXP deaths, SEXP exposure, SEXP uncertainty) {
  const int32_t m = integer(n, "n");
  FitOutputs o;
  int32_t code;
  fit_outputs(&o, m, Rf_asLogical(uncertainty) == TRUE);
  code = counts1(m, integer(order, "order"), integer(criterion, "criterion"), real(h, "h"), real(r, "r"),
                 real(tol, "tol"), integer(maxit, "maxit"), integer(dispersion, "dispersion"),
                 reals(deaths, m, "deaths"), reals(exposure, m, "exposure"), &o);
  return fit_result(&o, code);
}

SEXP tavrel_fit_counts2(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP criterion, SEXP h, SEXP v, SEXP hr,
                        SEXP vr, SEXP tol, SEXP maxit, SEXP dispersion, SEXP threads, SEXP deaths, SEXP exposure,
                        SEXP uncertainty) {
  int32_t rows, cols, code;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  FitOutputs o;
  fit_outputs(&o, m, Rf_asLogical(uncertainty) == TRUE);
  code = counts2(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), integer(criterion, "criterion"),
                 real(h, "h"), real(v, "v"), real(hr, "hr"), real(vr, "vr"), real(tol, "tol"), integer(maxit, "maxit"),
                 integer(dispersion, "dispersion"), integer(threads, "threads"), reals(deaths, m, "deaths"),
                 reals(exposure, m, "exposure"), &o);
  return fit_result(&o, code);
}

/* Deaths in age groups over n single ages: first the k groups' first cells (0-based integers),
 * deaths k of them, exposure n or NULL (every exposure 1). */
SEXP tavrel_fit_grouped1(SEXP n, SEXP order, SEXP criterion, SEXP h, SEXP r, SEXP tol, SEXP maxit,
                         SEXP dispersion, SEXP first, SEXP deaths, SEXP exposure, SEXP uncertainty) {
  const int32_t m = integer(n, "n");
  int32_t k, code;
  const int32_t *at = groups(first, m, &k);
  FitOutputs o;
  if (k < 1) Rf_error("internal: grouped deaths need their groups");
  fit_outputs(&o, m, Rf_asLogical(uncertainty) == TRUE);
  code = grouped1(m, integer(order, "order"), integer(criterion, "criterion"), real(h, "h"), real(r, "r"),
                  real(tol, "tol"), integer(maxit, "maxit"), integer(dispersion, "dispersion"), k, at,
                  reals(deaths, k, "deaths"), optional(exposure, m, "exposure"), &o);
  return fit_result(&o, code);
}

/* The same on a row x col grid of single ages by years, row-major: deaths k x col, group g of
 * year j at g*col + j. */
SEXP tavrel_fit_grouped2(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP criterion, SEXP h, SEXP v, SEXP hr,
                         SEXP vr, SEXP tol, SEXP maxit, SEXP dispersion, SEXP threads, SEXP first, SEXP deaths,
                         SEXP exposure, SEXP uncertainty) {
  int32_t rows, cols, k, code;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  const int32_t *at = groups(first, rows, &k);
  FitOutputs o;
  if (k < 1) Rf_error("internal: grouped deaths need their groups");
  fit_outputs(&o, m, Rf_asLogical(uncertainty) == TRUE);
  code = grouped2(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), integer(criterion, "criterion"),
                  real(h, "h"), real(v, "v"), real(hr, "hr"), real(vr, "vr"), real(tol, "tol"),
                  integer(maxit, "maxit"), integer(dispersion, "dispersion"), integer(threads, "threads"), k, at,
                  reals(deaths, (R_xlen_t)k * cols, "deaths"), optional(exposure, m, "exposure"), &o);
  return fit_result(&o, code);
}

/* start: the k + 1 offsets of the series (integers); h: k smoothings or NULL; se and edf are
 * written when uncertainty is true. */
SEXP tavrel_fit_many(SEXP start, SEXP model, SEXP order, SEXP criterion, SEXP r, SEXP factor, SEXP tol, SEXP maxit,
                     SEXP dispersion, SEXP threads, SEXP h, SEXP raw, SEXP weight, SEXP tweight, SEXP table,
                     SEXP uncertainty) {
  const int wanted = Rf_asLogical(uncertainty) == TRUE;
  R_xlen_t k, m, s;
  const int *offsets;
  SEXP list, codes;
  int32_t code;
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  if (TYPEOF(start) != INTSXP || XLENGTH(start) < 1) Rf_error("internal: start must be an integer vector");
  k = XLENGTH(start) - 1;
  offsets = INTEGER(start);
  for (s = 0; s < k; ++s)
    if (offsets[s + 1] < offsets[s]) Rf_error("internal: start must not fall");
  m = offsets[0] == 0 ? offsets[k] : -1;
  if (m < 0) Rf_error("internal: start must begin at 0");
  list = PROTECT(result(kManyNames, 0));
  codes = Rf_allocVector(INTSXP, k);
  SET_VECTOR_ELT(list, 5, codes);
  code = TavrelFitMany((int32_t)k, offsets, integer(model, "model"), integer(order, "order"),
                       integer(criterion, "criterion"), real(r, "r"), real(factor, "factor"), real(tol, "tol"),
                       integer(maxit, "maxit"), integer(dispersion, "dispersion"), integer(threads, "threads"),
                       optional(h, k, "h"),
                       reals(raw, m, "raw"), reals(weight, m, "weight"), REAL(vector(list, 1, m)),
                       wanted ? REAL(vector(list, 2, m)) : NULL, wanted ? REAL(vector(list, 3, m)) : NULL,
                       REAL(vector(list, 4, k * TAVREL_FIT_DIAG_SIZE)), INTEGER(codes),
                       optional(tweight, m, "tweight"), optional(table, m, "table"), msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  set_message(list, code, msg);
  UNPROTECT(1);
  return list;
}

/* The residuals of n cells (a grid's in any order: they are cell by cell). model: the library's
 * code of the model; first NULL, or the first cells of the k groups of grouped deaths (0-based
 * integers, over one sequence of cells), observed then their k deaths and one residual a group. */
SEXP tavrel_residuals(SEXP model, SEXP first, SEXP observed, SEXP weight, SEXP values, SEXP dispersion) {
  const R_xlen_t n = XLENGTH(values);
  SEXP list;
  int32_t code, k;
  const int32_t *at;
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  if (n > INT32_MAX) Rf_error("internal: more residuals than 32-bit counts hold");
  at = groups(first, n, &k);
  list = PROTECT(result(kResidualNames, 0));
  code = TavrelFitResiduals((int32_t)n, integer(model, "model"), k, at, reals(observed, k ? k : n, "observed"),
                            reals(weight, n, "weight"), reals(values, n, "values"), real(dispersion, "dispersion"),
                            REAL(vector(list, 1, k ? k : n)), msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  set_message(list, code, msg);
  UNPROTECT(1);
  return list;
}

/* The life table of a counts fit of n ages: n rows of TAVREL_FIT_TABLE_COLUMNS, row-major. first:
 * NULL for single ages, or the first ages of the groups of grouped deaths (0-based integers). */
SEXP tavrel_life_table1(SEXP n, SEXP order, SEXP h, SEXP r, SEXP dispersion, SEXP first, SEXP exposure, SEXP theta,
                        SEXP radix, SEXP level, SEXP open) {
  const int32_t m = integer(n, "n");
  int32_t k;
  const int32_t *at = groups(first, m, &k);
  SEXP list = PROTECT(result(kTableNames, 0));
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  double *table = REAL(vector(list, 1, m > 0 ? (R_xlen_t)m * TAVREL_FIT_TABLE_COLUMNS : 0));
  const int32_t code = TavrelFitLifeTable1(m, integer(order, "order"), real(h, "h"), real(r, "r"),
                                           real(dispersion, "dispersion"), k, at, reals(exposure, m, "exposure"),
                                           reals(theta, m, "theta"), real(radix, "radix"), real(level, "level"),
                                           integer(open, "open"), table, msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  set_message(list, code, msg);
  UNPROTECT(1);
  return list;
}

/* The same for a row x col grid, row-major: the table's row of cell (i, j) at i*col + j; first as
 * there, over the grid's rows (ages). */
SEXP tavrel_life_table2(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP h, SEXP v, SEXP hr, SEXP vr,
                        SEXP dispersion, SEXP first, SEXP exposure, SEXP theta, SEXP radix, SEXP level, SEXP open,
                        SEXP threads) {
  int32_t rows, cols, k;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  const int32_t *at = groups(first, rows, &k);
  SEXP list = PROTECT(result(kTableNames, 0));
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  double *table = REAL(vector(list, 1, m * TAVREL_FIT_TABLE_COLUMNS));
  const int32_t code = TavrelFitLifeTable2(
      rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), real(h, "h"), real(v, "v"), real(hr, "hr"),
      real(vr, "vr"), real(dispersion, "dispersion"), k, at, reals(exposure, m, "exposure"),
      reals(theta, m, "theta"), real(radix, "radix"), real(level, "level"), integer(open, "open"),
      integer(threads, "threads"), table, msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  set_message(list, code, msg);
  UNPROTECT(1);
  return list;
}

/* ---- The result of a graduation, as R's methods read it. ---- */

/* The diagnosis as a list in the order of its names, the counts as integers; for counts with the
 * iterations and the dispersion (1 where it was not estimated). */
static SEXP diagnosis(const double *diag, int counts) {
  static const struct {
    int slot, count;
  } fields[] = {{TAVREL_FIT_DEV, 0},         {TAVREL_FIT_PEN, 0},         {TAVREL_FIT_EDF, 0},
                {TAVREL_FIT_NPOS, 1},        {TAVREL_FIT_AIC_VALUE, 0},   {TAVREL_FIT_BIC_VALUE, 0},
                {TAVREL_FIT_GCV_VALUE, 0},   {TAVREL_FIT_REML_VALUE, 0},  {TAVREL_FIT_EVALUATIONS, 1},
                {TAVREL_FIT_AT_BOUND, 1},    {TAVREL_FIT_ITERATIONS, 1},  {TAVREL_FIT_ALL_ITERATIONS, 1},
                {TAVREL_FIT_DISPERSION, 0}};
  const int names = counts ? kCountsDiagnosisNames : kDiagnosisNames;
  const int count = LENGTH(strings[names]);
  SEXP d = PROTECT(named_list(names, count));
  int k;
  for (k = 0; k < count; ++k) {
    const double x = diag[fields[k].slot];
    SET_VECTOR_ELT(d, k, fields[k].count ? Rf_ScalarInteger((int)x) : Rf_ScalarReal(x));
  }
  UNPROTECT(1);
  return d;
}

/* The five statistics of TavrelL1G/TavrelL2G at the result. */
static SEXP graduation_stats(const double *diag) {
  SEXP s = PROTECT(Rf_allocVector(REALSXP, 5));
  memcpy(REAL(s), diag + TAVREL_FIT_OBJECTIVE, 5 * sizeof(double));
  Rf_setAttrib(s, R_NamesSymbol, strings[kStatsNames]);
  UNPROTECT(1);
  return s;
}

/* x labelled as the data are: by their names, or their dimnames for a matrix (which x already
 * is). */
static void label(SEXP x, SEXP data, int grid) {
  SEXP labels = Rf_getAttrib(data, grid ? R_DimNamesSymbol : R_NamesSymbol);
  if (labels != R_NilValue) Rf_setAttrib(x, grid ? R_DimNamesSymbol : R_NamesSymbol, labels);
}

/* The result: values, se and edf as the fit gave them (a matrix's already shaped), labelled like
 * the data; data: y, weight, table and tweight, or deaths and exposure. The rates of counts are
 * exp(values), as R's exp() gives them. */
static SEXP graduation(SEXP call, SEXP model, SEXP values, SEXP se, SEXP edf, const double *diag, SEXP *data,
                       SEXP filled, int counts) {
  const int grid = Rf_getAttrib(data[0], R_DimSymbol) != R_NilValue, fields = counts ? kCountsFields : kGaussianFields;
  SEXP fit = PROTECT(named_list(fields, LENGTH(strings[fields])));
  int at = 0, k;
  label(values, data[0], grid);
  label(se, data[0], grid);
  label(edf, data[0], grid);
  SET_VECTOR_ELT(fit, at++, values);
  if (counts) {
    const R_xlen_t n = XLENGTH(values);
    SEXP rates = PROTECT(Rf_allocVector(REALSXP, n));
    const double *theta = REAL(values);
    double *mu = REAL(rates);
    R_xlen_t i;
    for (i = 0; i < n; ++i) mu[i] = exp(theta[i]);
    DUPLICATE_ATTRIB(rates, values);
    SET_VECTOR_ELT(fit, at++, rates);
    UNPROTECT(1);
  }
  SET_VECTOR_ELT(fit, at++, se);
  SET_VECTOR_ELT(fit, at++, edf);
  SET_VECTOR_ELT(fit, at++, Rf_ScalarReal(diag[TAVREL_FIT_H]));
  SET_VECTOR_ELT(fit, at++, grid ? Rf_ScalarReal(diag[TAVREL_FIT_V]) : R_NilValue);
  SET_VECTOR_ELT(fit, at++, diagnosis(diag, counts));
  if (!counts) SET_VECTOR_ELT(fit, at++, graduation_stats(diag));
  SET_VECTOR_ELT(fit, at++, model);
  for (k = 0; k < (counts ? 2 : 4); ++k) SET_VECTOR_ELT(fit, at++, data[k]);
  SET_VECTOR_ELT(fit, at++, filled);
  SET_VECTOR_ELT(fit, at++, call);
  Rf_classgets(fit, strings[counts ? kCountsClass : kGaussianClass]);
  UNPROTECT(1);
  return fit;
}

/* The result of the checked path: out the list of tavrel_fit1() and the others (a matrix's values
 * shaped by the R code), model as the R code made it; table and tweight are ignored for counts. */
SEXP tavrel_graduation(SEXP call, SEXP model, SEXP out, SEXP observed, SEXP weight, SEXP table, SEXP tweight,
                       SEXP filled, SEXP counts) {
  SEXP data[4], fit;
  /* Copies to label: out, the R code's, keeps its own. */
  SEXP values = PROTECT(Rf_duplicate(VECTOR_ELT(out, 1))), se = PROTECT(Rf_duplicate(VECTOR_ELT(out, 2)));
  SEXP edf = PROTECT(Rf_duplicate(VECTOR_ELT(out, 3)));
  data[0] = observed;
  data[1] = weight;
  data[2] = table;
  data[3] = tweight;
  fit = graduation(call, model, values, se, edf, reals(VECTOR_ELT(out, 4), TAVREL_FIT_DIAG_SIZE, "diag"), data,
                   filled, Rf_asLogical(counts) == TRUE);
  UNPROTECT(3);
  return fit;
}

/* ---- The plain call of a sequence. ---- */

/* Whether x is a sequence that the plain call takes as it is: doubles or integers without a class
 * or dimensions. */
static int plain(SEXP x) {
  return (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && !OBJECT(x) &&
         Rf_getAttrib(x, R_DimSymbol) == R_NilValue && XLENGTH(x) <= INT32_MAX;
}

/* x as doubles: itself, or its integers as doubles with its attributes, as the R code makes them. */
static SEXP doubles(SEXP x) { return TYPEOF(x) == REALSXP ? x : Rf_coerceVector(x, REALSXP); }

/* One number, not NA: a double or an integer without a class, in *value. */
static int number(SEXP x, double *value) {
  if (TYPEOF(x) == REALSXP && XLENGTH(x) == 1 && !OBJECT(x)) *value = REAL(x)[0];
  else if (TYPEOF(x) == INTSXP && XLENGTH(x) == 1 && !OBJECT(x) && INTEGER(x)[0] != NA_INTEGER) *value = INTEGER(x)[0];
  else return 0;
  return !ISNAN(*value);
}

/* The label as a whole number in *x, as strtoi(label, 10L) reads one (whose NA_integer_, INT_MIN,
 * is none); the usual label, up to nine digits after an optional minus, read here at once. */
static int whole_number(SEXP label, long *x) {
  const char *text = CHAR(label), *p = text + (*text == '-');
  char *end;
  int k;
  if (label == NA_STRING || *text == '\0') return 0;
  for (k = 0, *x = 0; k < 9 && p[k] >= '0' && p[k] <= '9'; ++k) *x = 10 * *x + (p[k] - '0');
  if (k > 0 && p[k] == '\0') {
    if (*text == '-') *x = -*x;
    return 1;
  }
  errno = 0;
  *x = strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && *x <= INT_MAX && *x > INT_MIN;
}

/* Whether the labels let the plain call through: none, labels that are not all whole numbers, or
 * whole numbers rising by 1 (gaps among them, and labels out of order, are for the R code, which
 * fills or refuses them). R keeps one copy of each string, so that a label that is one of the
 * ages made at load is known by its address, unread. */
static int consecutive(SEXP names) {
  const SEXP *labels, *ages = STRING_PTR_RO(strings[kAgeLabels]);
  const long count = (long)XLENGTH(strings[kAgeLabels]);
  R_xlen_t n, k;
  long first = 0, x;
  int rising = 1;
  if (names == R_NilValue) return 1;
  n = XLENGTH(names);
  labels = STRING_PTR_RO(names); /* names made from numbers are expanded once, not one at a time */
  for (k = 0; k < n; ++k) {
    if (rising && k > 0 && first + k >= 0 && first + k < count && labels[k] == ages[first + k]) continue;
    if (!whole_number(labels[k], &x)) return 1;
    if (k == 0) first = x;
    else if (x != first + k) rising = 0;
  }
  return rising;
}

/* Whether weight's names, where both have them, are y's: the same strings, which R keeps once. */
static int same_names(SEXP weight, SEXP y) {
  SEXP a = Rf_getAttrib(weight, R_NamesSymbol), b = Rf_getAttrib(y, R_NamesSymbol);
  const SEXP *p, *q;
  R_xlen_t k;
  if (a == R_NilValue || b == R_NilValue || a == b) return 1;
  p = STRING_PTR_RO(a);
  q = STRING_PTR_RO(b);
  for (k = 0; k < XLENGTH(a); ++k)
    if (p[k] != q[k]) return 0;
  return 1;
}

/* The criterion by its name in any case (of its ASCII letters), as the library's code; 0 for any
 * other. */
static int32_t criterion_code(SEXP criterion) {
  static const char *const names[] = {"reml", "gcv", "aic", "bic"};
  static const int32_t codes[] = {TAVREL_FIT_REML, TAVREL_FIT_GCV, TAVREL_FIT_AIC, TAVREL_FIT_BIC};
  const char *text;
  int k, i;
  if (TYPEOF(criterion) != STRSXP || XLENGTH(criterion) != 1 || OBJECT(criterion) ||
      STRING_ELT(criterion, 0) == NA_STRING)
    return 0;
  text = CHAR(STRING_ELT(criterion, 0));
  for (k = 0; k < 4; ++k) {
    for (i = 0; names[k][i] != '\0' && (text[i] | 0x20) == names[k][i]; ++i) continue;  /* A-Z as a-z */
    if (names[k][i] == '\0' && text[i] == '\0') return codes[k];
  }
  return 0;
}

/* What the plain call of a sequence is given besides its data, as the R code would check it. */
typedef struct {
  int32_t n, order, criterion, maxit, threads, dispersion;
  double h, r, tol;
  int chosen;
} Plain;

/* A whole number from 0 to INT32_MAX (maxit, threads) in *value. */
static int count(SEXP x, int32_t *value) {
  double y;
  if (!number(x, &y) || y != trunc(y) || !(y >= 0.0 && y <= INT32_MAX)) return 0;
  *value = (int32_t)y;
  return 1;
}

/* Whether y and weight (NULL: ones), the order, the smoothing, the criterion, the trend and the
 * threads (which a sequence keeps in its model for the calls that follow) are those of a sequence
 * that the plain call takes, in p. */
static int plain_settings(Plain *p, SEXP y, SEXP weight, SEXP order, SEXP h, SEXP criterion, SEXP r,
                          SEXP threads) {
  double x;
  if (!plain(y) || !consecutive(Rf_getAttrib(y, R_NamesSymbol))) return 0;
  p->n = (int32_t)XLENGTH(y);
  if (!Rf_isNull(weight) && (!plain(weight) || XLENGTH(weight) != p->n || !same_names(weight, y))) return 0;
  if (!number(order, &x) || !(x == 1.0 || x == 2.0 || x == 3.0 || x == 4.0) || p->n < 2 * x + 1) return 0;
  p->order = (int32_t)x;
  p->chosen = Rf_isNull(h);
  p->h = 0.0;
  if (!p->chosen && (!number(h, &p->h) || !(p->h > 0.0 && p->h < R_PosInf))) return 0;
  p->criterion = criterion_code(criterion);
  if (p->criterion == 0 || !number(r, &p->r) || !R_FINITE(p->r) || !count(threads, &p->threads)) return 0;
  if (p->r == 0.0) p->r = 0.0; /* -0 as +0, as the R code takes r == 0 */
  return 1;
}

/* The model of a result, as gaussian_model() (and for counts graduate_counts()) makes it. */
static SEXP plain_model(const Plain *p, int counts) {
  const int names = counts ? kCountsModelNames : kGaussianModelNames;
  SEXP model = PROTECT(named_list(names, LENGTH(strings[names])));
  SEXP chosen = Rf_allocVector(LGLSXP, 2);
  SET_VECTOR_ELT(model, 6, chosen);
  LOGICAL(chosen)[0] = p->chosen;
  LOGICAL(chosen)[1] = FALSE;
  Rf_setAttrib(chosen, R_NamesSymbol, strings[kChosenNames]);
  SET_VECTOR_ELT(model, 0, Rf_ScalarLogical(FALSE));
  SET_VECTOR_ELT(model, 1, Rf_ScalarInteger(p->order));
  SET_VECTOR_ELT(model, 2, Rf_ScalarReal(p->h));
  SET_VECTOR_ELT(model, 3, Rf_ScalarReal(0.0));
  SET_VECTOR_ELT(model, 4, Rf_ScalarReal(p->r));
  SET_VECTOR_ELT(model, 5, Rf_ScalarInteger(p->criterion));
  SET_VECTOR_ELT(model, 7, Rf_ScalarReal(0.0));
  SET_VECTOR_ELT(model, 8, Rf_ScalarInteger(p->threads));
  if (counts) {
    SET_VECTOR_ELT(model, 9, Rf_ScalarReal(p->tol));
    SET_VECTOR_ELT(model, 10, Rf_ScalarInteger(p->maxit));
    SET_VECTOR_ELT(model, 11, Rf_ScalarLogical(p->dispersion));
  }
  UNPROTECT(1);
  return model;
}

/* The result of the plain call, or on a failure of the library the list of its code and message
 * (which the R code tells in R's terms); the arrays of plain_outputs() are let go. */
static SEXP plain_result(SEXP call, const Plain *p, SEXP *data, int counts, FitOutputs *o, int32_t code) {
  SEXP fit;
  if (code != 0) {
    fit = PROTECT(result(kStatusNames, code));
    set_message(fit, code, o->msg);
  } else {
    PROTECT(fit = plain_model(p, counts));
    fit = graduation(call, fit, o->arrays[0], o->arrays[1], o->arrays[2], o->diag, data, R_NilValue, counts);
  }
  UNPROTECT(4);
  return fit;
}

/* graduate(y, weight, order, h, criterion, r = r, factor = factor, threads = threads) of a sequence
 * without a table: its result, the list of the library's failure, or NULL for the R code's checks. */
SEXP tavrel_graduate1(SEXP call, SEXP y, SEXP weight, SEXP order, SEXP h, SEXP criterion, SEXP r, SEXP factor,
                      SEXP threads) {
  SEXP data[4], fit;
  Plain p;
  FitOutputs o;
  double f;
  R_xlen_t k;
  if (!number(factor, &f) || f != 0.0 || !plain_settings(&p, y, weight, order, h, criterion, r, threads))
    return R_NilValue;
  data[0] = PROTECT(doubles(y));
  if (Rf_isNull(weight)) {
    data[1] = PROTECT(Rf_allocVector(REALSXP, p.n));
    for (k = 0; k < p.n; ++k) REAL(data[1])[k] = 1.0;
  } else {
    data[1] = PROTECT(doubles(weight));
  }
  data[2] = data[3] = R_NilValue;
  plain_outputs(&o, p.n);
  fit = plain_result(call, &p, data, 0, &o,
                     fit1(p.n, p.order, p.criterion, p.h, p.r, 0.0, REAL(data[0]), REAL(data[1]), NULL, NULL, &o));
  UNPROTECT(2);
  return fit;
}

/* graduate_counts(deaths, exposure, order, h, criterion, r = r, tol = tol, maxit = maxit,
 * threads = threads, overdispersion = overdispersion) of a sequence: as tavrel_graduate1(). */
SEXP tavrel_graduate_counts1(SEXP call, SEXP deaths, SEXP exposure, SEXP order, SEXP h, SEXP criterion, SEXP r,
                             SEXP tol, SEXP maxit, SEXP threads, SEXP overdispersion) {
  SEXP data[2], fit;
  Plain p;
  FitOutputs o;
  if (Rf_isNull(exposure) || !number(tol, &p.tol) || !(p.tol >= 0.0 && p.tol < 1.0) || !count(maxit, &p.maxit) ||
      TYPEOF(overdispersion) != LGLSXP || XLENGTH(overdispersion) != 1 || OBJECT(overdispersion) ||
      LOGICAL(overdispersion)[0] == NA_LOGICAL ||
      !plain_settings(&p, deaths, exposure, order, h, criterion, r, threads))
    return R_NilValue;
  p.dispersion = LOGICAL(overdispersion)[0] != 0;
  data[0] = PROTECT(doubles(deaths));
  data[1] = PROTECT(doubles(exposure));
  plain_outputs(&o, p.n);
  fit = plain_result(call, &p, data, 1, &o,
                     counts1(p.n, p.order, p.criterion, p.h, p.r, p.tol, p.maxit, p.dispersion, REAL(data[0]),
                             REAL(data[1]), &o));
  UNPROTECT(2);
  return fit;
}

/* ---- The four functions of libTavrel64. ---- */

SEXP tavrel_l1g(SEXP n, SEXP order, SEXP h, SEXP r, SEXP factor, SEXP raw, SEXP weight, SEXP tweight, SEXP table) {
  const int32_t m = integer(n, "n");
  SEXP list = PROTECT(result(kGraduationNames, 0));
  char msg[TAVREL_L1G_MSG_SIZE] = "";
  double *grad = REAL(vector(list, 1, m)), *stat = REAL(vector(list, 2, 5));
  int32_t code;
  memset(stat, 0, 5 * sizeof(double));
  code = TavrelL1G(m, integer(order, "order"), real(h, "h"), real(r, "r"), real(factor, "factor"),
                   reals(raw, m, "raw"), reals(weight, m, "weight"), grad, stat, optional(tweight, m, "tweight"),
                   optional(table, m, "table"), msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  set_message(list, code, msg);
  UNPROTECT(1);
  return list;
}

SEXP tavrel_l2g(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP h, SEXP v, SEXP hr, SEXP vr, SEXP factor,
                SEXP raw, SEXP weight, SEXP tweight, SEXP table) {
  int32_t rows, cols;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  SEXP list = PROTECT(result(kGraduationNames, 0));
  char msg[TAVREL_L2G_MSG_SIZE] = "";
  double *grad = REAL(vector(list, 1, m)), *stat = REAL(vector(list, 2, 5));
  int32_t code;
  memset(stat, 0, 5 * sizeof(double));
  code = TavrelL2G(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), real(h, "h"), real(v, "v"),
                   real(hr, "hr"), real(vr, "vr"), real(factor, "factor"), reals(raw, m, "raw"),
                   reals(weight, m, "weight"), grad, stat, optional(tweight, m, "tweight"), optional(table, m, "table"),
                   msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  set_message(list, code, msg);
  UNPROTECT(1);
  return list;
}

/* a: the n x n matrix, row-major. */
SEXP tavrel_solv_eq(SEXP n, SEXP a, SEXP b) {
  const int32_t m = integer(n, "n");
  const R_xlen_t size = m > 0 ? (R_xlen_t)m * m : 0;
  SEXP list = PROTECT(result(kSolveNames, 0));
  double *x = REAL(vector(list, 1, m));
  const double residual = SolvEq(m, reals(a, size, "a"), reals(b, m, "b"), x);
  SET_VECTOR_ELT(list, 0, Rf_ScalarReal(residual));
  UNPROTECT(1);
  return list;
}

SEXP tavrel_mort_fn(SEXP dfirst, SEXP dlast, SEXP ofirst, SEXP olast, SEXP plow, SEXP phigh, SEXP force, SEXP logit,
                    SEXP raw, SEXP weight) {
  const int32_t df = integer(dfirst, "dfirst"), dl = integer(dlast, "dlast");
  const int32_t of = integer(ofirst, "ofirst"), ol = integer(olast, "olast");
  const int32_t pl = integer(plow, "plow"), ph = integer(phigh, "phigh");
  /* MortFn writes nothing when its tests of these counts fail, so no more room is needed. */
  const R_xlen_t ages = (R_xlen_t)dl - df + 1, out = (R_xlen_t)ol - of + 1, terms = (R_xlen_t)ph - pl + 1;
  SEXP list = PROTECT(result(kMortNames, 0));
  double *grad = REAL(vector(list, 1, out));
  double *stat = REAL(vector(list, 2, 2 + (terms < 0 ? 0 : terms > TAVREL_MORTFN_MAX_COEFFICIENTS ? 0 : terms)));
  const int32_t code = MortFn(df, dl, of, ol, pl, ph, integer(force, "force"), integer(logit, "logit"),
                              reals(raw, ages, "raw"), reals(weight, ages, "weight"), grad, stat);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  UNPROTECT(1);
  return list;
}

/* The numbers of tavrel/fit.h that the R code uses, by their names there: the header is their one
 * source. */
SEXP tavrel_constants(void) {
#define TAVREL_CONSTANT(name) {#name, name}
  static const struct {
    const char *name;
    double value;
  } table[] = {
      TAVREL_CONSTANT(TAVREL_FIT_REML),        TAVREL_CONSTANT(TAVREL_FIT_GCV),
      TAVREL_CONSTANT(TAVREL_FIT_AIC),         TAVREL_CONSTANT(TAVREL_FIT_BIC),
      TAVREL_CONSTANT(TAVREL_FIT_H_MIN),       TAVREL_CONSTANT(TAVREL_FIT_H_MAX),
      TAVREL_CONSTANT(TAVREL_FIT_TOLERANCE),   TAVREL_CONSTANT(TAVREL_FIT_MAX_ITERATIONS),
      TAVREL_CONSTANT(TAVREL_FIT_GAUSSIAN),    TAVREL_CONSTANT(TAVREL_FIT_POISSON),
      TAVREL_CONSTANT(TAVREL_FIT_DIAG_SIZE),   TAVREL_CONSTANT(TAVREL_FIT_H),
      TAVREL_CONSTANT(TAVREL_FIT_V),           TAVREL_CONSTANT(TAVREL_FIT_DEV),
      TAVREL_CONSTANT(TAVREL_FIT_PEN),         TAVREL_CONSTANT(TAVREL_FIT_EDF),
      TAVREL_CONSTANT(TAVREL_FIT_NPOS),        TAVREL_CONSTANT(TAVREL_FIT_AIC_VALUE),
      TAVREL_CONSTANT(TAVREL_FIT_BIC_VALUE),   TAVREL_CONSTANT(TAVREL_FIT_GCV_VALUE),
      TAVREL_CONSTANT(TAVREL_FIT_REML_VALUE),  TAVREL_CONSTANT(TAVREL_FIT_EVALUATIONS),
      TAVREL_CONSTANT(TAVREL_FIT_AT_BOUND),    TAVREL_CONSTANT(TAVREL_FIT_ITERATIONS),
      TAVREL_CONSTANT(TAVREL_FIT_ALL_ITERATIONS), TAVREL_CONSTANT(TAVREL_FIT_DISPERSION),
      TAVREL_CONSTANT(TAVREL_FIT_DISPERSION_UNDEFINED), TAVREL_CONSTANT(TAVREL_FIT_H_AT_MIN),
      TAVREL_CONSTANT(TAVREL_FIT_H_AT_MAX),    TAVREL_CONSTANT(TAVREL_FIT_V_AT_MIN),
      TAVREL_CONSTANT(TAVREL_FIT_V_AT_MAX),    TAVREL_CONSTANT(TAVREL_FIT_OK),
      TAVREL_CONSTANT(TAVREL_FIT_FEW_WEIGHTS), TAVREL_CONSTANT(TAVREL_FIT_FEW_EXPOSED),
      TAVREL_CONSTANT(TAVREL_FIT_SERIES_FAILED), TAVREL_CONSTANT(TAVREL_FIT_TABLE_COLUMNS),
      TAVREL_CONSTANT(TAVREL_FIT_GROUPS_GAP),  TAVREL_CONSTANT(TAVREL_FIT_GROUPS_OVERLAP),
      TAVREL_CONSTANT(TAVREL_FIT_EMPTY_GROUP), TAVREL_CONSTANT(TAVREL_FIT_OPEN_NOT_LAST),
      TAVREL_CONSTANT(TAVREL_FIT_BAD_GROUPS),
  };
#undef TAVREL_CONSTANT
  const int count = (int)(sizeof table / sizeof table[0]);
  SEXP values = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
  int k;
  for (k = 0; k < count; ++k) {
    REAL(values)[k] = table[k].value;
    SET_STRING_ELT(names, k, Rf_mkChar(table[k].name));
  }
  Rf_setAttrib(values, R_NamesSymbol, names);
  UNPROTECT(2);
  return values;
}

static const R_CallMethodDef calls[] = {
    {"tavrel_constants", (DL_FUNC)&tavrel_constants, 0},
    {"tavrel_fit1", (DL_FUNC)&tavrel_fit1, 11},
    {"tavrel_fit2", (DL_FUNC)&tavrel_fit2, 16},
    {"tavrel_fit_counts1", (DL_FUNC)&tavrel_fit_counts1, 11},
    {"tavrel_fit_counts2", (DL_FUNC)&tavrel_fit_counts2, 16},
    {"tavrel_fit_many", (DL_FUNC)&tavrel_fit_many, 16},
    {"tavrel_fit_grouped1", (DL_FUNC)&tavrel_fit_grouped1, 12},
    {"tavrel_fit_grouped2", (DL_FUNC)&tavrel_fit_grouped2, 17},
    {"tavrel_residuals", (DL_FUNC)&tavrel_residuals, 6},
    {"tavrel_life_table1", (DL_FUNC)&tavrel_life_table1, 11},
    {"tavrel_life_table2", (DL_FUNC)&tavrel_life_table2, 16},
    {"tavrel_graduation", (DL_FUNC)&tavrel_graduation, 9},
    {"tavrel_graduate1", (DL_FUNC)&tavrel_graduate1, 9},
    {"tavrel_graduate_counts1", (DL_FUNC)&tavrel_graduate_counts1, 11},
    {"tavrel_l1g", (DL_FUNC)&tavrel_l1g, 9},
    {"tavrel_l2g", (DL_FUNC)&tavrel_l2g, 13},
    {"tavrel_solv_eq", (DL_FUNC)&tavrel_solv_eq, 3},
    {"tavrel_mort_fn", (DL_FUNC)&tavrel_mort_fn, 10},
    {NULL, NULL, 0}};

void attribute_visible R_init_tavrel(DllInfo *dll) {
  make_names();
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
