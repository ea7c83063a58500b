"""The life table of a counts fit (tavrel._life_table over TavrelFitLifeTable1 and 2): the table and
its errors against a dense delta method in numpy (A formed whole, the gradient of e by the complex
step) at several shapes, orders, trends and both closings, in one dimension and on grids of both
orientations; the coverage of the intervals of e and q on deaths simulated from a known force;
the frame's labels; and the refusals.

ctest runs it with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libraries."""
import doctest
import statistics

import numpy as np
import pandas as pd
import pytest

import fitdata
import tavrel
from tavrel import _life_table
from tavrel._life_table import life_table
from tavrel._system import FittedSystem

DELTA = [[1.0], [-1.0, 1.0], [1.0, -2.0, 1.0], [-1.0, 3.0, -3.0, 1.0], [1.0, -4.0, 6.0, -4.0, 1.0]]


def differences(n, order, r):
    """The (n - order) x n differences of the order, less r times those of the order below."""
    c = np.array(DELTA[order])
    c[:order] -= r * np.array(DELTA[order - 1])
    d = np.zeros((n - order, n))
    for i in range(n - order):
        d[i, i:i + order + 1] = c
    return d


def penalty(rows, cols, horder, vorder, hr, vr, h, v):
    """h*Dh'Dh along each grid row plus v*Dv'Dv down each grid column, on the cells in C order."""
    dh = differences(cols, horder, hr)
    p = h * np.kron(np.eye(rows), dh.T @ dh)
    if rows > 1:
        dv = differences(rows, vorder, vr)
        p += v * np.kron(dv.T @ dv, np.eye(cols))
    return p


def table(theta, radix, open_):
    """q, l, d, L, T and e of one table down the ages, as the textbook writes them; theta may be
    complex, for the complex step."""
    mu = np.exp(theta)
    q = 1 - np.exp(-mu)
    l = radix * np.concatenate([[1.0], np.cumprod(1 - q)[:-1]])
    d, big_l = l * q, l * q / mu
    if open_:
        q, d, big_l = q.copy(), d.copy(), big_l.copy()
        q[-1], d[-1], big_l[-1] = 1.0, l[-1], l[-1] / mu[-1]
    t = np.cumsum(big_l[::-1])[::-1]
    return q, l, d, big_l, t, t / l


def dense(system, radix, level, open_):
    """The frame's columns by the dense delta method: Var(theta) = phi*A^-1 and Var(e_x) =
    phi*g'A^-1 g with A = P + diag(E*e^theta) and g the complex-step gradient of e_x; rows in the
    frame's order, a year's table after another. With them, the condition number of A."""
    theta, exposure = np.atleast_2d(system.values.T).T, np.atleast_2d(system.weight.T).T  # ages down the rows
    rows, cols = theta.shape
    if system.grid:
        (horder, vorder), (hr, vr), v = system.orders, system.trends, system.v
        p = penalty(rows, cols, horder, vorder, hr, vr, system.h, v)
    else:
        p = penalty(1, rows, system.orders[0], 0, system.trends[0], 0.0, system.h, 0.0)
    a = p + np.diag((exposure * np.exp(theta)).ravel())
    cov = system.dispersion * np.linalg.inv(a)
    z = statistics.NormalDist().inv_cdf(0.5 + level / 2)
    out = []
    for j in range(cols):
        cells = np.arange(rows) * cols + j
        q, l, d, big_l, t, e = table(theta[:, j], radix, open_)
        grad = np.zeros((rows, rows * cols))
        for y in range(rows):
            step = theta[:, j].astype(complex)
            step[y] += 1e-30j
            grad[:, cells[y]] = table(step, radix, open_)[5].imag / 1e-30
        e_se = np.sqrt(np.einsum("ij,jk,ik->i", grad, cov, grad))
        se = np.sqrt(np.diag(cov)[cells])
        mu = np.exp(theta[:, j])
        q_se = np.where(q == 1, 0.0, mu * np.exp(-mu) * se)
        lower = np.where(q == 1, 1.0, -np.expm1(-np.exp(theta[:, j] - z * se)))
        upper = np.where(q == 1, 1.0, -np.expm1(-np.exp(theta[:, j] + z * se)))
        out.append(np.column_stack([q, q_se, lower, upper, l, d, big_l, t, e, e_se,
                                    e * np.exp(-z * e_se / e), e * np.exp(z * e_se / e)]))
    return np.vstack(out), np.linalg.cond(a)


def counts(rows, cols, seed=5):
    """Deaths and exposures of rows ages from 50 (down the grid rows) by cols years: a force that
    rises about 9% an age, with a wave in it that a criterion does not smooth away, and falls 1% a
    year; exposures from 4000 down, Poisson noise, one cell with no exposure."""
    rng = np.random.default_rng(seed)
    age, year = np.arange(rows)[:, None] + 50.0, np.arange(cols)[None, :]
    exposure = np.round(4000 * np.exp(-(age - 50) / 25) * (1 + 0.3 * np.sin(year + age)))
    theta = -9.0 + 0.09 * age + 0.4 * np.sin(age / 4) - 0.01 * year * (1 + np.cos(year / 2))
    deaths = rng.poisson(exposure * np.exp(theta)).astype(float)
    exposure[2, 0], deaths[2, 0] = 0.0, 0.0
    return deaths, exposure


def fitted(rows, cols, orders, trends, h, v=None, dispersion=1.0, chosen=False):
    """The FittedSystem of a direct TavrelFitCounts1 (cols 1) or TavrelFitCounts2 call, h (and v)
    fixed, or chosen by REML."""
    deaths, exposure = counts(rows, cols)
    if cols == 1:
        deaths, exposure = deaths[:, 0], exposure[:, 0]
        theta, _, _, diag = fitdata.direct("TavrelFitCounts1", [rows, orders[0], 1],
                                           [0.0 if chosen else h, trends[0], 0.0, 0, 0], [deaths, exposure])
        return FittedSystem("counts", False, orders, trends, float(diag[0]), None, deaths, exposure, theta,
                            dispersion, pd.RangeIndex(50, 50 + rows, name="age"), None)
    theta, _, _, diag = fitdata.direct("TavrelFitCounts2", [rows, cols, orders[0], orders[1], 1],
                                       [0.0 if chosen else h, 0.0 if chosen else v, trends[0], trends[1], 0.0, 0, 0, 1],
                                       [deaths, exposure])
    return FittedSystem("counts", True, orders, trends, float(diag[0]), float(diag[1]), deaths, exposure, theta,
                        dispersion, pd.RangeIndex(50, 50 + rows, name="age"), pd.RangeIndex(2000, 2000 + cols))


# why, the system, radix, level, open
CASES = [
    ("order 2, open", lambda: fitted(40, 1, (2,), (0.0,), 30.0), 1e5, 0.95, True),
    ("order 1, trend, closed", lambda: fitted(30, 1, (1,), (0.08,), 5.0), 1.0, 0.9, False),
    ("order 3, trend, h chosen", lambda: fitted(45, 1, (3,), (-0.02,), 0.0, chosen=True), 1e5, 0.99, True),
    ("order 4, dispersion 2.5, closed", lambda: fitted(25, 1, (4,), (0.0,), 1e3, dispersion=2.5), 1e5, 0.95, False),
    ("grid of more ages than years", lambda: fitted(14, 5, (2, 2), (0.0, 0.02), 10.0, 3.0), 1e5, 0.95, True),
    ("grid of more years than ages, closed", lambda: fitted(7, 11, (1, 2), (0.01, 0.0), 2.0, 40.0), 1e5, 0.8,
     False),
    ("grid, both chosen", lambda: fitted(12, 6, (2, 1), (0.0, 0.0), 0.0, 0.0, chosen=True), 1e5, 0.95, True),
]


@pytest.mark.parametrize("why,system,radix,level,open_", CASES, ids=[c[0] for c in CASES])
def test_the_table_and_its_errors_are_the_dense_delta_method(why, system, radix, level, open_):
    s = system()
    got = life_table(s, radix=radix, level=level, open=open_)
    want, condition = dense(s, radix, level, open_)
    assert list(got.columns) == list(_life_table.COLUMNS)
    # The values within a few roundings of their sums; the errors, and the intervals made of them,
    # within the error of the solves, which grows with the condition of A.
    for k, name in enumerate(got.columns):
        scale = np.abs(want[:, k]) + (1e-300 if name.endswith("se") else 0.0)
        tolerance = max(1e-12, 100 * np.finfo(float).eps * condition) if "_" in name else 1e-12
        assert np.all(np.abs(got[name].to_numpy() - want[:, k]) <= tolerance * scale), (why, name)


def test_the_frame_is_labelled_by_age_and_by_year():
    one = life_table(fitted(20, 1, (2,), (0.0,), 10.0))
    assert one.index.equals(pd.RangeIndex(50, 70, name="age")) and one.loc[50, "l"] == 1e5
    s = fitted(9, 4, (1, 2), (0.0, 0.0), 5.0, 5.0)
    s = s._replace(ages=pd.Index(range(60, 69)), years=pd.Index([1990, 1995, 2000, 2005], name="period"))
    grid = life_table(s)
    assert grid.index.names == ["period", "age"] and len(grid) == 36
    assert list(grid.index[:2]) == [(1990, 60), (1990, 61)] and grid.loc[(1995, 60), "l"] == 1e5
    # Each year's table is that year's column of the grid.
    np.testing.assert_allclose(grid.loc[2000, "e"], dense(s, 1e5, 0.95, True)[0][18:27, 8], rtol=1e-12)


def test_intervals_cover_the_true_values():
    """300 tables from deaths simulated from a known Gompertz force, 40 ages, h chosen by REML each
    time: the 95% intervals of e_x and q_x hold the true values about 95% of the time."""
    rng = np.random.default_rng(2024)
    age = np.arange(40, 80)
    exposure = np.round(3000 * np.exp(-(age - 40) / 30))
    theta = -10.0 + 0.095 * age
    true_q, _, _, _, _, true_e = table(theta, 1e5, True)
    covered_e, covered_q = [], []
    for _ in range(300):
        deaths = rng.poisson(exposure * np.exp(theta)).astype(float)
        fit, _, _, diag = fitdata.direct("TavrelFitCounts1", [len(age), 2, 1], [0.0, 0.0, 0.0, 0, 0], [deaths, exposure])
        t = life_table(FittedSystem("counts", False, (2,), (0.0,), float(diag[0]), None, deaths, exposure, fit, 1.0,
                                    age, None))
        covered_e.append((t.e_lower < true_e) & (true_e < t.e_upper))
        covered_q.append(((t.q_lower < true_q) & (true_q < t.q_upper))[:-1])
    for covered in (covered_e, covered_q):
        rate = float(np.mean(covered))
        assert 0.92 < rate < 0.985, rate


def test_refusals():
    s = fitted(20, 1, (2,), (0.0,), 10.0)
    with pytest.raises(ValueError, match="counts fit"):
        life_table(s._replace(model="gaussian"))
    with pytest.raises(ValueError, match="open"):
        life_table(s, open="yes")
    with pytest.raises(tavrel.TavrelError) as caught:
        life_table(s, level=1.5)
    assert caught.value.code == 33 and caught.value.message.startswith("level is 1.5")
    with pytest.raises(tavrel.TavrelError, match="radix is -1"):
        life_table(s, radix=-1)
    bad = s.values.copy()
    bad[3] = np.nan
    with pytest.raises(tavrel.TavrelError, match=r"theta\[3\] is nan"):
        life_table(s._replace(values=bad))


def test_docstring_examples():
    assert doctest.testmod(_life_table).failed == 0
