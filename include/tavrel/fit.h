/* Tavrel fit library: Whittaker-Henderson graduation that chooses its own smoothing and says how
 * sure it is. libtavrelfit.so (Linux), tavrelfit.dll (64-bit Windows).
 *
 * At a given smoothing the graduation is the one of TavrelL1G and TavrelL2G, to the bit: the
 * graduated values g solve (P + W) g = W z, with P = h*D'D (plus v*... down the grid columns in
 * two dimensions) and W the weights, blended with a standard table as TavrelL1G blends them. On top
 * of that the library chooses h (and v) by REML, GCV, AIC or BIC, and reports the standard error
 * and the effective degrees of freedom of every graduated value. A second model graduates deaths
 * and exposures (Poisson, the log of the force of mortality smoothed). Every name starts with
 * TavrelFit; integers are 32-bit, reals IEEE doubles, arrays belong to the caller, grids are
 * row-major (element (i, j) of a row x col grid at i*col + j), and results are reproducible to the
 * last bit on every platform. No call keeps state between calls, prints or aborts.
 *
 * The statistics, with A = P + W, w the effective weights, n+ the count of positive weights and q
 * the dimension of the penalty's null space (the order, or horder*vorder in two dimensions):
 *   dev  = sum w*(z - g)^2 (Gaussian) or 2*sum [D*ln(D/mu) - (D - mu)] (Poisson)
 *   pen  = g'Pg             edf_i = w_i*(A^-1)_ii        std_error_i = sqrt((A^-1)_ii)
 *   AIC  = dev + 2*edf      BIC = dev + ln(n+)*edf       GCV = n+*dev / (n+ - edf)^2
 *   REML = (dev + pen)/2 + (ln|A| - ln|P|+ - q*ln(2pi))/2 + (n+/2)*ln(2pi)  (Poisson: no last term)
 * The weights are inverse variances: the standard errors mean what they say only when they are.
 */
#ifndef TAVREL_INCLUDE_FIT_H
#define TAVREL_INCLUDE_FIT_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TAVREL_FIT_BUILDING)
#    define TAVREL_FIT_API __declspec(dllexport)
#  else
#    define TAVREL_FIT_API __declspec(dllimport)
#  endif
#else
#  define TAVREL_FIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define TAVREL_FIT_NOEXCEPT noexcept
extern "C" {
#else
#  define TAVREL_FIT_NOEXCEPT
#endif

/* Room that msg must have, terminating zero included. msg may be NULL. */
#define TAVREL_FIT_MSG_SIZE 256

/* How the smoothing is chosen where it is not fixed (an h or v of 0). */
#define TAVREL_FIT_REML 1
#define TAVREL_FIT_GCV 2
#define TAVREL_FIT_AIC 3
#define TAVREL_FIT_BIC 4

/* The smoothing is chosen within these bounds relative to the scale s of the weights, in a search
 * over ln h (and ln v) within [ln(s*TAVREL_FIT_H_MIN), ln(s*TAVREL_FIT_H_MAX)]: s is the mean
 * positive effective weight (Poisson: the mean of max(D, 1) over the cells with exposure), so
 * that weights c times larger give a smoothing c times larger and the same graduation. Smoothings
 * past the conditioning limit are left out of the search, which then ends at their edge. */
#define TAVREL_FIT_H_MIN 1e-6
#define TAVREL_FIT_H_MAX 1e12

/* A chosen smoothing within this factor of a bound of its search, or of the edge of the
 * conditioning limit, is flagged as at that bound (TAVREL_FIT_AT_BOUND). */
#define TAVREL_FIT_NEAR_BOUND 1.1

/* The largest conditioning estimate (TAVREL_FIT_CONDITION) of a fit that is returned: past it
 * the fit is refused with TAVREL_FIT_ILL_CONDITIONED. Within it the values are within 4e-8 of the
 * largest observation, the standard errors within 4e-8 relative and each edf within 4e-8 of
 * those of exact arithmetic (Gaussian; docs/fit.md: how this was measured). */
#define TAVREL_FIT_CONDITION_LIMIT 1e8

/* The counts model: the iterations stop when the relative change of the penalised deviance
 * dev + pen falls below the tolerance; a tol of 0 takes this default, a maxit of 0 that cap. */
#define TAVREL_FIT_TOLERANCE 1e-12
#define TAVREL_FIT_MAX_ITERATIONS 100

/* Models of TavrelFitMany. */
#define TAVREL_FIT_GAUSSIAN 1
#define TAVREL_FIT_POISSON 2

/* The diagnosis: TAVREL_FIT_DIAG_SIZE doubles, written on success (entries not named are 0). */
#define TAVREL_FIT_DIAG_SIZE 24
#define TAVREL_FIT_H 0            /* the smoothing along a grid row (the sequence), fixed or chosen */
#define TAVREL_FIT_V 1            /* the smoothing down a grid column; 0 in one dimension */
#define TAVREL_FIT_DEV 2
#define TAVREL_FIT_PEN 3
#define TAVREL_FIT_EDF 4          /* the sum of edf_i */
#define TAVREL_FIT_NPOS 5         /* n+: positive weights (Poisson: cells with exposure) */
#define TAVREL_FIT_AIC_VALUE 6
#define TAVREL_FIT_BIC_VALUE 7
#define TAVREL_FIT_GCV_VALUE 8     /* NaN where GCV is undefined: n+ - edf 0, or lost to rounding */
#define TAVREL_FIT_REML_VALUE 9
#define TAVREL_FIT_EVALUATIONS 10 /* criterion evaluations: systems factored at one smoothing */
#define TAVREL_FIT_AT_BOUND 11    /* the sum of the TAVREL_FIT_*_AT_* flags below that hold */
#define TAVREL_FIT_ITERATIONS 12  /* Poisson: iterations of the final fit; 0 for Gaussian */
#define TAVREL_FIT_ALL_ITERATIONS 13  /* Poisson: iterations over the whole search */
#define TAVREL_FIT_OBJECTIVE 14   /* the five statistics of TavrelL1G/TavrelL2G at the result; */
#define TAVREL_FIT_FIT 15         /* for Poisson: dev + pen, dev, the two smoothness measures, 0 */
#define TAVREL_FIT_SMOOTH_H 16
#define TAVREL_FIT_SMOOTH_V 17
#define TAVREL_FIT_TABLE_FIT 18
#define TAVREL_FIT_CONDITION 20   /* |A|_inf*|A^-1|_2 (estimated) at the result: at most TAVREL_FIT_CONDITION_LIMIT */

/* Flags of TAVREL_FIT_AT_BOUND: a chosen smoothing that ended at a bound of its search. */
#define TAVREL_FIT_H_AT_MIN 1
#define TAVREL_FIT_H_AT_MAX 2
#define TAVREL_FIT_V_AT_MIN 4
#define TAVREL_FIT_V_AT_MAX 8

/* Return codes. On any code but 0 no output array is written, and msg (when not NULL) says what
 * was wrong, naming the argument and the first element at fault. */
#define TAVREL_FIT_OK 0
#define TAVREL_FIT_TOO_FEW 1          /* n < 2*order + 1, col < 2*horder + 1 or row < 2*vorder + 1 */
#define TAVREL_FIT_BAD_ORDER 2        /* an order outside 1..4 */
#define TAVREL_FIT_BAD_CRITERION 3    /* criterion not one of TAVREL_FIT_REML .. TAVREL_FIT_BIC */
#define TAVREL_FIT_BAD_SMOOTHING 4    /* h or v negative, infinite or NaN (0 chooses it) */
#define TAVREL_FIT_BAD_TREND 5        /* r, hr or vr not finite */
#define TAVREL_FIT_BAD_FACTOR 6       /* factor outside [0, 1], or NaN */
#define TAVREL_FIT_BAD_WEIGHT 7       /* a weight (or table weight, when blended) negative or not finite */
#define TAVREL_FIT_BAD_VALUE 8        /* a non-finite observation (or table value) with a positive weight */
#define TAVREL_FIT_FEW_WEIGHTS 9      /* fewer positive weights than q: the system is singular */
#define TAVREL_FIT_BAD_DEATHS 10      /* deaths negative or not finite */
#define TAVREL_FIT_BAD_EXPOSURE 11    /* exposure negative or not finite */
#define TAVREL_FIT_UNEXPOSED_DEATHS 12 /* deaths above 0 where the exposure is 0 */
#define TAVREL_FIT_FEW_EXPOSED 13     /* fewer cells with exposure above 0 than q */
#define TAVREL_FIT_BAD_ITERATION 14   /* tol negative or NaN, or maxit negative */
#define TAVREL_FIT_TOO_LARGE 15       /* more elements, or a wider band, than 32-bit counts hold */
#define TAVREL_FIT_BAD_SERIES 16      /* TavrelFitMany: k negative, or start not rising from 0 */
#define TAVREL_FIT_BAD_MODEL 17       /* TavrelFitMany: model not Gaussian or Poisson */
#define TAVREL_FIT_BAD_THREADS 18     /* TavrelFitMany: threads negative */
#define TAVREL_FIT_TABLE_WITH_COUNTS 19 /* TavrelFitMany: a table blend asked of the Poisson model */
#define TAVREL_FIT_NO_DEATHS 20       /* no finite fit exists: a direction that the penalty does not see,
                                       * 0 where there are deaths and below 0 elsewhere, lets the
                                       * likelihood rise without end (no death at all is one case) */
#define TAVREL_FIT_NO_FINITE_FIT 20   /* the same code, named for what it means */
#define TAVREL_FIT_NULL_ARGUMENT 21   /* a required array is NULL */
#define TAVREL_FIT_GCV_UNDEFINED 22   /* GCV chosen where it is undefined at every smoothing (n+ = q) */
#define TAVREL_FIT_NO_STORAGE (-1)    /* scratch storage could not be obtained */
#define TAVREL_FIT_NOT_POSDEF (-2)    /* the system at the smoothing is not positive definite */
#define TAVREL_FIT_NO_CONVERGENCE (-3) /* Poisson: maxit iterations without convergence */
#define TAVREL_FIT_SERIES_FAILED (-4) /* TavrelFitMany: some series failed; see codes */
#define TAVREL_FIT_ILL_CONDITIONED (-5) /* the system at the smoothing is past TAVREL_FIT_CONDITION_LIMIT */
#define TAVREL_FIT_OVERFLOW (-6)      /* a statistic at the smoothing overflows the largest double */

/* Gaussian graduation of a sequence. With h > 0 the smoothing is fixed and grad is what TavrelL1G
 * gives, bit for bit (or the fit is refused, TAVREL_FIT_ILL_CONDITIONED, where the system is past
 * TAVREL_FIT_CONDITION_LIMIT); with h = 0 it is chosen by criterion within [s*TAVREL_FIT_H_MIN,
 * s*TAVREL_FIT_H_MAX], s the mean positive effective weight, up to the edge of the conditioning
 * limit (a grid of ln h, then Brent's method), and grad is what TavrelL1G gives at the chosen h,
 * diag[TAVREL_FIT_H]. raw, weight and grad are required (TAVREL_FIT_NULL_ARGUMENT), and tweight and
 * table where factor != 0. Outputs may be the same arrays as inputs, not as each other. */
TAVREL_FIT_API int32_t TavrelFit1(
    int32_t n,               /* number of elements, at least 2*order + 1 */
    int32_t order,           /* order of the differences, 1..4 */
    int32_t criterion,       /* TAVREL_FIT_REML, _GCV, _AIC or _BIC: how a smoothing of 0 is chosen */
    double h,                /* smoothing, > 0 fixed, 0 chosen */
    double r,                /* trend of the differences (they vanish on (1 + r)^i) */
    double factor,           /* share of the fit given to the table, 0..1 */
    const double *raw,       /* n observed values, read */
    const double *weight,    /* n weights (inverse variances), none negative, read */
    double *grad,            /* n graduated values, written */
    double *se,              /* n standard errors, written; may be NULL */
    double *edf,             /* n effective degrees of freedom, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    const double *tweight,   /* n table weights, read only when factor != 0 (may be NULL then) */
    const double *table,     /* n table values, read only when factor != 0 (may be NULL then) */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* Gaussian graduation of a row x col grid, as TavrelL2G (h, horder, hr along each grid row; v,
 * vorder, vr down each grid column). An h or v of 0 is chosen by criterion; both at once by REML
 * in a quasi-Newton search on the exact gradient, by the other criteria in a simplex search. */
TAVREL_FIT_API int32_t TavrelFit2(
    int32_t row, int32_t col,  /* grid rows and columns */
    int32_t horder,          /* order along a grid row, 1..4 */
    int32_t vorder,          /* order down a grid column, 1..4 */
    int32_t criterion,       /* how a smoothing of 0 is chosen */
    double h, double v,      /* smoothing along the rows and down the columns, > 0 fixed, 0 chosen */
    double hr, double vr,    /* trends along the rows and down the columns */
    double factor,           /* share of the fit given to the table, 0..1 */
    const double *raw,       /* row*col observed values, read */
    const double *weight,    /* row*col weights, read */
    double *grad,            /* row*col graduated values, written */
    double *se,              /* row*col standard errors, written; may be NULL */
    double *edf,             /* row*col effective degrees of freedom, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    const double *tweight,   /* row*col table weights, read only when factor != 0 */
    const double *table,     /* row*col table values, read only when factor != 0 */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* Poisson graduation of deaths and exposures: deaths ~ Poisson(exposure*e^theta), the penalty on
 * theta = ln mu, fitted by penalised iteratively reweighted least squares (working weights
 * w = E*e^theta, working values theta + (D - w)/w, the same band system and solver, step-halving
 * when dev + pen rises), started from ln(max(D, 1)/E) and, while a smoothing is searched for,
 * from the previous fit. A cell with exposure 0 is missing: it is interpolated or extrapolated.
 * Deaths that bound no finite fit are refused before any iteration (TAVREL_FIT_NO_FINITE_FIT).
 * theta receives ln mu, se its standard errors on that scale. */
TAVREL_FIT_API int32_t TavrelFitCounts1(
    int32_t n,               /* number of ages, at least 2*order + 1 */
    int32_t order,           /* order of the differences, 1..4 */
    int32_t criterion,       /* how a smoothing of 0 is chosen */
    double h,                /* smoothing, > 0 fixed, 0 chosen */
    double r,                /* trend of the differences */
    double tol,              /* relative change of dev + pen that ends the iterations; 0: default */
    int32_t maxit,           /* cap on the iterations of one fit; 0: default */
    const double *deaths,    /* n deaths, read */
    const double *exposure,  /* n exposures, read */
    double *theta,           /* n graduated ln mu, written */
    double *se,              /* n standard errors of theta, written; may be NULL */
    double *edf,             /* n effective degrees of freedom, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* The same on a row x col grid of deaths and exposures. */
TAVREL_FIT_API int32_t TavrelFitCounts2(
    int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion,
    double h, double v,      /* smoothing along the rows and down the columns, > 0 fixed, 0 chosen */
    double hr, double vr,    /* trends */
    double tol, int32_t maxit, /* as TavrelFitCounts1 */
    const double *deaths,    /* row*col deaths, read */
    const double *exposure,  /* row*col exposures, read */
    double *theta,           /* row*col graduated ln mu, written */
    double *se, double *edf, /* row*col each, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* Many sequences in one call, on a pool of threads: series s is elements start[s] .. start[s+1]-1
 * of each array. They share the model, the order, the criterion, the trend and the blend (or the
 * iteration settings of the counts model); each has its own data and its own smoothing, fixed
 * (h[s] > 0) or chosen (h[s] = 0, or h NULL for all). Every series gets exactly what one call of
 * TavrelFit1 (TavrelFitCounts1) on it would give, whatever the number of threads. A series that
 * fails fails alone: its code goes to codes[s], its outputs are not written, the call returns
 * TAVREL_FIT_SERIES_FAILED, and msg holds the message of the first series that failed. Arguments
 * shared by all the series are tested first (tol and maxit too, which must be 0 for the Gaussian
 * model), and a failure there writes nothing but msg. */
TAVREL_FIT_API int32_t TavrelFitMany(
    int32_t k,               /* number of series, 0 or more */
    const int32_t *start,    /* k + 1 offsets: start[0] = 0, none below the one before it; never NULL */
    int32_t model,           /* TAVREL_FIT_GAUSSIAN or TAVREL_FIT_POISSON */
    int32_t order,           /* order of the differences, 1..4 */
    int32_t criterion,       /* how a smoothing of 0 is chosen */
    double r,                /* trend of the differences */
    double factor,           /* Gaussian: share of the fit given to the table; Poisson: 0 */
    double tol, int32_t maxit, /* Poisson: as TavrelFitCounts1 (0: the defaults); Gaussian: 0 */
    int32_t threads,         /* threads to run on, the caller's among them; 0: one per processor */
    const double *h,         /* k smoothings, > 0 fixed, 0 chosen; NULL: all chosen */
    const double *raw,       /* start[k] observed values (Gaussian) or deaths (Poisson), read */
    const double *weight,    /* start[k] weights or exposures, read */
    double *grad,            /* start[k] graduated values (Poisson: ln mu), written */
    double *se,              /* start[k] standard errors, written; may be NULL */
    double *edf,             /* start[k] effective degrees of freedom, written; may be NULL */
    double *diag,            /* k*TAVREL_FIT_DIAG_SIZE, series s from s*TAVREL_FIT_DIAG_SIZE; may be NULL */
    int32_t *codes,          /* k return codes, one a series, written (NULL only when k is 0) */
    const double *tweight,   /* start[k] table weights, read only when factor != 0 */
    const double *table,     /* start[k] table values, read only when factor != 0 */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_INCLUDE_FIT_H */
