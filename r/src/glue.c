/* The package's .Call entry points: one thin wrapper for each C function of libTavrel64 and of the
 * fit library. A wrapper takes R vectors (the R code has given them their types and sizes; the
 * sizes are checked again here, since the C functions trust the sizes they are told), calls its
 * function once and returns what it gave: the code, the output arrays and the message, as a list.
 * Nothing here computes. A change of a C signature touches its wrapper here and its one caller in
 * R/ (R/library.R for grids and batches, gaussian_fit() and counts_fit() for sequences,
 * R/original.R for the four functions of libTavrel64). Grids are row-major, as the C functions
 * take them: the R code turns R's matrices. */
#include <stdint.h>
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

/* A fresh double vector of n elements (n below 0: none). */
static SEXP vector(SEXP list, int at, R_xlen_t n) {
  SEXP v = Rf_allocVector(REALSXP, n > 0 ? n : 0);
  SET_VECTOR_ELT(list, at, v);
  return v;
}

/* The list of a result: its names, the code first. */
static SEXP result(const char *const *names, int count, int32_t code) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
  int k;
  for (k = 0; k < count; ++k) SET_STRING_ELT(labels, k, Rf_mkChar(names[k]));
  Rf_setAttrib(list, R_NamesSymbol, labels);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  UNPROTECT(2);
  return list;
}

/* msg as a string, "" when the call succeeded (it is not written then). */
static SEXP message(int32_t code, const char *msg) { return Rf_mkString(code == 0 ? "" : msg); }

static const char *const fit_names[] = {"code", "values", "se", "edf", "diag", "msg"};

/* The arrays of the fit functions' outputs: values, se and edf of n elements (se and edf NULL to
 * the C function unless uncertainty is true: a fixed smoothing then solves and no more), diag. */
typedef struct {
  SEXP list;
  double *values, *se, *edf, *diag;
  char msg[TAVREL_FIT_MSG_SIZE];
} FitOutputs;

static void fit_outputs(FitOutputs *o, R_xlen_t n, SEXP uncertainty) {
  const int wanted = Rf_asLogical(uncertainty) == TRUE;
  o->list = PROTECT(Rf_allocVector(VECSXP, 6));
  o->values = REAL(vector(o->list, 1, n));
  o->se = wanted ? REAL(vector(o->list, 2, n)) : NULL;
  o->edf = wanted ? REAL(vector(o->list, 3, n)) : NULL;
  o->diag = REAL(vector(o->list, 4, TAVREL_FIT_DIAG_SIZE));
  memset(o->diag, 0, TAVREL_FIT_DIAG_SIZE * sizeof(double));
  o->msg[0] = '\0';
}

/* The rows and columns of a grid, and its cells (none when either is below 1). */
static R_xlen_t grid_cells(SEXP row, SEXP col, int32_t *rows, int32_t *cols) {
  *rows = integer(row, "row");
  *cols = integer(col, "col");
  return *rows > 0 && *cols > 0 ? (R_xlen_t)*rows * *cols : 0;
}

static SEXP fit_result(FitOutputs *o, int32_t code) {
  SEXP list = PROTECT(result(fit_names, 6, code));
  int k;
  for (k = 1; k < 5; ++k) SET_VECTOR_ELT(list, k, VECTOR_ELT(o->list, k));
  SET_VECTOR_ELT(list, 5, message(code, o->msg));
  UNPROTECT(2); /* list, o->list */
  return list;
}

SEXP tavrel_fit1(SEXP n, SEXP order, SEXP criterion, SEXP h, SEXP r, SEXP factor, SEXP raw, SEXP weight,
                 SEXP tweight, SEXP table, SEXP uncertainty) {
  const int32_t m = integer(n, "n");
  FitOutputs o;
  int32_t code;
  fit_outputs(&o, m, uncertainty);
  code = TavrelFit1(m, integer(order, "order"), integer(criterion, "criterion"), real(h, "h"), real(r, "r"),
                    real(factor, "factor"), reals(raw, m, "raw"), reals(weight, m, "weight"), o.values, o.se, o.edf,
                    o.diag, optional(tweight, m, "tweight"), optional(table, m, "table"), o.msg);
  return fit_result(&o, code);
}

SEXP tavrel_fit2(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP criterion, SEXP h, SEXP v, SEXP hr, SEXP vr,
                 SEXP factor, SEXP raw, SEXP weight, SEXP tweight, SEXP table, SEXP uncertainty) {
  int32_t rows, cols, code;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  FitOutputs o;
  fit_outputs(&o, m, uncertainty);
  code = TavrelFit2(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), integer(criterion, "criterion"),
                    real(h, "h"), real(v, "v"), real(hr, "hr"), real(vr, "vr"), real(factor, "factor"),
                    reals(raw, m, "raw"), reals(weight, m, "weight"), o.values, o.se, o.edf, o.diag,
                    optional(tweight, m, "tweight"), optional(table, m, "table"), o.msg);
  return fit_result(&o, code);
}

SEXP tavrel_fit_counts1(SEXP n, SEXP order, SEXP criterion, SEXP h, SEXP r, SEXP tol, SEXP maxit, SEXP deaths,
                        SEXP exposure, SEXP uncertainty) {
  const int32_t m = integer(n, "n");
  FitOutputs o;
  int32_t code;
  fit_outputs(&o, m, uncertainty);
  code = TavrelFitCounts1(m, integer(order, "order"), integer(criterion, "criterion"), real(h, "h"), real(r, "r"),
                          real(tol, "tol"), integer(maxit, "maxit"), reals(deaths, m, "deaths"),
                          reals(exposure, m, "exposure"), o.values, o.se, o.edf, o.diag, o.msg);
  return fit_result(&o, code);
}

SEXP tavrel_fit_counts2(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP criterion, SEXP h, SEXP v, SEXP hr,
                        SEXP vr, SEXP tol, SEXP maxit, SEXP deaths, SEXP exposure, SEXP uncertainty) {
  int32_t rows, cols, code;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  FitOutputs o;
  fit_outputs(&o, m, uncertainty);
  code = TavrelFitCounts2(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"),
                          integer(criterion, "criterion"), real(h, "h"), real(v, "v"), real(hr, "hr"),
                          real(vr, "vr"), real(tol, "tol"), integer(maxit, "maxit"), reals(deaths, m, "deaths"),
                          reals(exposure, m, "exposure"), o.values, o.se, o.edf, o.diag, o.msg);
  return fit_result(&o, code);
}

/* start: the k + 1 offsets of the series (integers); h: k smoothings or NULL. */
SEXP tavrel_fit_many(SEXP start, SEXP model, SEXP order, SEXP criterion, SEXP r, SEXP factor, SEXP tol, SEXP maxit,
                     SEXP threads, SEXP h, SEXP raw, SEXP weight, SEXP tweight, SEXP table) {
  static const char *const names[] = {"code", "values", "se", "edf", "diag", "codes", "msg"};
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
  list = PROTECT(result(names, 7, 0));
  codes = Rf_allocVector(INTSXP, k);
  SET_VECTOR_ELT(list, 5, codes);
  code = TavrelFitMany((int32_t)k, offsets, integer(model, "model"), integer(order, "order"),
                       integer(criterion, "criterion"), real(r, "r"), real(factor, "factor"), real(tol, "tol"),
                       integer(maxit, "maxit"), integer(threads, "threads"), optional(h, k, "h"),
                       reals(raw, m, "raw"), reals(weight, m, "weight"), REAL(vector(list, 1, m)),
                       REAL(vector(list, 2, m)), REAL(vector(list, 3, m)),
                       REAL(vector(list, 4, k * TAVREL_FIT_DIAG_SIZE)), INTEGER(codes),
                       optional(tweight, m, "tweight"), optional(table, m, "table"), msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  SET_VECTOR_ELT(list, 6, message(code, msg));
  UNPROTECT(1);
  return list;
}

static const char *const graduation_names[] = {"code", "grad", "stat", "msg"};

SEXP tavrel_l1g(SEXP n, SEXP order, SEXP h, SEXP r, SEXP factor, SEXP raw, SEXP weight, SEXP tweight, SEXP table) {
  const int32_t m = integer(n, "n");
  SEXP list = PROTECT(result(graduation_names, 4, 0));
  char msg[TAVREL_L1G_MSG_SIZE] = "";
  double *grad = REAL(vector(list, 1, m)), *stat = REAL(vector(list, 2, 5));
  int32_t code;
  memset(stat, 0, 5 * sizeof(double));
  code = TavrelL1G(m, integer(order, "order"), real(h, "h"), real(r, "r"), real(factor, "factor"),
                   reals(raw, m, "raw"), reals(weight, m, "weight"), grad, stat, optional(tweight, m, "tweight"),
                   optional(table, m, "table"), msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  SET_VECTOR_ELT(list, 3, message(code, msg));
  UNPROTECT(1);
  return list;
}

SEXP tavrel_l2g(SEXP row, SEXP col, SEXP horder, SEXP vorder, SEXP h, SEXP v, SEXP hr, SEXP vr, SEXP factor,
                SEXP raw, SEXP weight, SEXP tweight, SEXP table) {
  int32_t rows, cols;
  const R_xlen_t m = grid_cells(row, col, &rows, &cols);
  SEXP list = PROTECT(result(graduation_names, 4, 0));
  char msg[TAVREL_L2G_MSG_SIZE] = "";
  double *grad = REAL(vector(list, 1, m)), *stat = REAL(vector(list, 2, 5));
  int32_t code;
  memset(stat, 0, 5 * sizeof(double));
  code = TavrelL2G(rows, cols, integer(horder, "horder"), integer(vorder, "vorder"), real(h, "h"), real(v, "v"),
                   real(hr, "hr"), real(vr, "vr"), real(factor, "factor"), reals(raw, m, "raw"),
                   reals(weight, m, "weight"), grad, stat, optional(tweight, m, "tweight"), optional(table, m, "table"),
                   msg);
  SET_VECTOR_ELT(list, 0, Rf_ScalarInteger(code));
  SET_VECTOR_ELT(list, 3, message(code, msg));
  UNPROTECT(1);
  return list;
}

/* a: the n x n matrix, row-major. */
SEXP tavrel_solv_eq(SEXP n, SEXP a, SEXP b) {
  static const char *const names[] = {"result", "x"};
  const int32_t m = integer(n, "n");
  const R_xlen_t size = m > 0 ? (R_xlen_t)m * m : 0;
  SEXP list = PROTECT(result(names, 2, 0));
  double *x = REAL(vector(list, 1, m));
  const double residual = SolvEq(m, reals(a, size, "a"), reals(b, m, "b"), x);
  SET_VECTOR_ELT(list, 0, Rf_ScalarReal(residual));
  UNPROTECT(1);
  return list;
}

SEXP tavrel_mort_fn(SEXP dfirst, SEXP dlast, SEXP ofirst, SEXP olast, SEXP plow, SEXP phigh, SEXP force, SEXP logit,
                    SEXP raw, SEXP weight) {
  static const char *const names[] = {"code", "grad", "stat"};
  const int32_t df = integer(dfirst, "dfirst"), dl = integer(dlast, "dlast");
  const int32_t of = integer(ofirst, "ofirst"), ol = integer(olast, "olast");
  const int32_t pl = integer(plow, "plow"), ph = integer(phigh, "phigh");
  /* MortFn writes nothing when its tests of these counts fail, so no more room is needed. */
  const R_xlen_t ages = (R_xlen_t)dl - df + 1, out = (R_xlen_t)ol - of + 1, terms = (R_xlen_t)ph - pl + 1;
  SEXP list = PROTECT(result(names, 3, 0));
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
      TAVREL_CONSTANT(TAVREL_FIT_ALL_ITERATIONS), TAVREL_CONSTANT(TAVREL_FIT_OBJECTIVE),
      TAVREL_CONSTANT(TAVREL_FIT_FIT),         TAVREL_CONSTANT(TAVREL_FIT_SMOOTH_H),
      TAVREL_CONSTANT(TAVREL_FIT_SMOOTH_V),    TAVREL_CONSTANT(TAVREL_FIT_TABLE_FIT),
      TAVREL_CONSTANT(TAVREL_FIT_H_AT_MIN),    TAVREL_CONSTANT(TAVREL_FIT_H_AT_MAX),
      TAVREL_CONSTANT(TAVREL_FIT_V_AT_MIN),    TAVREL_CONSTANT(TAVREL_FIT_V_AT_MAX),
      TAVREL_CONSTANT(TAVREL_FIT_OK),          TAVREL_CONSTANT(TAVREL_FIT_FEW_WEIGHTS),
      TAVREL_CONSTANT(TAVREL_FIT_FEW_EXPOSED), TAVREL_CONSTANT(TAVREL_FIT_SERIES_FAILED),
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
    {"tavrel_fit2", (DL_FUNC)&tavrel_fit2, 15},
    {"tavrel_fit_counts1", (DL_FUNC)&tavrel_fit_counts1, 10},
    {"tavrel_fit_counts2", (DL_FUNC)&tavrel_fit_counts2, 14},
    {"tavrel_fit_many", (DL_FUNC)&tavrel_fit_many, 14},
    {"tavrel_l1g", (DL_FUNC)&tavrel_l1g, 9},
    {"tavrel_l2g", (DL_FUNC)&tavrel_l2g, 13},
    {"tavrel_solv_eq", (DL_FUNC)&tavrel_solv_eq, 3},
    {"tavrel_mort_fn", (DL_FUNC)&tavrel_mort_fn, 10},
    {NULL, NULL, 0}};

void attribute_visible R_init_tavrel(DllInfo *dll) {
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
