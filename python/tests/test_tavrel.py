"""The Python module against dense numpy references and against direct calls of the libraries:
every argument reaches its place in the C call, every input form gives the same bits (graduate
and graduate_grid, through the fit library, TavrelL1G's and TavrelL2G's), pandas labels come
back, arguments are checked before the call, and every code comes back as TavrelError.

Run with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libTavrel64.so and libtavrelfit.so
and TAVREL_VERSION to the project version (ctest does)."""
import ctypes
import doctest
import os
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import tavrel  # noqa: E402

EPS = np.finfo(float).eps
DELTA = [[1.0], [-1.0, 1.0], [1.0, -2.0, 1.0], [-1.0, 3.0, -3.0, 1.0], [1.0, -4.0, 6.0, -4.0, 1.0]]


def differences(m, order, r):
    """The (m - order) x m matrix of Delta^order - r*Delta^(order - 1), Delta^0 the identity."""
    c = np.array(DELTA[order])
    if r != 0:
        c[:order] -= r * np.array(DELTA[order - 1])
    d = np.zeros((m - order, m))
    for i in range(m - order):
        d[i, i:i + order + 1] = c
    return d


def rates(shape, seed):
    """Mortality-like rates, rising with the last index, with 5 % noise."""
    rng = np.random.default_rng(seed)
    q = 0.001 * np.exp(0.09 * np.arange(shape[-1])) * (1 + 0.05 * rng.standard_normal(shape))
    return q, rng


def assert_solves(grad, a, rhs):
    """grad equals numpy.linalg.solve(a, rhs) within n*eps*cond(a)."""
    ref = np.linalg.solve(a, rhs)
    bound = len(rhs) * EPS * np.linalg.cond(a, np.inf) * np.abs(ref).max()
    assert np.abs(grad.ravel() - ref).max() <= bound


def assert_sum_of_squares(value, t):
    """value is sum t^2 up to the rounding of the sum: n*eps relative, the terms being positive."""
    ref = float(np.dot(t, t))
    assert abs(value - ref) <= 2 * len(t) * EPS * ref + np.finfo(float).tiny


def assert_smoothness(value, d, g):
    """value is sum (d @ g)^2, each difference allowed the rounding of its own sum."""
    t = d @ g
    dt = 2 * d.shape[1] * EPS * (np.abs(d) @ np.abs(g))
    ref = float(np.dot(t, t))
    assert abs(value - ref) <= float(np.dot(2 * np.abs(t) + dt, dt)) + 2 * len(t) * EPS * ref


def observed(raw, weight):
    return np.where(weight == 0, 0.0, raw)  # a missing value counts as 0


# why, n, order, h, r, factor, missing positions
SEQUENCES = [
    ("order 1", 12, 1, 3.0, 0.0, 0.0, []),
    ("order 1 with a trend", 15, 1, 2.0, 0.1, 0.0, []),
    ("order 2 with a trend", 25, 2, 50.0, 0.09, 0.0, []),
    ("order 3, missing values", 40, 3, 10.0, 0.0, 0.0, [0, 17, 39]),
    ("order 4, the shortest sequence", 9, 4, 1.0, 0.0, 0.0, []),
    ("blended with a table", 30, 2, 20.0, -0.02, 0.4, [5]),
    ("the table alone", 20, 3, 5.0, 0.0, 1.0, []),
]


@pytest.mark.parametrize("why,n,order,h,r,factor,missing", SEQUENCES, ids=[c[0] for c in SEQUENCES])
def test_graduate_solves_the_normal_equations(why, n, order, h, r, factor, missing):
    raw, rng = rates((n,), seed=n)
    tweight, table = rng.uniform(0.5, 2, n) / raw, 0.001 * np.exp(0.085 * np.arange(n))
    weight = 1 / raw
    weight[missing] = 0.0
    raw[missing] = np.nan
    tables = dict(tweight=tweight, table=table) if factor else {}
    before = raw.copy()

    grad, stat = tavrel.graduate(raw, weight, order, h, r, factor=factor, **tables)

    d = differences(n, order, r)
    fw = (1 - factor) * weight + factor * tweight
    rhs = (1 - factor) * weight * observed(raw, weight) + factor * tweight * table
    assert_solves(grad, h * d.T @ d + np.diag(fw), rhs)
    assert_sum_of_squares(stat[1], np.sqrt(weight) * (grad - observed(raw, weight)))
    assert_smoothness(stat[2], d, grad)
    assert stat[3] == 0.0
    if factor:
        assert_sum_of_squares(stat[4], np.sqrt(tweight) * (grad - table))
    else:
        assert stat[4] == 0.0
    assert stat[0] == (1 - factor) * stat[1] + h * stat[2] + factor * stat[4]
    np.testing.assert_array_equal(raw, before)


# why, row, col, horder, vorder, h, v, hr, vr, factor
GRIDS = [
    ("more rows than columns", 9, 6, 2, 3, 5.0, 0.5, 0.0, 0.0, 0.0),
    ("fewer rows than columns: the transposed path", 5, 11, 3, 1, 0.3, 40.0, 0.0, 0.0, 0.0),
    ("trends and a table", 10, 7, 2, 2, 8.0, 2.0, 0.05, -0.03, 0.25),
    ("transposed, trends and a table", 7, 10, 2, 3, 1.5, 12.0, 0.02, 0.04, 0.6),
]


@pytest.mark.parametrize("why,row,col,horder,vorder,h,v,hr,vr,factor", GRIDS, ids=[c[0] for c in GRIDS])
def test_graduate_grid_solves_the_normal_equations(why, row, col, horder, vorder, h, v, hr, vr, factor):
    raw, rng = rates((row, col), seed=row * col)
    tweight, table = rng.uniform(0.5, 2, (row, col)), raw.mean(axis=0) * np.ones((row, 1))
    weight = 1 / raw
    weight[1, 2] = 0.0  # a missing cell
    raw[1, 2] = np.inf
    tables = dict(tweight=tweight, table=table) if factor else {}

    grad, stat = tavrel.graduate_grid(raw, weight, horder, vorder, h, v, hr, vr, factor=factor, **tables)

    assert grad.shape == (row, col)
    along_rows = np.kron(np.eye(row), differences(col, horder, hr))     # over j within each grid row
    along_cols = np.kron(differences(row, vorder, vr), np.eye(col))     # over i within each grid column
    w, y = weight.ravel(), observed(raw, weight).ravel()
    tw, ty = tweight.ravel(), table.ravel()
    a = (h * along_rows.T @ along_rows + v * along_cols.T @ along_cols
         + np.diag((1 - factor) * w + factor * tw))
    assert_solves(grad, a, (1 - factor) * w * y + factor * tw * ty)
    g = grad.ravel()
    assert_sum_of_squares(stat[1], np.sqrt(w) * (g - y))
    assert_smoothness(stat[2], along_rows, g)
    assert_smoothness(stat[3], along_cols, g)
    if factor:
        assert_sum_of_squares(stat[4], np.sqrt(tw) * (g - ty))
    else:
        assert stat[4] == 0.0
    terms = [(1 - factor) * stat[1], h * stat[2], v * stat[3], factor * stat[4]]
    assert abs(stat[0] - sum(terms)) <= 4 * EPS * sum(terms)


def test_absent_tables_go_as_null_when_factor_is_zero(monkeypatch):
    """With factor 0 (or -0) None goes as NULL, and tables of NaN change nothing: none is read."""
    passed = []  # the tweight and table arguments of every call
    lib = tavrel.fit_library()
    for name in ("TavrelFit1", "TavrelFit2"):
        real = getattr(lib, name)
        monkeypatch.setattr(lib, name, lambda *args, real=real: passed.append(args[-3:-1]) or real(*args))
    raw, _ = rates((20,), seed=1)
    grid, _ = rates((7, 8), seed=2)
    for factor in (0.0, -0.0):
        for run in (lambda **t: tavrel.graduate(raw, 1 / raw, 2, 10.0, factor=factor, **t),
                    lambda **t: tavrel.graduate_grid(grid, 1 / grid, 2, 2, 1.0, 3.0, factor=factor, **t)):
            plain = run()
            nan = np.full_like(plain.grad, np.nan)
            np.testing.assert_array_equal(run(tweight=nan, table=nan).grad, plain.grad)
            assert np.isfinite(plain.grad).all() and plain.stat[4] == 0.0
    assert passed[0::2] == [(None, None)] * 4


def test_solve_matches_numpy():
    rng = np.random.default_rng(7)
    n = 60
    a = rng.standard_normal((n, n)) + 3 * np.eye(n)
    b = a @ rng.standard_normal(n)
    before = a.copy(), b.copy()

    x, residual = tavrel.solve(a, b)

    ref = np.linalg.solve(a, b)
    assert np.abs(x - ref).max() <= n * EPS * np.linalg.cond(a, np.inf) * np.abs(ref).max()
    r = np.abs(a @ x - b)
    assert abs(residual - r.max()) <= 2 * n * EPS * (np.abs(a) @ np.abs(x) + np.abs(b)).max()
    np.testing.assert_array_equal(a, before[0])
    np.testing.assert_array_equal(b, before[1])
    # Any layout and type of input is the same system: Fortran order, a transposed view, integers.
    at = np.asfortranarray(a.T).T
    np.testing.assert_array_equal(tavrel.solve(at, list(b))[0], x)
    ints = np.array([[4, 1], [1, 3]])
    np.testing.assert_array_equal(tavrel.solve(ints, [1, 2])[0], tavrel.solve(ints.T.astype(float).T, [1.0, 2.0])[0])
    empty, zero = tavrel.solve(np.zeros((0, 0)), np.zeros(0))
    assert empty.shape == (0,) and zero == 0.0


def reference_fit(q, w, dfirst, ofirst, olast, plow, phigh, force, logit):
    """Weighted least squares by numpy.linalg.lstsq, and the rates of the fitted curve."""
    ages = dfirst + np.arange(len(q), dtype=float)
    z = ages + 0.5 if force else ages
    v = -np.log(1 - q) if force else q
    y = np.log(v / (1 - v) if logit else v)
    powers = np.arange(plow, phigh + 1, dtype=float)
    keep = w > 0
    sw = np.sqrt(w[keep])
    c = np.linalg.lstsq(z[keep, None] ** powers * sw[:, None], y[keep] * sw, rcond=None)[0]

    def rate(zz):
        f = np.exp(zz[:, None] ** powers @ c)
        return f / (f + 1) if logit else f

    out = np.arange(ofirst, olast + 1, dtype=float)
    fitted = 1 - np.exp(-(rate(out) + 4 * rate(out + 0.5) + rate(out + 1)) / 6) if force else rate(out)
    normal = (z[keep, None] ** powers).T @ ((z[keep, None] ** powers) * w[keep, None])
    return fitted, c, np.linalg.cond(normal)


# why, dfirst, nd, ofirst, olast, plow, phigh, force, logit
FITS = [
    ("Gompertz on ln q", 30, 31, 30, 100, 0, 1, False, False),
    ("quadratic logit, extrapolated", 30, 61, 20, 110, 0, 2, False, True),
    ("force of mortality", 40, 41, 40, 95, 0, 1, True, False),
    ("logit of the force, a negative power", 50, 31, 45, 100, -1, 1, True, True),
]


@pytest.mark.parametrize("why,dfirst,nd,ofirst,olast,plow,phigh,force,logit", FITS, ids=[c[0] for c in FITS])
def test_mortfit_is_least_squares(why, dfirst, nd, ofirst, olast, plow, phigh, force, logit):
    rng = np.random.default_rng(nd)
    ages = dfirst + np.arange(nd)
    q = np.exp(-9.5 + 0.085 * ages) * (1 + 0.05 * rng.standard_normal(nd))
    w = rng.uniform(0.5, 2.0, nd)
    w[3], q[3] = 0.0, np.nan  # a missing rate

    fit = tavrel.mortfit(q, w, dfirst, ofirst, olast, plow, phigh, force=force, logit=logit)

    fitted, c, cond = reference_fit(q, w, dfirst, ofirst, olast, plow, phigh, force, logit)
    assert fit.rates.shape == (olast - ofirst + 1,) and fit.coefficients.shape == (phigh - plow + 1,)
    tol = nd * EPS * cond
    np.testing.assert_allclose(fit.rates, fitted, rtol=tol)
    np.testing.assert_allclose(fit.coefficients, c, rtol=tol, atol=tol * np.abs(c).max())
    assert fit.stats.transformed_fit > 0 and fit.stats.rate_fit > 0
    # The older form: the library's stat array whole, unpacking as a pair.
    grad, stat = tavrel.fit_mortality(q, w, dfirst, ofirst, olast, plow, phigh, force, logit)
    np.testing.assert_array_equal(grad, fit.rates)
    np.testing.assert_array_equal(stat, [*fit.stats, *fit.coefficients])


def direct():
    """The library through a binding of its own, to hold the module's calls against."""
    lib = ctypes.CDLL(os.environ["TAVREL_LIBRARY"])
    p = ctypes.POINTER(ctypes.c_double)
    i, d = ctypes.c_int32, ctypes.c_double
    lib.TavrelL1G.argtypes = [i, i, d, d, d, p, p, p, p, p, p, ctypes.c_char_p]
    lib.TavrelL2G.argtypes = [i, i, i, i, d, d, d, d, d, p, p, p, p, p, p, ctypes.c_char_p]
    lib.TavrelL1G.restype = lib.TavrelL2G.restype = i
    return lib


def c_doubles(x):
    return np.array(x, dtype=np.float64, order="C")


def by_hand(function, sizes, scalars, raw, weight, table=None, tweight=None):
    """grad and stat of one direct call on fresh C-ordered copies; the code must be 0."""
    inputs = [None if x is None else c_doubles(x) for x in (raw, weight, tweight, table)]
    grad, stat = np.empty_like(inputs[0]), np.zeros(5)
    to = ctypes.POINTER(ctypes.c_double)
    raw, weight, tweight, table, g, st = [None if x is None else x.ctypes.data_as(to) for x in inputs + [grad, stat]]
    code = getattr(direct(), function)(*sizes, *scalars, raw, weight, g, st, tweight, table,
                                       ctypes.create_string_buffer(256))
    assert code == 0
    return grad, stat


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    assert a.shape == b.shape
    np.testing.assert_array_equal(a.view(np.uint64), b.view(np.uint64))


Q, _ = rates((12, 9), seed=3)
TABLE = 0.9 * Q
# why, call of the module, the direct call it must equal bit for bit
INPUT_FORMS = [
    ("lists, a trend and a table",
     lambda: tavrel.graduate(Q[0].tolist(), (1 / Q[0]).tolist(), 3, 25.0, 0.02, TABLE[0].tolist(),
                             np.ones(9).tolist(), 0.3),
     lambda: by_hand("TavrelL1G", [9, 3], [25.0, 0.02, 0.3], Q[0], 1 / Q[0], TABLE[0], np.ones(9))),
    ("integer and float32 arrays",
     lambda: tavrel.graduate(np.arange(1, 10) ** 2, np.ones(9, dtype=np.float32), order=2, h=4.0),
     lambda: by_hand("TavrelL1G", [9, 2], [4.0, 0.0, 0.0], np.arange(1, 10) ** 2, np.ones(9))),
    ("a strided view of a row",
     lambda: tavrel.graduate(Q[:, ::2][3], np.ones((12, 9))[:, ::2][3], order=1, h=0.5),
     lambda: by_hand("TavrelL1G", [5, 1], [0.5, 0.0, 0.0], Q[3, ::2], np.ones(5))),
    ("a grid in Fortran order",
     lambda: tavrel.graduate_grid(np.asfortranarray(Q), np.asfortranarray(1 / Q), 2, 3, 10.0, 0.1, 0.01, 0.02),
     lambda: by_hand("TavrelL2G", [12, 9, 2, 3], [10.0, 0.1, 0.01, 0.02, 0.0], Q, 1 / Q)),
    ("a transposed view: more columns than rows",
     lambda: tavrel.graduate_grid(Q.T, (1 / Q).T, 3, 2, 0.1, 10.0, table=TABLE.T, tweight=Q.T, factor=0.5),
     lambda: by_hand("TavrelL2G", [9, 12, 3, 2], [0.1, 10.0, 0.0, 0.0, 0.5], Q.T, 1 / Q.T, TABLE.T, Q.T)),
    ("a strided sub-grid",
     lambda: tavrel.graduate_grid(Q[::2, 1:], 1 / Q[::2, 1:], 1, 1, 2.0, 3.0),
     lambda: by_hand("TavrelL2G", [6, 8, 1, 1], [2.0, 3.0, 0.0, 0.0, 0.0], Q[::2, 1:], 1 / Q[::2, 1:])),
    ("a DataFrame",
     lambda: tavrel.graduate_grid(pd.DataFrame(Q), pd.DataFrame(1 / Q), 2, 2, 5.0, 5.0),
     lambda: by_hand("TavrelL2G", [12, 9, 2, 2], [5.0, 5.0, 0.0, 0.0, 0.0], Q, 1 / Q)),
    ("weight left out: ones",
     lambda: tavrel.graduate(Q[2], order=2, h=3.0),
     lambda: by_hand("TavrelL1G", [9, 2], [3.0, 0.0, 0.0], Q[2], np.ones(9))),
    ("grid weight left out: ones",
     lambda: tavrel.graduate_grid(pd.DataFrame(Q), horder=1, vorder=2, h=2.0, v=0.5),
     lambda: by_hand("TavrelL2G", [12, 9, 1, 2], [2.0, 0.5, 0.0, 0.0, 0.0], Q, np.ones((12, 9)))),
]


@pytest.mark.parametrize("why,call,reference", INPUT_FORMS, ids=[c[0] for c in INPUT_FORMS])
def test_every_input_form_gives_the_library_s_bits(why, call, reference):
    values, stats = call()
    grad, stat = reference()
    same_bits(values, grad)
    same_bits(list(stats), stat)


def test_pandas_labels_come_back():
    ages = pd.Index(np.arange(40, 52), name="age")
    years = pd.Index(np.arange(2001, 2010), name="year")
    frame = pd.DataFrame(Q, index=ages, columns=years)
    s = frame[2005].rename("q")

    g = tavrel.graduate(s, 1 / s, order=2, h=1e5)
    assert isinstance(g.values, pd.Series) and g.values.name == "q" and g.values.index.equals(ages)
    same_bits(g.values, tavrel.graduate(s.to_numpy(), 1 / s.to_numpy(), 2, 1e5).values)

    grid = tavrel.graduate_grid(frame, 1 / frame, 2, 2, 1.0, 1.0).values
    assert isinstance(grid, pd.DataFrame)
    assert grid.index.equals(ages) and grid.columns.equals(years)
    assert grid.index.name == "age" and grid.columns.name == "year"

    # A nullable column's missing entry reaches the library as NaN, with its weight 0.
    nullable = s.astype("Float64")
    nullable.iloc[4] = pd.NA
    w = (1 / s).where(nullable.notna(), 0.0)
    same_bits(tavrel.graduate(nullable, w, 2, 1e5).values,
              tavrel.graduate(np.where(w > 0, s, np.nan), w.to_numpy(), 2, 1e5).values)

    fit = tavrel.mortfit(s, np.ones(12), 40, 35, 60, 0, 1)
    assert fit.rates.index.equals(pd.RangeIndex(35, 61, name="age")) and fit.rates.name == "q"
    # The Series' ages give dfirst, and ones the weights.
    same_bits(tavrel.mortfit(s, ofirst=35, olast=60, plow=0, phigh=1).rates, fit.rates)
    same_bits(tavrel.mortfit(s.set_axis(ages + 5), ofirst=35, olast=60, plow=0, phigh=1).rates,
              tavrel.mortfit(s, None, 45, 35, 60, 0, 1).rates)

    a = pd.DataFrame([[4.0, 1.0], [1.0, 3.0]], index=["r1", "r2"], columns=["x", "y"])
    assert list(tavrel.solve(a, [1.0, 2.0]).x.index) == ["x", "y"]
    b = pd.Series([1.0, 2.0], index=["u", "v"], name="b")
    assert list(tavrel.solve(a.to_numpy(), b).x.index) == ["u", "v"]


def raises(call):
    with pytest.raises(tavrel.TavrelError) as caught:
        call()
    return caught.value


ONES = np.ones(11)
GRID = np.ones((5, 5))
NEGATIVE = pd.DataFrame(GRID.copy(), index=pd.RangeIndex(40, 45, name="age"), columns=pd.RangeIndex(2001, 2006, name="year"))
NEGATIVE.iloc[2, 3] = -1.0
# why, call, function, code, the message
ERRORS = [
    ("order 5 and too few elements: the order first", lambda: tavrel.graduate(ONES[:10], ONES[:10], 5, 1.0),
     "TavrelFit1", 2, "order is 5; it must be 1 to 4"),
    ("too few elements for the order", lambda: tavrel.graduate(ONES[:4], ONES[:4], 2, 1.0),
     "TavrelFit1", 1, "n is 4; order 2 needs at least 5"),
    ("an empty sequence", lambda: tavrel.graduate([], [], 1, 1.0),
     "TavrelFit1", 1, "n is 0; order 1 needs at least 3"),
    ("a negative weight", lambda: tavrel.graduate(ONES, -ONES, 2, 1.0),
     "TavrelFit1", 7, "weight[0] is -1; it must be finite and not negative"),
    ("factor above 1", lambda: tavrel.graduate(ONES, ONES, 2, 1.0, factor=1.5, tweight=ONES, table=ONES),
     "TavrelFit1", 6, "factor is 1.5; it must be in [0, 1]"),
    ("a trend that is not finite", lambda: tavrel.graduate(ONES, ONES, 2, 1.0, r=np.inf),
     "TavrelFit1", 5, "r is inf; it must be finite"),
    ("unchecked: a NaN rate with a weight",
     lambda: tavrel.graduate([1.0, np.nan, 3.0], order=1, h=1.0, check_finite=False),
     "TavrelFit1", 8, "raw[1] is nan with weight 1; a value with a positive weight must be finite"),
    ("unchecked: a NaN weight", lambda: tavrel.graduate(V3, [1.0, np.nan, 1.0], 1, 1.0, check_finite=False),
     "TavrelFit1", 7, "weight[1] is nan; it must be finite and not negative"),
    ("grid: vertical order 0", lambda: tavrel.graduate_grid(GRID, GRID, 1, 0, 1.0, 1.0),
     "TavrelFit2", 2, "vorder is 0; it must be 1 to 4"),
    ("grid: no rows", lambda: tavrel.graduate_grid(np.ones((0, 5)), np.ones((0, 5)), 1, 1, 1.0, 1.0),
     "TavrelFit2", 1, "row is 0; vorder 1 needs at least 3"),
    ("grid: a negative table weight, by its row and column",
     lambda: tavrel.graduate_grid(GRID, GRID, 1, 1, 1.0, 1.0, factor=0.5, tweight=-GRID, table=GRID),
     "TavrelFit2", 7, "tweight[0] is -1; it must be finite and not negative; at tweight[0, 0]"),
    ("grid: a negative weight in a DataFrame, by its labels",
     lambda: tavrel.graduate_grid(NEGATIVE.abs(), NEGATIVE, 1, 1, 1.0, 1.0),
     "TavrelFit2", 7, "weight[13] is -1; it must be finite and not negative; at weight[2, 3] (age 42, year 2004)"),
    ("past the conditioning limit", lambda: tavrel.graduate(np.linspace(0, 1, 30), np.ones(30), 4, 1e12),
     "TavrelFit1", -5, "at h = 1e+12 the condition estimate of the system is 2.56e+14, past the limit 1e+08 of sound "
     "results: the smoothing is too large for the weights, whose mean is 1; a smaller one, or 0 to choose it, gives a "
     "fit"),
    ("observations whose squares overflow", lambda: tavrel.graduate(np.full(5, 1e200), np.ones(5), 2, 1.0),
     "TavrelFit1", -6, "dev overflows at h = 1: the squared residuals of observations as large as 1e+200 pass the "
     "largest double; fit the observations divided by a power of 10"),
    ("GCV over as many positive weights as the order", lambda: tavrel.graduate(V3, [0.0, 1.0, 0.0], 1, criterion="gcv"),
     "TavrelFit1", 22, "GCV is undefined: n+ = 1 positive weights, as many as the 1 functions that the differences "
     "leave unpenalised, so every fit interpolates and n+ - edf is 0; choose the smoothing by REML, AIC or BIC, or "
     "fix it"),
    ("solve: a zero row", lambda: tavrel.solve([[1.0, 2.0], [0.0, 0.0]], [1.0, 1.0]),
     "SolvEq", -1, "a row of a has no non-zero element"),
    ("fit: phigh < plow", lambda: tavrel.mortfit(ONES / 100, ONES, 30, 30, 40, 2, 1), "MortFn", 1, "phigh < plow"),
    ("fit: 11 coefficients", lambda: tavrel.mortfit(ONES / 100, ONES, 30, 30, 40, 0, 10),
     "MortFn", 6, "more than 10 coefficients"),
    ("fit: a negative power of age 0", lambda: tavrel.mortfit(ONES / 100, ONES, 0, 5, 40, -1, 1),
     "MortFn", 8, "plow < 0 with an age 0 among the data or output ages"),
]


@pytest.mark.parametrize("why,call,function,code,text", ERRORS, ids=[c[0] for c in ERRORS])
def test_codes_raise_tavrel_error(why, call, function, code, text):
    e = raises(call)
    assert (e.function, e.code, e.message) == (function, code, text)
    assert str(e) == f"{function} returned {code}: {text}"
    copy = pickle.loads(pickle.dumps(e))  # as a process pool returns it
    assert type(copy) is tavrel.TavrelError and (copy.function, copy.code, str(copy)) == (function, code, str(e))


def test_the_message_is_the_library_s_text_after_its_code():
    """The fit library's message opens with the function and the code, which TavrelError holds
    apart: its message is the rest of the library's text, unchanged."""
    buffer = ctypes.create_string_buffer(tavrel._fit_codes.TAVREL_FIT_MSG_SIZE)
    one = np.ones(11)
    p = one.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    lib = tavrel.fit_library()
    assert lib.TavrelFit1(11, 5, 1, 1.0, 0.0, 0.0, p, p, p, None, None, None, None, None, buffer) == 2
    assert buffer.value.decode("ascii") == "TavrelFit1 rc=2: " + raises(lambda: tavrel.graduate(one, one, 5, 1.0)).message


V3 = np.ones(3)
# why, call: each must fail in Python, before the library trusts a size
INVALID = [
    ("weight shorter than raw", lambda: tavrel.graduate(ONES, ONES[:10], 2, 1.0)),
    ("raw of two dimensions", lambda: tavrel.graduate(GRID, GRID, 1, 1.0)),
    ("raw a scalar", lambda: tavrel.graduate(1.0, 1.0, 1, 1.0)),
    ("raw of strings that look like numbers", lambda: tavrel.graduate(["1"] * 11, ONES, 2, 1.0)),
    ("a missing value as None", lambda: tavrel.graduate([1.0, None, 3.0], V3, 1, 1.0)),
    ("complex weights", lambda: tavrel.graduate(ONES, ONES + 0j, 2, 1.0)),
    ("a DataFrame column of text", lambda: tavrel.graduate_grid(pd.DataFrame({"a": ["x"] * 5, "b": 1.0}),
                                                                np.ones((5, 2)), 1, 1, 1.0, 1.0)),
    ("a Series of dates", lambda: tavrel.graduate(pd.Series(pd.date_range("2000", periods=11)), ONES, 2, 1.0)),
    ("weight with a label twice", lambda: tavrel.graduate(pd.Series(ONES), pd.Series(ONES, index=[0] * 11), 2, 1.0)),
    ("a grid with a year twice", lambda: tavrel.graduate_grid(pd.DataFrame(GRID, columns=[1, 2, 2, 3, 4]), h=1.0, v=1.0)),
    ("ages= beyond labels that are not integers",
     lambda: tavrel.graduate(pd.Series(ONES, index=list("abcdefghijk")), h=1.0, ages=range(20))),
    ("ages= that are not whole", lambda: tavrel.graduate(ONES, h=1.0, ages=[0.5, 1.5])),
    ("factor without a table", lambda: tavrel.graduate(ONES, ONES, 2, 1.0, factor=0.5, tweight=ONES)),
    ("factor without table weights", lambda: tavrel.graduate(ONES, ONES, 2, 1.0, factor=0.5, table=ONES)),
    ("NaN factor without tables: the library reads them", lambda: tavrel.graduate(ONES, ONES, 2, 1.0, factor=np.nan)),
    ("table shorter than raw", lambda: tavrel.graduate(ONES, ONES, 2, 1.0, factor=0.5, tweight=ONES, table=ONES[:9])),
    ("order that a 32-bit integer would wrap", lambda: tavrel.graduate(ONES, ONES, 2**32 + 2, 1.0)),
    ("order not an integer", lambda: tavrel.graduate(ONES, ONES, 2.5, 1.0)),
    ("h not a number", lambda: tavrel.graduate(ONES, ONES, 2, "10")),
    ("h = 0, which the library would take as: choose it", lambda: tavrel.graduate(ONES, ONES, 2, 0.0)),
    ("h = -0", lambda: tavrel.graduate(ONES, ONES, 2, -0.0)),
    ("a negative h", lambda: tavrel.graduate(ONES, ONES, 2, -1.0)),
    ("NaN h", lambda: tavrel.graduate(ONES, ONES, 2, np.nan)),
    ("grid: an infinite v", lambda: tavrel.graduate_grid(GRID, GRID, 1, 1, 1.0, np.inf)),
    ("an unknown criterion", lambda: tavrel.graduate(ONES, ONES, 2, criterion="ml")),
    ("a criterion by the library's number", lambda: tavrel.graduate(ONES, ONES, 2, criterion=1)),
    ("grid: an unknown criterion", lambda: tavrel.graduate_grid(GRID, GRID, 1, 1, criterion="cv")),
    ("grid weight transposed", lambda: tavrel.graduate_grid(np.ones((5, 7)), np.ones((7, 5)), 1, 1, 1.0, 1.0)),
    ("grid of one dimension", lambda: tavrel.graduate_grid(ONES, ONES, 1, 1, 1.0, 1.0)),
    ("grid table of another shape",
     lambda: tavrel.graduate_grid(GRID, GRID, 1, 1, 1.0, 1.0, factor=0.5, tweight=GRID, table=GRID[:4])),
    ("solve: a not square", lambda: tavrel.solve(np.ones((3, 4)), V3)),
    ("solve: b too short", lambda: tavrel.solve(np.eye(3), V3[:2])),
    ("solve: b of two dimensions", lambda: tavrel.solve(np.eye(3), np.ones((3, 1)))),
    ("fit: weight shorter than raw", lambda: tavrel.mortfit(ONES, ONES[:10], 30, 30, 40, 0, 1)),
    ("fit: last data age past 32 bits", lambda: tavrel.mortfit(ONES, ONES, 2**31 - 5, 30, 40, 0, 1)),
    ("fit: no dfirst, and ages with a gap",
     lambda: tavrel.mortfit(pd.Series(ONES / 100, index=[*range(40, 50), 51]), ofirst=40, olast=50, plow=0, phigh=1)),
    ("fit: no dfirst, and ages as text",
     lambda: tavrel.mortfit(pd.Series(V3 / 100, index=["40", "41", "42"]), ofirst=40, olast=50, plow=0, phigh=1)),
]


def no_library(monkeypatch):
    """A list that records every load of a library: none may be reached."""
    calls = []
    monkeypatch.setattr(tavrel, "library", lambda: calls.append(1))
    monkeypatch.setattr(tavrel._library, "fit_library", lambda: calls.append(1))
    return calls


@pytest.mark.parametrize("why,call", INVALID, ids=[c[0] for c in INVALID])
def test_invalid_arguments_raise_value_error(why, call, monkeypatch):
    calls = no_library(monkeypatch)
    with pytest.raises(ValueError):
        call()
    assert not calls  # refused before the library is reached


def test_arguments_without_a_default():
    with pytest.raises(TypeError, match="needs dfirst, the age of raw"):
        tavrel.mortfit(ONES / 100, ofirst=30, olast=40, plow=0, phigh=1)
    with pytest.raises(TypeError, match="needs phigh"):
        tavrel.mortfit(pd.Series(ONES / 100), ofirst=30, olast=40, plow=0)


def misaligned(values):
    """values as float64 one byte off alignment, as np.frombuffer(bytearray(8*n + 1), offset=1) is."""
    a = np.asarray(values, dtype=np.float64)
    odd = np.frombuffer(bytearray(a.nbytes + 1), offset=1, count=a.size).reshape(a.shape)
    odd[...] = a
    assert not odd.flags.aligned and odd.flags.c_contiguous
    return odd


# why, a call taking the conversion of its arrays
MISALIGNED = [
    ("graduate with a table", lambda f: tavrel.graduate(f(Q[0]), f(1 / Q[0]), 2, 5.0, 0.0, f(TABLE[0]), f(Q[0]), 0.5)),
    ("graduate_grid", lambda f: tavrel.graduate_grid(f(Q), f(1 / Q), 2, 2, 5.0, 1.0)),
    ("solve", lambda f: tavrel.solve(f([[4.0, 1.0], [1.0, 3.0]]), f([1.0, 2.0]))),
    ("mortfit", lambda f: tavrel.mortfit(f(Q[0]), f(np.ones(9)), 40, 40, 50, 0, 1)),
]


@pytest.mark.parametrize("why,call", MISALIGNED, ids=[c[0] for c in MISALIGNED])
def test_misaligned_buffers_reach_the_library_aligned(why, call, monkeypatch):
    """A contiguous float64 buffer at an odd address is copied: the library loads whole doubles.
    The fit library takes its arrays as addresses (ints), Tavrel64 as pointers."""
    addresses = []
    doubles = ctypes.POINTER(ctypes.c_double)
    for lib, name in ((tavrel.fit_library(), "TavrelFit1"), (tavrel.fit_library(), "TavrelFit2"),
                      (tavrel.library(), "SolvEq"), (tavrel.library(), "MortFn")):
        def record(*args, real=getattr(lib, name), fit=name.startswith("TavrelFit")):
            addresses.extend(ctypes.cast(a, ctypes.c_void_p).value for a in args if isinstance(a, doubles))
            if fit:  # the addresses come after the sizes, orders and settings
                addresses.extend(a for a in args if type(a) is int and a > 2**16)
            return real(*args)
        monkeypatch.setattr(lib, name, record)
    odd = call(misaligned)
    assert addresses and all(a % 8 == 0 for a in addresses)
    same_bits(odd[0], call(c_doubles)[0])


HOLES = GRID.copy()
HOLES[3, 0] = HOLES[4, 4] = np.nan
HOLES = pd.DataFrame(HOLES, index=pd.RangeIndex(40, 45, name="age"), columns=pd.RangeIndex(2001, 2006, name="year"))
# why, call, what the ValueError says; the graduations name what the fit library refuses, the others
# refuse it before the library is reached
NOT_FINITE = [
    ("a NaN rate", lambda: tavrel.graduate([1.0, np.nan, 3.0], order=1, h=1.0), "raw[1] is nan"),
    ("an infinite rate", lambda: tavrel.graduate([1.0, 2.0, -np.inf], order=1, h=1.0), "raw[2] is -inf"),
    ("an infinite weight", lambda: tavrel.graduate(V3, [1.0, np.inf, 1.0], 1, 1.0), "weight[1] is inf"),
    ("a NaN weight", lambda: tavrel.graduate(V3, [np.nan, 1.0, 1.0], 1, 1.0), "weight[0] is nan"),
    ("a NaN table value with a table weight",
     lambda: tavrel.graduate(V3, V3, 1, 1.0, table=[1.0, np.nan, 1.0], tweight=V3, factor=0.5), "table[1] is nan"),
    ("an infinite table weight",
     lambda: tavrel.graduate(V3, V3, 1, 1.0, table=V3, tweight=[1.0, 1.0, np.inf], factor=0.5), "tweight[2] is inf"),
    ("the first bad cell of a grid, by rows",
     lambda: tavrel.graduate_grid([[1.0, 1.0, 1.0], [np.nan, 1.0, 1.0], [1.0, 1.0, np.inf]], horder=1, vorder=1,
                                  h=1.0, v=1.0), "raw[1, 0] is nan"),
    ("a DataFrame: the labels too",
     lambda: tavrel.graduate_grid(HOLES, horder=1, vorder=1, h=1.0, v=1.0), "raw[3, 0] (age 43, year 2001) is nan"),
    ("solve: a NaN in a", lambda: tavrel.solve([[1.0, 0.0], [np.nan, 1.0]], [1.0, 1.0]), "a[1, 0] is nan"),
    ("solve: an infinite b", lambda: tavrel.solve(np.eye(2), [1.0, np.inf]), "b[1] is inf"),
    ("fit: a rate of 0", lambda: tavrel.mortfit([0.01, 0.0, 0.02], V3, 40, 40, 42, 0, 1),
     "raw[1] is 0.0, whose ln q is not finite"),
    ("fit: a rate of 1 under logit", lambda: tavrel.mortfit([0.01, 1.0, 0.02], V3, 40, 40, 42, 0, 1, logit=True),
     "raw[1] is 1.0, whose ln(q/(1 - q)) is not finite"),
    ("fit: a rate so small that 1 - q is 1, under force",
     lambda: tavrel.mortfit([1e-17, 0.01, 0.02], V3, 40, 40, 42, 0, 1, force=True),
     "raw[0] is 1e-17, whose ln(-ln(1 - q)) is not finite"),
    ("fit: a force of 1 or more under logit",
     lambda: tavrel.mortfit([0.01, 0.02, 0.7], V3, 40, 40, 42, 0, 1, force=True, logit=True), "raw[2] is 0.7"),
    ("fit: an infinite weight", lambda: tavrel.mortfit([0.01, 0.02, 0.03], [1.0, np.inf, 1.0], 40, 40, 42, 0, 1),
     "weight[1] is inf"),
]


@pytest.mark.parametrize("why,call,text", NOT_FINITE, ids=[c[0] for c in NOT_FINITE])
def test_values_that_are_not_finite_are_refused(why, call, text, monkeypatch):
    graduation = why.startswith(("a ", "an ", "the first"))
    calls = [] if graduation else no_library(monkeypatch)
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value).startswith(text) and not calls


def test_values_that_are_not_read_may_be_anything():
    """At weight 0 (tweight 0) a value is missing; without check_finite the libraries have the
    values (the fit library refuses those it would read: see ERRORS)."""
    g = tavrel.graduate([1.0, np.nan, 3.0], [1.0, 0.0, 1.0], order=1, h=1.0,
                        table=[np.inf, 2.0, 2.0], tweight=[0.0, 1.0, 1.0], factor=0.5).values
    assert np.isfinite(g).all()
    fit = tavrel.mortfit([0.01, 0.0, 1.0, 0.03], [1.0, 0.0, 0.0, 1.0], 40, 40, 43, 0, 1, logit=True)
    assert np.isfinite(fit.rates).all()
    assert np.isnan(tavrel.solve(np.eye(2), [np.nan, 1.0], check_finite=False).x[0])


def test_coefficients_that_overflow_are_refused():
    """Powers of age beyond the range of a double make the normal equations NaN; MortFn returns 0."""
    with pytest.raises(ValueError, match="the coefficients are not finite"):
        tavrel.mortfit([0.01, 0.011, 0.012, 0.013], None, 40, 40, 42, 200, 201)


CORNERS = np.zeros((5, 5))
CORNERS[::4, ::4] = 1.0
# why, call, what the ValueError says; None: accepted, at the boundary
TOO_FEW_WEIGHTS = [
    ("order 1, every weight 0", lambda: tavrel.graduate(V3, [0.0] * 3, order=1, h=1.0),
     "graduate: 0 of the 3 values have a positive weight, and differences of order 1 need at least 1"),
    ("order 2, one weight", lambda: tavrel.graduate(ONES[:5], [0, 0, 1, 0, 0], order=2, h=1.0),
     "graduate: 1 of the 5 values has a positive weight, and differences of order 2 need at least 2"),
    ("order 2, two weights: a line", lambda: tavrel.graduate([1, 9, 9, 9, 5], [1, 0, 0, 0, 1], order=2, h=1.0), None),
    ("the table alone, without table weights",
     lambda: tavrel.graduate(ONES[:5], ONES[:5], 1, 1.0, table=ONES[:5], tweight=[0.0] * 5, factor=1.0),
     "graduate: 0 of the 5 values have a positive blended weight (1 - factor)*weight + factor*tweight"),
    ("blended: table weights make up for the weights",
     lambda: tavrel.graduate(ONES[:5], [0.0] * 5, 1, 1.0, table=ONES[:5], tweight=ONES[:5], factor=0.5), None),
    ("grid: three weights for orders 2 and 2",
     lambda: tavrel.graduate_grid(GRID, np.where(CORNERS.cumsum() <= 3, CORNERS.ravel(), 0).reshape(5, 5),
                                  2, 2, 1.0, 1.0),
     "graduate_grid: 3 of the 25 values have a positive weight, and differences of orders horder = 2 and "
     "vorder = 2 need at least 4"),
    ("grid: the four corners", lambda: tavrel.graduate_grid(GRID, CORNERS, 2, 2, 1.0, 1.0), None),
    ("fit: one weight for two coefficients", lambda: tavrel.mortfit([0.01] * 3, [0.0, 1.0, 0.0], 40, 40, 42, 0, 1),
     "mortfit: 1 of the 3 data ages has a positive weight, and 2 coefficients need at least 2"),
    ("fit: no weight", lambda: tavrel.mortfit([0.01] * 3, [0.0] * 3, 40, 40, 42, 0, 0),
     "mortfit: 0 of the 3 data ages have a positive weight, and 1 coefficients need at least 1"),
]


@pytest.mark.parametrize("why,call,text", TOO_FEW_WEIGHTS, ids=[c[0] for c in TOO_FEW_WEIGHTS])
def test_fewer_positive_weights_than_the_order(why, call, text):
    """Too few weights leave the minimiser free along the differences' null space: the library may
    return 0 with one of them (zeros), or -21; either is a clear ValueError."""
    if text is None:
        assert np.isfinite(call()[0]).all()
        return
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value).startswith(text)


def test_docstring_examples():
    modules = (tavrel, tavrel._arrays, tavrel._library, tavrel._checkout, tavrel._version, tavrel._errors,
               tavrel._fit, tavrel._fit_codes, tavrel._graduation, tavrel._counts, tavrel._many, tavrel._labels,
               tavrel._results, tavrel._solve, tavrel._mortfit)
    results = [doctest.testmod(module) for module in modules]
    assert [r.failed for r in results] == [0] * len(modules) and results[0].attempted > 0


def test_version_is_the_project_s():
    assert tavrel.__version__ == os.environ["TAVREL_VERSION"]


def module_copy(tmp_path, where):
    """The package copied to tmp_path/where, without compiled files or a library placed beside it."""
    target = tmp_path / where / "tavrel"
    shutil.copytree(os.path.dirname(tavrel.__file__), target,
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll", "*.dylib", "_release.py"))
    return target


def checkout_at(root, version="9.8.7"):
    """The files by which the package knows a source checkout at root."""
    (root / "include").mkdir(parents=True)
    (root / "include/tavrel.h").touch()
    (root / "CMakeLists.txt").write_text(f"project(Tavrel VERSION {version} LANGUAGES C CXX)\n")


def build_tree(root, name, cache, age=0, machine=None):
    """root/build/<name>: a CMakeCache.txt with the entries of cache (none when cache is None), and
    the built libraries where the build puts them (src/, src/fit/), age seconds older than they
    are, with their ELF machine replaced when given."""
    tree = root / "build" / name
    (tree / "src/fit").mkdir(parents=True)
    if cache is not None:
        lines = ["# This is the CMakeCache file.", "//Flags used by the compiler during all build types."]
        lines += [f"{k}:STRING={v}" for k, v in cache.items()]
        (tree / "CMakeCache.txt").write_text("\n".join(lines) + "\n")
    for variable, library in (("TAVREL_LIBRARY", tree / "src" / tavrel.LIBRARY_NAME),
                              ("TAVREL_FIT_LIBRARY", tree / "src/fit" / tavrel.FIT_LIBRARY_NAME)):
        built = os.environ[variable]
        image = bytearray(open(built, "rb").read())
        if machine is not None:
            image[18:20] = machine.to_bytes(2, "little")
        library.write_bytes(bytes(image))
        stamp = os.path.getmtime(built) - age
        os.utime(library, (stamp, stamp))


RELEASE = {"CMAKE_BUILD_TYPE": "Release"}
DEV = {"CMAKE_BUILD_TYPE": "RelWithDebInfo"}
# why, build trees (name, cache, age, ELF machine), the tree chosen (None: none)
BUILD_TREES = [
    ("the release preset's before a newer one", [("release", RELEASE, 100, None), ("dev", DEV, 0, None)], "release"),
    ("a Release build before a newer one", [("ci", RELEASE, 100, None), ("dev", DEV, 0, None)], "ci"),
    ("the newer of two Release builds", [("ci", RELEASE, 100, None), ("bench", RELEASE, 0, None)], "bench"),
    ("never ThreadSanitizer, however new",
     [("tsan", {**DEV, "CMAKE_CXX_FLAGS": "-fsanitize=thread"}, 0, None), ("dev", DEV, 100, None)], "dev"),
    ("never sanitizers, even named release",
     [("release", {**RELEASE, "TAVREL_SANITIZE": "ON"}, 0, None), ("dev", DEV, 100, None)], "dev"),
    ("never a sanitizer in the linker's flags alone",
     [("asan", {**RELEASE, "CMAKE_SHARED_LINKER_FLAGS_RELEASE": "-fsanitize=address"}, 0, None)], None),
    ("never a fuzz build on its own", [("fuzz", {**DEV, "TAVREL_FUZZ": "ON"}, 0, None)], None),
    ("never another machine's", [("linux-aarch64", RELEASE, 0, 183), ("dev", DEV, 100, None)], "dev"),
    ("never a folder that CMake did not configure", [("copy", None, 0, None)], None),
]


@pytest.mark.parametrize("why,trees,chosen", BUILD_TREES, ids=[c[0] for c in BUILD_TREES])
def test_the_build_tree_chosen(why, trees, chosen, tmp_path):
    checkout_at(tmp_path)
    for tree in trees:
        build_tree(tmp_path, *tree)
    for where, name in (("src", tavrel.LIBRARY_NAME), ("src/fit", tavrel.FIT_LIBRARY_NAME)):
        found = tavrel._checkout.build_library(str(tmp_path), name)
        assert found == (None if chosen is None else str(tmp_path / "build" / chosen / where / name))


def lookup(package, env=None):
    """library_path(), fit_library_path() and __version__ of the package in a fresh interpreter
    that loads both libraries, with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY as given (unset when not)."""
    environ = {k: v for k, v in os.environ.items() if k not in ("TAVREL_LIBRARY", "TAVREL_FIT_LIBRARY")}
    environ.update(env or {})
    script = ("import tavrel; print(tavrel.library_path(), tavrel.fit_library_path(), tavrel.__version__); "
              "tavrel.solve([[2.0]], [1.0]); tavrel.graduate([1.0, 2.0, 4.0], order=1, h=1.0)")
    return subprocess.run([sys.executable, "-c", script], cwd=package.parent, env=environ,
                          capture_output=True, text=True)


def test_library_lookup_order(tmp_path):
    built, fit_built = os.environ["TAVREL_LIBRARY"], os.environ["TAVREL_FIT_LIBRARY"]
    name, fit_name = tavrel.LIBRARY_NAME, tavrel.FIT_LIBRARY_NAME

    # A source checkout: the libraries of its release build, the version of its CMakeLists.txt.
    checkout = module_copy(tmp_path, "checkout/python")
    checkout_at(tmp_path / "checkout")
    build_tree(tmp_path / "checkout", "release", RELEASE, 100)
    build_tree(tmp_path / "checkout", "tsan", {"CMAKE_C_FLAGS": "-fsanitize=thread"})
    found = lookup(checkout)
    assert found.returncode == 0, found.stderr
    release = tmp_path / "checkout/build/release/src"
    assert found.stdout.split() == [str(release / name), str(release / "fit" / fit_name), "9.8.7"]

    # An installation: the paths that install wrote, relative to the package, before the build
    # tree, and the version it wrote.
    installed = {"LIBRARY": name, "FIT_LIBRARY": fit_name}
    (checkout / "_installed.py").write_text("".join(f"{k} = {os.path.join('..', '..', 'lib', v)!r}\n"
                                                    for k, v in installed.items()))
    (checkout / "_release.py").write_text("VERSION = '1.2.3'\n")
    (tmp_path / "checkout/lib").mkdir()
    os.symlink(built, tmp_path / "checkout/lib" / name)
    os.symlink(fit_built, tmp_path / "checkout/lib" / fit_name)
    lib = tmp_path / "checkout/lib"
    assert lookup(checkout).stdout.split() == [str(lib / name), str(lib / fit_name), "1.2.3"]

    # Beside the package's own files, where a wheel puts them, before both.
    os.symlink(built, checkout / name)
    os.symlink(fit_built, checkout / fit_name)
    assert lookup(checkout).stdout.split()[:2] == [str(checkout / name), str(checkout / fit_name)]

    # Each variable before everything, and an error when its library does not load.
    chosen = lookup(checkout, {"TAVREL_LIBRARY": built, "TAVREL_FIT_LIBRARY": fit_built})
    assert chosen.returncode == 0 and chosen.stdout.split()[:2] == [built, fit_built]
    for variable, library, what in (("TAVREL_LIBRARY", name, "Tavrel library"),
                                    ("TAVREL_FIT_LIBRARY", fit_name, "Tavrel fit library")):
        nowhere = str(tmp_path / "nowhere" / library)
        chosen = lookup(checkout, {variable: nowhere})
        assert chosen.returncode != 0 and f"cannot load the {what} {nowhere!r}" in chosen.stderr
        assert f"set {variable} to its full path" in chosen.stderr
    # A library without the grouped fit, as version 1 was (Tavrel64's stands in for it), is
    # refused before a call could read its arguments from the wrong places.
    older = lookup(checkout, {"TAVREL_FIT_LIBRARY": built})
    assert older.returncode != 0 and f"the Tavrel fit library {built!r} is of version 1" in older.stderr

    # Elsewhere, with none of these, the system loader's search; no version to be read.
    path = os.pathsep.join(os.path.dirname(b) for b in (built, fit_built))
    alone = lookup(module_copy(tmp_path, "alone"), {"LD_LIBRARY_PATH": path})
    assert alone.returncode == 0, alone.stderr
    assert alone.stdout.split() == [name, fit_name, "0+unknown"]


def test_numpy_alone_is_enough():
    """The module never imports pandas itself: a numpy user's program runs without it."""
    script = ("import sys; sys.modules['pandas'] = None; import tavrel; "
              "g = tavrel.graduate([1.0, 2.0, 4.0], [1.0] * 3, order=1, h=1.0); "
              "tavrel.graduate_grid([[1.0] * 3] * 3, [[1.0] * 3] * 3, 1, 1, 1.0, 1.0); "
              "tavrel.mortfit([0.01, 0.02], [1.0, 1.0], 40, 40, 45, 0, 1); print(type(g.values).__name__)")
    run = subprocess.run([sys.executable, "-c", script], cwd=os.path.dirname(os.path.dirname(tavrel.__file__)),
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "ndarray"
