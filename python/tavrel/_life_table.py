"""The life table of a counts fit through the fit library (TavrelFitLifeTable1, TavrelFitLifeTable2):
q, l, d, L, T and e at every age of the graduated force of mortality mu = e^theta, constant within
each year of age, with the standard errors and intervals of q and e by the delta method from the
fit's covariance of theta. Everything is computed by the library; this module arranges the frame.
"""
import ctypes

import numpy as np

from . import _library
from . import _fit_codes as codes
from ._arrays import integer, real
from ._errors import fit_error

# The library's columns, in its order, under the names of the frame.
COLUMNS = ("q", "q_se", "q_lower", "q_upper", "l", "d", "L", "T", "e", "e_se", "e_lower", "e_upper")


def _labels(labels, count, name):
    """labels as a pandas Index (a RangeIndex from 0 without any), named name unless it has a name."""
    import pandas
    index = pandas.RangeIndex(count) if labels is None else pandas.Index(labels)
    if len(index) != count:
        raise ValueError(f"the system has {count} {name}s and {len(index)} labels for them")
    return index if index.name is not None else index.rename(name)


def life_table(system, radix=100000, level=0.95, open=True):
    """The life table of a counts fit's FittedSystem, as a pandas DataFrame indexed by age (a
    MultiIndex of year and age for a grid, a year's table after another), with the columns

        q, q_se, q_lower, q_upper   q = 1 - e^-mu, its standard error and its interval at level
        l, d, L, T                  survivors of radix, deaths, years lived in the year and after
        e, e_se, e_lower, e_upper   the expectation of life, its standard error and interval

    The force is constant within each year of age (q = 1 - e^-mu, L = d/mu). With open=True the
    last age is the age and over, at its force for ever (q = 1, d = l, L = l/mu, e = 1/mu); with
    open=False it closes the table (e is then the expectation of life before the end of the last
    age). The interval of q is 1 - e^-e^(theta -+ z*se), with se the fit's standard error of
    theta; that of e is e*e^(-+z*se/e), with se by the delta method, se^2 = phi*g'A^-1 g for the
    gradient g of e in theta, A the fitted system and phi the fit's dispersion. z is the normal
    quantile of (1 + level)/2. Bad arguments raise ValueError, the library's refusals TavrelError.

    >>> import numpy as np, tavrel
    >>> from tavrel._life_table import life_table
    >>> from tavrel._system import FittedSystem
    >>> ages = np.arange(60, 101)
    >>> exposure = np.round(20000 * np.exp(-(ages - 60) / 12))
    >>> deaths = np.round(exposure * np.exp(-9.8 + 0.1 * ages))
    >>> g = tavrel.graduate_counts(deaths, exposure, h=100.0)
    >>> s = FittedSystem("counts", False, (2,), (0.0,), g.h, None, deaths, exposure,
    ...                  np.asarray(g.values), 1.0, ages, None)
    >>> t = life_table(s)
    >>> t.index[0], t.loc[60, "l"], round(float(t.loc[60, "e"]), 2)
    (60, 100000.0, 14.5)
    >>> bool(t.loc[60, "e_lower"] < t.loc[60, "e"] < t.loc[60, "e_upper"]), float(t.loc[100, "q"])
    (True, 1.0)
    """
    import pandas
    if system.model != "counts":
        raise ValueError(f"a life table needs the force of mortality of a counts fit, not a {system.model} fit")
    if not isinstance(open, (bool, np.bool_)) and open not in (0, 1):
        raise ValueError(f"open = {open!r}: True (the last age is the age and over) or False (it closes the table)")
    radix, level, dispersion = real("radix", radix), real("level", level), real("dispersion", system.dispersion)
    exposure = np.require(system.weight, dtype=np.float64, requirements=["C_CONTIGUOUS", "ALIGNED"])
    theta = np.require(system.values, dtype=np.float64, requirements=["C_CONTIGUOUS", "ALIGNED"])
    if exposure.shape != theta.shape or exposure.ndim != (2 if system.grid else 1):
        raise ValueError(f"the system's exposures have shape {exposure.shape} and its values {theta.shape}")
    table = np.empty(theta.shape + (codes.TAVREL_FIT_TABLE_COLUMNS,))
    msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    lib = _library.fit_library()
    closes = int(bool(open))
    to = [x.ctypes.data_as(ctypes.POINTER(ctypes.c_double)) for x in (exposure, theta, table)]
    if system.grid:
        function = "TavrelFitLifeTable2"
        row, col = integer("rows", theta.shape[0]), integer("columns", theta.shape[1])
        (horder, vorder), (hr, vr) = system.orders, system.trends
        first = None if system.first is None else np.ascontiguousarray(system.first, dtype=np.int32)
        code = lib.TavrelFitLifeTable2(row, col, integer("horder", horder), integer("vorder", vorder),
                                       real("h", system.h), real("v", system.v), real("hr", hr), real("vr", vr),
                                       dispersion, 0 if first is None else len(first),
                                       None if first is None else first.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
                                       to[0], to[1], radix, level, closes, 0, to[2], msg)
    else:
        function = "TavrelFitLifeTable1"
        n = integer("ages", theta.shape[0])
        first = None if system.first is None else np.ascontiguousarray(system.first, dtype=np.int32)
        k = 0 if first is None else len(first)
        code = lib.TavrelFitLifeTable1(n, integer("order", system.orders[0]), real("h", system.h),
                                       real("r", system.trends[0]), dispersion, k,
                                       None if first is None else first.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
                                       to[0], to[1], radix, level, closes, to[2], msg)
    if code != 0:
        raise fit_error(function, code, msg, ("exposure", "theta"), theta.shape, None)
    ages = _labels(system.ages, theta.shape[0], "age")
    if not system.grid:
        return pandas.DataFrame(table, index=ages, columns=list(COLUMNS))
    years = _labels(system.years, theta.shape[1], "year")
    # The library's rows run across the years within an age; the frame's down the ages within a year.
    rows = table.transpose(1, 0, 2).reshape(-1, codes.TAVREL_FIT_TABLE_COLUMNS)
    return pandas.DataFrame(rows, index=pandas.MultiIndex.from_product([years, ages]), columns=list(COLUMNS))
