"""MortFn from Python: a polynomial in age fitted to ln q (or to logit q, or to the force of
mortality) by weighted least squares, and evaluated at output ages that may lie beyond the data."""
from typing import NamedTuple, Union

import numpy as np

from ._arrays import MISSING, finite, first_bad, integer, is_pandas, pointer, position, reals, series
from ._arrays import has
from ._arrays import weights
from ._codes import MORTFN_MAX_COEFFICIENTS as _MAX_COEFFICIENTS
from ._codes import meaning
from ._errors import TavrelError
from ._library import library


def _given(function, name, value, what):
    if value is None:
        raise TypeError(f"{function}() needs {name}, {what}")
    return value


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
                         "finite: the rates must give finite values" + MISSING)
    finite("weight", weight, raw_values)


def _mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit, check_finite):
    """MortFn on checked arguments: the rates and the whole stat array."""
    raw_values = raw
    raw = reals("raw", raw_values, 1)
    weight = weights(weight, 1, raw, raw_values)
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
        raise ValueError(f"mortfit: {count} of the {raw.size} data ages {has(count)} a positive weight, and "
                         f"{nc} coefficients need at least {nc}" + MISSING)
    if code != 0:
        raise TavrelError("MortFn", code, meaning("MortFn", code))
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
