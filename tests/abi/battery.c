/* A fixed battery of calls to the exported functions, every output printed as its exact bits, a NaN
 * as "nan". The programs built for Linux and Windows on x86-64 and for Linux on aarch64 must print
 * the same bytes.
 *
 * The sign and payload of a NaN are not results: IEEE 754 leaves them to the processor. An invalid
 * operation (inf/inf, inf - inf, 0*inf) gives -NaN (fff8000000000000) on x86-64 and +NaN
 * (7ff8000000000000) on aarch64, which has no mode that gives x86's; a fitted rate extrapolated far
 * beyond the data is such a NaN.
 *
 * It reaches the library as a host program does: it is not linked against it, but loads it at run
 * time (LoadLibrary on Windows, dlopen elsewhere) and looks each function up by its name. */
#include <math.h>

#include "battery_io.h"
#include "tavrel.h"

/* The four functions as a host declares them: pointers found by name. */
static int32_t (*L1G)(int32_t n, int32_t order, double h, double r, double factor, const double *raw,
                      const double *weight, double *grad, double *stat, const double *tweight,
                      const double *table, char *msg);
static int32_t (*L2G)(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v,
                      double hr, double vr, double factor, const double *raw, const double *weight,
                      double *grad, double *stat, const double *tweight, const double *table, char *msg);
static double (*Solve)(int32_t n, const double *a, const double *b, double *x);
static int32_t (*Fit)(int32_t dfirst, int32_t dlast, int32_t ofirst, int32_t olast, int32_t plow,
                      int32_t phigh, int32_t force, int32_t logit, const double *raw,
                      const double *weight, double *grad, double *stat);

/* Loads the library from path and finds the four names; 0 when one of them is missing. */
static int load(const char *path) {
  static const char *const names[] = {"TavrelL1G", "TavrelL2G", "SolvEq", "MortFn"};
  void *found[4];
  if (!load_names(path, names, 4, found)) return 0;
  memcpy(&L1G, &found[0], sizeof L1G);
  memcpy(&L2G, &found[1], sizeof L2G);
  memcpy(&Solve, &found[2], sizeof Solve);
  memcpy(&Fit, &found[3], sizeof Fit);
  return 1;
}

#define ROOM 1200 /* elements of the largest case */

enum Weights {
  kExposures, /* the weights as made */
  kGaps,      /* every fourth rate and every fifth table value missing: weight 0, value NaN */
  kNegative,  /* one weight is -1 */
  kNone       /* every weight 0 */
};
static const char *const weight_names[] = {"exposures", "gaps", "negative", "none"};

/* Rates that rise by 9% a year from 0.0005 to about 0.5 and start again, each with up to 10% noise
 * either way; exposures of 50 to 1049 as weights; a table 3% above the rates without noise, with
 * weights 1 to 3. Then the weights are changed as the case asks. */
static void make_rates(uint32_t seed, int32_t n, enum Weights weights, double *raw, double *weight,
                       double *tweight, double *table) {
  double q = 0.0005;
  int32_t i;
  for (i = 0; i < n; ++i) {
    raw[i] = q * (0.9 + 0.2 * unit(&seed));
    weight[i] = 50.0 + (double)(next(&seed) % 1000u);
    table[i] = q * 1.03;
    tweight[i] = 1.0 + (double)(i % 3);
    q = q < 0.5 ? q * 1.09 : 0.0005;
    if (weights == kGaps && i % 4 == 3) {
      weight[i] = 0.0;
      raw[i] = NAN;
    }
    if (weights == kGaps && i % 5 == 2) {
      tweight[i] = 0.0;
      table[i] = NAN;
    }
    if (weights == kNone) weight[i] = 0.0;
  }
  if (weights == kNegative) weight[n / 2] = -1.0;
}

static void l1g_battery(void) {
  static const struct {
    int32_t n, order;
    double h, r, factor;
    enum Weights weights;
  } cases[] = {
      {3, 1, 1.0, 0.0, 0.0, kExposures},
      {5, 2, 100.0, 0.0, 0.0, kExposures},
      {9, 4, 0.5, 0.0, 0.0, kExposures},
      {12, 2, 10.0, 0.0, -0.0, kExposures},
      {30, 3, 1000.0, 0.05, 0.0, kExposures},
      {30, 2, 100.0, -0.02, 0.3, kExposures},
      {61, 1, 5.0, 0.0, 1.0, kGaps},
      {120, 4, 1e4, 0.09, 0.5, kGaps},
      {ROOM, 2, 1e5, 0.0, 0.0, kGaps},
      {ROOM, 3, 250.0, 0.01, 0.25, kExposures},
      {4, 2, 10.0, 0.0, 0.0, kExposures},
      {20, 5, 10.0, 0.0, 0.0, kExposures},
      {20, 2, 10.0, 0.0, 0.0, kNegative},
      {20, 2, -0.0, 0.0, 0.0, kExposures},
      {20, 2, 10.0, 0.0, 1.5, kExposures},
      {20, 2, NAN, 0.0, 0.0, kExposures},
      {20, 3, 10.0, 0.0, 0.0, kNone},
  };
  static double raw[ROOM], weight[ROOM], tweight[ROOM], table[ROOM], grad[ROOM];
  double stat[5];
  char msg[TAVREL_L1G_MSG_SIZE];
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const int32_t n = cases[k].n;
    const int blended = !(cases[k].factor == 0.0);
    int32_t rc;
    make_rates(1000u + (uint32_t)k, n, cases[k].weights, raw, weight, tweight, table);
    prefill(grad, n);
    prefill(stat, 5);
    memset(msg, '#', sizeof msg);
    rc = L1G(n, cases[k].order, cases[k].h, cases[k].r, cases[k].factor, raw, weight, grad,
             stat, blended ? tweight : NULL, blended ? table : NULL, msg);
    printf("TavrelL1G n=%" PRId32 " order=%" PRId32 " weights=%s h r factor", n, cases[k].order,
           weight_names[cases[k].weights]);
    put_bits(cases[k].h);
    put_bits(cases[k].r);
    put_bits(cases[k].factor);
    printf(" rc=%" PRId32 "\n", rc);
    put_values("grad", grad, n);
    put_values("stat", stat, 5);
    put_text("msg", msg, sizeof msg);
  }
}

/* Grids wide enough for every kernel of the band solver, on both orientations. */
static void l2g_battery(void) {
  static const struct {
    int32_t row, col, horder, vorder;
    double h, v, hr, vr, factor;
    enum Weights weights;
  } cases[] = {
      {3, 3, 1, 1, 1.0, 1.0, 0.0, 0.0, 0.0, kExposures},
      {12, 7, 2, 3, 10.0, 0.5, 0.02, 0.0, 0.0, kExposures},
      {7, 12, 3, 2, 0.5, 10.0, 0.0, 0.02, 0.0, kExposures},
      {40, 12, 2, 2, 100.0, 1.0, 0.0, -0.01, 0.4, kGaps},
      {60, 20, 3, 3, 50.0, 5.0, 0.03, 0.01, 0.0, kExposures},
      {20, 60, 3, 3, 5.0, 50.0, 0.01, 0.03, 0.0, kGaps},
      {30, 40, 4, 4, 1e3, 1e3, 0.0, 0.0, 1.0, kExposures},
      {9, 9, 5, 1, 1.0, 1.0, 0.0, 0.0, 0.0, kExposures},
      {9, 9, 2, 2, 1.0, 1.0, 0.0, 0.0, 0.0, kNegative},
      {9, 9, 2, 2, 1.0, 1.0, 0.0, 0.0, 0.0, kNone},
  };
  static double raw[ROOM], weight[ROOM], tweight[ROOM], table[ROOM], grad[ROOM];
  double stat[5];
  char msg[TAVREL_L2G_MSG_SIZE];
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const int32_t n = cases[k].row * cases[k].col;
    const int blended = !(cases[k].factor == 0.0);
    int32_t rc;
    make_rates(2000u + (uint32_t)k, n, cases[k].weights, raw, weight, tweight, table);
    prefill(grad, n);
    prefill(stat, 5);
    memset(msg, '#', sizeof msg);
    rc = L2G(cases[k].row, cases[k].col, cases[k].horder, cases[k].vorder, cases[k].h, cases[k].v,
             cases[k].hr, cases[k].vr, cases[k].factor, raw, weight, grad, stat,
             blended ? tweight : NULL, blended ? table : NULL, msg);
    printf("TavrelL2G %" PRId32 "x%" PRId32 " orders=%" PRId32 ",%" PRId32 " weights=%s", cases[k].row,
           cases[k].col, cases[k].horder, cases[k].vorder, weight_names[cases[k].weights]);
    printf(" rc=%" PRId32 "\n", rc);
    put_values("grad", grad, n);
    put_values("stat", stat, 5);
    put_text("msg", msg, sizeof msg);
  }
}

/* Dense systems past the size of a factorisation block, singular ones and a zero row. */
static void solveq_battery(void) {
  static const int32_t sizes[] = {0, 1, 2, 5, 17, 64, 65, 150};
  static double a[150 * 150], b[150], x[150];
  size_t k;
  for (k = 0; k < sizeof sizes / sizeof sizes[0] + 2; ++k) {
    const int32_t n = k < sizeof sizes / sizeof sizes[0] ? sizes[k] : 40;
    uint32_t seed = 3000u + (uint32_t)k;
    int32_t i, j;
    double res;
    for (i = 0; i < n; ++i) {
      for (j = 0; j < n; ++j) a[i * n + j] = unit(&seed) - 0.5 + (i == j ? 0.1 * n : 0.0);
      b[i] = unit(&seed) * 10.0 - 5.0;
    }
    if (k == sizeof sizes / sizeof sizes[0]) /* two equal rows: singular, no zero row */
      for (j = 0; j < n; ++j) a[7 * n + j] = a[3 * n + j];
    if (k == sizeof sizes / sizeof sizes[0] + 1) /* a zero row */
      for (j = 0; j < n; ++j) a[5 * n + j] = 0.0;
    prefill(x, n);
    res = Solve(n, a, b, x);
    printf("SolvEq n=%" PRId32 " result", n);
    put_bits(res);
    printf("\n");
    put_values("x", x, n);
  }
}

/* Fits with every switch, exponents below zero, and output ages beyond the data. */
/* One fit: rates that rise by 8.5% a year from 0.0002 at age 0 up to 0.6, with up to 10% noise either
 * way, and weights of 10 to 109. */
static void fit_case(uint32_t seed, int32_t dfirst, int32_t dlast, int32_t ofirst, int32_t olast,
                     int32_t plow, int32_t phigh, int32_t force, int32_t logit) {
  static double raw[ROOM], weight[ROOM], grad[ROOM], stat[16];
  const int32_t nd = dlast - dfirst + 1, no = olast - ofirst + 1;
  double q = 0.0002;
  int32_t i, rc;
  for (i = 0; i < dfirst; ++i) q *= 1.085;
  for (i = 0; i < nd; ++i) {
    raw[i] = q * (0.9 + 0.2 * unit(&seed));
    weight[i] = 10.0 + (double)(next(&seed) % 100u);
    q = q * 1.085 < 0.6 ? q * 1.085 : 0.6;
  }
  prefill(grad, no);
  prefill(stat, 16);
  rc = Fit(dfirst, dlast, ofirst, olast, plow, phigh, force, logit, raw, weight, grad, stat);
  printf("MortFn data=%" PRId32 "-%" PRId32 " out=%" PRId32 "-%" PRId32 " powers=%" PRId32 "-%" PRId32
         " force=%" PRId32 " logit=%" PRId32 " rc=%" PRId32 "\n",
         dfirst, dlast, ofirst, olast, plow, phigh, force, logit, rc);
  put_values("grad", grad, no);
  put_values("stat", stat, 16);
}

static void mortfn_battery(void) {
  static const struct {
    int32_t dfirst, dlast, ofirst, olast, plow, phigh, force, logit;
  } cases[] = {
      {30, 90, 30, 100, 0, 2, 0, 1}, {30, 90, 20, 110, 0, 3, 0, 0}, {40, 80, 40, 80, 0, 2, 1, 0},
      {40, 80, 30, 95, 0, 2, 1, 1},  {1, 60, 1, 70, -1, 2, 0, 0},   {20, 60, 70, 80, 0, 1, 0, 0},
      {0, 100, 0, 120, 0, 4, 0, 1},  {30, 39, 30, 41, 2, 1, 0, 0},  {30, 39, 0, 41, -1, 1, 0, 0},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k)
    fit_case(4000u + (uint32_t)k, cases[k].dfirst, cases[k].dlast, cases[k].ofirst, cases[k].olast,
             cases[k].plow, cases[k].phigh, cases[k].force, cases[k].logit);
}

/* Every number of coefficients from 1 to 10 over five age ranges, with and without force and logit,
 * each extrapolated to 110. The fits with many coefficients are ill-conditioned, and magnify any
 * difference in the last bit of a logarithm or an exponential: with the C runtimes' own functions
 * in place of the library's, Linux and Windows differ here. */
static void mortfn_sweep(void) {
  static const int32_t ranges[][2] = {{30, 90}, {0, 109}, {20, 100}, {60, 100}, {40, 70}};
  uint32_t seed = 5000u;
  int32_t r, plow, phigh, kind;
  for (r = 0; r < 5; ++r)
    for (plow = ranges[r][0] == 0 ? 0 : -1; plow <= 1; ++plow)
      for (phigh = plow; phigh - plow < 10; ++phigh)
        for (kind = 0; kind < 4; ++kind)
          fit_case(seed++, ranges[r][0], ranges[r][1], ranges[r][0], 110, plow, phigh, kind & 1, kind >> 1);
}

/* battery [library]: the library's file name or path, by default the one of this platform. Windows
 * finds Tavrel64.dll beside the program first. */
int main(int argc, char **argv) {
#if defined(_WIN32)
  const char *path = argc > 1 ? argv[1] : "Tavrel64.dll";
#else
  const char *path = argc > 1 ? argv[1] : "libTavrel64.so";
#endif
  buffer_output();
  if (!load(path)) return 2;
  l1g_battery();
  l2g_battery();
  solveq_battery();
  mortfn_battery();
  mortfn_sweep();
  return fflush(stdout) == 0 ? 0 : 1;
}
