"""Graduation of rates with weights, in one and two dimensions, through the fit library
(TavrelFit1, TavrelFit2): g solves (P + W) g = W z, P = h*D'D (+ v*... down the grid columns),
W the weights (blended with tweight by factor), as TavrelL1G and TavrelL2G solve it and to their
bits; the smoothing fixed, or chosen by REML, GCV, AIC or BIC; std_error_i = sqrt((A^-1)_ii) and
edf_i = w_i*(A^-1)_ii, A = P + W.
"""
import ctypes
from typing import NamedTuple, Union

import numpy as np

from . import _fit, _library
from . import _fit_codes as codes
from ._arrays import MISSING, dressed, finite, has, integer, like, pointer, real, reals, weights
from ._errors import fit_error


class GraduationStats(NamedTuple):
    """The five statistics of a graduation, stat[0..4] of TavrelL1G/TavrelL2G; indexable as well.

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


class Diagnosis(NamedTuple):
    """The statistics of a graduation at its smoothing, w the effective weights
    (1 - factor)*weight + factor*tweight and z the blended observations.

    dev: sum w*(z - g)^2.  pen: g'Pg.  edf: sum of edf_i.  n_pos: n+, the count of w above 0.
    aic: dev + 2*edf.  bic: dev + ln(n+)*edf.
    gcv: n+*dev/(n+ - edf)^2; NaN where undefined (n+ - edf 0, or lost to rounding).
    reml: (dev + pen)/2 + (ln|A| - ln|P|+ - q*ln 2pi)/2 + (n+/2)*ln 2pi, q the order (the product
        of the two orders on a grid).
    evaluations: the smoothings at which the system was factored; 1 when the smoothing is fixed.
    at_bound: an AtBound, the chosen smoothings that ended at a bound of the search (false when
        none did).
    """
    dev: float
    pen: float
    edf: float
    n_pos: int
    aic: float
    bic: float
    gcv: float
    reml: float
    evaluations: int
    at_bound: _fit.AtBound


class _Pair(NamedTuple):
    values: Union[np.ndarray, object]
    stats: GraduationStats


_FIT_FIELDS = ("std_errors", "edf", "h", "v", "diagnosis")


class Graduation(_Pair):
    """The result of graduate and graduate_grid; unpacks as (values, stats), as it always has.

    values: the graduated values, shaped like raw (a Series or DataFrame with raw's labels when
        raw is one). stats: a GraduationStats. grad and stat are other names of the two.
    std_errors: sqrt((A^-1)_ii), the standard error of each value, shaped and labelled like
        values; it means what it says when the weights are inverse variances.
    edf: w_i*(A^-1)_ii, the effective degrees of freedom of each value, shaped and labelled like
        values; they sum to diagnosis.edf.
    h: the smoothing along the sequence (along each grid row), as given or as chosen.
    v: the smoothing down each grid column; None for a sequence.
    diagnosis: a Diagnosis.
    band(level=0.95): the pointwise band values -+ z*std_errors.
    """

    def __new__(cls, values, stats, std_errors=None, edf=None, h=None, v=None, diagnosis=None):
        self = super().__new__(cls, values, stats)
        self.std_errors, self.edf, self.h, self.v, self.diagnosis = std_errors, edf, h, v, diagnosis
        return self

    @property
    def grad(self):
        return self.values

    @property
    def stat(self):
        return self.stats

    def band(self, level=0.95):
        """Band(lower, upper) = values -+ z*std_errors, z the normal quantile of (1 + level)/2
        (1.96 for 0.95), on the scale of the values."""
        return _fit.band(self.values, self.std_errors, level)

    def __repr__(self):
        fields = zip(self._fields + _FIT_FIELDS, (*self, *(getattr(self, f) for f in _FIT_FIELDS)))
        return f"Graduation({', '.join(f'{name}={value!r}' for name, value in fields)})"

    def _replace(self, **changes):
        fields = dict(zip(self._fields + _FIT_FIELDS, (*self, *(getattr(self, f) for f in _FIT_FIELDS))))
        fields.update(changes)
        return type(self)(**fields)


def _tables(factor, table, tweight, raw, raw_values, ndim):
    """The table arrays checked like raw; each may be None (NULL) only when factor is 0."""
    if factor != 0 and (table is None or tweight is None):  # a NaN factor reads them too
        missing = "table" if table is None else "tweight"
        raise ValueError(f"factor = {factor} needs both table and tweight; {missing} is missing")
    return (None if table is None else like("table", table, ndim, raw, raw_values),
            None if tweight is None else like("tweight", tweight, ndim, raw, raw_values))


def _finite_data(raw, weight, table, tweight, factor, raw_values):
    """ValueError for the first value that the graduation reads and that is not finite: raw where
    its weight is not 0, any weight, and, when factor is not 0, table where tweight is not 0 and
    any tweight."""
    finite("raw", raw, raw_values, weight != 0, MISSING)
    finite("weight", weight, raw_values)
    if factor != 0:  # a NaN factor reads the tables too
        finite("table", table, raw_values, tweight != 0, "; a tweight of 0 marks a missing value")
        finite("tweight", tweight, raw_values)


def _too_few(function, needed, orders, weight, tweight, factor):
    """The ValueError of too few positive (blended) weights, which the library refuses with
    TAVREL_FIT_FEW_WEIGHTS once every other argument has passed: the system would be singular."""
    blended = factor != 0
    w = (1 - factor) * weight + factor * tweight if blended else weight
    count = int(np.count_nonzero(w > 0))
    which = "blended weight (1 - factor)*weight + factor*tweight" if blended else "weight"
    return ValueError(f"{function}: {count} of the {w.size} values {has(count)} a positive {which}, and "
                      f"differences of {orders} need at least {needed}: the graduation is not unique" + MISSING)


def _failure(function, code, msg, name, needed, orders, raw, raw_values, weight, tweight, factor):
    error = fit_error(function, code, msg, ("raw", "weight", "tweight", "table"), raw.shape, raw_values)
    if code == codes.TAVREL_FIT_FEW_WEIGHTS:
        raise _too_few(name, needed, orders, weight, tweight, factor) from error
    raise error


def _result(grad, se, edf, diag, raw_values, grid):
    """The Graduation of the library's outputs, dressed like raw."""
    stats = GraduationStats(*diag[codes.TAVREL_FIT_OBJECTIVE:codes.TAVREL_FIT_TABLE_FIT + 1].tolist())
    v = float(diag[codes.TAVREL_FIT_V]) if grid else None
    return Graduation(dressed(grad, raw_values), stats, dressed(se, raw_values), dressed(edf, raw_values),
                      float(diag[codes.TAVREL_FIT_H]), v, Diagnosis(*_fit.diagnosis(diag)))


def _outputs(shape):
    """grad, se, edf and diag, to be written by the library."""
    return np.empty(shape), np.empty(shape), np.empty(shape), np.zeros(codes.TAVREL_FIT_DIAG_SIZE)


def graduate(raw, weight=None, order=2, h=None, r=0.0, table=None, tweight=None, factor=0.0,
             check_finite=True, *, criterion="reml"):
    """Whittaker-Henderson graduation of a sequence, the smoothing fixed or chosen (TavrelFit1).

    The graduated values g minimise
        (1 - factor)*sum weight*(g - raw)^2 + h*sum (D g)^2 + factor*sum tweight*(g - table)^2
    with D the differences of the given order (1..4) modified by the trend r, so that D vanishes
    on (1 + r)^i. With h given (above 0) it is fixed, and g and stats are TavrelL1G's bit for bit;
    with h=None it is chosen by criterion, "reml" (the default), "gcv", "aic" or "bic", within
    [1e-6*s, 1e12*s] for s the mean positive weight, less what lies past the conditioning limit
    (a fit there is refused, TAVREL_FIT_ILL_CONDITIONED). raw, weight and, when given, table and tweight are one-dimensional and of one length,
    at least 2*order + 1; weight defaults to ones, and the table arrays are needed only when
    factor is not 0. A weight of 0 marks a missing value: raw there may be NaN. The weights are
    inverse variances, for the standard errors to mean what they say. Returns a Graduation:
    values, stats (it unpacks as the two), std_errors, edf, h and diagnosis.

    With check_finite (as SciPy's), a value that is not finite raises ValueError naming the first
    one: in raw where the weight is not 0, in weight, and, with a factor, in table where tweight is
    not 0 and in tweight (without it the library refuses them). Fewer than order values with a
    positive weight (blended with tweight by factor) raise ValueError: the graduation would not be
    unique. The library's other codes raise TavrelError.

    >>> import tavrel
    >>> q = [0.0010, 0.0012, 0.0011, 0.0014, 0.0016, 0.0015, 0.0019, 0.0021]
    >>> g = tavrel.graduate(q, [1 / x for x in q], order=2, h=1e5)
    >>> [round(x, 6) for x in g.values]
    [0.000963, 0.001105, 0.001247, 0.001391, 0.001536, 0.001683, 0.001831, 0.001979]
    >>> g.stats.objective == g.stats.fit + 1e5 * g.stats.smoothness
    True

    Left out, h is chosen; the edf of the values sum to the diagnosis's:

    >>> import numpy as np
    >>> age = np.arange(40, 80)
    >>> y = -9.5 + 0.09 * age + 0.05 * np.sin(age / 4)      # a log rate with a slow wobble
    >>> g = tavrel.graduate(y, np.full(40, 400.0), order=2, criterion="reml")
    >>> g.diagnosis.evaluations > 1, bool(g.diagnosis.at_bound), 1 < g.h < 1e12
    (True, False, True)
    >>> bool(abs(g.edf.sum() - g.diagnosis.edf) < 1e-9), g.std_errors.shape
    (True, (40,))

    A wobble no larger than the noise (a standard error of 1/sqrt(400) = 0.05), and REML takes
    the line: h as large as the arithmetic carries, flagged as at the top of the search:

    >>> line = tavrel.graduate(-9.5 + 0.09 * age + 0.05 * np.sin(age), np.full(40, 400.0))
    >>> line.diagnosis.at_bound, round(line.diagnosis.edf, 3)
    (<AtBound.H_AT_MAX: 2>, 2.001)

    With pandas, a Series in gives Series out, on the same index:

    >>> import pandas as pd
    >>> s = pd.Series(q, index=pd.RangeIndex(60, 68, name="age"))
    >>> g = tavrel.graduate(s, 1 / s, order=2, h=1e5)
    >>> g.values.index.equals(s.index), g.std_errors.index.equals(s.index)
    (True, True)

    A missing rate needs the weight 0, and a line needs two points:

    >>> tavrel.graduate([1.0, float("nan"), 3.0], order=1, h=1.0)
    Traceback (most recent call last):
    ...
    ValueError: raw[1] is nan: the values must be finite; a weight of 0 marks a missing value
    >>> tavrel.graduate([1.0, 2.0, 3.0, 4.0, 5.0], [0, 0, 1, 0, 0], order=2, h=1.0)
    Traceback (most recent call last):
    ...
    ValueError: graduate: 1 of the 5 values has a positive weight, and differences of order 2 need at \
least 2: the graduation is not unique; a weight of 0 marks a missing value
    """
    raw_values = raw
    raw = reals("raw", raw_values, 1)
    weight = weights(weight, 1, raw, raw_values)
    h, chosen = _fit.smoothing("h", h), _fit.criterion(criterion)
    r, factor = real("r", r), real("factor", factor)
    table, tweight = _tables(factor, table, tweight, raw, raw_values, 1)
    n, order = integer("len(raw)", raw.shape[0]), integer("order", order)
    if check_finite:
        _finite_data(raw, weight, table, tweight, factor, raw_values)
    grad, se, edf, diag = _outputs(n)
    msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    code = _library.fit_library().TavrelFit1(n, order, chosen, h, r, factor, pointer(raw), pointer(weight),
                                             pointer(grad), pointer(se), pointer(edf), pointer(diag),
                                             pointer(tweight), pointer(table), msg)
    if code != 0:
        _failure("TavrelFit1", code, msg, "graduate", order, f"order {order}", raw, raw_values, weight,
                 tweight, factor)
    return _result(grad, se, edf, diag, raw_values, grid=False)


def graduate_grid(raw, weight=None, horder=2, vorder=2, h=None, v=None, hr=0.0, vr=0.0,
                  table=None, tweight=None, factor=0.0, check_finite=True, *, criterion="reml"):
    """Whittaker-Henderson graduation of a grid, each smoothing fixed or chosen (TavrelFit2).

    raw, weight and, when given, table and tweight are two-dimensional, of one shape (row, col),
    in any memory layout, with col >= 2*horder + 1 and row >= 2*vorder + 1. horder, h and hr set
    the differences along each grid row (across the columns), vorder, v and vr those down each
    grid column (across the rows). For a DataFrame with ages as the index and years as the
    columns, vorder and v act along the ages. A smoothing given (above 0) is fixed, and with both
    fixed values and stats are TavrelL2G's bit for bit; one left as None is chosen by criterion,
    and so are both at once. Otherwise as graduate; the values, std_errors and edf have raw's
    shape (and labels), v is the smoothing down the columns, and fewer than horder*vorder values
    with a positive weight raise ValueError.

    >>> import tavrel
    >>> import numpy as np
    >>> ages, years = np.arange(50, 58)[:, None], np.arange(5)[None, :]
    >>> plane = 0.1 * ages + 0.02 * years          # vanishes under any differences of order 2
    >>> g = tavrel.graduate_grid(plane, np.ones(plane.shape), horder=2, vorder=2, h=1.0, v=1.0)
    >>> g.values.shape, bool(np.abs(g.values - plane).max() < 1e-12), (g.h, g.v)
    ((8, 5), True, (1.0, 1.0))

    With v fixed, h alone is chosen, here by BIC:

    >>> rng = np.random.default_rng(1)
    >>> noisy = plane + 0.01 * rng.standard_normal(plane.shape)
    >>> g = tavrel.graduate_grid(noisy, np.full(plane.shape, 1e4), h=None, v=10.0, criterion="bic")
    >>> g.v, g.diagnosis.evaluations > 1, g.edf.shape
    (10.0, True, (8, 5))
    """
    raw_values = raw
    raw = reals("raw", raw_values, 2)
    weight = weights(weight, 2, raw, raw_values)
    h, v, chosen = _fit.smoothing("h", h), _fit.smoothing("v", v), _fit.criterion(criterion)
    hr, vr, factor = real("hr", hr), real("vr", vr), real("factor", factor)
    table, tweight = _tables(factor, table, tweight, raw, raw_values, 2)
    row, col = integer("raw.shape[0]", raw.shape[0]), integer("raw.shape[1]", raw.shape[1])
    horder, vorder = integer("horder", horder), integer("vorder", vorder)
    if check_finite:
        _finite_data(raw, weight, table, tweight, factor, raw_values)
    grad, se, edf, diag = _outputs((row, col))
    msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    code = _library.fit_library().TavrelFit2(row, col, horder, vorder, chosen, h, v, hr, vr, factor,
                                             pointer(raw), pointer(weight), pointer(grad), pointer(se),
                                             pointer(edf), pointer(diag), pointer(tweight), pointer(table), msg)
    if code != 0:
        # The differences in both directions vanish on the products of their null spaces.
        _failure("TavrelFit2", code, msg, "graduate_grid", horder * vorder,
                 f"orders horder = {horder} and vorder = {vorder}", raw, raw_values, weight, tweight, factor)
    return _result(grad, se, edf, diag, raw_values, grid=True)
