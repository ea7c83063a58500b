"""Graduation of rates with weights, in one and two dimensions, through the fit library
(TavrelFit1, TavrelFit2): g solves (P + W) g = W z, P = h*D'D (+ v*... down the grid columns),
W the weights (blended with tweight by factor), as TavrelL1G and TavrelL2G solve it and to their
bits; the smoothing fixed, or chosen by REML, GCV, AIC or BIC; std_error_i = sqrt((A^-1)_ii) and
edf_i = w_i*(A^-1)_ii, A = P + W.
"""
import ctypes
import math
from typing import NamedTuple

import numpy as np

from . import _fit, _labels, _library
from . import _fit_codes as codes
from ._arrays import MISSING, finite, has, integer, real
from ._errors import fit_error, warn
from ._fit import address, message, ones, ready
from ._results import DIAG, Result, Fitting

_F64 = np.dtype(np.float64)
_INT32 = 2**31
_min = np.minimum.reduce
_empty = np.empty
_tuple = tuple.__new__
_addressof, _from_buffer = ctypes.addressof, ctypes.c_char.from_buffer
_ones = ones.cached
_NAMES = {number: name for name, number in _fit.CRITERIA.items()}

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


class Graduation(Result):
    """The result of graduate and graduate_grid; unpacks as (values, stats), as it always has.

    values: the graduated values on the cells (a Series or DataFrame on the cells' labels for
        pandas input: the ages, and for a grid the years, sorted and without gaps, with any cells
        asked for by ages= or years=; an ndarray shaped like raw, or over the positions asked
        for, for numpy input). stats: a GraduationStats. grad and stat are other names of the two.
    std_errors: sqrt((A^-1)_ii), the standard error of each value, on the same cells; it means what
        it says when the weights are inverse variances.
    edf: w_i*(A^-1)_ii, the effective degrees of freedom of each value; on the data's cells they
        sum to diagnosis.edf.
    h: the smoothing along the sequence (along each grid row: the years), as given or as chosen.
    v: the smoothing down each grid column (the ages); None for a sequence.
    diagnosis: a Diagnosis of the fit that chose the smoothing, on the data's cells.
    band(level=0.95): Band(lower, upper), the pointwise band values -+ z*std_errors.
    predict(ages, years=None): the graduation at this smoothing over more cells.
    summary(), to_frame(level=0.95), plot(): the fit in words, as a frame (columns age, and year
        for a grid, observed, weight, graduated, std_error, lower, upper, edf and
        weighted_residual = sqrt(weight)*(observed - graduated), with table and tweight when
        blended; observed and the residual NaN at a missing cell), and as a picture.
    system: the FittedSystem, what the library was given and returned.
    """
    __slots__ = ()

    @property
    def values(self):
        return self._dressed("values", lambda: self._array(0), self.cells.name or "graduated")

    grad = values

    @property
    def stats(self):
        d = self._diag
        return self._dressed("stats", lambda: GraduationStats(
            *d[codes.TAVREL_FIT_OBJECTIVE:codes.TAVREL_FIT_TABLE_FIT + 1].tolist()), dress=False)

    stat = stats

    @property
    def diagnosis(self):
        return self._dressed("diagnosis", lambda: Diagnosis(*_fit.diagnosis(self._chosen_diag)), dress=False)

    def band(self, level=0.95):
        """Band(lower, upper) = values -+ z*std_errors, z the normal quantile of (1 + level)/2
        (1.96 for 0.95), on the scale of the values."""
        lower, upper = _fit.band(self._array(0), self._array(1), level)
        return _fit.Band(self._dressed(("lower", level), lambda: lower, "lower"),
                         self._dressed(("upper", level), lambda: upper, "upper"))

    def __iter__(self):
        return iter((self.values, self.stats))

    def __len__(self):
        return 2

    def __getitem__(self, k):
        return (self.values, self.stats)[k]

    def _frame_columns(self, level):
        raw, weight, table, tweight = self._data
        g, se = self._array(0), self._array(1)
        lower, upper = _fit.band(g, se, level)
        missing = weight == 0
        residual = _fit.residuals("gaussian", raw, weight, g)
        columns = [("observed", np.where(missing, np.nan, raw)), ("weight", weight)]
        if self._fitting.factor != 0:
            columns += [("table", table), ("tweight", tweight)]
        return columns + [("graduated", g), ("std_error", se), ("lower", lower), ("upper", upper),
                          ("edf", self._array(2)), ("weighted_residual", residual)]

    def _value_notes(self):
        found = _not_positive(self)
        return [] if found is None else [_not_positive_text(self, found)]

    def _call(self, data, b, shape, cells, h, v):
        _call(self._fitting, data, b, shape, h, v, cells)


def _not_positive(result):
    """The cells graduated at or below 0 from observations all above 0 (a boolean array), or None."""
    raw, weight = result._data[:2]
    if weight.flat[0] > 0 and not raw.flat[0] > 0:
        return None
    size = math.prod(result._shape)
    if _min(result._block[:size]) > 0:  # the graduated values, flat
        return None
    g = result._array(0)
    observed = raw[weight > 0]
    if observed.size == 0 or not observed.min() > 0:
        return None
    return g <= 0


def _not_positive_text(result, found):
    """Which cells are not above 0, in words."""
    cells, count = result.cells, int(found.sum())
    where = []
    for k, axis in enumerate(cells.axes):
        lines = found if not result._fitting.grid else found.any(axis=1 - k)
        labels = np.asarray(axis.labels)[lines]
        word = str(axis.name) if axis.name is not None else ("ages", "years")[k] if cells.pandas else \
            ("rows", "columns")[k] if result._fitting.grid else "positions"
        where.append(f"{word} {_labels.runs(labels) if axis.whole else ', '.join(map(repr, labels))}")
    return (f"{count} graduated value{'s are' if count > 1 else ' is'} at or below 0 (at {' and '.join(where)}), "
            "from observations all above 0: the weights treat each value's variance as their inverse, and unit "
            "weights say every value is as precise as any other; give inverse-variance weights (about E/q for "
            "rates q on exposures E) or graduate the deaths and exposures with graduate_counts")


def _warn_not_positive(result):
    found = _not_positive(result)
    if found is not None:
        warn(f"{result._fitting.function}: {_not_positive_text(result, found)}")


def _tables(factor, table, tweight):
    """ValueError unless both table arrays are given where factor is not 0."""
    if factor != 0 and (table is None or tweight is None):  # a NaN factor reads them too
        missing = "table" if table is None else "tweight"
        raise ValueError(f"factor = {factor} needs both table and tweight; {missing} is missing")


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


def _call(fitting, data, b, shape, h, v, cells):
    """TavrelFit1 (TavrelFit2 for a grid) on the inputs data, its outputs written to b; a failure
    raised as graduate raises it."""
    size = math.prod(shape)
    p = address(b)
    raw, weight, table, tweight = data
    tables = (address(tweight), address(table)) if fitting.factor != 0 else (None, None)
    lib, msg = _library.fit_library(), message()
    number = _fit.CRITERIA[fitting.criterion]
    if fitting.grid:
        code = lib.TavrelFit2(shape[0], shape[1], fitting.orders[0], fitting.orders[1], number, h, v,
                              fitting.trends[0], fitting.trends[1], fitting.factor, _fit.SOLVE_THREADS, address(raw),
                              address(weight), p, p + 8 * size, p + 16 * size, p + 24 * size, *tables, msg)
    else:
        code = lib.TavrelFit1(size, fitting.orders[0], number, h, fitting.trends[0], fitting.factor, address(raw),
                              address(weight), p, p + 8 * size, p + 16 * size, p + 24 * size, *tables, msg)
    if code != 0:
        _failure(fitting, code, msg, shape, data, cells)


def _failure(fitting, code, msg, shape, data, cells):
    raw, weight, table, tweight = data
    template = None if cells is None else _labels.dressed(raw, cells)
    if fitting.check_finite:  # the library refuses what is not finite: name it here, with its labels
        _finite_data(raw, weight, table, tweight, fitting.factor, template)
    function = "TavrelFit2" if fitting.grid else "TavrelFit1"
    error = fit_error(function, code, msg, ("raw", "weight", "tweight", "table"), shape, template)
    if code == codes.TAVREL_FIT_FEW_WEIGHTS:
        if fitting.grid:  # the differences in both directions vanish on the products of their null spaces
            needed, orders = fitting.orders[0] * fitting.orders[1], (f"orders horder = {fitting.orders[0]} and "
                                                               f"vorder = {fitting.orders[1]}")
        else:
            needed, orders = fitting.orders[0], f"order {fitting.orders[0]}"
        raise _too_few(fitting.function, needed, orders, weight, tweight, fitting.factor) from error
    raise error


def _inputs(function, raw, weight, table, tweight, factor, ndim):
    """The arrays of a call (raw, weight, table, tweight) and the cells' labels (None for numpy
    input on its positions). An aligned C-ordered float64 ndarray is passed as it is."""
    if table is None and tweight is None and type(raw) is np.ndarray and (weight is None or
                                                                          type(weight) is np.ndarray):
        a = ready("raw", raw, ndim)
        w = ones(a.shape) if weight is None else ready("weight", weight, ndim)
        if w.shape != a.shape:
            raise ValueError(f"weight has shape {w.shape}, raw has {a.shape}")
        return (a, w, None, None), None
    cells = _labels.align(function, [(("raw", raw, np.nan), ("weight", weight)),
                                     (("table", table, np.nan), ("tweight", tweight))], ndim)
    raw, weight, table, tweight = cells.arrays
    weight = ones(raw.shape) if weight is None else weight
    return (raw, weight, table, tweight), cells if cells.pandas else None


def _fitted(fitting, data, cells, h, v, extend):
    result = Graduation.fitted(fitting, data, cells, h, v, extend)
    _warn_not_positive(result)
    return result


def _fast(raw, weight, order, h, r, criterion, check_finite):
    """graduate of an aligned C-ordered float64 ndarray and its weights, with no table, no labels
    and settings of the plain types, in the fewest steps; None for any other call, which takes
    the general path (as does a call that fails here, for its message)."""
    f = raw.flags
    if not (raw.dtype is _F64 and raw.ndim == 1 and f.c_contiguous and f.aligned and type(order) is int
            and -_INT32 <= order < _INT32 and type(r) is float and (h is None or type(h) is float and 0.0 < h < math.inf)
            and raw.shape[0] < _INT32):
        return None
    n = raw.shape[0]
    if weight is None:
        weight, w = _ones(n)
    else:
        f = weight.flags
        if not (weight.dtype is _F64 and weight.shape == raw.shape and f.c_contiguous and f.aligned):
            return None
        w = address(weight)
    number = _fit.CRITERIA.get(criterion)
    if number is None:
        return None
    b = _empty(3 * n + DIAG)
    p = _addressof(_from_buffer(b))  # ours: writable, never empty
    code = _library.fit_library().TavrelFit1(n, order, number, h or 0.0, r, 0.0, address(raw), w, p, p + 8 * n,
                                             p + 16 * n, p + 24 * n, None, None, None)
    if code != 0:
        return None
    result = Graduation(_tuple(Fitting, ("graduate", False, False, (order,), (r,), 0.0, criterion, (h is None,), 0.0, 0,
                                      bool(check_finite))), (raw, weight, None, None), b, None, None, (n,))
    # An observed value not above 0 (a log rate, say) leaves nothing to warn of: the first tells most.
    if (raw[0] > 0 or weight[0] == 0) and _min(b[:n]) <= 0:
        _warn_not_positive(result)
    return result


def graduate(raw, weight=None, order=2, h=None, r=0.0, table=None, tweight=None, factor=0.0,
             check_finite=True, *, criterion="reml", ages=None):
    """Whittaker-Henderson graduation of a sequence, the smoothing fixed or chosen (TavrelFit1).

    The graduated values g minimise
        (1 - factor)*sum weight*(g - raw)^2 + h*sum (D g)^2 + factor*sum tweight*(g - table)^2
    with D the differences of the given order (1..4) modified by the trend r, so that D vanishes
    on (1 + r)^i. With h given (above 0) it is fixed, and g and stats are TavrelL1G's bit for bit;
    with h=None it is chosen by criterion, "reml" (the default), "gcv", "aic" or "bic", within
    [1e-6*s, 1e12*s] for s the mean positive weight, less what lies past the conditioning limit
    (a fit there is refused, TAVREL_FIT_ILL_CONDITIONED). raw, weight and, when given, table and
    tweight are one-dimensional and of one length, at least 2*order + 1; the table arrays are
    needed only when factor is not 0. A weight of 0 marks a missing value: raw there may be NaN. The weights are inverse variances, for the
    standard errors and the criteria to mean what they say.

    weight defaults to ones, and unit weights say that every value is as precise as any other:
    rates q that fall a hundredfold over a few ages are then fitted on their own scale, and the
    graduation can run below 0 where they are small. Give weights of the variances (about E/q for
    a rate q = D/E, D for ln q), or graduate the deaths and exposures with graduate_counts; a
    graduated value at or below 0 from observations all above 0 warns (TavrelWarning).

    A Series is paired with the others by its labels, the ages: they are sorted, a gap becomes a
    missing cell (weight 0) with a TavrelWarning, and inputs on other labels are aligned on their
    union; numpy input is positional. ages= adds cells before, between or beyond the data's
    (integer labels; positions for numpy input), graduated at the smoothing chosen on the data's
    cells (see predict). Returns a Graduation: values, stats (it unpacks as the two), std_errors,
    edf, h, diagnosis, summary(), to_frame(), plot() and predict().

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

    Ages missing from a Series are missing cells, and ages= closes the table at 110; in one
    dimension the values of the data's cells do not move:

    >>> import warnings
    >>> ln_q = pd.Series(-9.5 + 0.09 * age, index=pd.Index(age, name="age")).drop([50, 51])
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     g = tavrel.graduate(ln_q, np.full(38, 400.0), h=10.0, ages=range(40, 111))
    >>> print(caught[0].message)
    graduate: ages 50-51 are not in raw or weight: graduated as missing cells (weight 0)
    >>> g.values.index[[0, -1]].tolist(), round(float(g.values[110]), 6)      # the line, continued
    ([40, 110], 0.4)
    >>> bool(g.std_errors[110] > g.std_errors[79] > 0)
    True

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
    if (type(raw) is np.ndarray and table is None and tweight is None and ages is None and factor == 0.0
            and (weight is None or type(weight) is np.ndarray)):
        result = _fast(raw, weight, order, h, r, criterion, check_finite)
        if result is not None:
            return result
    h_, number = _fit.smoothing("h", h), _fit.criterion(criterion)
    r, factor = real("r", r), real("factor", factor)
    _tables(factor, table, tweight)
    data, cells = _inputs("graduate", raw, weight, table, tweight, factor, 1)
    integer("len(raw)", data[0].shape[0])
    fitting = Fitting("graduate", False, False, (integer("order", order),), (r,), factor, _NAMES[number], (h is None,),
                      0.0, 0, bool(check_finite))
    return _fitted(fitting, data, cells, h_, 0.0, (ages, None))


def graduate_grid(raw, weight=None, horder=None, vorder=None, h=None, v=None, hr=None, vr=None, table=None,
                  tweight=None, factor=0.0, check_finite=True, *, criterion="reml", age_order=None,
                  year_order=None, age_h=None, year_h=None, age_r=None, year_r=None, ages=None, years=None):
    """Whittaker-Henderson graduation of a grid, each smoothing fixed or chosen (TavrelFit2).

    raw, weight and, when given, table and tweight are two-dimensional, of one shape (row, col),
    in any memory layout, with col >= 2*horder + 1 and row >= 2*vorder + 1. horder, h and hr set
    the differences along each grid row (across the columns), vorder, v and vr those down each
    grid column (across the rows). With the ages down the index and the years along the columns, as a DataFrame has them, the
    same settings are named by their axes: age_order, age_h and age_r (vorder, v, vr) and
    year_order, year_h and year_r (horder, h, hr); one setting under both names is a TypeError. A
    DataFrame is paired by its labels (the index the ages, the columns the years: sorted, gaps
    filled with missing cells), and ages= and years= add cells to either axis; on a grid the
    values of the data's cells may move with them, as in a refit on the extended cells at the same
    smoothing. A smoothing given (above 0)
    is fixed, and with both fixed values and stats are TavrelL2G's bit for bit; one left as None
    is chosen by criterion, and so are both at once. Otherwise as graduate; v is the smoothing
    down the columns, and fewer than horder*vorder values with a positive weight raise ValueError.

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

    The same by the names of the axes:

    >>> tavrel.graduate_grid(noisy, np.full(plane.shape, 1e4), age_h=10.0, criterion="bic").h == g.h
    True
    """
    function = "graduate_grid"
    horder, vorder, h, v, hr, vr = _fit.grid_settings(function, (horder, vorder, h, v, hr, vr),
                                                      (year_order, age_order, year_h, age_h, year_r, age_r))
    h_, v_, number = _fit.smoothing("h", h), _fit.smoothing("v", v), _fit.criterion(criterion)
    hr, vr, factor = real("hr", hr), real("vr", vr), real("factor", factor)
    _tables(factor, table, tweight)
    data, cells = _inputs(function, raw, weight, table, tweight, factor, 2)
    integer("raw.shape[0]", data[0].shape[0]), integer("raw.shape[1]", data[0].shape[1])
    fitting = Fitting(function, False, True, (integer("horder", horder), integer("vorder", vorder)), (hr, vr),
                      factor, _NAMES[number], (h is None, v is None), 0.0, 0, bool(check_finite))
    return _fitted(fitting, data, cells, h_, v_, (ages, years))
