/* A C caller of the library: the header compiles as C99 and the functions behave through it. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tavrel.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

static void graduate_sequence(void) {
  double raw[12], weight[12], grad[12], stat[5];
  char msg[TAVREL_L1G_MSG_SIZE] = "untouched";
  int i;
  for (i = 0; i < 12; ++i) {
    raw[i] = 0.001 * exp(0.09 * i) * (1.0 + 0.05 * ((i % 3) - 1));
    weight[i] = 1.0 + i;
  }
  check(TavrelL1G(12, 2, 10.0, 0.0, 0.0, raw, weight, grad, stat, NULL, NULL, msg) == 0,
        "TavrelL1G succeeds with null table arrays when factor is 0");
  check(strcmp(msg, "untouched") == 0, "msg untouched on success");
  check(stat[3] == 0.0 && stat[4] == 0.0, "one-dimensional stat[3] and stat[4] are 0");
  check(fabs(stat[0] - (stat[1] + 10.0 * stat[2])) <= 1e-15 * stat[0], "stat[0] is the objective");
  for (i = 0; i < 12; ++i) check(grad[i] > 0.0 && grad[i] < 0.01, "graduated rates are plausible");
}

static void report_negative_weight(void) {
  const char *expected =
      "rc=13.  One or more of the weights is negative.\r\n"
      "C Declare:\n"
      "int TavrelL1G(long n, long order, double h,\n"
      "   double *raw, double *weight,\n"
      "   double *grad, double *stat, char *msg)\n";
  double raw[5] = {1, 2, 3, 4, 5}, weight[5] = {1, 1, -1, 1, 1}, grad[5] = {0}, stat[5] = {0};
  char msg[TAVREL_L1G_MSG_SIZE];
  check(TavrelL1G(5, 1, 1.0, 0.0, 0.0, raw, weight, grad, stat, NULL, NULL, msg) == 13,
        "a negative weight gives 13");
  check(strcmp(msg, expected) == 0 && strlen(msg) + 1 == 179, "message of code 13");
}

/* 4 ages x 6 years, fewer rows than columns: the transposed path, table arrays absent. */
static void graduate_grid(void) {
  double raw[24], weight[24], grad[24], stat[5];
  char msg[TAVREL_L2G_MSG_SIZE] = "untouched";
  int i, j;
  for (i = 0; i < 4; ++i)
    for (j = 0; j < 6; ++j) {
      raw[i * 6 + j] = 0.001 * exp(0.09 * i - 0.02 * j) * (1.0 + 0.05 * (((i + j) % 3) - 1));
      weight[i * 6 + j] = 1.0 + i;
    }
  check(TavrelL2G(4, 6, 2, 1, 5.0, 2.0, 0.0, 0.0, 0.0, raw, weight, grad, stat, NULL, NULL, msg) == 0,
        "TavrelL2G succeeds with null table arrays when factor is 0");
  check(strcmp(msg, "untouched") == 0, "msg untouched on success");
  check(stat[4] == 0.0, "stat[4] is 0 without a table");
  check(fabs(stat[0] - (stat[1] + 5.0 * stat[2] + 2.0 * stat[3])) <= 1e-15 * stat[0], "stat[0] is the objective");
  for (i = 0; i < 24; ++i) check(grad[i] > 0.0 && grad[i] < 0.01, "graduated grid is plausible");
}

static void report_grid_too_large(void) {
  const char *expected =
      "Unknown return code.  rc=-31\r\n"
      "C Declare:\n"
      "int TavrelL2G(long row, long col, long horder, long vorder, double h, double v,\n"
      "   double *raw, double *weight,\n"
      "   double *grad, double *stat, char *msg)\n";
  char msg[TAVREL_L2G_MSG_SIZE];
  check(TavrelL2G(-1, 5, 1, 1, 1.0, 1.0, 0.0, 0.0, 0.0, NULL, NULL, NULL, NULL, NULL, NULL, msg) == -31,
        "a negative grid size gives -31");
  check(strcmp(msg, expected) == 0, "message of code -31");
}

static void solve_system(void) {
  const double a[4] = {4, 1, 1, 3}, b[2] = {1, 2};
  const double singular[4] = {1, 2, 2, 4}, inconsistent[2] = {1, 3};
  double x[2] = {0, 0};
  double res = SolvEq(2, a, b, x);
  check(res >= 0.0 && res < 1e-15, "SolvEq returns a small residual");
  check(fabs(x[0] - 1.0 / 11) < 1e-16 && fabs(x[1] - 7.0 / 11) < 1e-15, "SolvEq solves a 2x2 system");
  res = SolvEq(2, singular, inconsistent, x);
  check(res == 3.0 && x[0] == 1e20 && x[1] == -5e19, "a singular system shows in its residual");
  x[0] = 42;
  check(SolvEq(-1, a, b, x) == -11.0 && x[0] == 42, "a negative order gives -11");
}

static void fit_curve(void) {
  double raw[10], weight[10], grad[12], stat[4];
  int i;
  for (i = 0; i < 10; ++i) {
    raw[i] = exp(-9 + 0.1 * (30 + i));
    weight[i] = 1;
  }
  check(MortFn(30, 39, 30, 41, 0, 1, 0, 0, raw, weight, grad, stat) == 0, "MortFn fits a straight line");
  check(fabs(stat[2] + 9) < 1e-9 && fabs(stat[3] - 0.1) < 1e-10, "MortFn finds its coefficients");
  check(stat[0] >= 0 && stat[0] < 1e-20 && stat[1] >= 0 && stat[1] < 1e-20, "MortFn reports a perfect fit");
  check(fabs(grad[10] - exp(-5.0)) < 1e-10 * exp(-5.0) && fabs(grad[11] - exp(-4.9)) < 1e-10 * exp(-4.9),
        "MortFn extends the curve");
  grad[0] = stat[0] = 42;
  check(MortFn(30, 39, -1, 41, 2, 1, 0, 0, raw, weight, grad, stat) == 1 && grad[0] == 42 && stat[0] == 42,
        "phigh < plow gives 1 and writes nothing");
}

int main(void) {
  graduate_sequence();
  report_negative_weight();
  graduate_grid();
  report_grid_too_large();
  solve_system();
  fit_curve();
  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
