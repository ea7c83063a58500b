/* Tavrel: graduation of observed rates.
 *
 * Four functions with C linkage, exported by name from libTavrel64.so (Linux) and Tavrel64.dll
 * (64-bit Windows). Every array belongs to the caller for the duration of the call; no call keeps
 * state, prints or allocates anything that outlives it. Integers are 32-bit, reals are IEEE doubles,
 * and results are reproducible to the last bit on every platform.
 *
 * Grids are row-major: element (i, j) of a row x col grid lies at i*col + j.
 */
#ifndef TAVREL_H
#define TAVREL_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TAVREL_BUILDING)
#    define TAVREL_API __declspec(dllexport)
#  else
#    define TAVREL_API __declspec(dllimport)
#  endif
#else
#  define TAVREL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define TAVREL_NOEXCEPT noexcept
extern "C" {
#else
#  define TAVREL_NOEXCEPT
#endif

/* The codes and limits of the four functions, each named once here. Plain integer macros: they add
 * nothing to the library's exports, and C, C++ and the tests that read this header share them. */

/* Codes of TavrelL1G and TavrelL2G. */
#define TAVREL_OK 0
#define TAVREL_TOO_FEW_ELEMENTS 11       /* fewer than 2*order + 1 elements in a direction */
#define TAVREL_BAD_ORDER 12              /* an order outside 1..TAVREL_MAX_ORDER */
#define TAVREL_NEGATIVE_WEIGHT 13
#define TAVREL_SMOOTH_NOT_POSITIVE 14    /* h (or v) is not positive */
#define TAVREL_FACTOR_RANGE 15           /* factor outside [0, 1] */
#define TAVREL_NEGATIVE_TABLE_WEIGHT 16  /* TavrelL2G only */
#define TAVREL_L1G_NO_BAND (-2)          /* storage: the band */
#define TAVREL_L1G_NO_RHS (-3)           /* storage: the right-hand side */
#define TAVREL_NO_FACTOR (-4)            /* storage: the factor of the band or its intermediate vector */
#define TAVREL_L2G_NO_VERTICAL_BAND (-5) /* storage: the band of the differences down the columns */
#define TAVREL_L2G_NO_BAND (-11)         /* storage: the band */
#define TAVREL_L2G_NO_RHS (-12)          /* storage: the right-hand side */
#define TAVREL_L2G_NO_TRANSPOSED (-31)   /* storage: a transposed grid */
#define TAVREL_NOT_POS_DEF (-21)         /* a reduced diagonal element is not positive and finite */

/* Limits of TavrelL1G and TavrelL2G. A band of more than TAVREL_MAX_BAND_ELEMENTS doubles
 * (n*(order + 1) in one dimension, row*col*w in two) is refused with TAVREL_L1G_NO_BAND or
 * TAVREL_L2G_NO_BAND, and a grid with row < col and row*col negative or above
 * TAVREL_MAX_TRANSPOSED_ELEMENTS with TAVREL_L2G_NO_TRANSPOSED, before any storage is requested. */
#define TAVREL_MAX_ORDER 4
#define TAVREL_MAX_BAND_ELEMENTS 4294967295u       /* 2^32 - 1 */
#define TAVREL_MAX_TRANSPOSED_ELEMENTS 2147483647  /* 2^31 - 1 */
#define TAVREL_L1G_MSG_SIZE 199  /* bytes of the longest message, its terminating zero included */
#define TAVREL_L2G_MSG_SIZE 235

/* SolvEq's negative results, as doubles, and its largest order (8*n*n bytes fit 32 bits). */
#define TAVREL_SOLVEQ_ZERO_ROW (-1)         /* a row of a has no non-zero element */
#define TAVREL_SOLVEQ_NO_INTERCHANGE (-11)  /* storage: the interchange record */
#define TAVREL_SOLVEQ_NO_COPY (-12)         /* storage: the copy of a */
#define TAVREL_SOLVEQ_NO_SCALE (-13)        /* storage: the row scales */
#define TAVREL_SOLVEQ_MAX_N 23170

/* MortFn's codes, in the order of its tests, and its limits. */
#define TAVREL_MORTFN_NO_POWERS 1              /* phigh < plow */
#define TAVREL_MORTFN_TOO_FEW_AGES 2           /* fewer data ages than coefficients */
#define TAVREL_MORTFN_OUTPUT_REVERSED 3        /* olast < ofirst */
#define TAVREL_MORTFN_NEGATIVE_OUTPUT_AGE 4    /* ofirst < 0 */
#define TAVREL_MORTFN_NEGATIVE_DATA_AGE 5      /* dfirst < 0 */
#define TAVREL_MORTFN_TOO_MANY_COEFFICIENTS 6  /* more than TAVREL_MORTFN_MAX_COEFFICIENTS */
#define TAVREL_MORTFN_TOO_MANY_AGES 7          /* more than TAVREL_MORTFN_MAX_AGES data ages */
#define TAVREL_MORTFN_POWER_OF_ZERO 8          /* plow < 0 with an age 0 among the data or output ages */
#define TAVREL_MORTFN_NOT_SOLVED (-1)          /* the normal equations could not be solved */
#define TAVREL_MORTFN_MAX_COEFFICIENTS 10
#define TAVREL_MORTFN_MAX_AGES 121

/* Whittaker-Henderson graduation of a sequence: grad minimises
 *   (1 - factor)*sum weight*(g - raw)^2 + h*sum (D g)^2 + factor*sum tweight*(g - table)^2
 * where D takes differences of the given order, modified by the trend r (D vanishes on (1 + r)^i).
 *
 * Returns 0 on success, leaving msg untouched. Otherwise grad and stat are untouched and msg holds
 * the message for the code followed by a "C Declare:" block:
 *   11  n < 2*order + 1              12  order outside 1..4
 *   13  a weight is negative         14  h is not positive
 *   15  factor outside [0, 1]        -2, -3, -4  storage could not be obtained
 *  -21  the system is not positive definite (also for a NaN h or factor, and for a NaN or
 *       infinite weight, or table weight when factor != 0)
 * A weight of exactly zero marks a missing value: raw there may be NaN or infinite (likewise table
 * where tweight is zero). grad may be the very array raw, weight, tweight or table, and the results
 * are those of separate arrays; any other overlap of grad or stat with an array is not supported. */
TAVREL_API int32_t TavrelL1G(
    int32_t n,               /* number of elements, at least 2*order + 1 */
    int32_t order,           /* order of the differences, 1..4 */
    double h,                /* smoothness factor, > 0 */
    double r,                /* trend parameter of the differences */
    double factor,           /* share of the fit given to the table, 0..1 */
    const double *raw,       /* n observed values, read */
    const double *weight,    /* n weights, none negative, read */
    double *grad,            /* n graduated values, written on success */
    double *stat,            /* 5 statistics, written on success:
                                [0] objective (1 - factor)*[1] + h*[2] + factor*[4]
                                [1] sum weight*(grad - raw)^2   [2] smoothness measure of grad
                                [3] 0                           [4] sum tweight*(grad - table)^2 */
    const double *tweight,   /* n table weights, read only when factor != 0 (may be NULL then) */
    const double *table,     /* n table values, read only when factor != 0 (may be NULL then) */
    char *msg                /* TAVREL_L1G_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_NOEXCEPT;

/* The same on a row x col grid, with differences of order horder, factor h and trend hr along each
 * grid row, and vorder, v, vr along each grid column. A grid with fewer rows than columns is
 * graduated as its transpose, so that the system band, row*col rows of w = (shorter side)*(order
 * along the longer side) + 1 doubles, stays narrow.
 *
 * Returns 0 on success, leaving msg untouched. Otherwise grad and stat are untouched and msg holds
 * the message for the code followed by a "C Declare:" block:
 *   11  col < 2*horder + 1 or row < 2*vorder + 1     12  horder or vorder outside 1..4
 *   13  a weight is negative                         14  h or v not positive
 *   15  factor outside [0, 1]                        16  factor != 0 and a table weight is negative
 *   -4, -5, -11, -12, -31  storage could not be obtained; -11 also when row*col*w reaches 2^32,
 *       -31 also when row < col and row*col is negative or reaches 2^31
 *  -21  the system is not positive definite (also for a NaN h, v or factor, and for a NaN or
 *       infinite weight, or table weight when factor != 0)
 * With row < col the transposed grids are obtained before the arguments are tested, so -31 comes
 * first. A weight of exactly zero marks a missing value: raw there may be NaN or infinite
 * (likewise table where tweight is zero). grad may be one of the inputs, as in TavrelL1G. */
TAVREL_API int32_t TavrelL2G(
    int32_t row,             /* grid rows */
    int32_t col,             /* grid columns */
    int32_t horder,          /* order along a grid row, 1..4 */
    int32_t vorder,          /* order along a grid column, 1..4 */
    double h,                /* smoothness factor along the rows, > 0 */
    double v,                /* smoothness factor along the columns, > 0 */
    double hr,               /* trend along the rows */
    double vr,               /* trend along the columns */
    double factor,           /* share of the fit given to the table, 0..1 */
    const double *raw,       /* row*col observed values, read */
    const double *weight,    /* row*col weights, read */
    double *grad,            /* row*col graduated values, written on success */
    double *stat,            /* 5 statistics, written on success:
                                [0] objective (1 - factor)*[1] + h*[2] + v*[3] + factor*[4]
                                    (with row < col the v term is added before the h term)
                                [1] sum weight*(grad - raw)^2
                                [2] smoothness measure along the rows, [3] along the columns
                                [4] sum tweight*(grad - table)^2, 0 when factor is 0 */
    const double *tweight,   /* row*col table weights, read only when factor != 0 (may be NULL then) */
    const double *table,     /* row*col table values, read only when factor != 0 (may be NULL then) */
    char *msg                /* TAVREL_L2G_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_NOEXCEPT;

/* Solves a*x = b by LU decomposition with scaled partial pivoting. a and b are not modified.
 * Returns the largest absolute residual max_i |sum_k a(i,k)*x(k) - b(i)| (+infinity when a residual
 * is NaN; 0 for n = 0), or a negative code:
 *   -1   a row of a has no non-zero element (x then holds a copy of b)
 *  -11, -12  storage could not be obtained, x untouched (always for n < 0 or n > 23170)
 *  -13  storage could not be obtained (x then holds a copy of b)
 * A singular matrix without a zero row is not reported: a zero pivot is replaced by 1e-20 and the
 * residual shows the quality of the result. x may be the very array b (the residual is still that
 * of the caller's b); x overlapping a, or b in part, is not supported. */
TAVREL_API double SolvEq(
    int32_t n,               /* order of the system */
    const double *a,         /* n*n matrix, row-major, read */
    const double *b,         /* n right-hand side values, read */
    double *x                /* n solution values, written */
    ) TAVREL_NOEXCEPT;

/* Fits ln q (or ln(q/(1-q)) with logit != 0) at the data ages by a polynomial
 * P(z) = sum_k c(k)*z^(plow + k), k = 0..phigh - plow, by weighted least squares, and returns the
 * fitted rates at the output ages, which may lie anywhere at or above age 0. With force != 0 the
 * polynomial models ln (or logit) of the force of mortality -ln(1 - q) at mid-year ages z = age + 1/2,
 * converted back to rates by Simpson's rule over each year of age.
 * Returns 0, or (tests in this order)
 *   1  phigh < plow                2  fewer data ages than coefficients
 *   3  olast < ofirst              4  ofirst < 0
 *   5  dfirst < 0                  6  more than 10 coefficients
 *   7  more than 121 data ages     8  plow < 0 with an age 0 among the data or output ages
 *  -1  the normal equations could not be solved (weights summing to 0, or to so little that they
 *      cannot be scaled, or no storage)
 * On any code but 0, grad and stat are untouched. The weights are scaled to sum to the number of
 * data ages, so only their ratios matter. A weight of exactly zero marks a missing rate, which may
 * then be 0, NaN or outside the domain of the transformation; a rate of 0 with a positive weight
 * makes the results non-finite. grad and stat overlapping raw, weight or each other is not
 * supported. */
TAVREL_API int32_t MortFn(
    int32_t dfirst,          /* first data age */
    int32_t dlast,           /* last data age */
    int32_t ofirst,          /* first output age */
    int32_t olast,           /* last output age */
    int32_t plow,            /* lowest power of age (may be negative) */
    int32_t phigh,           /* highest power of age */
    int32_t force,           /* non-zero: fit the force of mortality at mid-year ages */
    int32_t logit,           /* non-zero: fit the logit instead of the logarithm */
    const double *raw,       /* dlast - dfirst + 1 observed rates, raw[i] for age dfirst + i, read */
    const double *weight,    /* dlast - dfirst + 1 weights, read */
    double *grad,            /* olast - ofirst + 1 fitted rates, grad[j] for age ofirst + j, written */
    double *stat             /* 2 + phigh - plow + 1 values, written, over the data ages:
                                [0] sum w*(P(z) - transformed rate)^2
                                [1] sum w*(fitted rate - raw)^2
                                [2 + k] coefficient of the power plow + k
                                with w the scaled weights */
    ) TAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_H */
