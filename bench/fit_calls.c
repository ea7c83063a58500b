/* Times calls of the fit library made directly from C, for bench/r_overhead.R: the bare calls
 * against which the R package's calls of the same function on the same data are measured.
 *
 *   fit_calls LIBRARY MODEL H CALLS SAMPLES < data
 *
 * LIBRARY is loaded at run time by its path (the package's own shared object, which exports the
 * fit library's functions, or libtavrelfit.so); MODEL is gaussian (TavrelFit1 on values and
 * weights) or counts (TavrelFitCounts1 on deaths and exposures), order 2, h = H (0: chosen by
 * REML); data are n lines of two numbers. Prints, for each of SAMPLES samples of CALLS calls,
 * the seconds a call, one a line. */
#define _POSIX_C_SOURCE 199309L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavrel/fit.h"

typedef int32_t (*Fit1)(int32_t, int32_t, int32_t, double, double, double, const double *, const double *,
                        double *, double *, double *, double *, const double *, const double *, char *);
typedef int32_t (*Counts1)(int32_t, int32_t, int32_t, double, double, double, int32_t, int32_t, const double *,
                           const double *, double *, double *, double *, double *, char *);

#define ROOM 100000

static double a[ROOM], b[ROOM], grad[ROOM], se[ROOM], edf[ROOM], diag[TAVREL_FIT_DIAG_SIZE];

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
  void *library, *found;
  Fit1 fit1 = NULL;
  Counts1 counts1 = NULL;
  char msg[TAVREL_FIT_MSG_SIZE];
  double h;
  long calls, samples, s, k;
  int32_t n = 0;
  if (argc != 6) {
    fprintf(stderr, "usage: fit_calls LIBRARY gaussian|counts H CALLS SAMPLES < data\n");
    return 2;
  }
  h = atof(argv[3]);
  calls = atol(argv[4]);
  samples = atol(argv[5]);
  while (n < ROOM && scanf("%lf %lf", &a[n], &b[n]) == 2) ++n;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen(\"%s\") failed: %s\n", argv[1], dlerror());
    return 2;
  }
  found = dlsym(library, strcmp(argv[2], "counts") == 0 ? "TavrelFitCounts1" : "TavrelFit1");
  if (found == NULL) {
    fprintf(stderr, "%s does not export the function\n", argv[1]);
    return 2;
  }
  if (strcmp(argv[2], "counts") == 0) memcpy(&counts1, &found, sizeof counts1);
  else memcpy(&fit1, &found, sizeof fit1);
  for (s = 0; s < samples; ++s) {
    const double start = now();
    for (k = 0; k < calls; ++k) {
      const int32_t rc = counts1 != NULL
                             ? counts1(n, 2, TAVREL_FIT_REML, h, 0.0, 0.0, 0, 0, a, b, grad, se, edf, diag, msg)
                             : fit1(n, 2, TAVREL_FIT_REML, h, 0.0, 0.0, a, b, grad, se, edf, diag, NULL, NULL, msg);
      if (rc != 0) {
        fprintf(stderr, "rc=%d: %s\n", (int)rc, msg);
        return 1;
      }
    }
    printf("%.9g\n", (now() - start) / (double)calls);
  }
  return 0;
}
