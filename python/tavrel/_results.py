"""What the results of both families share: the library's outputs kept in one block and shown on
demand (the arrays dressed with the cells' labels, the diagnosis read from its slots), a one-line
repr, summary(), to_frame(), plot(), predict() over other cells at the same smoothing, and the
FittedSystem that what follows the fit asks the library about.
"""
import math
from typing import NamedTuple, Tuple

import numpy as np

from . import _fit
from . import _fit_codes as codes
from . import _labels
from ._system import FittedSystem


class Fitting(NamedTuple):
    """How a result was fitted. orders and trends: (order,) and (r,), or for a grid (horder,
    vorder) and (hr, vr), horder along each row (the years), vorder down each column (the ages).
    chosen: for each smoothing (h; and v) whether the criterion chose it."""
    function: str
    counts: bool
    grid: bool
    orders: Tuple[int, ...]
    trends: Tuple[float, ...]
    factor: float
    criterion: str
    chosen: Tuple[bool, ...]
    tol: float
    maxit: int
    check_finite: bool
    dispersion: int = 0  # counts: 1 where the dispersion is estimated


class Summary(str):
    """The text of summary(): a str that shows as itself at the prompt."""

    def __repr__(self):
        return str(self)


def _g(x):
    """A number as the summary shows it: four significant digits."""
    return f"{x:.4g}"


DIAG = codes.TAVREL_FIT_DIAG_SIZE


def outputs(shape):
    """The storage that a call on cells of shape writes: grad, se and edf, then the diagnosis."""
    return np.empty(3 * math.prod(shape) + DIAG)


class Result:
    """The base of Graduation and CountsGraduation: see their docstrings."""
    __slots__ = ("_fitting", "_data", "_block", "_choice", "_cells", "_shape", "_views")

    def __init__(self, fitting, data, block, choice, cells, shape):
        # data: observed, weight, table and tweight on the cells as the library read them (table
        # and tweight None unless blended; numpy input as it was given, not copied); block: what
        # the library wrote (outputs() above); choice: the diagnosis of the fit that chose the
        # smoothing, None when it is this fit's own (another when the cells were extended after
        # the choice); cells: a _labels.Cells, or None for numpy input on its own positions.
        self._fitting, self._data, self._block, self._choice = fitting, data, block, choice
        self._cells, self._shape, self._views = cells, shape, None

    @classmethod
    def fitted(cls, fitting, data, cells, h, v, extend):
        """The result of a call: the smoothing chosen (or fixed) on the data's cells, then, with
        ages= or years= (extend), the graduation at it over the cells asked for."""
        shape = data[0].shape
        if extend != (None, None):  # the cells asked for, refused before any fit when they cannot be
            _labels.extend(fitting.function, _labels.positions(shape) if cells is None else cells, *extend)
        b = outputs(shape)
        result = cls(fitting, data, b, None, cells, shape)
        result._call(data, b, shape, cells, h, v)
        return result if extend == (None, None) else result.predict(*extend)

    # The arrays, made when first asked for: grad, se, edf.
    def _array(self, k):
        size = math.prod(self._shape)
        a = self._block[k * size:(k + 1) * size]
        return a.reshape(self._shape) if self._fitting.grid else a

    @property
    def _diag(self):
        """The diagnosis of this fit (of the call over these cells)."""
        size = 3 * math.prod(self._shape)
        return self._block[size:size + DIAG]

    @property
    def _chosen_diag(self):
        """The diagnosis of the fit that chose the smoothing."""
        return self._diag if self._choice is None else self._choice

    def _dressed(self, key, make, name=None, dress=True):
        """What make() gives, dressed with the cells' labels (when dress), made once."""
        views = self._views
        if views is None:
            views = self._views = {}
        if key not in views:
            views[key] = _labels.dressed(make(), self.cells, name) if dress and self._cells is not None else make()
        return views[key]

    @property
    def cells(self):
        """The cells' labels (a _labels.Cells); numpy input is numbered 0, 1, ..."""
        if self._cells is None:
            self._cells = _labels.positions(self._shape)
        return self._cells

    @property
    def std_errors(self):
        return self._dressed("se", lambda: self._array(1), "std_error")

    @property
    def edf(self):
        return self._dressed("edf", lambda: self._array(2), "edf")

    @property
    def h(self):
        return float(self._diag[codes.TAVREL_FIT_H])

    @property
    def v(self):
        if not self._fitting.grid:
            return None
        return float(self._diag[codes.TAVREL_FIT_V])

    @property
    def system(self):
        """The FittedSystem of the fit: what the library was given and returned, on the cells."""
        s, (observed, weight, _, _) = self._fitting, self._data
        axes = self.cells.axes
        return FittedSystem("counts" if s.counts else "gaussian", s.grid, s.orders, s.trends, self.h, self.v,
                            observed, weight, self._array(0), float(self._diag[codes.TAVREL_FIT_DISPERSION]),
                            axes[0].labels,
                            axes[1].labels if s.grid else None)

    # Shown.
    def _where(self):
        """The cells in words: "ages 0-100" or "ages 0-100 by years 1970-2014"."""
        parts, cells = [], self.cells
        for k, axis in enumerate(cells.axes):
            if axis.name is not None:
                word = str(axis.name)
            elif cells.pandas:
                word = ("ages", "years")[k]
            else:
                word = ("rows", "columns")[k] if self._fitting.grid else "positions"
            labels = axis.labels
            text = f"{labels[0]}-{labels[-1]}" if axis.whole and len(labels) > 1 else \
                f"{labels[0]!r} to {labels[-1]!r}" if len(labels) > 1 else f"{labels[0]!r}"
            parts.append(f"{word} {text}")
        return " by ".join(parts)

    def _smoothing_text(self):
        s = self._fitting
        names = ("h", "v") if s.grid else ("h",)
        values = (self.h, self.v) if s.grid else (self.h,)
        how = lambda c: f"by {s.criterion.upper()}" if c else "fixed"  # noqa: E731
        return ", ".join(f"{n} = {_g(x)} {how(c)}" for n, x, c in zip(names, values, s.chosen))

    def __repr__(self):
        s = self._fitting
        size = "x".join(str(n) for n in self._shape)
        orders = f"orders {s.orders[1]} (down) and {s.orders[0]} (across)" if s.grid else f"order {s.orders[0]}"
        return (f"<{type(self).__name__}: {size} cells, {self._where()}, {orders}, {self._smoothing_text()}, "
                f"edf {self.diagnosis.edf:.4g}>")

    def _notes(self):
        """The notes of summary(): a choice at a bound, cells beyond the data, values not above 0."""
        d, notes = self.diagnosis, []
        bounds = {_fit.AtBound.H_AT_MIN: ("h", "lower", codes.TAVREL_FIT_H_MIN),
                  _fit.AtBound.H_AT_MAX: ("h", "upper", codes.TAVREL_FIT_H_MAX),
                  _fit.AtBound.V_AT_MIN: ("v", "lower", codes.TAVREL_FIT_H_MIN),
                  _fit.AtBound.V_AT_MAX: ("v", "upper", codes.TAVREL_FIT_H_MAX)}
        for flag, (name, side, bound) in bounds.items():
            if flag in d.at_bound:
                why = ("what the differences leave unpenalised already fits" if side == "upper" else
                       "the fit all but interpolates the data")
                notes.append(f"{name} is at the {side} bound of its search, {bound:g}: {why}; the data say little "
                             "about the smoothing there")
        for axis, word in zip(self.cells.axes, ("ages", "years")):
            if axis.first > 0 or axis.last < len(axis.labels) - 1:
                beyond = list(axis.labels[:axis.first]) + list(axis.labels[axis.last + 1:])
                text = _labels.runs(beyond) if axis.whole else ", ".join(map(repr, beyond))
                notes.append(f"{word} {text} lie beyond the data: graduated at the data's smoothing, their "
                             "standard errors widening away from it")
        notes += self._value_notes()
        return notes

    def _value_notes(self):
        return []

    def summary(self):
        """The fit in a few lines: the model, the cells, the order(s), the criterion and its value,
        the smoothing, edf, n+, the deviance and the penalty (and for counts the iterations), and
        any note. A str that shows as itself at the prompt."""
        s, d = self._fitting, self.diagnosis
        rows = [("cells", f"{'x'.join(str(n) for n in self._shape)}: {self._where()}")]
        if s.grid:
            rows.append(("orders", f"{s.orders[1]} down the columns (v), {s.orders[0]} along the rows (h)"))
        else:
            rows.append(("order", str(s.orders[0])))
        if any(t != 0 for t in s.trends):
            rows.append(("trends" if s.grid else "trend", ", ".join(_g(t) for t in s.trends)))
        if any(s.chosen):
            value = {"reml": d.reml, "gcv": d.gcv, "aic": d.aic, "bic": d.bic}[s.criterion]
            rows.append(("criterion", f"{s.criterion.upper()} = {value:.6g} ({d.evaluations} evaluations)"))
        rows.append(("smoothing", self._smoothing_text()))
        rows.append(("edf", f"{d.edf:.4g} of n+ = {d.n_pos}"))
        rows.append(("deviance", f"{d.dev:.6g}"))
        rows.append(("penalty", f"{d.pen:.6g}"))
        rows += self._more_rows()
        rows += [("note", n) for n in self._notes()]
        width = max(len(k) for k, _ in rows)
        return Summary("\n".join([self._title()] + [f"  {k:<{width}}  {v}" for k, v in rows]))

    def _more_rows(self):
        return []

    def _title(self):
        s = self._fitting
        model = ("Poisson graduation of deaths and exposures, ln mu smoothed" if s.counts else
                 "Whittaker-Henderson graduation of values with weights")
        return f"{type(self).__name__} ({s.function}): {model}{' on a grid' if s.grid else ''}"

    # Over other cells.
    def predict(self, ages=None, years=None):
        """The graduation at this result's smoothing over its cells and the ages (and, for a grid,
        years) given: integer labels, or positions for numpy input, before, between or beyond the
        data's. The cells added are missing cells of the same system (a weight, an exposure, of 0),
        the whole refitted at the fixed smoothing; the standard errors widen away from the data.
        In one dimension the values of the data's cells do not move (to rounding: the extension
        continues the polynomial); on a grid they may, as in any refit on the extended cells. The
        result is of the same type, its diagnosis that of the choice of the smoothing."""
        if ages is None and years is None:
            return self
        s = self._fitting
        if years is not None and not s.grid:
            raise TypeError(f"{type(self).__name__}.predict() takes years= for a grid only")
        cells, places = _labels.extend(s.function, self.cells, ages, years)
        shape = tuple(len(x.labels) for x in cells.axes)
        fills = (0.0, 0.0) if s.counts else (np.nan, 0.0)
        data = []
        for k, a in enumerate(self._data):
            out = None
            if a is not None:
                out = np.full(shape, fills[k % 2])
                out[places] = a
            data.append(out)
        b = outputs(shape)
        self._call(data, b, shape, cells, self.h, self.v or 0.0)
        return type(self)(s, tuple(data), b, self._chosen_diag, cells, shape)

    def _call(self, data, b, shape, cells, h, v):
        raise NotImplementedError

    # Frames and pictures.
    def _frame_columns(self, level):
        raise NotImplementedError

    def to_frame(self, level=0.95):
        """A pandas DataFrame with a row per cell (a grid's by year, then age, as the tool writes
        them): the age (and year), what was observed, the graduated values, their standard errors,
        the bounds of the band at level, edf and the residuals, each column named for what it
        holds (see the docstring of the result's type)."""
        import pandas
        axes = self.cells.axes
        names = [a.name if a.name is not None else ("age", "year")[k] for k, a in enumerate(axes)]
        columns = {}
        if self._fitting.grid:
            ages, years = np.asarray(axes[0].labels), np.asarray(axes[1].labels)
            columns[names[0]] = np.tile(ages, len(years))
            columns[names[1]] = np.repeat(years, len(ages))
            flat = lambda a: np.asarray(a).T.ravel()  # noqa: E731  by year, then age
        else:
            columns[names[0]] = np.asarray(axes[0].labels)
            flat = np.asarray
        for name, values in self._frame_columns(level):
            columns[name] = flat(values)
        return pandas.DataFrame(columns)

    def plot(self, level=0.95, log=None, title=None):
        """A matplotlib Figure of the fit: for a sequence the observed values (area by weight or
        exposure) and the graduated ones with their band at level, cells beyond the data shaded,
        and a panel of the residuals below; for a grid heat maps of the observed, the graduated and
        their ratio (or difference). log: a log axis for the values (None: for rates, the counts
        model). matplotlib is imported here, and only here."""
        from . import _plot
        return _plot.figure(self, level, log, title)
