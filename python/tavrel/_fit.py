"""What the families over the fit library share: a criterion by its name, a smoothing fixed or
left to be chosen, the diagnosis read from its slots, the flags of a chosen smoothing at a bound of
the search, and the band g -+ z*se, z the normal quantile of (1 + level)/2.
"""
import enum
import math
import statistics
from typing import NamedTuple, Union

import numpy as np

from . import _fit_codes as codes
from ._arrays import dressed, real

CRITERIA = {"reml": codes.TAVREL_FIT_REML, "gcv": codes.TAVREL_FIT_GCV, "aic": codes.TAVREL_FIT_AIC,
            "bic": codes.TAVREL_FIT_BIC}


def criterion(value):
    """The library's number of a criterion given by its name, in any case.

    >>> criterion("REML"), criterion("bic")
    (1, 4)
    >>> criterion("ml")
    Traceback (most recent call last):
    ...
    ValueError: criterion must be one of 'reml', 'gcv', 'aic', 'bic', not 'ml'
    """
    if isinstance(value, str) and value.lower() in CRITERIA:
        return CRITERIA[value.lower()]
    raise ValueError(f"criterion must be one of {', '.join(map(repr, CRITERIA))}, not {value!r}")


def smoothing(name, value):
    """0.0 for None, which the library takes as "choose it"; otherwise value as a float that must
    be above 0 and finite (a 0 would be chosen, not fixed).

    >>> smoothing("h", None), smoothing("h", 10)
    (0.0, 10.0)
    >>> smoothing("h", 0.0)
    Traceback (most recent call last):
    ...
    ValueError: h = 0.0: a fixed smoothing must be above 0 and finite; h=None chooses it
    """
    if value is None:
        return 0.0
    x = real(name, value)
    if not 0.0 < x < math.inf:  # NaN fails
        raise ValueError(f"{name} = {x!r}: a fixed smoothing must be above 0 and finite; {name}=None chooses it")
    return x


class AtBound(enum.IntFlag):
    """The chosen smoothings that ended at a bound of their search: the library's
    TAVREL_FIT_*_AT_* flags. The search runs over [TAVREL_FIT_H_MIN*s, TAVREL_FIT_H_MAX*s] =
    [1e-6*s, 1e12*s], s the mean positive weight (counts: the mean of max(D, 1)), less the
    smoothings past the conditioning limit, whose edge then bounds it; a choice within a factor
    TAVREL_FIT_NEAR_BOUND = 1.1 of a bound is flagged. False (0) when none is; a fixed smoothing
    never is. At a bound the criterion may still fall beyond it, and the data say little about
    that smoothing: the top, when what the differences leave unpenalised (a line for order 2)
    already fits; the bottom, when GCV on large exposures picks almost none.

    >>> flags = AtBound.H_AT_MIN | AtBound.V_AT_MAX
    >>> int(flags), AtBound.H_AT_MIN in flags, AtBound.V_AT_MIN in flags, bool(AtBound(0))
    (9, True, False, False)
    """
    H_AT_MIN = codes.TAVREL_FIT_H_AT_MIN
    H_AT_MAX = codes.TAVREL_FIT_H_AT_MAX
    V_AT_MIN = codes.TAVREL_FIT_V_AT_MIN
    V_AT_MAX = codes.TAVREL_FIT_V_AT_MAX


def diagnosis(diag):
    """dev, pen, edf, n_pos, aic, bic, gcv, reml, evaluations and at_bound from a diagnosis array,
    in that order, the counts as ints."""
    return (float(diag[codes.TAVREL_FIT_DEV]), float(diag[codes.TAVREL_FIT_PEN]),
            float(diag[codes.TAVREL_FIT_EDF]), int(diag[codes.TAVREL_FIT_NPOS]),
            float(diag[codes.TAVREL_FIT_AIC_VALUE]), float(diag[codes.TAVREL_FIT_BIC_VALUE]),
            float(diag[codes.TAVREL_FIT_GCV_VALUE]), float(diag[codes.TAVREL_FIT_REML_VALUE]),
            int(diag[codes.TAVREL_FIT_EVALUATIONS]), AtBound(int(diag[codes.TAVREL_FIT_AT_BOUND])))


class Band(NamedTuple):
    """A pointwise band, lower and upper shaped and labelled like the values."""
    lower: Union[np.ndarray, object]
    upper: Union[np.ndarray, object]


def quantile(level):
    """z of a two-sided band at level, in (0, 1): the normal quantile of (1 + level)/2.

    >>> round(quantile(0.95), 6)
    1.959964
    """
    p = real("level", level)
    if not 0.0 < p < 1.0:
        raise ValueError(f"level = {p!r}: a band's level must be above 0 and below 1, such as 0.95")
    return statistics.NormalDist().inv_cdf(0.5 + p / 2)


def band(values, std_errors, level, scale=None):
    """values -+ z*std_errors at level, through scale (np.exp, say) when given, dressed like values."""
    g, se = np.asarray(values, dtype=np.float64), np.asarray(std_errors, dtype=np.float64)
    z = quantile(level)
    lower, upper = g - z * se, g + z * se
    if scale is not None:
        lower, upper = scale(lower), scale(upper)
    return Band(dressed(lower, values), dressed(upper, values))
