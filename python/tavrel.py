"""Graduation of observed rates from Python: the four functions of libTavrel64 over numpy arrays.

    grad, stat = tavrel.graduate(raw, weight, order=3, h=10.0)
    grad, stat = tavrel.graduate_grid(raw2d, weight2d, horder=2, vorder=3, h=100.0, v=0.1)
    x, residual = tavrel.solve(a, b)
    fit = tavrel.fit_mortality(q, weight, dfirst=30, ofirst=30, olast=100, plow=0, phigh=2, logit=True)

Inputs are converted to C-contiguous float64 arrays and their shapes are checked here, since the
library trusts the sizes it is given. Every non-zero code of the library raises TavrelError.

The library is loaded on first use from, in order: the full path in the environment variable
TAVREL_LIBRARY; libTavrel64.so (Tavrel64.dll on Windows) in the directory of this module; the
system loader's search (LD_LIBRARY_PATH, the cache of ld.so, ...).
"""
import ctypes
import functools
import operator
import os
import sys
from typing import NamedTuple

import numpy as np

__all__ = ["Graduation", "MortalityFit", "TavrelError", "fit_mortality", "graduate",
           "graduate_grid", "library", "solve"]

if sys.platform == "win32":
    LIBRARY_NAME = "Tavrel64.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libTavrel64.dylib"
else:
    LIBRARY_NAME = "libTavrel64.so"

L1G_MSG_SIZE = 199  # TAVREL_L1G_MSG_SIZE: the longest message of TavrelL1G with its zero
L2G_MSG_SIZE = 235  # TAVREL_L2G_MSG_SIZE

_int32 = ctypes.c_int32
_real = ctypes.c_double
_reals = ctypes.POINTER(ctypes.c_double)
_chars = ctypes.POINTER(ctypes.c_char)

# What the codes of SolvEq and MortFn mean; these two functions write no message of their own.
_MEANINGS = {
    ("SolvEq", -1): "a row of a has no non-zero element",
    ("SolvEq", -11): "storage could not be obtained",
    ("SolvEq", -12): "storage could not be obtained",
    ("SolvEq", -13): "storage could not be obtained",
    ("MortFn", 1): "phigh < plow",
    ("MortFn", 2): "fewer data ages than coefficients",
    ("MortFn", 3): "olast < ofirst",
    ("MortFn", 4): "ofirst < 0",
    ("MortFn", 5): "dfirst < 0",
    ("MortFn", 6): "more than 10 coefficients",
    ("MortFn", 7): "more than 121 data ages",
    ("MortFn", 8): "plow < 0 with an age 0 among the data or output ages",
    ("MortFn", -1): "the normal equations could not be solved (weights summing to 0, or no storage)",
}


class TavrelError(Exception):
    """A non-zero code from the library.

    function: the C function that returned it, e.g. "TavrelL1G".
    code: the code, an int (SolvEq's negative results included).
    message: for TavrelL1G and TavrelL2G the whole text the library wrote with the code (its
        first line ends in "\\r\\n" and a "C Declare:" block follows); None for SolvEq and MortFn.
    str() of the error gives the function, the code and the first line of the message, or what
    the code means for the functions without messages.
    """

    def __init__(self, function, code, message=None):
        self.function = function
        self.code = code
        self.message = message
        if message is not None:
            text = message.split("\r\n", 1)[0]
        else:
            text = _MEANINGS.get((function, code), "unknown code")
        super().__init__(f"{function} returned {code}: {text}")


class Graduation(NamedTuple):
    """The result of graduate and graduate_grid; unpacks as (grad, stat).

    grad: the graduated values, shaped like raw.
    stat: 5 values: [0] the minimised objective, [1] sum weight*(grad - raw)^2, [2] the
        smoothness measure (along the grid rows, in two dimensions), [3] the measure along the
        grid columns (0 in one dimension), [4] sum tweight*(grad - table)^2 (0 when factor is 0).
    """
    grad: np.ndarray
    stat: np.ndarray


class MortalityFit(NamedTuple):
    """The result of fit_mortality; unpacks as (grad, stat).

    grad: the fitted rates, grad[j] for age ofirst + j.
    stat: [0] sum w*(P(z) - transformed rate)^2 and [1] sum w*(fitted rate - raw)^2 over the data
        ages, w the weights scaled to sum to the number of data ages; then the coefficients.
    """
    grad: np.ndarray
    stat: np.ndarray

    @property
    def coefficients(self):
        """c[k], the coefficient of the power plow + k of age."""
        return self.stat[2:]


@functools.lru_cache(maxsize=None)
def library():
    """The loaded library (a ctypes.CDLL with the four functions declared); loads it once."""
    path = os.environ.get("TAVREL_LIBRARY")
    if not path:
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
        path = beside if os.path.exists(beside) else LIBRARY_NAME
    # A path that was asked for and cannot be loaded is an error, not a reason to look elsewhere.
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise OSError(f"cannot load the Tavrel library {path!r} (set TAVREL_LIBRARY to its full "
                      f"path, or place {LIBRARY_NAME} beside {__file__}): {e}") from e
    lib.TavrelL1G.argtypes = [_int32, _int32, _real, _real, _real,
                              _reals, _reals, _reals, _reals, _reals, _reals, _chars]
    lib.TavrelL1G.restype = _int32
    lib.TavrelL2G.argtypes = [_int32, _int32, _int32, _int32, _real, _real, _real, _real, _real,
                              _reals, _reals, _reals, _reals, _reals, _reals, _chars]
    lib.TavrelL2G.restype = _int32
    lib.SolvEq.argtypes = [_int32, _reals, _reals, _reals]
    lib.SolvEq.restype = _real
    lib.MortFn.argtypes = [_int32, _int32, _int32, _int32, _int32, _int32, _int32, _int32,
                           _reals, _reals, _reals, _reals]
    lib.MortFn.restype = _int32
    return lib


def _i32(name, value):
    """value as a Python int that fits the 32-bit arguments (ctypes would wrap it silently)."""
    value = operator.index(value)
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{name} = {value} does not fit in a 32-bit integer")
    return value


def _doubles(name, values, ndim):
    a = np.asarray(values, dtype=np.float64, order="C")
    if a.ndim != ndim:
        raise ValueError(f"{name} must have {ndim} dimension{'s' if ndim > 1 else ''}, "
                         f"not shape {a.shape}")
    return a


def _like(name, values, shape):
    a = _doubles(name, values, len(shape))
    if a.shape != shape:
        raise ValueError(f"{name} has shape {a.shape}, raw has {shape}")
    return a


def _ptr(a):
    return None if a is None else a.ctypes.data_as(_reals)


def _tables(factor, tweight, table, shape):
    """The table arrays checked against raw; each may be None (NULL) only when factor is 0."""
    if factor != 0 and (tweight is None or table is None):  # a NaN factor reads them too
        raise ValueError(f"factor = {factor} needs both tweight and table")
    return (None if tweight is None else _like("tweight", tweight, shape),
            None if table is None else _like("table", table, shape))


def _graduation_error(function, code, msg):
    return TavrelError(function, code, msg.value.decode("ascii", "replace"))


def graduate(raw, weight, order, h, r=0.0, factor=0.0, tweight=None, table=None):
    """Whittaker-Henderson graduation of a sequence (TavrelL1G).

    grad minimises (1 - factor)*sum weight*(g - raw)^2 + h*sum (D g)^2
    + factor*sum tweight*(g - table)^2, D the differences of the given order (1..4) modified by
    the trend r. raw, weight and, when given, tweight and table are 1-D of one length; the table
    arrays are needed only when factor != 0. A weight of 0 marks a missing value (raw there may
    be NaN). Returns Graduation(grad, stat); raises TavrelError with the library's message.
    """
    raw = _doubles("raw", raw, 1)
    weight = _like("weight", weight, raw.shape)
    tweight, table = _tables(factor, tweight, table, raw.shape)
    n = _i32("len(raw)", raw.shape[0])
    grad, stat = np.empty(n), np.zeros(5)
    msg = ctypes.create_string_buffer(L1G_MSG_SIZE)
    code = library().TavrelL1G(n, _i32("order", order), h, r, factor, _ptr(raw), _ptr(weight),
                               _ptr(grad), _ptr(stat), _ptr(tweight), _ptr(table), msg)
    if code != 0:
        raise _graduation_error("TavrelL1G", code, msg)
    return Graduation(grad, stat)


def graduate_grid(raw, weight, horder, vorder, h, v, hr=0.0, vr=0.0, factor=0.0,
                  tweight=None, table=None):
    """Whittaker-Henderson graduation of a grid (TavrelL2G).

    raw, weight and, when given, tweight and table are 2-D arrays of one shape (row, col).
    horder, h and hr set the differences along each grid row (over the columns), vorder, v and vr
    those along each grid column (over the rows). Otherwise as graduate; grad has raw's shape.
    """
    raw = _doubles("raw", raw, 2)
    weight = _like("weight", weight, raw.shape)
    tweight, table = _tables(factor, tweight, table, raw.shape)
    row, col = _i32("raw.shape[0]", raw.shape[0]), _i32("raw.shape[1]", raw.shape[1])
    grad, stat = np.empty((row, col)), np.zeros(5)
    msg = ctypes.create_string_buffer(L2G_MSG_SIZE)
    code = library().TavrelL2G(row, col, _i32("horder", horder), _i32("vorder", vorder), h, v,
                               hr, vr, factor, _ptr(raw), _ptr(weight), _ptr(grad), _ptr(stat),
                               _ptr(tweight), _ptr(table), msg)
    if code != 0:
        raise _graduation_error("TavrelL2G", code, msg)
    return Graduation(grad, stat)


def solve(a, b):
    """Solves a @ x = b by LU decomposition with scaled partial pivoting (SolvEq).

    a is (n, n), b is (n,). Returns (x, residual), residual = max |a @ x - b| as the library
    forms it (+inf when a residual is NaN). A singular a without a zero row is not an error: a zero
    pivot becomes 1e-20 and the residual shows it. Raises TavrelError for a zero row (-1) or
    when storage cannot be obtained (-11 to -13; always for n > 23170).
    """
    a = _doubles("a", a, 2)
    if a.shape[0] != a.shape[1]:
        raise ValueError(f"a must be square, not shape {a.shape}")
    b = _doubles("b", b, 1)
    if b.shape[0] != a.shape[0]:
        raise ValueError(f"b has {b.shape[0]} values, a has {a.shape[0]} rows")
    n = _i32("len(b)", b.shape[0])
    x = np.empty(n)
    residual = library().SolvEq(n, _ptr(a), _ptr(b), _ptr(x))
    if residual < 0:
        raise TavrelError("SolvEq", int(residual))
    return x, residual


def fit_mortality(raw, weight, dfirst, ofirst, olast, plow, phigh, force=False, logit=False):
    """Fits a polynomial in age to ln q, or to logit q with logit=True (MortFn).

    raw[i] and weight[i] are the rate and weight of age dfirst + i (1-D, one length; a weight of
    0 marks a missing rate). P(z) = sum_k c[k]*z^(plow + k), k = 0..phigh - plow, is fitted by
    weighted least squares and evaluated at the ages ofirst..olast, which may lie beyond the data.
    With force=True P models the force of mortality -ln(1 - q) at mid-year ages, and the rates
    come back by Simpson's rule over each year of age. Returns MortalityFit(grad, stat); raises
    TavrelError with MortFn's code (e.g. 6 for more than 10 coefficients).
    """
    raw = _doubles("raw", raw, 1)
    weight = _like("weight", weight, raw.shape)
    dfirst, ofirst, olast = _i32("dfirst", dfirst), _i32("ofirst", ofirst), _i32("olast", olast)
    plow, phigh = _i32("plow", plow), _i32("phigh", phigh)
    dlast = _i32("dfirst + len(raw) - 1", dfirst + raw.shape[0] - 1)
    # MortFn writes nothing when the counts fail its tests, so these sizes need no more room.
    grad = np.empty(max(olast - ofirst + 1, 0))
    stat = np.zeros(2 + min(max(phigh - plow + 1, 0), 10))
    code = library().MortFn(dfirst, dlast, ofirst, olast, plow, phigh, int(bool(force)),
                            int(bool(logit)), _ptr(raw), _ptr(weight), _ptr(grad), _ptr(stat))
    if code != 0:
        raise TavrelError("MortFn", code)
    return MortalityFit(grad, stat)
