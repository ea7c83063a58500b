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
 *
 * Version 2 of the library (libtavrelfit.so.2): every counts fit takes a dispersion (an int32_t
 * after maxit: 0 the Poisson variance, 1 a dispersion phi estimated from the data), and the grid
 * fits take the threads of one solve (an int32_t before the arrays), which no argument of version 1
 * could carry. Version 1 callers must be rebuilt against this header; the arguments they had keep
 * their meaning and, with dispersion 0, their results to the bit.
 *
 * With the dispersion estimated, phi = Pearson/(n+ - edf), Pearson = sum (D - mu)^2/mu at the
 * fit, the standard errors are sqrt(phi) times the Poisson ones, and the criteria read dev/phi:
 *   AIC = dev/phi + 2*edf   BIC = dev/phi + ln(n+)*edf   GCV = n+*(dev/phi) / (n+ - edf)^2
 *   REML = (dev + pen)/(2*phi) + (ln|A| - ln|P|+ - q*ln(2pi))/2 + ((n+ - q)/2)*ln(phi)
 * A chosen smoothing: phi is that of the fit chosen with the Poisson variance, held for a second
 * search and for what is reported (docs/fit.md).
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
#define TAVREL_FIT_DISPERSION 19  /* phi, estimated where asked (dispersion 1); 1 otherwise */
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
#define TAVREL_FIT_GROUPS_GAP 24      /* grouped deaths: first[0] is not 0 (cells in no group); the
                                       * bindings' labels: ages between two groups in neither */
#define TAVREL_FIT_GROUPS_OVERLAP 25  /* first falls (the bindings' labels: groups that share ages) */
#define TAVREL_FIT_EMPTY_GROUP 26     /* first repeats, or its last entry is past n - 1: a group of no cell */
#define TAVREL_FIT_OPEN_NOT_LAST 27   /* the bindings' labels: an open group ("85+") before another */
#define TAVREL_FIT_DISPERSION_UNDEFINED 29 /* phi cannot be estimated: n+ - edf is 0 (or lost to
                                       * rounding), or the Pearson statistic is 0 or not finite */
#define TAVREL_FIT_BAD_DISPERSION 31  /* life table: dispersion not above 0 and finite; fits: not 0 or 1
                                       * (TavrelFitMany: not 0 for the Gaussian model) */
#define TAVREL_FIT_BAD_GROUPS 32      /* grouped deaths: k outside 1..n (the life table's and residuals': 0..n) */
#define TAVREL_FIT_BAD_LEVEL 33       /* level of an interval not strictly between 0 and 1 */
#define TAVREL_FIT_BAD_TABLE 34       /* radix not above 0 and finite, or open neither 0 nor 1 */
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
 * in a quasi-Newton search on the exact gradient, by the other criteria in a simplex search. The
 * solves run on threads, with the same bits for every count of them. */
TAVREL_FIT_API int32_t TavrelFit2(
    int32_t row, int32_t col,  /* grid rows and columns */
    int32_t horder,          /* order along a grid row, 1..4 */
    int32_t vorder,          /* order down a grid column, 1..4 */
    int32_t criterion,       /* how a smoothing of 0 is chosen */
    double h, double v,      /* smoothing along the rows and down the columns, > 0 fixed, 0 chosen */
    double hr, double vr,    /* trends along the rows and down the columns */
    double factor,           /* share of the fit given to the table, 0..1 */
    int32_t threads,         /* threads of one solve, the caller's among them; 0: one per processor */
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
    int32_t dispersion,      /* 0: the Poisson variance; 1: phi estimated (TAVREL_FIT_DISPERSION) */
    const double *deaths,    /* n deaths, read */
    const double *exposure,  /* n exposures, read */
    double *theta,           /* n graduated ln mu, written */
    double *se,              /* n standard errors of theta, written; may be NULL */
    double *edf,             /* n effective degrees of freedom, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* The same on a row x col grid of deaths and exposures, the solves on threads (the same bits for
 * every count of them). */
TAVREL_FIT_API int32_t TavrelFitCounts2(
    int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion,
    double h, double v,      /* smoothing along the rows and down the columns, > 0 fixed, 0 chosen */
    double hr, double vr,    /* trends */
    double tol, int32_t maxit, /* as TavrelFitCounts1 */
    int32_t dispersion,      /* as TavrelFitCounts1 */
    int32_t threads,         /* threads of one solve, the caller's among them; 0: one per processor */
    const double *deaths,    /* row*col deaths, read */
    const double *exposure,  /* row*col exposures, read */
    double *theta,           /* row*col graduated ln mu, written */
    double *se, double *edf, /* row*col each, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* Poisson graduation of deaths grouped over several ages (0, 1-4, 5-9, ..., 85+) into single ages:
 * fine cells i = 0 .. n-1, group g of cells first[g] .. first[g+1]-1 (the last to n - 1: for an
 * open group, n is the caller's choice of the last age; the bindings take 110), and
 *   deaths[g] ~ Poisson(gamma_g),  gamma_g = sum_{i in g} E_i*e^theta_i,
 * the penalty on theta = ln mu of the single ages. Fisher scoring on the composite link solves
 * (P + X'WX)*theta = X'W*z, X_gi = E_i*e^theta_i, W = 1/gamma: X'WX is a block a group, and the
 * band is as wide as the widest group (or order + 1). The standard errors, edf (of each fine
 * cell: their sum is the fit's), the criteria (n+ the groups with exposure; REML the Laplace
 * approximation with A = P + X'WX) and the dispersion are those of TavrelFitCounts1 on this
 * model (docs/fit.md). exposure NULL: E_i = 1, theta the log of a smooth distribution of the
 * deaths over the fine cells (ungrouping a histogram, or, with exposures that are only grouped,
 * the deaths' distribution to be divided by them, docs/fit.md). A group whose cells have no
 * exposure is missing; deaths above 0 there are refused (TAVREL_FIT_UNEXPOSED_DEATHS). */
TAVREL_FIT_API int32_t TavrelFitGrouped1(
    int32_t n,               /* fine cells (single ages), at least 2*order + 1 */
    int32_t order, int32_t criterion,
    double h, double r,      /* smoothing (> 0 fixed, 0 chosen) and trend */
    double tol, int32_t maxit, int32_t dispersion,  /* as TavrelFitCounts1 */
    int32_t k,               /* groups, 1..n */
    const int32_t *first,    /* k first cells, first[0] = 0, rising, the last below n */
    const double *deaths,    /* k deaths of the groups, read */
    const double *exposure,  /* n exposures of the fine cells, read; NULL: every E_i is 1 */
    double *theta,           /* n graduated ln mu of the fine cells, written */
    double *se, double *edf, /* n each, written; may be NULL */
    double *diag,            /* TAVREL_FIT_DIAG_SIZE doubles, written; may be NULL */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* Grouped deaths on a row x col grid of single ages (the grid rows, fine cells i = 0 .. row-1) by
 * years (the grid columns), the ages grouped as TavrelFitGrouped1 groups them, the same k groups
 * in every year, the years single: deaths[g*col + j] ~ Poisson(sum_{i in g} E_ij*e^theta_ij), the
 * penalty of TavrelFitCounts2 on theta = ln mu (h, horder, hr along each grid row, the years; v,
 * vorder, vr down each grid column, the ages). The system holds the ages contiguous (the grid
 * turned, whichever side is longer), so that each group's block lies within one year and the
 * band's half-width is max(widest group - 1, row*horder) = row*horder, that of the penalty across
 * the years. The statistics are TavrelFitGrouped1's (n+ the groups with exposure over all years);
 * between the first and the final system the iterations take Newton's steps where its system is
 * positive definite, scoring's elsewhere (docs/fit.md), the final system A = P + X'WX as there.
 * A finite fit is decided before iterating as for TavrelFitCounts2, each group's cells seen as
 * one (all with deaths or all without); beyond that test (deaths in the first group alone, say)
 * whether one exists depends on the deaths and exposures, and the iterations decide: where they
 * fail (TAVREL_FIT_NO_CONVERGENCE or _ILL_CONDITIONED), the message says when a direction of the
 * penalty's null space keeps a cell of every group with deaths. The solves run on threads, with
 * the same bits for every count of them. */
TAVREL_FIT_API int32_t TavrelFitGrouped2(
    int32_t row, int32_t col, int32_t horder, int32_t vorder, int32_t criterion,  /* as TavrelFitCounts2 */
    double h, double v,      /* smoothing along the years and down the ages, > 0 fixed, 0 chosen */
    double hr, double vr,    /* trends */
    double tol, int32_t maxit, int32_t dispersion,  /* as TavrelFitCounts1 */
    int32_t threads,         /* threads of one solve, the caller's among them; 0: one per processor */
    int32_t k,               /* groups of ages, 1..row */
    const int32_t *first,    /* k first ages, first[0] = 0, rising, the last below row */
    const double *deaths,    /* k x col deaths, group g of year j at g*col + j, read */
    const double *exposure,  /* row x col exposures of the single ages, read; NULL: every E is 1 */
    double *theta,           /* row x col graduated ln mu, written */
    double *se, double *edf, /* row x col each, written; may be NULL */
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
    int32_t dispersion,      /* Poisson: as TavrelFitCounts1; Gaussian: 0 */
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

/* Residuals of a fit, element by element (a grid as its row*col elements): Gaussian
 * sqrt(w)*(y - g); Poisson the deviance residuals sign(D - mu)*sqrt(2*mu*phi(D/mu)), mu = E*e^theta
 * with the exponential of the counts model and phi(x) = x*ln x - x + 1 (phi(0) = 1) computed
 * without cancellation near x = 1, so that their squares sum to dev. Divided by sqrt(dispersion)
 * when it is not 1. A cell of weight (exposure) 0 is missing: its residual is NaN. Grouped deaths
 * (TavrelFitGrouped1, k > 0): one residual a group, mu its expected deaths sum E_i*e^theta_i over
 * its cells, a group without exposure missing. */
TAVREL_FIT_API int32_t TavrelFitResiduals(
    int32_t n,               /* number of elements (of fine cells where grouped), 0 or more */
    int32_t model,           /* TAVREL_FIT_GAUSSIAN or TAVREL_FIT_POISSON */
    int32_t k,               /* 0; or groups of deaths (Poisson), 1..n, as TavrelFitGrouped1 took them */
    const int32_t *first,    /* k first cells of the groups; NULL when k is 0 */
    const double *observed,  /* n observed values, or deaths (k where grouped), read */
    const double *weight,    /* n weights, or exposures (grouped: NULL for exposures of 1), read */
    const double *values,    /* n graduated values, or ln mu (theta of TavrelFitCounts1), read */
    double dispersion,       /* phi, above 0; 1 for the model's own variance */
    double *residuals,       /* n residuals (k where grouped), written; may be one of the inputs */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* The life table of a counts fit, one row an age, in these columns. */
#define TAVREL_FIT_TABLE_COLUMNS 12
#define TAVREL_FIT_TABLE_Q 0        /* q_x = 1 - e^-mu_x, death within the year of age */
#define TAVREL_FIT_TABLE_Q_SE 1     /* its standard error */
#define TAVREL_FIT_TABLE_Q_LOWER 2  /* its interval at level: 1 - e^-e^(theta -+ z*se) */
#define TAVREL_FIT_TABLE_Q_UPPER 3
#define TAVREL_FIT_TABLE_L 4        /* l_x, survivors of the radix at age x */
#define TAVREL_FIT_TABLE_D 5        /* d_x = l_x*q_x */
#define TAVREL_FIT_TABLE_LL 6       /* L_x, years lived between x and x + 1 */
#define TAVREL_FIT_TABLE_T 7        /* T_x, years lived after x */
#define TAVREL_FIT_TABLE_E 8        /* e_x = T_x/l_x, the expectation of life at x */
#define TAVREL_FIT_TABLE_E_SE 9     /* its standard error */
#define TAVREL_FIT_TABLE_E_LOWER 10 /* its interval at level: e*e^(-+z*se/e) */
#define TAVREL_FIT_TABLE_E_UPPER 11

/* The life table of the force of mortality mu = e^theta that TavrelFitCounts1 graduated, one row an
 * age (the first row the first age, l there the radix), and the standard errors and intervals of
 * q and e by the delta method from the fit's covariance phi*A^-1 of theta. The force is constant
 * within each year of age: q = 1 - e^-mu, L = d/mu. With open = 1 the last age is the age and over,
 * at its force for ever: q = 1, d = l, L = l/mu, e = 1/mu; with open = 0 it is a year like the
 * others, and no life is counted after it (e is then the expectation of life before the end of
 * the last age). A = P + W is rebuilt at theta as the fit's last factorisation has it (W = E*e^theta
 * with the model's exponential, the same band and solver), so that the interval of q is
 * theta -+ z*se with se the fit's own standard error to the bit (dispersion 1);
 * Var(e_x) = phi*g'A^-1 g, g the gradient of e_x in theta, takes one solve with the factor, and no
 * inverse is formed. z is the normal quantile of (1 + level)/2. For a fit of grouped deaths
 * (TavrelFitGrouped1, k > 0, the exposures of its single ages) A = P + X'WX is rebuilt with the
 * groups' blocks as that fit has it, and the table is by single age. */
TAVREL_FIT_API int32_t TavrelFitLifeTable1(
    int32_t n, int32_t order,  /* the fit's ages and order, as TavrelFitCounts1 took them */
    double h, double r,      /* the fit's smoothing (above 0: diag[TAVREL_FIT_H]) and trend */
    double dispersion,       /* phi of the fit, above 0; 1 for the Poisson variance */
    int32_t k,               /* 0: single ages (TavrelFitCounts1); or the groups of TavrelFitGrouped1 */
    const int32_t *first,    /* k first ages of the groups; NULL when k is 0 */
    const double *exposure,  /* n exposures, as the fit took them, read */
    const double *theta,     /* n graduated ln mu of the fit at h, read */
    double radix,            /* l at the first age, above 0 (100000, say) */
    double level,            /* level of the intervals, between 0 and 1 (0.95, say) */
    int32_t open,            /* 1: the last age is open (and over); 0: it closes the table */
    double *table,           /* n x TAVREL_FIT_TABLE_COLUMNS, row x for the x-th age, written */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

/* The same for a row x col grid of TavrelFitCounts2 (ages down the grid columns, years along the
 * grid rows): one table for each grid column, down its rows, in the row of table of its cell:
 * cell (i, j), age i of year j, at row i*col + j. The solves run on threads (0: one per
 * processor), with the same bits for any number of them. */
TAVREL_FIT_API int32_t TavrelFitLifeTable2(
    int32_t row, int32_t col, int32_t horder, int32_t vorder,  /* as TavrelFitCounts2 took them */
    double h, double v,      /* the fit's smoothings, above 0 */
    double hr, double vr,    /* its trends */
    double dispersion, int32_t k, const int32_t *first,  /* as TavrelFitLifeTable1; k > 0: TavrelFitGrouped2's groups */
    const double *exposure,  /* row*col exposures, read */
    const double *theta,     /* row*col graduated ln mu, read */
    double radix, double level, int32_t open,  /* as TavrelFitLifeTable1 */
    int32_t threads,         /* threads to run on, the caller's among them; 0: one per processor */
    double *table,           /* row*col x TAVREL_FIT_TABLE_COLUMNS, written */
    char *msg                /* TAVREL_FIT_MSG_SIZE bytes, written only when the result is not 0 */
    ) TAVREL_FIT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_INCLUDE_FIT_H */
