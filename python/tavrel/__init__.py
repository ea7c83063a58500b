"""Graduation of observed rates from Python: the functions of libTavrel64 and of the fit library
over numpy arrays and pandas objects.

    result = tavrel.graduate(q, 1 / q, order=3, h=10.0)              # TavrelFit1, TavrelL1G's bits
    result = tavrel.graduate(y, weight, order=2, criterion="reml")   # h chosen
    result = tavrel.graduate_grid(Q, 1 / Q, horder=2, vorder=3, h=100.0, v=0.1)  # TavrelFit2
    counts = tavrel.graduate_counts(deaths, exposure, order=2)       # TavrelFitCounts1
    counts = tavrel.graduate_counts_grid(D, E, horder=2, vorder=2)   # TavrelFitCounts2
    frame = tavrel.graduate_many(long, by=["sex", "year"], deaths="d", exposure="e")  # TavrelFitMany
    q = tavrel.q_from_mu(counts.rates)
    x, residual = tavrel.solve(a, b)                                   # SolvEq
    fit = tavrel.mortfit(q, weight, dfirst=30, ofirst=30, olast=100, plow=0, phigh=2, logit=True)

Inputs may be lists, numpy arrays of any layout and numeric dtype, or pandas Series and
DataFrames; a Series or DataFrame in gives one out with the same labels. Weights default to ones.
Shapes, dtypes, the table arguments, the criterion, a smoothing that is given and (with
check_finite=True, the default) values that are not finite are checked here, before the call, and
raise ValueError; so does a call with fewer positive weights than the differences or
coefficients need. Every other non-zero code of a library raises TavrelError with the code and
the library's message.

>>> import tavrel
>>> result = tavrel.graduate([1, 4, 9, 16, 25, 36, 49], [1] * 7, order=3, h=10.0)
>>> [round(g, 9) for g in result.values]      # differences of order 3 vanish on squares
[1.0, 4.0, 9.0, 16.0, 25.0, 36.0, 49.0]
>>> result.stats.smoothness < 1e-20
True

Where the libraries are found is told in tavrel._library (TAVREL_LIBRARY and TAVREL_FIT_LIBRARY
first).
"""
from ._counts import CountsDiagnosis, CountsGraduation, graduate_counts, graduate_counts_grid, q_from_mu
from ._errors import TavrelError, TavrelWarning
from ._fit import AtBound, Band
from ._graduation import Diagnosis, Graduation, GraduationStats, graduate, graduate_grid
from ._library import FIT_LIBRARY_NAME, LIBRARY_NAME, fit_library, fit_library_path, library, library_path
from ._many import graduate_many
from ._mortfit import MortalityFit, MortFit, MortFitStats, fit_mortality, mortfit
from ._solve import Solution, solve
from ._version import __version__

__all__ = ["FIT_LIBRARY_NAME", "LIBRARY_NAME", "AtBound", "Band", "CountsDiagnosis", "CountsGraduation",
           "Diagnosis", "Graduation", "GraduationStats", "MortFit", "MortFitStats", "MortalityFit", "Solution",
           "TavrelError", "TavrelWarning", "fit_library", "fit_library_path", "fit_mortality", "graduate",
           "graduate_counts", "graduate_counts_grid", "graduate_grid", "graduate_many", "library", "library_path",
           "mortfit", "q_from_mu", "solve"]

# Raised, warned and shown as tavrel.X, as they always were, wherever they are defined.
for _name in __all__:
    _value = globals()[_name]
    if isinstance(_value, type) and _value.__module__.startswith(__name__ + "._"):
        _value.__module__ = __name__
del _name, _value


def __dir__():
    """The API alone: the names of __all__ and the module's own dunders, not its submodules."""
    return sorted(__all__ + ["__version__", "__doc__", "__file__", "__name__", "__path__"])
