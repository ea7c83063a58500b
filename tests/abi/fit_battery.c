/* A fixed battery of calls to the fit library, every output printed as its exact bits: the same
 * bytes from the library built for every platform. Smoothing fixed and chosen by each criterion,
 * in one and two dimensions, for rates with weights and for deaths with exposures, failures and
 * their messages included. It loads the library by name at run time, as a host program does. */
#include <math.h>

#include "battery_io.h"
#include "tavrel/fit.h"

static int32_t (*Fit1)(int32_t n, int32_t order, int32_t criterion, double h, double r, double factor,
                       const double *raw, const double *weight, double *grad, double *se, double *edf,
                       double *diag, const double *tweight, const double *table, char *msg);
static int32_t (*Fit2)(int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h,
                       double v, double hr, double vr, double factor, int32_t threads, const double *raw,
                       const double *weight, double *grad, double *se, double *edf, double *diag, const double *tweight,
                       const double *table, char *msg);
static int32_t (*Counts1)(int32_t n, int32_t order, int32_t criterion, double h, double r, double tol,
                          int32_t maxit, int32_t dispersion, const double *deaths, const double *exposure,
                          double *theta, double *se, double *edf, double *diag, char *msg);
static int32_t (*Counts2)(int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h,
                          double v, double hr, double vr, double tol, int32_t maxit, int32_t dispersion,
                          int32_t threads, const double *deaths,
                          const double *exposure, double *theta, double *se, double *edf, double *diag,
                          char *msg);

static int32_t (*Many)(int32_t k, const int32_t *start, int32_t model, int32_t order, int32_t criterion, double r,
                       double factor, double tol, int32_t maxit, int32_t dispersion, int32_t threads, const double *h, const double *raw,
                       const double *weight, double *grad, double *se, double *edf, double *diag, int32_t *codes,
                       const double *tweight, const double *table, char *msg);

static int32_t (*Residuals)(int32_t n, int32_t model, int32_t k, const int32_t *first, const double *observed,
                            const double *weight, const double *values, double dispersion, double *residuals, char *msg);
static int32_t (*LifeTable1)(int32_t n, int32_t order, double h, double r, double dispersion, int32_t k,
                             const int32_t *first, const double *exposure, const double *theta, double radix,
                             double level, int32_t open, double *table, char *msg);
static int32_t (*LifeTable2)(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v, double hr,
                             double vr, double dispersion, int32_t k, const int32_t *first, const double *exposure,
                             const double *theta, double radix, double level, int32_t open, int32_t threads,
                             double *table, char *msg);

static int32_t (*Grouped1)(int32_t n, int32_t order, int32_t criterion, double h, double r, double tol, int32_t maxit,
                           int32_t dispersion, int32_t k, const int32_t *first, const double *deaths,
                           const double *exposure, double *theta, double *se, double *edf, double *diag, char *msg);
static int32_t (*Grouped2)(int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion, double h,
                           double v, double hr, double vr, double tol, int32_t maxit, int32_t dispersion,
                           int32_t threads, int32_t k, const int32_t *first, const double *deaths,
                           const double *exposure, double *theta, double *se, double *edf, double *diag, char *msg);

static int load(const char *path) {
  static const char *const names[] = {"TavrelFit1",         "TavrelFit2",          "TavrelFitCounts1",
                                      "TavrelFitCounts2",   "TavrelFitMany",       "TavrelFitResiduals",
                                      "TavrelFitLifeTable1", "TavrelFitLifeTable2", "TavrelFitGrouped1",
                                      "TavrelFitGrouped2"};
  void *found[10];
  if (!load_names(path, names, 10, found)) return 0;
  memcpy(&Fit1, &found[0], sizeof Fit1);
  memcpy(&Fit2, &found[1], sizeof Fit2);
  memcpy(&Counts1, &found[2], sizeof Counts1);
  memcpy(&Counts2, &found[3], sizeof Counts2);
  memcpy(&Many, &found[4], sizeof Many);
  memcpy(&Residuals, &found[5], sizeof Residuals);
  memcpy(&LifeTable1, &found[6], sizeof LifeTable1);
  memcpy(&LifeTable2, &found[7], sizeof LifeTable2);
  memcpy(&Grouped1, &found[8], sizeof Grouped1);
  memcpy(&Grouped2, &found[9], sizeof Grouped2);
  return 1;
}

#define ROOM 2000 /* elements of the largest case */

static double raw[ROOM], weight[ROOM], tweight[ROOM], table[ROOM];
static double grad[ROOM], se[ROOM], edf[ROOM], diag[TAVREL_FIT_DIAG_SIZE];
static char msg[TAVREL_FIT_MSG_SIZE];

/* Deaths near E*q with q rising by 9% an element from 0.0005 (and starting again past 0.4), up to
 * 20% either way, exposures of 200 to 5199; for the Gaussian model y = ln-like values (a line
 * with noise, made without the C runtime) weighted by the deaths, and a table 0.05 above the line
 * with weights 1 to 3. gaps: every fifth element without exposure (weight 0, value NaN). */
static void make(uint32_t seed, int32_t n, int gaps) {
  double q = 0.0005;
  int32_t i;
  for (i = 0; i < n; ++i) {
    weight[i] = 200.0 + (double)(next(&seed) % 5000u);        /* exposure */
    raw[i] = floor(weight[i] * q * (0.8 + 0.4 * unit(&seed))); /* deaths */
    tweight[i] = 1.0 + (double)(i % 3);
    table[i] = -7.55 + 0.086 * (double)(i % 90);
    q = q < 0.4 ? q * 1.09 : 0.0005;
    if (gaps && i % 5 == 4) {
      weight[i] = 0.0;
      raw[i] = 0.0;
    }
  }
}

/* The Gaussian data from the counts: y = -7.6 + 0.086*(i mod 90) + noise, weighted by the deaths + 1. */
static void gaussian(uint32_t seed, int32_t n, int gaps) {
  int32_t i;
  make(seed, n, gaps);
  for (i = 0; i < n; ++i) {
    const int missing = gaps && i % 5 == 4;
    weight[i] = missing ? 0.0 : raw[i] + 1.0;
    raw[i] = missing ? NAN : -7.6 + 0.086 * (double)(i % 90) + 0.3 * (unit(&seed) - 0.5);
  }
}

static void outputs(int32_t rc, int32_t n) {
  printf(" rc=%" PRId32 "\n", rc);
  put_values("values", grad, n);
  put_values("se", se, n);
  put_values("edf", edf, n);
  put_values("diag", diag, TAVREL_FIT_DIAG_SIZE);
  put_text("msg", msg, sizeof msg);
}

static void clear(int32_t n) {
  prefill(grad, n);
  prefill(se, n);
  prefill(edf, n);
  prefill(diag, TAVREL_FIT_DIAG_SIZE);
  memset(msg, '#', sizeof msg);
}

static void sequences(void) {
  static const struct {
    int32_t n, order, criterion;
    double h, r, factor;
    int gaps;
  } cases[] = {
      {5, 2, 1, 0.0, 0.0, 0.0, 0},   {30, 1, 1, 0.0, 0.05, 0.0, 0}, {30, 2, 2, 0.0, 0.0, 0.0, 1},
      {60, 3, 3, 0.0, -0.02, 0.3, 0}, {101, 2, 1, 0.0, 0.0, 0.0, 0}, {101, 3, 4, 0.0, 0.0, 0.0, 1},
      {120, 4, 1, 0.0, 0.01, 0.5, 1}, {40, 2, 1, 250.0, 0.0, 0.0, 0}, {ROOM, 2, 1, 0.0, 0.0, 0.0, 1},
      {4, 2, 1, 0.0, 0.0, 0.0, 0},   {20, 2, 7, 0.0, 0.0, 0.0, 0},  {20, 2, 1, -3.0, 0.0, 0.0, 0},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const int32_t n = cases[k].n;
    const int blended = !(cases[k].factor == 0.0);
    gaussian(6000u + (uint32_t)k, n, cases[k].gaps);
    clear(n);
    printf("TavrelFit1 n=%" PRId32 " order=%" PRId32 " criterion=%" PRId32 " gaps=%d h r factor", n, cases[k].order,
           cases[k].criterion, cases[k].gaps);
    put_bits(cases[k].h);
    put_bits(cases[k].r);
    put_bits(cases[k].factor);
    outputs(Fit1(n, cases[k].order, cases[k].criterion, cases[k].h, cases[k].r, cases[k].factor, raw, weight, grad,
                 se, edf, diag, blended ? tweight : NULL, blended ? table : NULL, msg), n);
    make(7000u + (uint32_t)k, n, cases[k].gaps);
    clear(n);
    printf("TavrelFitCounts1 n=%" PRId32 " order=%" PRId32 " criterion=%" PRId32 " gaps=%d", n, cases[k].order,
           cases[k].criterion, cases[k].gaps);
    outputs(Counts1(n, cases[k].order, cases[k].criterion, cases[k].h, cases[k].r, 0.0, 0, 0, raw, weight, grad,
                    se, edf, diag, msg), n);
  }
}

/* Grids of both orientations, wide enough for the band kernels with vectors. */
static void grids(void) {
  static const struct {
    int32_t row, col, horder, vorder, criterion;
    double h, v, hr, vr, factor;
    int gaps;
  } cases[] = {
      {5, 5, 1, 1, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0},   {12, 7, 2, 3, 1, 0.0, 0.0, 0.02, 0.0, 0.0, 1},
      {7, 12, 3, 2, 1, 0.0, 0.0, 0.0, 0.02, 0.0, 0},  {30, 20, 2, 2, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0},
      {20, 30, 2, 2, 2, 0.0, 0.0, 0.0, 0.0, 0.2, 1},  {40, 18, 2, 2, 1, 0.0, 5.0, 0.0, 0.0, 0.0, 0},
      {18, 40, 3, 2, 3, 100.0, 0.0, 0.0, -0.01, 0.0, 1}, {25, 25, 2, 2, 4, 0.0, 0.0, 0.0, 0.0, 0.0, 0},
      {9, 9, 5, 1, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const int32_t n = cases[k].row * cases[k].col;
    const int blended = !(cases[k].factor == 0.0);
    gaussian(8000u + (uint32_t)k, n, cases[k].gaps);
    clear(n);
    printf("TavrelFit2 %" PRId32 "x%" PRId32 " orders=%" PRId32 ",%" PRId32 " criterion=%" PRId32 " gaps=%d",
           cases[k].row, cases[k].col, cases[k].horder, cases[k].vorder, cases[k].criterion, cases[k].gaps);
    outputs(Fit2(cases[k].row, cases[k].col, cases[k].horder, cases[k].vorder, cases[k].criterion, cases[k].h,
                 cases[k].v, cases[k].hr, cases[k].vr, cases[k].factor, 1, raw, weight, grad, se, edf, diag,
                 blended ? tweight : NULL, blended ? table : NULL, msg), n);
    make(9000u + (uint32_t)k, n, cases[k].gaps);
    clear(n);
    printf("TavrelFitCounts2 %" PRId32 "x%" PRId32 " orders=%" PRId32 ",%" PRId32 " criterion=%" PRId32 " gaps=%d",
           cases[k].row, cases[k].col, cases[k].horder, cases[k].vorder, cases[k].criterion, cases[k].gaps);
    outputs(Counts2(cases[k].row, cases[k].col, cases[k].horder, cases[k].vorder, cases[k].criterion, cases[k].h,
                    cases[k].v, cases[k].hr, cases[k].vr, 0.0, 0, 0, 1, raw, weight, grad, se, edf, diag, msg),
            n);
  }
}

/* Thirty series of 9 to 68 elements in one call on four threads, every third with a fixed
 * smoothing and one of them bad; both models. */
static void batches(void) {
  static int32_t start[31], codes[30];
  static double h[30], many[30 * TAVREL_FIT_DIAG_SIZE];
  int model;
  for (model = TAVREL_FIT_GAUSSIAN; model <= TAVREL_FIT_POISSON; ++model) {
    int32_t s, n = 0, rc;
    for (s = 0; s < 30; ++s) {
      start[s] = n;
      n += 9 + (s * 7) % 60;
      h[s] = s % 3 == 2 ? 80.0 : 0.0;
    }
    start[30] = n;
    if (model == TAVREL_FIT_GAUSSIAN) gaussian(9500u, n, 0);
    else make(9600u, n, 0);
    weight[start[11] + 2] = -1.0; /* series 11 is bad */
    clear(n);
    prefill(many, 30 * TAVREL_FIT_DIAG_SIZE);
    memset(codes, 0x55, sizeof codes);
    rc = Many(30, start, model, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, 4, h, raw, weight, grad, se, edf, many, codes,
              NULL, NULL, msg);
    printf("TavrelFitMany model=%d rc=%" PRId32 " codes", model, rc);
    for (s = 0; s < 30; ++s) printf(" %" PRId32, codes[s]);
    printf("\n");
    put_values("values", grad, n);
    put_values("se", se, n);
    put_values("edf", edf, n);
    put_values("diag", many, 30 * TAVREL_FIT_DIAG_SIZE);
    put_text("msg", msg, sizeof msg);
  }
}

/* Life tables of counts fits, open and closed, at two levels and dispersions, a grid of each
 * orientation on three threads; the deviance residuals of each fit and the Gaussian ones of a
 * sequence. */
static void life_tables(void) {
  static const struct {
    int32_t row, col, horder, vorder, open;
    double level, dispersion;
    int gaps;
  } cases[] = {
      {1, 30, 2, 0, 1, 0.95, 1.0, 0}, {1, 101, 3, 0, 0, 0.9, 1.0, 1}, {1, 60, 1, 0, 1, 0.99, 2.5, 1},
      {25, 9, 2, 2, 1, 0.95, 1.0, 1}, {9, 25, 2, 1, 0, 0.8, 1.0, 0},
  };
  static double tab[ROOM * TAVREL_FIT_TABLE_COLUMNS];
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const int32_t row = cases[k].row, col = cases[k].col, n = row * col;
    int32_t rc;
    make(9700u + (uint32_t)k, n, cases[k].gaps);
    clear(n);
    rc = row == 1 ? Counts1(n, cases[k].horder, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, raw, weight, grad, se, edf, diag,
                            msg)
                  : Counts2(row, col, cases[k].horder, cases[k].vorder, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.01, 0.0, 0, 0,
                            3, raw, weight, grad, se, edf, diag, msg);
    prefill(tab, n * TAVREL_FIT_TABLE_COLUMNS);
    memset(msg, '#', sizeof msg);
    if (rc == 0)
      rc = row == 1 ? LifeTable1(n, cases[k].horder, diag[TAVREL_FIT_H], 0.0, cases[k].dispersion, 0, NULL, weight, grad,
                                 1e5, cases[k].level, cases[k].open, tab, msg)
                    : LifeTable2(row, col, cases[k].horder, cases[k].vorder, diag[TAVREL_FIT_H], diag[TAVREL_FIT_V], 0.0,
                                 0.01, cases[k].dispersion, 0, NULL, weight, grad, 1e5, cases[k].level, cases[k].open,
                                 3, tab, msg);
    printf("TavrelFitLifeTable %" PRId32 "x%" PRId32 " open=%" PRId32 " rc=%" PRId32 "\n", row, col, cases[k].open, rc);
    put_values("table", tab, n * TAVREL_FIT_TABLE_COLUMNS);
    put_text("msg", msg, sizeof msg);
    prefill(se, n);
    rc = Residuals(n, TAVREL_FIT_POISSON, 0, NULL, raw, weight, grad, cases[k].dispersion, se, msg);
    printf("TavrelFitResiduals rc=%" PRId32 "\n", rc);
    put_values("residuals", se, n);
  }
  gaussian(9800u, 40, 1);
  Fit1(40, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, raw, weight, grad, NULL, NULL, NULL, NULL, NULL, msg);
  prefill(se, 40);
  printf("TavrelFitResiduals Gaussian rc=%" PRId32 "\n", Residuals(40, TAVREL_FIT_GAUSSIAN, 0, NULL, raw, weight, grad, 1.0, se, msg));
  put_values("residuals", se, 40);
  /* A refusal and its message. */
  printf("TavrelFitLifeTable1 rc=%" PRId32 "\n",
         LifeTable1(30, 2, 10.0, 0.0, 1.0, 0, NULL, weight, grad, 1e5, 1.5, 1, tab, msg));
  put_text("msg", msg, sizeof msg);
}

/* Counts with their dispersion estimated: a sequence at a fixed smoothing and chosen by each
 * criterion, and a grid chosen by REML on two threads. */
static void dispersed(void) {
  int32_t criterion;
  for (criterion = 0; criterion <= TAVREL_FIT_BIC; ++criterion) { /* 0: h fixed at 50 */
    make(9900u, 60, 1);
    clear(60);
    printf("TavrelFitDispersed Counts1 n=60 criterion=%" PRId32, criterion);
    outputs(Counts1(60, 2, criterion == 0 ? TAVREL_FIT_REML : criterion, criterion == 0 ? 50.0 : 0.0, 0.0, 0.0, 0, 1,
                    raw, weight, grad, se, edf, diag, msg), 60);
  }
  make(9910u, 300, 0);
  clear(300);
  printf("TavrelFitDispersed Counts2 20x15");
  outputs(Counts2(20, 15, 2, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 1, 2, raw, weight, grad, se, edf, diag,
                  msg), 300);
}

/* Deaths of 61 ages grouped as 0, 1-4, 5-9, ..., 55-59, 60 (the last alone), by each criterion
 * and at a fixed smoothing, with the exposures of the ages, without them, and with a dispersion. */
static void grouped(void) {
  static int32_t first[14];
  static double deaths[14];
  int32_t g, k = 0, criterion;
  first[k++] = 0;
  for (g = 1; g <= 60; g = g == 1 ? 5 : g + 5) first[k++] = g;
  for (criterion = 0; criterion <= TAVREL_FIT_BIC + 2; ++criterion) {
    const int fixed = criterion == 0 || criterion > TAVREL_FIT_BIC, bare = criterion == TAVREL_FIT_BIC + 1;
    int32_t i;
    make(9920u, 61, 0);
    for (g = 0; g < k; ++g) deaths[g] = 0.0;
    for (g = 0, i = 0; i < 61; ++i) {
      if (g + 1 < k && i == first[g + 1]) ++g;
      deaths[g] += raw[i];
    }
    clear(61);
    printf("TavrelFitGrouped1 k=%" PRId32 " criterion=%" PRId32, k, criterion);
    outputs(Grouped1(61, 2, fixed ? TAVREL_FIT_REML : criterion, fixed ? 30.0 : 0.0, 0.0, 0.0, 0,
                     criterion == TAVREL_FIT_BIC + 2, k, first, deaths, bare ? NULL : weight, grad, se, edf, diag,
                     msg),
            61);
  }
}

/* A grid of 31 ages by 8 years, the ages grouped as 0, 1-4, 5-9, ..., 25-29, 30 in every year:
 * at fixed smoothings on 1 thread, and both chosen by REML on 3 threads with a dispersion. */
static void grouped_grid(void) {
  static int32_t first[8];
  static double deaths[8 * 8];
  int32_t g, k = 0, i, j, fixed;
  first[k++] = 0;
  for (g = 1; g <= 30; g = g == 1 ? 5 : g + 5) first[k++] = g;
  for (fixed = 1; fixed >= 0; --fixed) {
    make(9930u, 31 * 8, 0);
    for (g = 0; g < k * 8; ++g) deaths[g] = 0.0;
    for (i = 0, g = 0; i < 31; ++i) {
      if (g + 1 < k && i == first[g + 1]) ++g;
      for (j = 0; j < 8; ++j) deaths[g * 8 + j] += raw[i * 8 + j];
    }
    clear(31 * 8);
    printf("TavrelFitGrouped2 31x8 k=%" PRId32 " fixed=%d", k, fixed);
    outputs(Grouped2(31, 8, 2, 2, TAVREL_FIT_REML, fixed ? 40.0 : 0.0, fixed ? 20.0 : 0.0, 0.0, 0.0, 0.0, 0,
                     !fixed, fixed ? 1 : 3, k, first, deaths, weight, grad, se, edf, diag, msg),
            31 * 8);
  }
}

/* fit_battery [library]: the library's file name or path, by default the one of this platform. */
int main(int argc, char **argv) {
#if defined(_WIN32)
  const char *path = argc > 1 ? argv[1] : "tavrelfit.dll";
#else
  const char *path = argc > 1 ? argv[1] : "libtavrelfit.so";
#endif
  buffer_output();
  if (!load(path)) return 2;
  sequences();
  grids();
  batches();
  life_tables();
  dispersed();
  grouped();
  grouped_grid();
  return fflush(stdout) == 0 ? 0 : 1;
}
