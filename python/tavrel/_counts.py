"""Graduation of deaths and exposures, in one and two dimensions, through the fit library
(TavrelFitCounts1, TavrelFitCounts2): D ~ Poisson(E*e^theta) with the Whittaker-Henderson penalty
on theta = ln mu, fitted by penalised iteratively reweighted least squares (working weights
w = E*mu); the smoothing fixed, or chosen by REML, GCV, AIC or BIC; std_error_i = sqrt((A^-1)_ii)
on the log scale, edf_i = w_i*(A^-1)_ii; and q = 1 - e^-mu = -expm1(-mu).
"""
import ctypes
from typing import NamedTuple, Optional, Union

import numpy as np

from . import _fit, _library
from . import _fit_codes as codes
from ._arrays import dressed, first_bad, integer, is_pandas, like, pointer, position, real, reals
from ._errors import fit_error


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


class CountsGraduation(NamedTuple):
    """The result of graduate_counts and graduate_counts_grid; each array is shaped like deaths,
    and a Series or DataFrame with its labels when deaths is one.

    values: theta, the graduated ln mu.  rates: mu = e^theta, the graduated force of mortality
        (numpy's exp of values); q_from_mu(rates) gives the death probabilities.
    std_errors: the standard error of each theta, on the log scale.
    edf: the effective degrees of freedom of each value; they sum to diagnosis.edf.
    h: the smoothing along the sequence (each grid row), as given or as chosen.
    v: the smoothing down each grid column; None for a sequence.
    diagnosis: a CountsDiagnosis.
    band(level=0.95): the pointwise band of the rates, e^(theta -+ z*std_errors).
    """
    values: Union[np.ndarray, object]
    rates: Union[np.ndarray, object]
    std_errors: Union[np.ndarray, object]
    edf: Union[np.ndarray, object]
    h: float
    v: Optional[float]
    diagnosis: CountsDiagnosis

    def band(self, level=0.95):
        """Band(lower, upper) of the rates: e^(theta -+ z*std_errors), z the normal quantile of
        (1 + level)/2 (1.96 for 0.95); q_from_mu turns each into death probabilities."""
        return _fit.band(self.values, self.std_errors, level, scale=np.exp)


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


def _counts(deaths, exposure, ndim):
    deaths_values = deaths
    deaths = reals("deaths", deaths_values, ndim)
    return deaths_values, deaths, like("exposure", exposure, ndim, deaths, deaths_values, base="deaths")


def _iteration(tol, maxit):
    return real("tol", tol), integer("maxit", maxit)


def _result(theta, se, edf, diag, deaths_values, grid):
    """The CountsGraduation of the library's outputs, dressed like deaths."""
    diagnosis = CountsDiagnosis(*_fit.diagnosis(diag), int(diag[codes.TAVREL_FIT_ITERATIONS]),
                                int(diag[codes.TAVREL_FIT_ALL_ITERATIONS]))
    v = float(diag[codes.TAVREL_FIT_V]) if grid else None
    return CountsGraduation(dressed(theta, deaths_values), dressed(np.exp(theta), deaths_values),
                            dressed(se, deaths_values), dressed(edf, deaths_values),
                            float(diag[codes.TAVREL_FIT_H]), v, diagnosis)


def _outputs(shape):
    """theta, se, edf and diag, to be written by the library."""
    return np.empty(shape), np.empty(shape), np.empty(shape), np.zeros(codes.TAVREL_FIT_DIAG_SIZE)


def graduate_counts(deaths, exposure, order=2, h=None, criterion="reml", r=0.0, tol=0.0, maxit=0):
    """Poisson graduation of deaths and exposures by age (TavrelFitCounts1).

    deaths ~ Poisson(exposure*mu), with the penalty h*sum (D theta)^2 on theta = ln mu, D the
    differences of the given order (1..4) modified by the trend r. With h given (above 0) it is
    fixed; with h=None it is chosen by criterion, "reml" (the default), "gcv", "aic" or "bic",
    within [1e-6*s, 1e12*s] for s the mean of max(deaths, 1) over the exposed ages, less what lies
    past the conditioning limit. deaths and exposure are one-dimensional and of one length, at least
    2*order + 1, finite and not negative. A cell with exposure 0 is missing (its deaths must be
    0): its rate is interpolated or extrapolated. Zero deaths are ordinary data. The iterations
    stop when the relative change of dev + pen falls below tol (0: the library's 1e-12) and fail
    after maxit of them (0: 100). Returns a CountsGraduation: values (ln mu), rates (mu),
    std_errors (of ln mu), edf, h and diagnosis. Bad arguments raise ValueError; the library's
    codes (negative or non-finite counts, deaths without exposure, no finite fit, no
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
    deaths_values, deaths, exposure = _counts(deaths, exposure, 1)
    h, chosen, r = _fit.smoothing("h", h), _fit.criterion(criterion), real("r", r)
    tol, maxit = _iteration(tol, maxit)
    n, order = integer("len(deaths)", deaths.shape[0]), integer("order", order)
    theta, se, edf, diag = _outputs(n)
    msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    code = _library.fit_library().TavrelFitCounts1(n, order, chosen, h, r, tol, maxit, pointer(deaths),
                                                   pointer(exposure), pointer(theta), pointer(se), pointer(edf),
                                                   pointer(diag), msg)
    if code != 0:
        raise fit_error("TavrelFitCounts1", code, msg, ("deaths", "exposure"), deaths.shape, deaths_values)
    return _result(theta, se, edf, diag, deaths_values, grid=False)


def graduate_counts_grid(deaths, exposure, horder=2, vorder=2, h=None, v=None, criterion="reml", hr=0.0,
                         vr=0.0, tol=0.0, maxit=0):
    """Poisson graduation of a grid of deaths and exposures (TavrelFitCounts2).

    deaths and exposure are two-dimensional, of one shape (row, col), with col >= 2*horder + 1
    and row >= 2*vorder + 1. horder, h and hr set the differences along each grid row (across the
    columns), vorder, v and vr those down each grid column: for a DataFrame with ages as the
    index and years as the columns, vorder and v act along the ages. A smoothing given (above 0)
    is fixed, one left as None is chosen by criterion, and so are both at once. Otherwise as
    graduate_counts; every array of the result has the grid's shape (and labels).

    >>> import numpy as np, tavrel
    >>> age, year = np.arange(60, 75)[:, None], np.arange(8)[None, :]
    >>> exposure = np.full((15, 8), 5000.0)
    >>> deaths = np.round(exposure * np.exp(-9.5 + 0.09 * age - 0.01 * year))
    >>> g = tavrel.graduate_counts_grid(deaths, exposure, horder=1, vorder=2, v=None, h=100.0)
    >>> g.rates.shape, g.h, g.diagnosis.n_pos
    ((15, 8), 100.0, 120)
    """
    deaths_values, deaths, exposure = _counts(deaths, exposure, 2)
    h, v, chosen = _fit.smoothing("h", h), _fit.smoothing("v", v), _fit.criterion(criterion)
    hr, vr = real("hr", hr), real("vr", vr)
    tol, maxit = _iteration(tol, maxit)
    row, col = integer("deaths.shape[0]", deaths.shape[0]), integer("deaths.shape[1]", deaths.shape[1])
    horder, vorder = integer("horder", horder), integer("vorder", vorder)
    theta, se, edf, diag = _outputs((row, col))
    msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    code = _library.fit_library().TavrelFitCounts2(row, col, horder, vorder, chosen, h, v, hr, vr, tol, maxit,
                                                   pointer(deaths), pointer(exposure), pointer(theta),
                                                   pointer(se), pointer(edf), pointer(diag), msg)
    if code != 0:
        raise fit_error("TavrelFitCounts2", code, msg, ("deaths", "exposure"), deaths.shape, deaths_values)
    return _result(theta, se, edf, diag, deaths_values, grid=True)
