"""Graduation of deaths and exposures, in one and two dimensions, through the fit library
(TavrelFitCounts1, TavrelFitCounts2): D ~ Poisson(E*e^theta) with the Whittaker-Henderson penalty
on theta = ln mu, fitted by penalised iteratively reweighted least squares (working weights
w = E*mu); the smoothing fixed, or chosen by REML, GCV, AIC or BIC; std_error_i = sqrt((A^-1)_ii)
on the log scale, edf_i = w_i*(A^-1)_ii; and q = 1 - e^-mu = -expm1(-mu).
"""
import ctypes
import math
import warnings
from typing import NamedTuple

import numpy as np

from . import _fit, _labels, _library
from . import _fit_codes as codes
from ._arrays import dressed, first_bad, integer, is_pandas, position, real, reals
from ._errors import fit_error
from ._fit import address, message, ready
from ._results import DIAG, Result, Fitting

_F64 = np.dtype(np.float64)
_INT32 = 2**31
_empty = np.empty
_tuple = tuple.__new__
_addressof, _from_buffer = ctypes.addressof, ctypes.c_char.from_buffer
_NAMES = {number: name for name, number in _fit.CRITERIA.items()}
_FIELDS = ("values", "rates", "std_errors", "edf", "h", "v", "diagnosis")

class CountsDiagnosis(NamedTuple):
    """The statistics of a counts graduation at its smoothing, w = E*mu the working weights.

    dev: 2*sum [D*ln(D/mu) - (D - mu)], D*ln(D/mu) taken as 0 where D is 0.  pen: theta'P theta.
    edf: sum of edf_i.  n_pos: n+, the cells with exposure above 0.
    aic: dev + 2*edf.  bic: dev + ln(n+)*edf.
    gcv: n+*dev/(n+ - edf)^2; NaN where undefined (n+ - edf 0, or lost to rounding).
    reml: (dev + pen)/2 + (ln|A| - ln|P|+ - q*ln 2pi)/2, a Laplace approximation (q the order, the
        product of the two orders on a grid).
    evaluations: the smoothings at which a fit was made; 1 when the smoothing is fixed.
    at_bound: an AtBound, the chosen smoothings that ended at a bound of the search.
    iterations: the iterations of the final fit.  all_iterations: those of the whole search.
    dispersion: phi = sum (D - mu)^2/mu / (n+ - edf) where overdispersion=True (the criteria then
        read dev/phi, the standard errors and bands are sqrt(phi) times the Poisson ones); 1 otherwise.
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
    iterations: int
    all_iterations: int
    dispersion: float = 1.0


class CountsGraduation(Result):
    """The result of graduate_counts and graduate_counts_grid; unpacks as (values, rates,
    std_errors, edf, h, v, diagnosis), as it always has. Each array is on the cells: a Series or
    DataFrame on the cells' labels for pandas input (the ages, and for a grid the years, sorted and
    without gaps, with any cells asked for by ages= or years=), an ndarray shaped like deaths, or
    over the positions asked for, for numpy input.

    values: theta, the graduated ln mu (a Series named ln_mu).  rates: mu = e^theta, the graduated
        force of mortality (named mu); q_from_mu(rates) gives the death probabilities.
    std_errors: the standard error of each theta, on the log scale (named std_error).
    edf: the effective degrees of freedom of each value; on the data's cells they sum to
        diagnosis.edf.
    h: the smoothing along the sequence (each grid row: the years), as given or as chosen.
    v: the smoothing down each grid column (the ages); None for a sequence.
    diagnosis: a CountsDiagnosis of the fit that chose the smoothing, on the data's cells.
    band(level=0.95): the pointwise band of the rates, e^(theta -+ z*std_errors).
    predict(ages, years=None): the graduation at this smoothing over more cells.
    life_table(radix=100000, level=0.95, open=None): the life table of the rates, with the standard
        error and the bounds of each e_x and q_x (a DataFrame; a grid's, a column per year).
    summary(), to_frame(level=0.95), plot(): the fit in words, as a frame (columns age, and year
        for a grid, deaths, exposure, observed_rate = deaths/exposure, ln_mu, mu, q,
        std_error (of ln mu), mu_lower, mu_upper, edf and deviance_residual; observed_rate and the
        residual NaN where the exposure is 0), and as a picture.
    system: the FittedSystem, what the library was given and returned.
    """
    __slots__ = ()

    @property
    def values(self):
        return self._dressed("values", lambda: self._array(0), "ln_mu")

    @property
    def rates(self):
        def make():
            with np.errstate(over="ignore"):
                return np.exp(self._array(0))
        return self._dressed("rates", make, "mu")

    @property
    def diagnosis(self):
        d = self._chosen_diag
        return self._dressed("diagnosis", lambda: CountsDiagnosis(*_fit.diagnosis(d), int(d[codes.TAVREL_FIT_ITERATIONS]),
                                                                   int(d[codes.TAVREL_FIT_ALL_ITERATIONS]),
                                                                   float(d[codes.TAVREL_FIT_DISPERSION])), dress=False)

    def band(self, level=0.95):
        """Band(lower, upper) of the rates: e^(theta -+ z*std_errors), z the normal quantile of
        (1 + level)/2 (1.96 for 0.95); q_from_mu turns each into death probabilities."""
        lower, upper = _fit.band(self._array(0), self._array(1), level, scale=np.exp)
        return _fit.Band(self._dressed(("lower", level), lambda: lower, "mu_lower"),
                         self._dressed(("upper", level), lambda: upper, "mu_upper"))

    def life_table(self, radix=100000, level=0.95, open=True):
        """The life table of the graduated forces of mortality, one row per age: q, l (from
        radix), d, L, T and e, with the standard errors and the bounds at level of e_x and q_x by
        the delta method from the fit's covariance of ln mu. open: True, the last age is the age
        and over (L = l/mu there); False, the table closes at the end of the last year of age.
        See docs/fit.md for the conventions."""
        from . import _life_table
        return _life_table.life_table(self.system, radix, level, open)

    def __iter__(self):
        return iter(tuple(getattr(self, f) for f in _FIELDS))

    def __len__(self):
        return len(_FIELDS)

    def __getitem__(self, k):
        return tuple(getattr(self, f) for f in _FIELDS)[k]

    def _frame_columns(self, level):
        deaths, exposure = self._data[:2]
        theta, se = self._array(0), self._array(1)
        lower, upper = _fit.band(theta, se, level, scale=np.exp)
        with np.errstate(over="ignore"):
            mu = np.exp(theta)
        with np.errstate(divide="ignore", invalid="ignore"):
            observed = np.where(exposure > 0, deaths / exposure, np.nan)
        return [("deaths", deaths), ("exposure", exposure), ("observed_rate", observed), ("ln_mu", theta),
                ("mu", mu), ("q", -np.expm1(-mu)), ("std_error", se), ("mu_lower", lower), ("mu_upper", upper),
                ("edf", self._array(2)), ("deviance_residual", _fit.residuals("counts", deaths, exposure, theta))]

    def _more_rows(self):
        d = self.diagnosis
        rows = [("iterations", f"{d.iterations} in the final fit, {d.all_iterations} in all")]
        if self._fitting.dispersion:
            rows.append(("dispersion", f"phi = {d.dispersion:.4g} (estimated; the errors are sqrt(phi) times the "
                                       "Poisson ones)"))
        return rows

    def _call(self, data, b, shape, cells, h, v):
        _call(self._fitting, data, b, shape, h, v, cells)


def q_from_mu(mu):
    """The death probabilities q = 1 - e^(-mu) of forces of mortality mu, computed as -expm1(-mu),
    which keeps every digit of a small q (1 - exp(-mu) loses them). mu may be a number, any
    array or a pandas object (it comes back as the same, with the same labels); NaN stays NaN,
    and a negative mu raises ValueError.

    >>> import math, tavrel
    >>> mu = 1e-10                                      # q = mu - mu^2/2 + ...
    >>> tavrel.q_from_mu(mu) / (mu - mu * mu / 2) - 1, (1 - math.exp(-mu)) / (mu - mu * mu / 2) - 1
    (0.0, 8.279037100322739e-08)
    >>> [round(q, 6) for q in tavrel.q_from_mu([0.0, 0.01, 1.0])]
    [0.0, 0.00995, 0.632121]
    """
    if is_pandas(mu):
        a = reals("mu", mu, mu.ndim)
    else:
        a = np.asarray(mu)
        if a.dtype.kind not in "biuf":
            raise ValueError(f"mu must be numeric, not of dtype {a.dtype}")
        a = a.astype(np.float64, copy=False)
    bad = first_bad(np.atleast_1d(a < 0))
    if bad is not None:
        where, value = ("mu", float(a)) if a.ndim == 0 else (position("mu", bad, mu), float(a[bad]))
        raise ValueError(f"{where} is {value!r}: a force of mortality must not be negative")
    q = -np.expm1(-a)
    if is_pandas(mu):
        return dressed(q, mu)
    return float(q) if q.ndim == 0 else q


def _call(fitting, data, b, shape, h, v, cells):
    """TavrelFitCounts1 (TavrelFitCounts2 for a grid) on the deaths and exposures of data, its
    outputs written to b; a failure raised as a TavrelError."""
    size = math.prod(shape)
    p = address(b)
    deaths, exposure = data[:2]
    lib, msg = _library.fit_library(), message()
    number = _fit.CRITERIA[fitting.criterion]
    if fitting.grid:
        function = "TavrelFitCounts2"
        code = lib.TavrelFitCounts2(shape[0], shape[1], fitting.orders[0], fitting.orders[1], number, h, v,
                                    fitting.trends[0], fitting.trends[1], fitting.tol, fitting.maxit,
                                    fitting.dispersion, _fit.SOLVE_THREADS, address(deaths), address(exposure), p,
                                    p + 8 * size, p + 16 * size, p + 24 * size, msg)
    else:
        function = "TavrelFitCounts1"
        code = lib.TavrelFitCounts1(size, fitting.orders[0], number, h, fitting.trends[0], fitting.tol, fitting.maxit,
                                    fitting.dispersion, address(deaths), address(exposure), p, p + 8 * size,
                                    p + 16 * size, p + 24 * size, msg)
    if code != 0:
        template = None if cells is None else _labels.dressed(deaths, cells)
        raise fit_error(function, code, msg, ("deaths", "exposure"), shape, template)


def _inputs(function, deaths, exposure, ndim):
    """The deaths and exposures of a call, and the cells' labels (None for numpy input on its
    positions). An aligned C-ordered float64 ndarray is passed as it is."""
    if type(deaths) is np.ndarray and type(exposure) is np.ndarray:
        d, e = ready("deaths", deaths, ndim), ready("exposure", exposure, ndim)
        if e.shape != d.shape:
            raise ValueError(f"exposure has shape {e.shape}, deaths has {d.shape}")
        return (d, e, None, None), None
    if exposure is None:
        raise TypeError(f"{function}() needs exposure, the exposures of the deaths")
    cells = _labels.align(function, [(("deaths", deaths, 0.0), ("exposure", exposure))], ndim,
                          missing="deaths and exposure 0")
    return tuple(cells.arrays[:2]) + (None, None), cells if cells.pandas else None


def _legacy(function, legacy, names, given, defaults):
    """The settings passed by position after h, as the older signature took them, with a
    DeprecationWarning; TypeError for too many, or for one given both ways."""
    if not legacy:
        return given
    if len(legacy) > len(names):
        raise TypeError(f"{function}() takes at most {len(names)} settings by position after h ({', '.join(names)}), "
                        f"given {len(legacy)}")
    warnings.warn(f"{function}(): pass {', '.join(names[:len(legacy)])} by keyword (criterion=..., ...); by "
                  "position they will not be taken", DeprecationWarning, stacklevel=3)
    out = list(given)
    for k, value in enumerate(legacy):
        if given[k] != defaults[k]:
            raise TypeError(f"{function}() got {names[k]} by position and by keyword")
        out[k] = value
    return out


def _fast(deaths, exposure, order, h, criterion, r, tol, maxit):
    """graduate_counts of aligned C-ordered float64 ndarrays with settings of the plain types, in
    the fewest steps; None for any other call, which takes the general path (as does a call that
    fails here, for its message)."""
    f, g = deaths.flags, exposure.flags
    if not (deaths.dtype is _F64 and exposure.dtype is _F64 and deaths.ndim == 1 and exposure.shape == deaths.shape
            and f.c_contiguous and f.aligned and g.c_contiguous and g.aligned and type(order) is int
            and -_INT32 <= order < _INT32 and type(r) is float and type(tol) is float and type(maxit) is int
            and -_INT32 <= maxit < _INT32 and (h is None or type(h) is float and 0.0 < h < math.inf)
            and deaths.shape[0] < _INT32):
        return None
    number = _fit.CRITERIA.get(criterion)
    if number is None:
        return None
    n = deaths.shape[0]
    b = _empty(3 * n + DIAG)
    p = _addressof(_from_buffer(b))  # ours: writable, never empty
    code = _library.fit_library().TavrelFitCounts1(n, order, number, h or 0.0, r, tol, maxit, 0, address(deaths),
                                                   address(exposure), p, p + 8 * n, p + 16 * n, p + 24 * n, None)
    if code != 0:
        return None
    return CountsGraduation(_tuple(Fitting, ("graduate_counts", True, False, (order,), (r,), 0.0, criterion,
                                             (h is None,), tol, maxit, True, 0)),
                            (deaths, exposure, None, None), b, None, None, (n,))


def graduate_counts(deaths, exposure=None, order=2, h=None, *legacy, criterion="reml", r=0.0, tol=0.0, maxit=0,
                    ages=None, overdispersion=False, groups=None, last_age=None):
    """Poisson graduation of deaths and exposures by age (TavrelFitCounts1).

    deaths ~ Poisson(exposure*mu), with the penalty h*sum (D theta)^2 on theta = ln mu, D the
    differences of the given order (1..4) modified by the trend r. With h given (above 0) it is
    fixed; with h=None it is chosen by criterion, "reml" (the default), "gcv", "aic" or "bic",
    within [1e-6*s, 1e12*s] for s the mean of max(deaths, 1) over the exposed ages, less what lies
    past the conditioning limit. deaths and exposure are one-dimensional and of one length, at least
    2*order + 1, finite and not negative. A cell with exposure 0 is missing (its deaths must be
    0): its rate is interpolated or extrapolated. Zero deaths are ordinary data. The iterations
    stop when the relative change of dev + pen falls below tol (0: the library's 1e-12) and fail
    after maxit of them (0: 100). Series are paired by their labels, the ages: sorted, a gap a
    missing cell (deaths and exposure 0) with a TavrelWarning, inputs on other labels aligned on
    their union; numpy input is positional. ages= adds cells before, between or beyond the data's,
    graduated at the smoothing chosen on the data's cells (see predict). Settings after h go by
    keyword (by position, as older calls pass them, with a DeprecationWarning). Returns a
    CountsGraduation: values (ln mu), rates (mu), std_errors (of ln mu), edf, h, diagnosis,
    summary(), to_frame(), plot(), predict() and life_table().

    overdispersion=True estimates a dispersion phi from the Pearson statistic at the fit (for
    population counts, whose variance exceeds the Poisson one): the criteria read dev/phi, the
    standard errors and bands widen by sqrt(phi), and diagnosis.dispersion reports it (1 without).

    Deaths in age groups: a Series labelled "0", "1-4", "5-9", ..., "85+" (or with groups= the
    groups' bounds, [(0, 0), (1, 4), ..., (85, None)], beside deaths in their order) beside
    exposures by single age gives a graduation by single age (TavrelFitGrouped1); an open group
    runs to the exposures' last age, or to last_age (110 without exposures); the result is a
    GroupedGraduation by single age (tavrel._grouped.graduate_grouped).
    Bad arguments raise ValueError; the
    library's codes (negative or non-finite counts, deaths without exposure, no finite fit, no
    convergence) TavrelError.

    >>> import numpy as np, tavrel
    >>> age = np.arange(30, 90)
    >>> exposure = np.round(250 * np.exp(-(age - 30) / 30))
    >>> mu = np.exp(-9.5 + 0.09 * age + 0.0005 * (age - 60) ** 2)
    >>> deaths = np.round(exposure * mu * (1 + 0.4 * np.sin(age)))   # with some noise
    >>> int((deaths == 0).sum())                       # ages without a death
    7
    >>> g = tavrel.graduate_counts(deaths, exposure, order=2)
    >>> g.diagnosis.iterations > 0, bool(g.diagnosis.at_bound), bool(np.all(np.diff(g.rates) > 0))
    (True, False, True)
    >>> lower, upper = g.band()                         # 95 %, on the rate scale
    >>> bool(np.all((lower < g.rates) & (g.rates < upper)))
    True
    >>> bool(np.all(tavrel.q_from_mu(g.rates) < g.rates))
    True
    """
    criterion, r, tol, maxit = _legacy("graduate_counts", legacy, ("criterion", "r", "tol", "maxit"),
                                       (criterion, r, tol, maxit), ("reml", 0.0, 0.0, 0))
    dispersion = _fit.dispersion(overdispersion)
    from . import _grouped
    if groups is not None or last_age is not None or _grouped.labelled(deaths):
        return _grouped.graduate_grouped(deaths, exposure, order, h, criterion=criterion, r=r, tol=tol, maxit=maxit,
                                         overdispersion=overdispersion, groups=groups, last_age=last_age, ages=ages)
    if type(deaths) is np.ndarray and type(exposure) is np.ndarray and ages is None and not dispersion:
        result = _fast(deaths, exposure, order, h, criterion, r, tol, maxit)
        if result is not None:
            return result
    h_, number = _fit.smoothing("h", h), _fit.criterion(criterion)
    data, cells = _inputs("graduate_counts", deaths, exposure, 1)
    integer("len(deaths)", data[0].shape[0])
    fitting = Fitting("graduate_counts", True, False, (integer("order", order),), (real("r", r),), 0.0,
                      _NAMES[number], (h is None,), real("tol", tol), integer("maxit", maxit), True, dispersion)
    return CountsGraduation.fitted(fitting, data, cells, h_, 0.0, (ages, None))


def graduate_counts_grid(deaths, exposure, horder=None, vorder=None, h=None, v=None, *legacy, criterion="reml",
                         hr=None, vr=None, tol=0.0, maxit=0, age_order=None, year_order=None, age_h=None,
                         year_h=None, age_r=None, year_r=None, ages=None, years=None, overdispersion=False,
                         groups=None, last_age=None):
    """Poisson graduation of a grid of deaths and exposures (TavrelFitCounts2).

    deaths and exposure are two-dimensional, of one shape (row, col), with col >= 2*horder + 1
    and row >= 2*vorder + 1. horder, h and hr set the differences along each grid row (across the
    columns), vorder, v and vr those down each grid column. With the ages down the index and the years along the columns, as a DataFrame has them, the
    same settings are named by their axes: age_order, age_h and age_r (vorder, v, vr) and
    year_order, year_h and year_r (horder, h, hr); one setting under both names is a TypeError. A
    DataFrame is paired by its labels (the index the ages, the columns the years: sorted, gaps
    filled with missing cells), and ages= and years= add cells to either axis; on a grid the
    values of the data's cells may move with them, as in a refit on the extended cells at the same
    smoothing. A
    smoothing given (above 0) is fixed, one left as None is chosen by criterion, and so are both
    at once. overdispersion=True estimates the dispersion. Otherwise as graduate_counts.

    Deaths in age groups, the same in every year: a DataFrame whose index holds the groups'
    labels ("0", "1-4", ..., "85+"), the years its columns, or a (groups, years) array with
    groups= their labels or bounds; exposure by single age (a DataFrame on integer ages and the
    same years, or an array over the groups' ages), or None (a distribution of the deaths). An
    open group runs to last_age, or to the exposures' last age, or to 110. Returns a
    GroupedGridGraduation by single age and year (TavrelFitGrouped2).

    >>> import numpy as np, tavrel
    >>> age, year = np.arange(60, 75)[:, None], np.arange(8)[None, :]
    >>> exposure = np.full((15, 8), 5000.0)
    >>> deaths = np.round(exposure * np.exp(-9.5 + 0.09 * age - 0.01 * year))
    >>> g = tavrel.graduate_counts_grid(deaths, exposure, horder=1, vorder=2, v=None, h=100.0)
    >>> g.rates.shape, g.h, g.diagnosis.n_pos
    ((15, 8), 100.0, 120)
    """
    function = "graduate_counts_grid"
    from . import _grouped
    if groups is not None or last_age is not None or _grouped.labelled(deaths):
        if legacy or ages is not None or years is not None:
            raise TypeError("graduate_counts_grid() on deaths in age groups takes its settings by name, without "
                            "ages= or years=")
        horder, vorder, h, v, hr, vr = _fit.grid_settings(function, (horder, vorder, h, v, hr, vr),
                                                          (year_order, age_order, year_h, age_h, year_r, age_r))
        return _grouped.graduate_grouped_grid(deaths, exposure, horder, vorder, h, v, criterion=criterion, hr=hr,
                                              vr=vr, tol=tol, maxit=maxit, overdispersion=overdispersion,
                                              groups=groups, last_age=last_age)
    criterion, hr, vr, tol, maxit = _legacy(function, legacy, ("criterion", "hr", "vr", "tol", "maxit"),
                                            (criterion, hr, vr, tol, maxit), ("reml", None, None, 0.0, 0))
    horder, vorder, h, v, hr, vr = _fit.grid_settings(function, (horder, vorder, h, v, hr, vr),
                                                      (year_order, age_order, year_h, age_h, year_r, age_r))
    h_, v_, number = _fit.smoothing("h", h), _fit.smoothing("v", v), _fit.criterion(criterion)
    data, cells = _inputs(function, deaths, exposure, 2)
    integer("deaths.shape[0]", data[0].shape[0]), integer("deaths.shape[1]", data[0].shape[1])
    fitting = Fitting(function, True, True, (integer("horder", horder), integer("vorder", vorder)),
                      (real("hr", hr), real("vr", vr)), 0.0, _NAMES[number], (h is None, v is None), real("tol", tol),
                      integer("maxit", maxit), True, _fit.dispersion(overdispersion))
    return CountsGraduation.fitted(fitting, data, cells, h_, v_, (ages, years))
