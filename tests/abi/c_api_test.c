/* A C caller of the library: the header compiles as C99 and the functions behave through it. */
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tavrel.h"

/* Counts failed checks across all the tests; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* A failure is printed and counted but does not stop the run, so later checks still execute, even
   on results that a failed call left unusable. */
static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

/* (I + D'D) g = raw for raw(i) = i^2, i = 0..6, order 2, h = 1 and weights 1 has the solution
 * below, with fit 2.875, smoothness 12.125 and objective 15; the condition of the matrix is
 * below 20, so g is within a few units of 35*eps of it. */
static const double kSquares[7] = {-1, 1.25, 4.5, 9.5, 16.5, 25.25, 35};

/* The tolerance is absolute, about 5e-13, scaled to 35, the largest value in kSquares, rather than
   to want. A NaN compares false and so fails. */
static int near(double x, double want) { return fabs(x - want) <= 64 * DBL_EPSILON * 35; }

static void graduate_sequence(void) {
  double raw[7], weight[7], grad[7], stat[5];
  /* A sentinel: the buffer must still hold this text after a successful call. */
  char msg[TAVREL_L1G_MSG_SIZE] = "untouched";
  int i, all = 1;
  for (i = 0; i < 7; ++i) {
    raw[i] = (double)(i * i);
    weight[i] = 1.0;
  }
  check(TavrelL1G(7, 2, 1.0, 0.0, 0.0, raw, weight, grad, stat, NULL, NULL, msg) == 0,
        "TavrelL1G succeeds with null table arrays when factor is 0");
  check(strcmp(msg, "untouched") == 0, "msg untouched on success");
  for (i = 0; i < 7; ++i) all = all && near(grad[i], kSquares[i]);
  check(all, "TavrelL1G gives the known solution");
  /* With h = 1 the objective is fit plus smoothness: 2.875 + 1*12.125 = 15. */
  check(near(stat[1], 2.875) && near(stat[2], 12.125) && near(stat[0], 15.0), "the known statistics");
  check(stat[3] == 0.0 && stat[4] == 0.0, "one-dimensional stat[3] and stat[4] are 0");
}

static void report_negative_weight(void) {
  /* Compared byte for byte, including the \r\n that ends the first line where the others end in \n
     alone. The parameter list is part of that text and is shorter than the one the call takes. */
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

/* 4 x 7, fewer rows than columns: the transposed path, table arrays absent. Every grid row holds
 * the squares of the sequence above and order 1 down the columns vanishes on constant columns,
 * so each grid row is graduated as the sequence is. */
static void graduate_grid(void) {
  double raw[28], weight[28], grad[28], stat[5];
  char msg[TAVREL_L2G_MSG_SIZE] = "untouched";
  int i, j, all = 1;
  for (i = 0; i < 4; ++i)
    for (j = 0; j < 7; ++j) {
      raw[i * 7 + j] = (double)(j * j);
      weight[i * 7 + j] = 1.0;
    }
  /* Order 2 with h = 1 acts along the 7 columns, order 1 with v = 3 down the 4 rows. */
  check(TavrelL2G(4, 7, 2, 1, 1.0, 3.0, 0.0, 0.0, 0.0, raw, weight, grad, stat, NULL, NULL, msg) == 0,
        "TavrelL2G succeeds with null table arrays when factor is 0");
  check(strcmp(msg, "untouched") == 0, "msg untouched on success");
  for (i = 0; i < 28; ++i) all = all && near(grad[i], kSquares[i % 7]);
  check(all, "TavrelL2G gives the known solution in every grid row");
  /* Four equal rows give four times the sequence's fit and smoothness, 11.5 and 48.5. The vertical
     term stat[3] is only squared rounding differences between rows, hence the tiny bound instead
     of 0. */
  check(near(stat[1], 4 * 2.875) && near(stat[2], 4 * 12.125) && fabs(stat[3]) <= 1e-20, "the known statistics");
  check(stat[4] == 0.0, "stat[4] is 0 without a table");
  /* Compared exactly, so the order of the additions matters: adding the h term first could round
     differently in the last bit. */
  check(stat[0] == (stat[1] + 3.0 * stat[3]) + 1.0 * stat[2], "stat[0] is the objective, v term first");
}

static void report_grid_too_large(void) {
  const char *expected =
      "Unknown return code.  rc=-31\r\n"
      "C Declare:\n"
      "int TavrelL2G(long row, long col, long horder, long vorder, double h, double v,\n"
      "   double *raw, double *weight,\n"
      "   double *grad, double *stat, char *msg)\n";
  char msg[TAVREL_L2G_MSG_SIZE];
  /* Every array is null and only msg is real, so the size must be rejected before any array is
     read or written. */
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
  /* The rows contradict each other (x + 2y = 1 and 2x + 4y = 3). The huge x cancels in both, 1e20
     - 2*5e19 = 0, which leaves residuals of 1 and 3; the result is the larger, and it is not
     negative, so the sign alone does not reveal a singular matrix. */
  check(res == 3.0 && x[0] == 1e20 && x[1] == -5e19, "a singular system shows in its residual");
  x[0] = 42;
  check(SolvEq(-1, a, b, x) == -11.0 && x[0] == 42, "a negative order gives -11");
}

static void fit_curve(void) {
  /* grad holds output ages 30 to 41, and stat the two statistics followed by the two coefficients
     of powers 0 and 1. */
  double raw[10], weight[10], grad[12], stat[4];
  int i;
  for (i = 0; i < 10; ++i) {
    /* ln of the rate is exactly linear in age, -9 + 0.1*age, apart from rounding. */
    raw[i] = exp(-9 + 0.1 * (30 + i));
    weight[i] = 1;
  }
  check(MortFn(30, 39, 30, 41, 0, 1, 0, 0, raw, weight, grad, stat) == 0, "MortFn fits a straight line");
  check(fabs(stat[2] + 9) < 1e-9 && fabs(stat[3] - 0.1) < 1e-10, "MortFn finds its coefficients");
  check(stat[0] >= 0 && stat[0] < 1e-20 && stat[1] >= 0 && stat[1] < 1e-20, "MortFn reports a perfect fit");
  /* Ages 40 and 41 lie beyond the data: -9 + 0.1*40 = -5 and -9 + 0.1*41 = -4.9. */
  check(fabs(grad[10] - exp(-5.0)) < 1e-10 * exp(-5.0) && fabs(grad[11] - exp(-4.9)) < 1e-10 * exp(-4.9),
        "MortFn extends the curve");
  grad[0] = stat[0] = 42;
  /* The first output age of -1 is invalid too; code 1 shows that the powers are checked first. */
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
