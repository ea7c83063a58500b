"""Deaths in age groups ("0", "1-4", ..., "85+") graduated into single ages through the fit
library (TavrelFitGrouped1): the groups' labels or bounds turned into the first cell of each group
over the single ages, the exposures by single age (or spread evenly over each group's ages where
they too are grouped, a stated approximation), and a result by single age. Every statistic is the
library's; this module arranges labels, frames and the picture.
"""
import ctypes
import re
from typing import List, NamedTuple, Optional

import numpy as np

from . import _fit, _library
from . import _fit_codes as codes
from ._arrays import integer, is_pandas, real
from ._counts import CountsGraduation
from ._errors import TavrelError, fit_error, warn
from ._results import DIAG, Fitting

LAST_AGE = 110  # where an open group ends when nothing else says
_LABEL = re.compile(r"^\s*(\d+)\s*(?:(-)\s*(\d+)|(\+))?\s*$")
_FUNCTION = "graduate_counts"


class Groups(NamedTuple):
    """The groups over the fine cells: labels ("0", "1-4", "85+"), bounds (first and last age,
    the last None for an open group), first (int32, each group's first cell), deaths (float64, a
    group each), the ages of the cells (first to last), and how the exposures were had: "ages"
    (by single age), "grouped" (spread evenly over each group's ages) or None (none: E_i = 1)."""
    labels: List[str]
    bounds: list
    first: np.ndarray
    deaths: np.ndarray
    ages: np.ndarray
    exposure: Optional[str]


def labelled(deaths):
    """Whether deaths are labelled by age groups: a Series (or a DataFrame, the groups down its
    index) whose labels are all strings such as "0", "1-4" or "85+"."""
    if not is_pandas(deaths) or getattr(deaths, "ndim", 0) not in (1, 2) or len(deaths.index) == 0:
        return False
    return all(isinstance(x, str) for x in deaths.index) and all(_LABEL.match(x) for x in deaths.index)


def parse(label):
    """(first age, last age or None for an open group) of a label "5-9", "85+" or "0"."""
    m = _LABEL.match(str(label)) if isinstance(label, str) else None
    if m is None:
        raise ValueError(f"the age group {label!r} is not of the forms \"0\", \"1-4\" or \"85+\"")
    lo = int(m.group(1))
    return lo, None if m.group(4) else (int(m.group(3)) if m.group(2) else lo)


def _bounds(groups):
    """The bounds of groups= entries: labels, or (first, last) pairs with None for open."""
    out = []
    for g in groups:
        if isinstance(g, str):
            out.append(parse(g))
        else:
            lo, hi = g
            out.append((integer("a group's first age", lo), None if hi is None else integer("a group's last age", hi)))
    return out


def _label(lo, hi):
    return f"{lo}+" if hi is None else (str(lo) if hi == lo else f"{lo}-{hi}")


def check(bounds):
    """The groups in the order given must cover their ages once each, an open group last:
    TavrelError with the library's codes for a group of no age (26), an open group before another
    (27), groups that share ages (25) and ages in no group (24)."""
    for g, (lo, hi) in enumerate(bounds):
        if hi is not None and hi < lo:
            raise TavrelError(_FUNCTION, codes.TAVREL_FIT_EMPTY_GROUP,
                              f"the group {_label(lo, hi)!r} ends before it starts: it has no ages")
        if hi is None and g + 1 < len(bounds):
            raise TavrelError(_FUNCTION, codes.TAVREL_FIT_OPEN_NOT_LAST,
                              f"the open group {_label(lo, hi)!r} comes before {_label(*bounds[g + 1])!r}: "
                              "only the last group may be open")
        if g > 0:
            before = bounds[g - 1]
            if lo <= before[1]:
                raise TavrelError(_FUNCTION, codes.TAVREL_FIT_GROUPS_OVERLAP,
                                  f"the groups {_label(*before)!r} and {_label(lo, hi)!r} share ages "
                                  f"{lo}-{min(before[1], lo if hi is None else hi)}")
            if lo > before[1] + 1:
                raise TavrelError(_FUNCTION, codes.TAVREL_FIT_GROUPS_GAP,
                                  f"ages {before[1] + 1}-{lo - 1} lie between the groups {_label(*before)!r} and "
                                  f"{_label(lo, hi)!r}, in neither")


def arrange(deaths, exposure, groups, last_age):
    """The Groups and the exposures by single age (None for E_i = 1) of a call."""
    import pandas
    if groups is None:
        if not labelled(deaths):
            raise ValueError("deaths in age groups need labels such as \"0\", \"1-4\", \"85+\" or groups=")
        bounds = [parse(x) for x in deaths.index]
        order = sorted(range(len(bounds)), key=lambda g: bounds[g][0])
        bounds = [bounds[g] for g in order]
        d = np.asarray(deaths, dtype=np.float64)[order]
    else:
        bounds = _bounds(groups)
        d = np.asarray(deaths, dtype=np.float64).ravel()
        if len(d) != len(bounds):
            raise ValueError(f"deaths has {len(d)} groups and groups= {len(bounds)}")
    if not bounds:
        raise TavrelError(_FUNCTION, codes.TAVREL_FIT_BAD_GROUPS, "there are no groups")
    check(bounds)
    grouped_exposure = exposure is not None and labelled(exposure)
    start = bounds[0][0]
    if exposure is not None and not grouped_exposure and last_age is None:
        e_ages = np.asarray(exposure.index if is_pandas(exposure) else np.arange(start, start + len(exposure)))
        end = int(e_ages[-1]) if bounds[-1][1] is None else bounds[-1][1]
    else:
        end = (LAST_AGE if last_age is None else integer("last_age", last_age)) if bounds[-1][1] is None \
            else bounds[-1][1]
    if bounds[-1][1] is None and end < bounds[-1][0]:
        raise TavrelError(_FUNCTION, codes.TAVREL_FIT_EMPTY_GROUP,
                          f"the open group {_label(*bounds[-1])!r} would end at {end}, before it starts")
    bounds = [(lo, end if hi is None else hi) if g + 1 == len(bounds) else (lo, hi) for g, (lo, hi) in
              enumerate(bounds)]
    ages = np.arange(start, end + 1)
    first = np.array([lo - start for lo, _ in bounds], dtype=np.int32)
    labels = [str(x) for x in deaths.index] if groups is None else [_label(lo, hi) for lo, hi in _bounds(groups)]
    if groups is None:
        labels = [labels[g] for g in order]
    how = None
    e = None
    if grouped_exposure:
        share = pandas.Series(np.asarray(exposure, dtype=np.float64), index=[str(x) for x in exposure.index])
        missing = [x for x in labels if x not in share.index]
        if missing:
            raise ValueError(f"the exposures have no group {missing[0]!r} of the deaths")
        e = np.empty(len(ages))
        for (lo, hi), label in zip(bounds, labels):
            e[lo - start:hi - start + 1] = share[label] / (hi - lo + 1)
        how = "grouped"
        warn("the exposures are grouped: each group's is spread evenly over its ages (an approximation, biased "
             "where the population is not even over them, as over an open group); give them by single age if known")
    elif exposure is not None:
        how = "ages"
        if is_pandas(exposure):
            s = pandas.Series(np.asarray(exposure, dtype=np.float64), index=np.asarray(exposure.index))
            lack = [int(a) for a in ages if a not in s.index]
            if lack:
                raise ValueError(f"the exposures have no age {lack[0]}, which the group of it needs")
            e = np.ascontiguousarray(s.loc[ages].to_numpy(dtype=np.float64))
        else:
            e = np.ascontiguousarray(exposure, dtype=np.float64)
            if len(e) != len(ages):
                raise ValueError(f"exposure has {len(e)} ages; the groups span {len(ages)} ({start}-{end})")
    return Groups(labels, bounds, first, np.ascontiguousarray(d), ages, how), e


class _Grouped(CountsGraduation):
    """What the results of grouped deaths share: their groups, the system with them, the life table."""
    __slots__ = ()

    @property
    def groups(self):
        """The groups (a Groups): labels, bounds, first cells, deaths (on a grid groups by years),
        ages, how the exposures were had."""
        return self._groups

    @property
    def system(self):
        return super().system._replace(first=self._groups.first, observed=self._groups.deaths)

    def life_table(self, radix=100000, level=0.95, open=True):
        """As CountsGraduation.life_table, by single age (and year), from the grouped fit's own system."""
        if self._groups.exposure is None:
            raise ValueError("a life table needs the exposures: without them the graduation is a distribution of "
                             "the deaths, not a force of mortality")
        from . import _life_table
        return _life_table.life_table(self.system, radix, level, open)

    def _frame_columns(self, level):
        # Each column (a year, or the one sequence) of the cells: a group's values step over its ages.
        g = self._groups
        theta, se = self._array(0), self._array(1)
        lower, upper = _fit.band(theta, se, level, scale=np.exp)
        with np.errstate(over="ignore"):
            mu = np.exp(theta)
        exposure = self._data[1] if g.exposure is not None else np.ones(theta.shape)
        t, e, d = theta.reshape(len(theta), -1), exposure.reshape(len(theta), -1), g.deaths.reshape(len(g.first), -1)
        sizes = np.diff(np.append(g.first, len(theta)))
        group_exposure = np.add.reduceat(e, g.first, axis=0)
        with np.errstate(divide="ignore", invalid="ignore"):
            observed = np.where(group_exposure > 0, d / group_exposure, np.nan)
        phi = float(self._diag[codes.TAVREL_FIT_DISPERSION])
        residual = np.column_stack([_residuals(g._replace(deaths=np.ascontiguousarray(d[:, j])), e[:, j], t[:, j], phi)
                                    for j in range(t.shape[1])])
        step = lambda x: np.repeat(x, sizes, axis=0).reshape(theta.shape)  # noqa: E731
        labels = np.repeat(np.array(g.labels, dtype=object)[:, None], t.shape[1], axis=1)
        return [("group", step(labels)), ("group_deaths", step(d)), ("group_exposure", step(group_exposure)),
                ("observed_rate", step(observed)), ("ln_mu", theta), ("mu", mu), ("q", -np.expm1(-mu)),
                ("std_error", se), ("mu_lower", lower), ("mu_upper", upper), ("edf", self._array(2)),
                ("expected_deaths", exposure * mu), ("deviance_residual", step(residual))]

    def _more_rows(self):
        g = self._groups
        how = {"ages": "by single age", "grouped": "grouped, each spread evenly over its group's ages "
               "(an approximation)", None: "none: a distribution of the deaths over the ages"}[g.exposure]
        return [("groups", f"{len(g.first)}: {', '.join(g.labels[:3])}, ..., {g.labels[-1]} "
                           f"(to age {int(g.ages[-1])})"), ("exposures", how)] + super()._more_rows()


class GroupedGraduation(_Grouped):
    """The result of graduate_counts on deaths in age groups: a CountsGraduation by single age
    (values ln mu, rates, std_errors, edf, h, diagnosis, band(), life_table(), summary(),
    to_frame(), plot(), predict()), with groups, the groups it was fitted to. to_frame() has a
    row per single age: age, group, group_deaths, group_exposure, observed_rate (the group's
    deaths over its exposure, a step over its ages), ln_mu, mu, q, std_error, mu_lower, mu_upper,
    edf, expected_deaths (E*mu, which sum over a group to its expected deaths) and
    deviance_residual (the group's, on each of its rows). Without exposures, values are the log of
    a smooth distribution of the deaths over the ages (rates: deaths a year of age)."""
    __slots__ = ("_groups",)

    def _call(self, data, b, shape, cells, h, v):
        g = self._groups
        n, k = shape[0], len(g.first)
        exposure = data[1] if g.exposure is not None else None
        p = _fit.address(b)
        msg = _fit.message()
        first = g.first.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
        lib = _library.fit_library()
        fitting = self._fitting
        code = lib.TavrelFitGrouped1(n, fitting.orders[0], _fit.CRITERIA[fitting.criterion], h, fitting.trends[0],
                                     fitting.tol, fitting.maxit, fitting.dispersion, k, first, _fit.address(g.deaths),
                                     None if exposure is None else _fit.address(exposure), p, p + 8 * n, p + 16 * n,
                                     p + 24 * n, msg)
        if code != 0:
            raise fit_error("TavrelFitGrouped1", code, msg, ("deaths", "exposure"), (n,), None)

    def predict(self, ages=None, years=None):
        """The graduation at this smoothing over the groups' ages and the ages given beyond them
        (missing single ages: no exposure, no deaths), as a GroupedGraduation."""
        if years is not None:
            raise TypeError("GroupedGraduation.predict() takes ages= only")
        if ages is None:
            return self
        g = self._groups
        wanted = np.atleast_1d(np.asarray(ages)).astype(np.int64)
        lo, hi = int(min(wanted.min(), g.ages[0])), int(max(wanted.max(), g.ages[-1]))
        before, after = int(g.ages[0]) - lo, hi - int(g.ages[-1])
        first = np.concatenate([np.arange(before), g.first + before,
                                len(g.ages) + before + np.arange(after)]).astype(np.int32)
        deaths = np.concatenate([np.zeros(before), g.deaths, np.zeros(after)])
        exposure = self._data[1] if g.exposure is not None else np.ones(len(g.ages))
        exposure = np.concatenate([np.zeros(before), exposure, np.zeros(after)])
        labels = [str(lo + a) for a in range(before)] + g.labels + [str(int(g.ages[-1]) + 1 + a) for a in range(after)]
        bounds = [(lo + a, lo + a) for a in range(before)] + g.bounds + \
            [(int(g.ages[-1]) + 1 + a,) * 2 for a in range(after)]
        groups = Groups(labels, bounds, first, deaths, np.arange(lo, hi + 1), "ages")
        return _fitted(self._fitting, groups, exposure, self.h, self._chosen_diag, self._cells is not None)

    def _title(self):
        return (f"{type(self).__name__} ({self._fitting.function}): Poisson graduation of deaths in "
                f"{len(self._groups.first)} age groups into single ages, ln mu smoothed")

    def plot(self, level=0.95, log=None, title=None):
        """A matplotlib Figure: the groups' observed rates as steps over their ages, the graduated
        rate by single age with its band at level, and the groups' deviance residuals below."""
        import matplotlib
        matplotlib.use(matplotlib.get_backend())
        from matplotlib import pyplot
        frame = self.to_frame(level)
        figure, (top, bottom) = pyplot.subplots(2, 1, figsize=(8, 6.5), sharex=True,
                                                gridspec_kw={"height_ratios": [3, 1]})
        ages = frame.iloc[:, 0].to_numpy()
        g = self._groups
        for (lo, hi), label, rate in zip(g.bounds, g.labels, frame["observed_rate"].to_numpy()[g.first]):
            top.plot([lo, hi + 1], [rate, rate], color="0.35", lw=1.6,
                     label="observed, deaths/exposure of each group" if lo == g.bounds[0][0] else None)
        top.fill_between(ages + 0.5, frame["mu_lower"], frame["mu_upper"], color="tab:blue", alpha=0.25,
                         label=f"{level:.0%} band")
        top.plot(ages + 0.5, frame["mu"], color="tab:blue", lw=1.4, label="graduated rate by single age")
        if log is None or log:
            top.set_yscale("log")
        top.set_ylabel("force of mortality" if g.exposure is not None else "deaths a year of age")
        top.legend(loc="upper left", frameon=False)
        top.set_title(title or f"{len(g.first)} age groups graduated into single ages ({self._smoothing_text()})")
        r = frame["deviance_residual"].to_numpy()[g.first]
        mids = np.array([(lo + hi + 1) / 2 for lo, hi in g.bounds])
        bottom.bar(mids, r, width=[hi - lo + 1 for lo, hi in g.bounds], color="0.6", edgecolor="0.3")
        bottom.axhline(0, color="0.2", lw=0.8)
        bottom.set_ylabel("group residual")
        bottom.set_xlabel("age")
        figure.tight_layout()
        return figure


def _residuals(groups, exposure, theta, dispersion):
    """The deviance residuals of the groups, through TavrelFitResiduals."""
    k, n = len(groups.first), len(theta)
    out, msg = np.empty(k), _fit.message()
    to = lambda a: np.ascontiguousarray(a, dtype=np.float64).ctypes.data_as(ctypes.POINTER(ctypes.c_double))  # noqa
    e = np.ascontiguousarray(exposure, dtype=np.float64)
    t = np.ascontiguousarray(theta, dtype=np.float64)
    code = _library.fit_library().TavrelFitResiduals(
        n, codes.TAVREL_FIT_POISSON, k, groups.first.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        to(groups.deaths), e.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
        t.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), dispersion, out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
        msg)
    if code != 0:
        raise fit_error("TavrelFitResiduals", code, msg, (), (n,), None)
    return out


def _fitted(fitting, groups, exposure, h, choice, labelled_):
    from . import _labels
    import pandas
    n = len(groups.ages)
    cells = _labels.Cells([], [_labels.Axis(pandas.Index(groups.ages, name="age") if labelled_ else range(n), "age"
                                            if labelled_ else None, True, 0, n - 1)], labelled_)
    b = np.empty(3 * n + DIAG)
    e = np.ascontiguousarray(exposure if exposure is not None else np.ones(n), dtype=np.float64)
    result = GroupedGraduation(fitting, (np.zeros(n), e, None, None), b, choice, cells, (n,))
    result._groups = groups
    result._call((np.zeros(n), e), b, (n,), cells, h, 0.0)
    return result


def graduate_grouped(deaths, exposure=None, order=2, h=None, *, criterion="reml", r=0.0, tol=0.0, maxit=0,
                     overdispersion=False, groups=None, last_age=None, ages=None):
    """Poisson graduation of deaths in age groups into single ages (TavrelFitGrouped1).

    deaths: a Series labelled "0", "1-4", "5-9", ..., "85+" (in any order), or any sequence of
    the groups' deaths with groups= their labels or (first, last) bounds in the same order (last
    None for an open group). exposure: by single age (a Series on integer ages, or an array over
    the groups' ages), the common case; or a Series on the same group labels, each group's
    exposure then spread evenly over its ages (a stated approximation, with a TavrelWarning); or
    None, which graduates the distribution of the deaths over the ages (ungrouping a histogram).
    An open group runs to last_age, or without it to the exposures' last age (by single age), or
    to 110. The rest as graduate_counts. Returns a GroupedGraduation by single age.

    >>> import numpy as np, pandas as pd, tavrel
    >>> age = np.arange(0, 111)
    >>> mu = 0.0003 + 0.00004 * np.exp(0.095 * age)
    >>> exposure = pd.Series(1e5 * np.exp(-np.cumsum(mu)), index=age)
    >>> bounds = [0, 1] + list(range(5, 86, 5))
    >>> labels = ["0", "1-4"] + [f"{a}-{a + 4}" for a in range(5, 85, 5)] + ["85+"]
    >>> deaths = pd.Series(np.add.reduceat(np.round(exposure.to_numpy() * mu), bounds), index=labels)
    >>> g = tavrel.graduate_counts(deaths, exposure)
    >>> len(g.rates), int(g.rates.index[-1]), g.diagnosis.n_pos
    (111, 110, 19)
    >>> bool(abs(g.rates[50] / mu[50] - 1) < 0.05)
    True
    """
    number = _fit.criterion(criterion)
    name = next(k for k, v in _fit.CRITERIA.items() if v == number)
    fitting = Fitting(_FUNCTION, True, False, (integer("order", order),), (real("r", r),), 0.0, name,
                      (h is None,), real("tol", tol), integer("maxit", maxit), True, _fit.dispersion(overdispersion))
    g, e = arrange(deaths, exposure, groups, last_age)
    integer("ages", len(g.ages))
    result = _fitted(fitting, g, e, _fit.smoothing("h", h), None, is_pandas(deaths) or is_pandas(exposure))
    return result if ages is None else result.predict(ages)


class GroupedGridGraduation(_Grouped):
    """The result of graduate_counts_grid on deaths in age groups: a CountsGraduation by single
    age (the rows) and year (the columns), with groups, the groups of every year (deaths a
    (groups, years) array). to_frame() has a row per age and year: age, year, group, group_deaths,
    group_exposure, observed_rate (the group's deaths over its exposure in that year, a step over
    its ages), ln_mu, mu, q, std_error, mu_lower, mu_upper, edf, expected_deaths and
    deviance_residual (the group's in that year). life_table() is by single age, a year's table
    after another."""
    __slots__ = ("_groups",)

    def _call(self, data, b, shape, cells, h, v):
        g, s = self._groups, self._fitting
        (n, col), k = shape, len(g.first)
        exposure = data[1] if g.exposure is not None else None
        p, size = _fit.address(b), n * col
        msg = _fit.message()
        code = _library.fit_library().TavrelFitGrouped2(
            n, col, s.orders[0], s.orders[1], _fit.CRITERIA[s.criterion], h, v, s.trends[0], s.trends[1], s.tol,
            s.maxit, s.dispersion, _fit.SOLVE_THREADS, k, g.first.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
            _fit.address(g.deaths),
            None if exposure is None else _fit.address(exposure), p, p + 8 * size, p + 16 * size, p + 24 * size, msg)
        if code != 0:
            raise fit_error("TavrelFitGrouped2", code, msg, ("deaths", "exposure"), shape, None)

    def predict(self, ages=None, years=None):
        raise TypeError("GroupedGridGraduation.predict() is not available: graduate the groups over the cells wanted")

    def _title(self):
        return (f"{type(self).__name__} ({self._fitting.function}): Poisson graduation of deaths in "
                f"{len(self._groups.first)} age groups a year into single ages, ln mu smoothed")

    def plot(self, level=0.95, log=None, title=None):
        """A matplotlib Figure: for each year (up to six, spread over the years) the groups'
        observed rates as steps over their ages and the graduated rate by single age with its
        band at level."""
        import matplotlib
        matplotlib.use(matplotlib.get_backend())
        from matplotlib import pyplot
        g = self._groups
        theta, se = self._array(0), self._array(1)
        lower, upper = _fit.band(theta, se, level, scale=np.exp)
        exposure = self._data[1] if g.exposure is not None else np.ones(theta.shape)
        with np.errstate(divide="ignore", invalid="ignore"):
            observed = g.deaths / np.add.reduceat(exposure, g.first, axis=0)
        ages, years = g.ages, list(self.cells.axes[1].labels)
        shown = sorted(set(np.linspace(0, len(years) - 1, min(6, len(years))).round().astype(int)))
        figure, axis = pyplot.subplots(figsize=(8, 5.5))
        colours = pyplot.get_cmap("viridis")(np.linspace(0, 0.9, len(shown)))
        for colour, j in zip(colours, shown):
            for gi, (lo, hi) in enumerate(g.bounds):
                axis.plot([lo, hi + 1], [observed[gi, j]] * 2, color=colour, lw=1.2, alpha=0.6)
            axis.fill_between(ages + 0.5, lower[:, j], upper[:, j], color=colour, alpha=0.2)
            axis.plot(ages + 0.5, np.exp(theta[:, j]), color=colour, lw=1.4, label=str(years[j]))
        if log is None or log:
            axis.set_yscale("log")
        axis.set_xlabel("age")
        axis.set_ylabel("force of mortality" if g.exposure is not None else "deaths a year of age")
        axis.legend(title="year (steps: each group's deaths/exposure)", frameon=False, loc="upper left")
        axis.set_title(title or f"{len(g.first)} age groups a year graduated into single ages\n"
                                f"({self._smoothing_text()}, {level:.0%} bands)")
        figure.tight_layout()
        return figure


def graduate_grouped_grid(deaths, exposure=None, horder=2, vorder=2, h=None, v=None, *, criterion="reml", hr=0.0,
                          vr=0.0, tol=0.0, maxit=0, overdispersion=False, groups=None, last_age=None):
    """Poisson graduation of deaths in age groups, the same groups in every year, into single
    ages by year (TavrelFitGrouped2): graduate_counts_grid on grouped deaths.

    >>> import numpy as np, pandas as pd, tavrel
    >>> age, year = np.arange(0, 86), np.arange(2000, 2006)
    >>> mu = (0.0003 + 0.00004 * np.exp(0.095 * age))[:, None] * np.exp(-0.02 * (year - 2000))[None, :]
    >>> exposure = pd.DataFrame(1e5 * np.exp(-age / 40)[:, None] * np.ones((1, 6)), index=age, columns=year)
    >>> bounds = [0, 1] + list(range(5, 86, 5))
    >>> labels = ["0", "1-4"] + [f"{a}-{a + 4}" for a in range(5, 85, 5)] + ["85+"]
    >>> deaths = pd.DataFrame(np.add.reduceat(np.round(exposure.to_numpy() * mu), bounds), index=labels, columns=year)
    >>> g = tavrel.graduate_counts_grid(deaths, exposure)
    >>> g.rates.shape, g.diagnosis.n_pos
    ((86, 6), 114)
    """
    import pandas
    number = _fit.criterion(criterion)
    name = next(k for k, v_ in _fit.CRITERIA.items() if v_ == number)
    function = "graduate_counts_grid"
    horder = 2 if horder is None else horder
    vorder = 2 if vorder is None else vorder
    fitting = Fitting(function, True, True, (integer("horder", horder), integer("vorder", vorder)),
                      (real("hr", 0.0 if hr is None else hr), real("vr", 0.0 if vr is None else vr)), 0.0, name,
                      (h is None, v is None), real("tol", tol), integer("maxit", maxit), True,
                      _fit.dispersion(overdispersion))
    table = deaths if is_pandas(deaths) else np.asarray(deaths, dtype=np.float64)
    if getattr(table, "ndim", 0) != 2:
        raise ValueError("deaths in age groups on a grid need two dimensions: the groups down, the years across")
    years = list(table.columns) if is_pandas(table) else list(range(table.shape[1]))
    values = np.asarray(table, dtype=np.float64)
    if is_pandas(exposure) and getattr(exposure, "ndim", 0) == 2 and labelled(exposure):
        raise ValueError("grouped exposures on a grid are not taken: give them by single age (or none)")
    first_year = pandas.Series(values[:, 0], index=table.index) if is_pandas(table) else values[:, 0]
    one = exposure.iloc[:, 0] if is_pandas(exposure) else (None if exposure is None else np.asarray(exposure)[:, 0])
    g, _ = arrange(first_year, one, groups, last_age)
    order = list(range(len(g.labels)))
    if groups is None:  # the rows in the order of their ages, as arrange sorted them
        where = {str(x): i for i, x in enumerate(table.index)}
        order = [where[x] for x in g.labels]
    d = np.ascontiguousarray(values[order])
    e = None
    if exposure is not None:
        if is_pandas(exposure):
            missing = [y for y in years if y not in exposure.columns]
            if missing:
                raise ValueError(f"the exposures have no year {missing[0]!r} of the deaths")
            lack = [int(a) for a in g.ages if a not in exposure.index]
            if lack:
                raise ValueError(f"the exposures have no age {lack[0]}, which the group of it needs")
            e = exposure.loc[g.ages, years].to_numpy(dtype=np.float64)
        else:
            e = np.asarray(exposure, dtype=np.float64)
            if e.shape != (len(g.ages), len(years)):
                raise ValueError(f"exposure has shape {e.shape}; the groups span {len(g.ages)} ages by "
                                 f"{len(years)} years")
        e = np.ascontiguousarray(e)
    g = g._replace(deaths=d)
    from . import _labels
    n, col = len(g.ages), len(years)
    cells = _labels.Cells([], [_labels.Axis(pandas.Index(g.ages, name="age"), "age", True, 0, n - 1),
                               _labels.Axis(pandas.Index(years, name="year"), "year", True, 0, col - 1)], True)
    b = np.empty(3 * n * col + DIAG)
    data = (np.zeros((n, col)), e if e is not None else np.ones((n, col)), None, None)
    result = GroupedGridGraduation(fitting, data, b, None, cells, (n, col))
    result._groups = g
    result._call(data, b, (n, col), cells, _fit.smoothing("h", h), _fit.smoothing("v", v))
    return result
