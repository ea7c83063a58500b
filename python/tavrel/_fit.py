"""What the families over the fit library share: a criterion by its name, a smoothing fixed or
left to be chosen, the diagnosis read from its slots, the flags of a chosen smoothing at a bound of
the search, the band g -+ z*se, z the normal quantile of (1 + level)/2, and the arrays of a call:
an input passed as it is when it is already what the library takes, the outputs in one block, and
a message buffer for each thread.
"""
import ctypes
import enum
import math
import statistics
import threading
from typing import NamedTuple, Union

import numpy as np

from . import _fit_codes as codes
from ._arrays import real, reals

_F64 = np.dtype(np.float64)
_local = threading.local()

CRITERIA = {"reml": codes.TAVREL_FIT_REML, "gcv": codes.TAVREL_FIT_GCV, "aic": codes.TAVREL_FIT_AIC,
            "bic": codes.TAVREL_FIT_BIC}

# The threads of one grid solve: the calling thread's alone, so that programs running fits side
# by side keep their processors (the bits are the same for every count).
SOLVE_THREADS = 1


def ready(name, values, ndim):
    """values as the library takes them (reals): an aligned C-ordered float64 ndarray passes as
    it is, with no copy and no other test."""
    if (type(values) is np.ndarray and values.dtype is _F64 and values.ndim == ndim and values.flags.c_contiguous
            and values.flags.aligned):
        return values
    return reals(name, values, ndim)


class _Ones:
    """Read-only arrays of ones by length, and their addresses, for the weights left out: the
    sequences of a program have few lengths, and a call need not make its own."""

    def __init__(self, most=32):
        self._kept, self._most = {}, most

    def cached(self, n):
        kept = self._kept.get(n)
        if kept is None:
            a = np.ones(n)
            a.flags.writeable = False
            if len(self._kept) >= self._most:
                self._kept.clear()
            kept = self._kept[n] = (a, a.ctypes.data)
        return kept

    def __call__(self, shape):
        """Ones of shape, read-only (a sequence's kept)."""
        if len(shape) == 1:
            return self.cached(shape[0])[0]
        a = np.ones(shape)
        a.flags.writeable = False
        return a


ones = _Ones()


def address(a):
    """The address of an array's first element, for a c_void_p argument (None stays NULL). A
    writable array's comes from its buffer, a read-only one's through numpy's ctypes view."""
    if a is None:
        return None
    try:
        return ctypes.addressof(ctypes.c_char.from_buffer(a))
    except (TypeError, ValueError):  # read-only, or empty
        return a.ctypes.data


def message():
    """This thread's message buffer: the library writes it only when a call fails."""
    buffer = getattr(_local, "msg", None)
    if buffer is None:
        buffer = _local.msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    return buffer


def either(function, old, old_value, new, new_value, default):
    """One setting under its two names (h and year_h, say): the one given, or default when neither
    is; TypeError when both are."""
    if old_value is not None and new_value is not None:
        raise TypeError(f"{function}() takes {old} or {new}, two names of one setting, not both")
    if old_value is not None:
        return old_value
    return default if new_value is None else new_value


_GRID_NAMES = (("horder", "year_order", 2), ("vorder", "age_order", 2), ("h", "year_h", None),
               ("v", "age_h", None), ("hr", "year_r", 0.0), ("vr", "age_r", 0.0))


def grid_settings(function, old, new):
    """horder, vorder, h, v, hr, vr of a grid, each given under its own name (old) or under the
    name of its axis (new: year_order, age_order, year_h, age_h, year_r, age_r), or its default."""
    return tuple(either(function, o, a, n, b, default) for (o, n, default), a, b in zip(_GRID_NAMES, old, new))


def criterion(value):
    """The library's number of a criterion given by its name, in any case.

    >>> criterion("REML"), criterion("bic")
    (1, 4)
    >>> criterion("ml")
    Traceback (most recent call last):
    ...
    ValueError: criterion must be one of 'reml', 'gcv', 'aic', 'bic', not 'ml'
    """
    number = CRITERIA.get(value) if isinstance(value, str) else None
    if number is not None:
        return number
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
    if type(value) is float and 0.0 < value < math.inf:
        return value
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


def dispersion(overdispersion):
    """The library's dispersion of overdispersion=: 1 (estimated) for True, 0 for False."""
    if not isinstance(overdispersion, (bool, np.bool_)):
        raise ValueError(f"overdispersion = {overdispersion!r}: True (estimate the dispersion) or False")
    return int(bool(overdispersion))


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
    """values -+ z*std_errors at level (ndarrays), through scale (np.exp, say) when given."""
    z = quantile(level)
    lower, upper = values - z * std_errors, values + z * std_errors
    if scale is not None:
        with np.errstate(over="ignore"):
            lower, upper = scale(lower), scale(upper)
    return lower, upper


def residuals(model, observed, weight, values, dispersion=1.0):
    """The residuals of a fit, as the fit library's TavrelFitResiduals makes them (the same
    numbers in every binding): sqrt(w)*(y - g) for model "gaussian", the deviance residuals
    sign(D - E*mu)*sqrt(2*[D*ln(D/(E*mu)) - (D - E*mu)]) for "counts" (values ln mu), divided by
    sqrt(dispersion) when it is not 1; NaN at a cell of weight (exposure) 0. Arrays of any
    shape, flattened in C order and shaped back."""
    from . import _library
    shape = np.shape(values)
    arrays = [np.ascontiguousarray(a, dtype=np.float64).reshape(-1) for a in (observed, weight, values)]
    out = np.empty(arrays[0].size)
    msg = message()
    kind = codes.TAVREL_FIT_POISSON if model == "counts" else codes.TAVREL_FIT_GAUSSIAN
    p = [a.ctypes.data_as(ctypes.POINTER(ctypes.c_double)) for a in arrays + [out]]
    rc = _library.fit_library().TavrelFitResiduals(out.size, kind, 0, None, p[0], p[1], p[2], float(dispersion), p[3], msg)
    if rc != 0:
        from ._errors import TavrelError
        raise TavrelError("TavrelFitResiduals", rc, msg.value.decode(errors="replace"))
    return out.reshape(shape)
