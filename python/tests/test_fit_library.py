"""The package at its boundary with the fit library: the constants of tavrel/fit.h, read from the
header itself, and the four functions on the bundled US rates, where every output of the package
must be the bits of a direct call.

ctest runs it with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libraries."""
import os
import re

import numpy as np
import pytest

import fitdata
import tavrel
from tavrel import _fit_codes

HEADER = os.path.join(fitdata.ROOT, "include", "tavrel", "fit.h")
DEFINE = re.compile(r"^#define\s+(TAVREL_FIT_\w+)\s+\(?(-?[0-9][0-9.eE+-]*)\)?", re.MULTILINE)


def test_the_constants_are_the_header_s():
    """Every #define of the header with a number is in the module with its value, and nothing
    else is; an integer there is an int here, a real a float."""
    with open(HEADER, encoding="utf-8") as f:
        header = dict(DEFINE.findall(f.read()))
    module = {name: value for name, value in vars(_fit_codes).items() if name.startswith("TAVREL_FIT_")}
    assert len(header) > 50 and "TAVREL_FIT_NO_DEATHS" in header  # the pattern reads the header's numbers
    assert module == {name: float(v) for name, v in header.items()}
    assert {n for n, v in module.items() if isinstance(v, float)} == {n for n, v in header.items() if re.search("[.eE]", v)}


D, E = fitdata.us_counts(years=range(1970, 2015))
Y, W = fitdata.log_rates(D, E)
D14, E14 = D[2014], E[2014]
Y14, W14 = Y[2014], W[2014]
TURNED = (D.T, E.T)  # years as rows: fewer rows than columns
# why, the package's call, the direct call's function, sizes and scalars, its inputs, its tables
CALLS = [
    ("1-D, chosen by REML", lambda: tavrel.graduate(Y14, W14, order=2),
     "TavrelFit1", [101, 2, 1], [0.0, 0.0, 0.0], [Y14, W14], [None, None]),
    ("1-D, fixed, with a trend and a table",
     lambda: tavrel.graduate(Y14, W14, 3, 500.0, 0.01, table=Y[2004], tweight=W[2004], factor=0.25),
     "TavrelFit1", [101, 3, 1], [500.0, 0.01, 0.25], [Y14, W14], [W[2004], Y[2004]]),
    ("grid of years by ages, h chosen by AIC",
     lambda: tavrel.graduate_grid(Y.T, W.T, 2, 3, None, 20.0, criterion="aic"),
     "TavrelFit2", [45, 101, 2, 3, 3], [0.0, 20.0, 0.0, 0.0, 0.0, 1], [Y.T, W.T], [None, None]),
    ("counts, chosen by BIC, with a trend", lambda: tavrel.graduate_counts(D14, E14, 2, None, criterion="bic", r=0.05),
     "TavrelFitCounts1", [101, 2, 4], [0.0, 0.05, 0.0, 0, 0], [D14, E14], []),
    ("counts grid of years by ages, both fixed",
     lambda: tavrel.graduate_counts_grid(*TURNED, 3, 2, 300.0, 2.0),
     "TavrelFitCounts2", [45, 101, 3, 2, 1], [300.0, 2.0, 0.0, 0.0, 0.0, 0, 0, 1], list(TURNED), []),
]


@pytest.mark.parametrize("why,call,function,sizes,scalars,inputs,tables", CALLS, ids=[c[0] for c in CALLS])
def test_the_bundled_data_give_the_library_s_bits(why, call, function, sizes, scalars, inputs, tables):
    result = call()
    values, se, edf, diag = fitdata.direct(function, sizes, scalars, inputs, tables)
    for mine, theirs in ((result.values, values), (result.std_errors, se), (result.edf, edf)):
        fitdata.same_bits(mine, theirs)
    d = result.diagnosis
    fitdata.same_bits([result.h, d.dev, d.pen, d.edf, d.aic, d.bic, d.gcv, d.reml], diag[[0, 2, 3, 4, 6, 7, 8, 9]])
    assert (d.n_pos, d.evaluations, int(d.at_bound)) == (diag[5], diag[10], diag[11])
    assert result.v == (diag[1] if function.endswith("2") else None)
    if function.startswith("TavrelFitCounts"):
        assert (d.iterations, d.all_iterations) == (diag[12], diag[13])
        fitdata.same_bits(result.rates, np.exp(values))
    else:
        fitdata.same_bits(list(result.stats), diag[14:19])
