"""Graduation of observed rates from Python: the four functions of libTavrel64 over numpy arrays
and pandas objects.

    result = tavrel.graduate(q, 1 / q, order=3, h=10.0)              # TavrelL1G
    result = tavrel.graduate_grid(Q, 1 / Q, horder=2, vorder=3, h=100.0, v=0.1)  # TavrelL2G
    x, residual = tavrel.solve(a, b)                                   # SolvEq
    fit = tavrel.mortfit(q, weight, dfirst=30, ofirst=30, olast=100, plow=0, phigh=2, logit=True)

Inputs may be lists, numpy arrays of any layout and numeric dtype, or pandas Series and
DataFrames; a Series or DataFrame in gives one out with the same labels. Shapes, dtypes and the
table arguments are checked here, before the call, and raise ValueError; every non-zero code of
the library raises TavrelError with the code and the library's message.

>>> import tavrel
>>> result = tavrel.graduate([1, 4, 9, 16, 25, 36, 49], [1] * 7, order=3, h=10.0)
>>> [round(g, 9) for g in result.values]      # differences of order 3 vanish on squares
[1.0, 4.0, 9.0, 16.0, 25.0, 36.0, 49.0]
>>> result.stats.smoothness < 1e-20
True

Where the library is found is told in tavrel._library (TAVREL_LIBRARY first).
"""
import ctypes
from typing import NamedTuple, Union

import numpy as np

from ._arrays import dressed, integer, is_pandas, like, pointer, real, reals, series
from ._codes import L1G_MSG_SIZE, L2G_MSG_SIZE, meaning as _meaning
from ._library import LIBRARY_NAME, library, library_path

__all__ = ["LIBRARY_NAME", "Graduation", "GraduationStats", "MortFit", "MortFitStats",
           "MortalityFit", "Solution", "TavrelError", "fit_mortality", "graduate", "graduate_grid",
           "library", "library_path", "mortfit", "solve"]


class TavrelError(Exception):
    """A non-zero code from the library.

    function: the C function that returned it, e.g. "TavrelL1G".
    code: the code, an int (SolvEq's negative results included).
    message: for TavrelL1G and TavrelL2G the library's text for the code, without the line end
        and the "C Declare:" block that follow it in the buffer; for SolvEq and MortFn, which
        write no message, what the code means.

    >>> import tavrel
    >>> try:
    ...     tavrel.graduate([1.0] * 11, [1.0] * 11, order=5, h=1.0)
    ... except tavrel.TavrelError as e:
    ...     print(e.code, e.message)
    12 rc=12.  Order must be 1, 2, 3, or 4.
    """

    def __init__(self, function, code, message):
        self.function = function
        self.code = code
        self.message = message
        super().__init__(f"{function} returned {code}: {message}")


def _graduation_error(function, code, msg):
    text = msg.value.decode("ascii", "replace")
    return TavrelError(function, code, text.split("C Declare:", 1)[0].rstrip("\r\n"))


class GraduationStats(NamedTuple):
    """The five statistics of a graduation, stat[0..4] of the library; indexable as well.

    objective: the minimised (1 - factor)*fit + h*smoothness + v*vertical_smoothness
        + factor*table_fit.
    fit: sum weight*(grad - raw)^2.
    smoothness: sum of the squared differences of grad along each grid row (of the sequence, in
        one dimension).
    vertical_smoothness: the same down each grid column; 0 in one dimension.
    table_fit: sum tweight*(grad - table)^2; 0 when factor is 0.
    """
    objective: float
    fit: float
    smoothness: float
    vertical_smoothness: float
    table_fit: float


class Graduation(NamedTuple):
    """The result of graduate and graduate_grid; unpacks as (values, stats).

    values: the graduated values, shaped like raw (a Series or DataFrame with raw's labels when
        raw is one). stats: a GraduationStats. grad and stat are other names of the two.
    """
    values: Union[np.ndarray, object]
    stats: GraduationStats

    @property
    def grad(self):
        return self.values

    @property
    def stat(self):
        return self.stats


def _tables(factor, table, tweight, raw, raw_values, ndim):
    """The table arrays checked like raw; each may be None (NULL) only when factor is 0."""
    if factor != 0 and (table is None or tweight is None):  # a NaN factor reads them too
        missing = "table" if table is None else "tweight"
        raise ValueError(f"factor = {factor} needs both table and tweight; {missing} is missing")
    return (None if table is None else like("table", table, ndim, raw, raw_values),
            None if tweight is None else like("tweight", tweight, ndim, raw, raw_values))


def _required(function, name, value):
    if value is None:
        raise TypeError(f"{function}() needs {name}, a smoothness factor > 0")
    return real(name, value)


def graduate(raw, weight, order=2, h=None, r=0.0, table=None, tweight=None, factor=0.0):
    """Whittaker-Henderson graduation of a sequence (TavrelL1G).

    The graduated values g minimise
        (1 - factor)*sum weight*(g - raw)^2 + h*sum (D g)^2 + factor*sum tweight*(g - table)^2
    with D the differences of the given order (1..4) modified by the trend r, so that D vanishes
    on (1 + r)^i. h (> 0) has no default. raw, weight and, when given, table and tweight are
    one-dimensional and of one length; the table arrays are needed only when factor is not 0.
    A weight of 0 marks a missing value: raw there may be NaN. Returns Graduation(values, stats).

    >>> import tavrel
    >>> q = [0.0010, 0.0012, 0.0011, 0.0014, 0.0016, 0.0015, 0.0019, 0.0021]
    >>> g = tavrel.graduate(q, [1 / x for x in q], order=2, h=1e5)
    >>> [round(x, 6) for x in g.values]
    [0.000963, 0.001105, 0.001247, 0.001391, 0.001536, 0.001683, 0.001831, 0.001979]
    >>> g.stats.objective == g.stats.fit + 1e5 * g.stats.smoothness
    True

    With pandas, a Series in gives a Series out, on the same index:

    >>> import pandas as pd
    >>> s = pd.Series(q, index=pd.RangeIndex(60, 68, name="age"))
    >>> tavrel.graduate(s, 1 / s, order=2, h=1e5).values.index.equals(s.index)
    True
    """
    raw_values = raw
    raw = reals("raw", raw_values, 1)
    weight = like("weight", weight, 1, raw, raw_values)
    h, r, factor = _required("graduate", "h", h), real("r", r), real("factor", factor)
    table, tweight = _tables(factor, table, tweight, raw, raw_values, 1)
    n, order = integer("len(raw)", raw.shape[0]), integer("order", order)
    grad, stat = np.empty(n), np.zeros(5)
    msg = ctypes.create_string_buffer(L1G_MSG_SIZE)
    code = library().TavrelL1G(n, order, h, r, factor, pointer(raw),
                               pointer(weight), pointer(grad), pointer(stat), pointer(tweight),
                               pointer(table), msg)
    if code != 0:
        raise _graduation_error("TavrelL1G", code, msg)
    return Graduation(dressed(grad, raw_values), GraduationStats(*stat.tolist()))


def graduate_grid(raw, weight, horder=2, vorder=2, h=None, v=None, hr=0.0, vr=0.0,
                  table=None, tweight=None, factor=0.0):
    """Whittaker-Henderson graduation of a grid (TavrelL2G).

    raw, weight and, when given, table and tweight are two-dimensional, of one shape (row, col),
    in any memory layout. horder, h and hr set the differences along each grid row (across the
    columns), vorder, v and vr those down each grid column (across the rows); h and v (> 0) have
    no default. For a DataFrame with ages as the index and years as the columns, vorder and v act
    along the ages. Otherwise as graduate; the values have raw's shape (and labels).

    >>> import tavrel
    >>> import numpy as np
    >>> ages, years = np.arange(50, 58)[:, None], np.arange(5)[None, :]
    >>> plane = 0.1 * ages + 0.02 * years          # vanishes under any differences of order 2
    >>> g = tavrel.graduate_grid(plane, np.ones(plane.shape), horder=2, vorder=2, h=1.0, v=1.0)
    >>> g.values.shape, bool(np.abs(g.values - plane).max() < 1e-12)
    ((8, 5), True)
    """
    raw_values = raw
    raw = reals("raw", raw_values, 2)
    weight = like("weight", weight, 2, raw, raw_values)
    h, v = _required("graduate_grid", "h", h), _required("graduate_grid", "v", v)
    hr, vr, factor = real("hr", hr), real("vr", vr), real("factor", factor)
    table, tweight = _tables(factor, table, tweight, raw, raw_values, 2)
    row, col = integer("raw.shape[0]", raw.shape[0]), integer("raw.shape[1]", raw.shape[1])
    horder, vorder = integer("horder", horder), integer("vorder", vorder)
    grad, stat = np.empty((row, col)), np.zeros(5)
    msg = ctypes.create_string_buffer(L2G_MSG_SIZE)
    code = library().TavrelL2G(row, col, horder, vorder, h, v, hr, vr, factor, pointer(raw),
                               pointer(weight), pointer(grad), pointer(stat), pointer(tweight),
                               pointer(table), msg)
    if code != 0:
        raise _graduation_error("TavrelL2G", code, msg)
    return Graduation(dressed(grad, raw_values), GraduationStats(*stat.tolist()))


class Solution(NamedTuple):
    """The result of solve; unpacks as (x, residual)."""
    x: Union[np.ndarray, object]
    residual: float


def solve(a, b):
    """Solves a @ x = b by LU decomposition with scaled partial pivoting (SolvEq).

    a is (n, n), b is (n,). Returns Solution(x, residual), residual = max |a @ x - b| as the
    library forms it (+inf when a residual is NaN). A singular a without a zero row is not an
    error: a zero pivot becomes 1e-20 and the residual shows it. Raises TavrelError for a zero row
    (-1) or when storage cannot be obtained (-11 to -13; always for n > 23170). With a DataFrame a,
    x is a Series on a's columns; with a Series b (and a not a DataFrame), on b's index.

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


def _mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit):
    """MortFn on checked arguments: the rates and the whole stat array."""
    raw_values = raw
    raw = reals("raw", raw_values, 1)
    weight = like("weight", weight, 1, raw, raw_values)
    dfirst, ofirst, olast = integer("dfirst", dfirst), integer("ofirst", ofirst), integer("olast", olast)
    plow, phigh = integer("plow", plow), integer("phigh", phigh)
    dlast = integer("dfirst + len(raw) - 1", dfirst + raw.shape[0] - 1)
    # MortFn writes nothing when the counts fail its tests, so these sizes need no more room.
    grad = np.empty(max(olast - ofirst + 1, 0))
    stat = np.zeros(2 + min(max(phigh - plow + 1, 0), 10))
    code = library().MortFn(dfirst, dlast, ofirst, olast, plow, phigh, int(bool(force)),
                            int(bool(logit)), pointer(raw), pointer(weight), pointer(grad),
                            pointer(stat))
    if code != 0:
        raise TavrelError("MortFn", code, _meaning("MortFn", code))
    return grad, stat


def mortfit(raw, weight, dfirst, ofirst, olast, plow, phigh, force=False, logit=False):
    """Fits a polynomial in age to ln q, or to logit q with logit=True (MortFn).

    raw[i] and weight[i] are the rate and weight of age dfirst + i (one-dimensional, of one
    length; a weight of 0 marks a missing rate). P(z) = sum_k c[k]*z^(plow + k),
    k = 0..phigh - plow, is fitted by weighted least squares and evaluated at the ages
    ofirst..olast, which may lie beyond the data. With force=True P models the force of mortality
    -ln(1 - q) at mid-year ages, and the rates come back by Simpson's rule over each year of age.
    Returns MortFit(rates, stats, coefficients); raises TavrelError with MortFn's code (e.g. 6 for
    more than 10 coefficients).

    >>> import tavrel
    >>> import math
    >>> q = [math.exp(-9.0 + 0.1 * age) for age in range(40, 61)]    # Gompertz: ln q is linear
    >>> fit = tavrel.mortfit(q, [1.0] * len(q), dfirst=40, ofirst=60, olast=62, plow=0, phigh=1)
    >>> [round(c, 9) for c in fit.coefficients]
    [-9.0, 0.1]
    >>> [round(x / math.exp(-9.0 + 0.1 * age), 9) for x, age in zip(fit.rates, (60, 61, 62))]
    [1.0, 1.0, 1.0]
    """
    grad, stat = _mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit)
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


def fit_mortality(raw, weight, dfirst, ofirst, olast, plow, phigh, force=False, logit=False):
    """mortfit with the library's arrays as they come: MortalityFit(grad, stat), both ndarrays."""
    return MortalityFit(*_mortfn(raw, weight, dfirst, ofirst, olast, plow, phigh, force, logit))
