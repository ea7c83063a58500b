"""The constants of the fit library's header, include/tavrel/fit.h, under their C names: the message
size, the criteria, the search bounds, the defaults of the counts model, the diagnosis slots and
the flags of a smoothing at a bound, and the return codes. The tests parse the header and hold
every #define TAVREL_FIT_... with a number against this module, both ways.

>>> TAVREL_FIT_REML, TAVREL_FIT_DIAG_SIZE, TAVREL_FIT_NO_CONVERGENCE
(1, 24, -3)
"""

TAVREL_FIT_MSG_SIZE = 256  # room that msg must have, terminating zero included

# How the smoothing is chosen where it is not fixed (an h or v of 0).
TAVREL_FIT_REML = 1
TAVREL_FIT_GCV = 2
TAVREL_FIT_AIC = 3
TAVREL_FIT_BIC = 4

# The smoothing is chosen within these bounds times the scale s of the weights (the mean positive
# weight; counts: the mean of max(D, 1) over the cells with exposure), in a search over ln h (and
# ln v), less what lies past the conditioning limit.
TAVREL_FIT_H_MIN = 1e-6
TAVREL_FIT_H_MAX = 1e12

# A chosen smoothing within this factor of a bound of its search, or of the edge of the
# conditioning limit, is flagged as at that bound.
TAVREL_FIT_NEAR_BOUND = 1.1

# The largest conditioning estimate (diagnosis slot TAVREL_FIT_CONDITION) of a fit that is
# returned: past it the fit is refused with TAVREL_FIT_ILL_CONDITIONED.
TAVREL_FIT_CONDITION_LIMIT = 1e8

# The counts model: the tolerance that a tol of 0 takes, and the cap that a maxit of 0 takes.
TAVREL_FIT_TOLERANCE = 1e-12
TAVREL_FIT_MAX_ITERATIONS = 100

# Models of TavrelFitMany.
TAVREL_FIT_GAUSSIAN = 1
TAVREL_FIT_POISSON = 2

# The diagnosis: TAVREL_FIT_DIAG_SIZE doubles, and the slot of each entry.
TAVREL_FIT_DIAG_SIZE = 24
TAVREL_FIT_H = 0                # the smoothing along a grid row (the sequence)
TAVREL_FIT_V = 1                # the smoothing down a grid column; 0 in one dimension
TAVREL_FIT_DEV = 2
TAVREL_FIT_PEN = 3
TAVREL_FIT_EDF = 4              # the sum of edf_i
TAVREL_FIT_NPOS = 5             # n+: positive weights (counts: cells with exposure)
TAVREL_FIT_AIC_VALUE = 6
TAVREL_FIT_BIC_VALUE = 7
TAVREL_FIT_GCV_VALUE = 8        # NaN where GCV is undefined: n+ - edf 0, or lost to rounding
TAVREL_FIT_REML_VALUE = 9
TAVREL_FIT_EVALUATIONS = 10     # systems factored at one smoothing
TAVREL_FIT_AT_BOUND = 11        # the sum of the flags below that hold
TAVREL_FIT_ITERATIONS = 12      # counts: iterations of the final fit
TAVREL_FIT_ALL_ITERATIONS = 13  # counts: iterations over the whole search
TAVREL_FIT_OBJECTIVE = 14       # the five statistics of TavrelL1G/TavrelL2G, 14..18
TAVREL_FIT_FIT = 15
TAVREL_FIT_SMOOTH_H = 16
TAVREL_FIT_SMOOTH_V = 17
TAVREL_FIT_TABLE_FIT = 18
TAVREL_FIT_DISPERSION = 19   # phi, estimated where asked; 1 otherwise
TAVREL_FIT_CONDITION = 20       # the conditioning estimate of the result, at most TAVREL_FIT_CONDITION_LIMIT

# Flags of TAVREL_FIT_AT_BOUND: a chosen smoothing that ended at a bound of its search.
TAVREL_FIT_H_AT_MIN = 1
TAVREL_FIT_H_AT_MAX = 2
TAVREL_FIT_V_AT_MIN = 4
TAVREL_FIT_V_AT_MAX = 8

# The columns of a life table (TavrelFitLifeTable1 and 2), one row an age.
TAVREL_FIT_TABLE_COLUMNS = 12
TAVREL_FIT_TABLE_Q = 0
TAVREL_FIT_TABLE_Q_SE = 1
TAVREL_FIT_TABLE_Q_LOWER = 2
TAVREL_FIT_TABLE_Q_UPPER = 3
TAVREL_FIT_TABLE_L = 4
TAVREL_FIT_TABLE_D = 5
TAVREL_FIT_TABLE_LL = 6
TAVREL_FIT_TABLE_T = 7
TAVREL_FIT_TABLE_E = 8
TAVREL_FIT_TABLE_E_SE = 9
TAVREL_FIT_TABLE_E_LOWER = 10
TAVREL_FIT_TABLE_E_UPPER = 11

# Return codes.
TAVREL_FIT_OK = 0
TAVREL_FIT_TOO_FEW = 1            # fewer elements than 2*order + 1 in a direction
TAVREL_FIT_BAD_ORDER = 2
TAVREL_FIT_BAD_CRITERION = 3
TAVREL_FIT_BAD_SMOOTHING = 4
TAVREL_FIT_BAD_TREND = 5
TAVREL_FIT_BAD_FACTOR = 6
TAVREL_FIT_BAD_WEIGHT = 7
TAVREL_FIT_BAD_VALUE = 8
TAVREL_FIT_FEW_WEIGHTS = 9        # fewer positive weights than the differences need
TAVREL_FIT_BAD_DEATHS = 10
TAVREL_FIT_BAD_EXPOSURE = 11
TAVREL_FIT_UNEXPOSED_DEATHS = 12
TAVREL_FIT_FEW_EXPOSED = 13
TAVREL_FIT_BAD_ITERATION = 14
TAVREL_FIT_TOO_LARGE = 15
TAVREL_FIT_BAD_SERIES = 16
TAVREL_FIT_BAD_MODEL = 17
TAVREL_FIT_BAD_THREADS = 18
TAVREL_FIT_TABLE_WITH_COUNTS = 19
TAVREL_FIT_NO_DEATHS = 20         # no finite fit exists (no death at all is one case)
TAVREL_FIT_NO_FINITE_FIT = 20     # the same code, named for what it means
TAVREL_FIT_NULL_ARGUMENT = 21     # a required array is NULL
TAVREL_FIT_GCV_UNDEFINED = 22     # GCV chosen where it is undefined at every smoothing (n+ = q)
TAVREL_FIT_GROUPS_GAP = 24        # ages in no group
TAVREL_FIT_GROUPS_OVERLAP = 25    # groups that share ages
TAVREL_FIT_EMPTY_GROUP = 26       # a group of no age
TAVREL_FIT_OPEN_NOT_LAST = 27     # an open group (85+) before another
TAVREL_FIT_DISPERSION_UNDEFINED = 29  # phi cannot be estimated: n+ - edf 0, or Pearson 0
TAVREL_FIT_BAD_DISPERSION = 31
TAVREL_FIT_BAD_GROUPS = 32        # k outside 1..n
TAVREL_FIT_BAD_LEVEL = 33
TAVREL_FIT_BAD_TABLE = 34         # radix, or how the last age closes
TAVREL_FIT_NO_STORAGE = -1
TAVREL_FIT_NOT_POSDEF = -2
TAVREL_FIT_NO_CONVERGENCE = -3
TAVREL_FIT_SERIES_FAILED = -4
TAVREL_FIT_ILL_CONDITIONED = -5   # past TAVREL_FIT_CONDITION_LIMIT at the smoothing
TAVREL_FIT_OVERFLOW = -6          # a statistic at the smoothing overflows the largest double
