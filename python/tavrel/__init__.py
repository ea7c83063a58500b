"""Graduation of observed rates from Python: the functions of libTavrel64 and of the fit library
over numpy arrays and pandas objects.

    result = tavrel.graduate(q, 1 / q, order=3, h=10.0)              # TavrelFit1, TavrelL1G's bits
    result = tavrel.graduate(y, weight, order=2, criterion="reml")   # h chosen
    result = tavrel.graduate_grid(Q, 1 / Q, horder=2, vorder=3, h=100.0, v=0.1)  # TavrelFit2
    counts = tavrel.graduate_counts(deaths, exposure, order=2)       # TavrelFitCounts1
    counts = tavrel.graduate_counts_grid(D, E, horder=2, vorder=2)   # TavrelFitCounts2
    frame = tavrel.graduate_many(long, by=["sex", "year"], deaths="d", exposure="e")  # TavrelFitMany
    q = tavrel.q_from_mu(counts.rates)
    x, residual = tavrel.solve(a, b)                                   # SolvEq
    fit = tavrel.mortfit(q, weight, dfirst=30, ofirst=30, olast=100, plow=0, phigh=2, logit=True)

Inputs may be lists, numpy arrays of any layout and numeric dtype, or pandas Series and
DataFrames; a Series or DataFrame in gives one out with the same labels. Weights default to ones.
Shapes, dtypes, the table arguments, the criterion, a smoothing that is given and (with
check_finite=True, the default) values that are not finite are checked here, before the call, and
raise ValueError; so does a call with fewer positive weights than the differences or
coefficients need. Every other non-zero code of a library raises TavrelError with the code and
the library's message.

>>> import tavrel
>>> result = tavrel.graduate([1, 4, 9, 16, 25, 36, 49], [1] * 7, order=3, h=10.0)
>>> [round(g, 9) for g in result.values]      # differences of order 3 vanish on squares
[1.0, 4.0, 9.0, 16.0, 25.0, 36.0, 49.0]
>>> result.stats.smoothness < 1e-20
True

Where the libraries are found is told in tavrel._library (TAVREL_LIBRARY and TAVREL_FIT_LIBRARY
first).
"""
from typing import NamedTuple, Union

import numpy as np

from ._arrays import MISSING as _MISSING
from ._arrays import finite, first_bad, integer, is_pandas, pointer, position, reals, series
from ._arrays import has as _has
from ._arrays import weights as _weights
from ._codes import MORTFN_MAX_COEFFICIENTS as _MAX_COEFFICIENTS
from ._codes import meaning as _meaning
from ._counts import CountsDiagnosis, CountsGraduation, graduate_counts, graduate_counts_grid, q_from_mu
from ._errors import TavrelError
from ._fit import AtBound, Band
from ._graduation import Diagnosis, Graduation, GraduationStats, graduate, graduate_grid
from ._library import FIT_LIBRARY_NAME, LIBRARY_NAME, fit_library, fit_library_path, library, library_path
from ._many import graduate_many
from ._version import __version__

TavrelError.__module__ = __name__  # raised as tavrel.TavrelError, as it always was

__all__ = ["FIT_LIBRARY_NAME", "LIBRARY_NAME", "AtBound", "Band", "CountsDiagnosis", "CountsGraduation",
           "Diagnosis", "Graduation", "GraduationStats", "MortFit", "MortFitStats", "MortalityFit", "Solution",
           "TavrelError", "fit_library", "fit_library_path", "fit_mortality", "graduate", "graduate_counts",
           "graduate_counts_grid", "graduate_grid", "graduate_many", "library", "library_path", "mortfit", "q_from_mu",
           "solve"]


def _given(function, name, value, what):
    if value is None:
        raise TypeError(f"{function}() needs {name}, {what}")
    return value


class Solution(NamedTuple):
    """The result of solve; unpacks as (x, residual)."""
    x: Union[np.ndarray, object]
    residual: float


def solve(a, b, check_finite=True):
    """Solves a @ x = b by LU decomposition with scaled partial pivoting (SolvEq).

    a is (n, n), b is (n,). Returns Solution(x, residual), residual = max |a @ x - b| as the
    library forms it (+inf when a residual is NaN). A singular a without a zero row is not an
    error: a zero pivot becomes 1e-20 and the residual shows it. Raises TavrelError for a zero row
    (-1) or when storage cannot be obtained (-11 to -13; always for n > 23170). With a DataFrame a,
    x is a Series on a's columns; with a Series b (and a not a DataFrame), on b's index. With
    check_finite (as SciPy's), an element of a or b that is not finite raises ValueError.

    >>> import tavrel
    >>> x, residual = tavrel.solve([[4.0, 1.0], [1.0, 3.0]], [1.0, 2.0])
    >>> [round(v, 12) for v in x], residual < 1e-15
    ([0.090909090909, 0.636363636364], True)
    """
    a_values, b_values = a, b
    a = reals("a", a_values, 2)
    if a.shape[0] != a.shape[1]:
        raise ValueError(f"a must be square, not shape {a.shape}")
    b = reals("b", b_values, 1)
    if b.shape[0] != a.shape[0]:
        raise ValueError(f"b has {b.shape[0]} values, a has {a.shape[0]} rows")
    n = integer("len(b)", b.shape[0])
    if check_finite:
        finite("a", a, a_values)
        finite("b", b, b_values)
    x = np.empty(n)
    residual = library().SolvEq(n, pointer(a), pointer(b), pointer(x))
    if residual < 0:
        raise TavrelError("SolvEq", int(residual), _meaning("SolvEq", int(residual)))
    if is_pandas(a_values):
        x = series(x, a_values.columns)
    elif is_pandas(b_values):
        x = series(x, b_values.index, b_values.name)
    return Solution(x, residual)


class MortFitStats(NamedTuple):
    """The deviations of a fit over the data ages, w the weights scaled to sum to their number.

    transformed_fit: sum w*(P(z) - transformed rate)^2, stat[0] of the library.
    rate_fit: sum w*(fitted rate - raw)^2, stat[1].
    """
    transformed_fit: float
    rate_fit: float


class MortFit(NamedTuple):
    """The result of mortfit.

    rates: the fitted rates, rates[j] for age ofirst + j (a Series on the ages ofirst..olast when
        raw is a Series). stats: a MortFitStats. coefficients: c[k], the coefficient of the power
        plow + k of age (stat[2:] of the library).
    """
    rates: Union[np.ndarray, object]
    stats: MortFitStats
    coefficients: np.ndarray


# MortFn: the normal equations could not be solved, or the weights cannot be scaled.
_NOT_SOLVED = -1


def _first_age(raw_values, dfirst):
    """dfirst, or when it is None the first label of raw as a Series on consecutive integer ages."""
    if dfirst is not None:
        return integer("dfirst", dfirst)
    if not (is_pandas(raw_values) and raw_values.ndim == 1):
        raise TypeError("mortfit() needs dfirst, the age of raw[0], unless raw is a Series on its ages")
    ages = np.asarray(raw_values.index)
    integers = ages.dtype.kind in "iu" and ages.size > 0
    if not (integers and np.array_equal(ages, ages[0] + np.arange(ages.size))):
        raise ValueError("raw's index must be consecutive integer ages to give dfirst; "
                         f"it starts {list(raw_values.index[:3])!r}: give dfirst")
    return integer("dfirst", ages[0])


def _transform(raw, force, logit):
    """The observations that MortFn takes the logarithm of, in its order of operations."""
    v = raw
    with np.errstate(all="ignore"):
        if force:
            v = -np.log(1.0 - v)
        if logit:
            v = v / (1.0 - v)
    return v


def _finite_fit(raw, weight, force, logit, raw_values):
    """ValueError for the first rate with a weight other than 0 whose transformed value MortFn
    cannot take the logarithm of (NaN, infinite, or outside the range of the transformation), and
    for the first weight that is not finite."""
    v = _transform(raw, force, logit)
    with np.errstate(invalid="ignore"):
        index = first_bad(~(np.isfinite(v) & (v > 0)) & (weight != 0))
    if index is not None:
        y = {(False, False): "ln q", (False, True): "ln(q/(1 - q))",
             (True, False): "ln(-ln(1 - q))", (True, True): "ln(m/(1 - m)), m = -ln(1 - q),"}[force, logit]
        raise ValueError(f"{position('raw', index, raw_values)} is {float(raw[index])!r}, whose {y} is not "
                         "finite: the rates must give finite values" + _MISSING)
    finite("weight", weight, raw_values)


def _mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit, check_finite):
    """MortFn on checked arguments: the rates and the whole stat array."""
    raw_values = raw
    raw = reals("raw", raw_values, 1)
    weight = _weights(weight, 1, raw, raw_values)
    dfirst = _first_age(raw_values, dfirst)
    ofirst, olast, plow, phigh = (integer(name, _given("mortfit", name, value, what))
                                  for name, value, what in (("ofirst", ofirst, "the first output age"),
                                                            ("olast", olast, "the last output age"),
                                                            ("plow", plow, "the lowest power of age"),
                                                            ("phigh", phigh, "the highest power of age")))
    dlast = integer("dfirst + len(raw) - 1", dfirst + raw.shape[0] - 1)
    if check_finite:
        _finite_fit(raw, weight, force, logit, raw_values)
    # MortFn writes nothing when the counts fail its tests, so these sizes need no more room.
    grad = np.empty(max(olast - ofirst + 1, 0))
    stat = np.zeros(2 + min(max(phigh - plow + 1, 0), _MAX_COEFFICIENTS))
    code = library().MortFn(dfirst, dlast, ofirst, olast, plow, phigh, int(bool(force)),
                            int(bool(logit)), pointer(raw), pointer(weight), pointer(grad),
                            pointer(stat))
    nc, count = phigh - plow + 1, int(np.count_nonzero(weight > 0))
    if code in (0, _NOT_SOLVED) and count < nc:
        # The normal equations are singular: the library's 1e-20 pivots give any coefficients.
        raise ValueError(f"mortfit: {count} of the {raw.size} data ages {_has(count)} a positive weight, and "
                         f"{nc} coefficients need at least {nc}" + _MISSING)
    if code != 0:
        raise TavrelError("MortFn", code, _meaning("MortFn", code))
    if check_finite and not np.isfinite(stat[2:]).all():
        raise ValueError(f"mortfit: the coefficients are not finite ({stat[2:].tolist()}): the sums of the "
                         f"powers of age overflow (ages {dfirst}..{dlast}, powers {plow}..{phigh})")
    return grad, stat


def mortfit(raw, weight=None, dfirst=None, ofirst=None, olast=None, plow=None, phigh=None, force=False,
            logit=False, check_finite=True):
    """Fits a polynomial in age to ln q, or to logit q with logit=True (MortFn).

    raw[i] and weight[i] are the rate and weight of age dfirst + i (one-dimensional, of one
    length; a weight of 0 marks a missing rate; weight defaults to ones). dfirst may be left out
    when raw is a Series on consecutive integer ages: it is then the first of them. P(z) =
    sum_k c[k]*z^(plow + k), k = 0..phigh - plow, is fitted by weighted least squares and
    evaluated at the ages ofirst..olast, which may lie beyond the data. With force=True P models
    the force of mortality -ln(1 - q) at mid-year ages, and the rates come back by Simpson's rule
    over each year of age. Returns MortFit(rates, stats, coefficients); raises TavrelError with
    MortFn's code (e.g. 6 for more than 10 coefficients), and ValueError for fewer data ages with
    a positive weight than coefficients. With check_finite (as SciPy's), a rate with a weight other
    than 0 whose logarithm (of q, of the logit, of the force) is not finite, such as 0, 1 with
    logit or NaN, raises ValueError naming it, as do a weight that is not finite and coefficients
    that are not.

    >>> import tavrel
    >>> import math
    >>> q = [math.exp(-9.0 + 0.1 * age) for age in range(40, 61)]    # Gompertz: ln q is linear
    >>> fit = tavrel.mortfit(q, [1.0] * len(q), dfirst=40, ofirst=60, olast=62, plow=0, phigh=1)
    >>> [round(c, 9) for c in fit.coefficients]
    [-9.0, 0.1]
    >>> [round(x / math.exp(-9.0 + 0.1 * age), 9) for x, age in zip(fit.rates, (60, 61, 62))]
    [1.0, 1.0, 1.0]

    A Series on its ages gives dfirst and the labels of the rates:

    >>> import pandas as pd
    >>> s = pd.Series(q, index=pd.RangeIndex(40, 61, name="age"))
    >>> tavrel.mortfit(s, ofirst=60, olast=62, plow=0, phigh=1).rates.index.tolist()
    [60, 61, 62]
    """
    grad, stat = _mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit, check_finite)
    if is_pandas(raw) and raw.ndim == 1:
        rates = series(grad, range(ofirst, olast + 1), raw.name, raw.index.name)
    else:
        rates = grad
    return MortFit(rates, MortFitStats(*stat[:2].tolist()), stat[2:])


class MortalityFit(NamedTuple):
    """The result of fit_mortality; unpacks as (grad, stat), stat being the library's whole array."""
    grad: np.ndarray
    stat: np.ndarray

    @property
    def coefficients(self):
        """c[k], the coefficient of the power plow + k of age."""
        return self.stat[2:]


def fit_mortality(raw, weight=None, dfirst=None, ofirst=None, olast=None, plow=None, phigh=None, force=False,
                  logit=False, check_finite=True):
    """mortfit with the library's arrays as they come: MortalityFit(grad, stat), both ndarrays."""
    return MortalityFit(*_mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit, check_finite))
