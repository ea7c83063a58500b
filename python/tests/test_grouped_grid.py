"""Grouped deaths on a grid (TavrelFitGrouped2: single ages grouped alike in every year, the years
single) held to a dense reference of the same model written here in numpy, at a fixed smoothing
and with both smoothings chosen by REML; the same bits on any number of threads; the groupings it
refuses; a grid whose groups bound no finite fit, and where the iterations decide; the number
that refused an ill-conditioned fit.

ctest runs it with TAVREL_FIT_LIBRARY set to the built library."""
import ctypes
import math
import os

import numpy as np
import pytest

import fitdata

_i, _d, _p = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double)
H, V, DEV, PEN, EDF, NPOS, REML, DISPERSION = 0, 1, 2, 3, 4, 5, 9, 19
ABRIDGED = [0, 1] + list(range(5, 86, 5))  # 0, 1-4, 5-9, ..., 80-84, 85+
YEARS = [2010, 2011, 2012, 2013, 2014]


def grouped2(first, deaths, exposure, n, h=0.0, v=0.0, horder=2, vorder=2, threads=1, dispersion=0, tol=0.0):
    """One call on n ages by deaths.shape[1] years; returns its code, theta, se, edf, diag and message."""
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitGrouped2
    f.argtypes = [_i] * 5 + [_d] * 5 + [_i] * 4 + [ctypes.POINTER(_i)] + [_p] * 6 + [ctypes.c_char_p]
    f.restype = _i
    first = np.ascontiguousarray(first, dtype=np.int32)
    deaths = np.ascontiguousarray(deaths, dtype=np.float64)
    col = deaths.shape[1]
    exposure = None if exposure is None else np.ascontiguousarray(exposure, dtype=np.float64)
    out = [np.full((n, col), -7.0), np.full((n, col), -7.0), np.full((n, col), -7.0), np.full(24, -7.0)]
    msg = ctypes.create_string_buffer(256)
    at = lambda a: None if a is None else a.ctypes.data_as(_p)  # noqa: E731
    rc = f(n, col, horder, vorder, 1, h, v, 0.0, 0.0, tol, 0, dispersion, threads, len(first),
           first.ctypes.data_as(ctypes.POINTER(_i)), at(deaths), at(exposure), *map(at, out), msg)
    return rc, *out, msg.value.decode()


class Dense:
    """The grouped grid model at (h, v) on full matrices, theta of age i in year j at i*col + j."""

    def __init__(self, first, deaths, exposure, n, h, v, horder=2, vorder=2, start=None):
        k, col = deaths.shape
        bounds = list(first) + [n]
        G = np.zeros((k, n))
        for g in range(k):
            G[g, bounds[g]:bounds[g + 1]] = 1.0
        C = np.kron(G, np.eye(col))  # group g of year j at g*col + j
        y = deaths.ravel()
        E = np.ones(n * col) if exposure is None else np.asarray(exposure, dtype=float).ravel()
        dh = np.kron(np.eye(n), np.diff(np.eye(col), horder, axis=0))
        dv = np.kron(np.diff(np.eye(n), vorder, axis=0), np.eye(col))
        P = h * dh.T @ dh + v * dv.T @ dv
        fit = fitdata.GroupedScoring(C, E, y, P, start)
        self.theta = fit.theta.reshape(n, col)
        self.se = np.sqrt(np.diag(fit.inverse)).reshape(n, col)
        self.edf = fit.edf.reshape(n, col)
        dev, pen, q = fit.dev, fit.pen, horder * vorder
        # |P|+ from the eigenvalues h*a + v*b of the Kronecker sum, a of each row's D'D and b of
        # each column's, those of their null spaces exactly 0 (eigvalsh of P loses the small ones
        # at a large h).
        a = np.linalg.eigvalsh(np.diff(np.eye(col), horder, axis=0).T @ np.diff(np.eye(col), horder, axis=0))
        b = np.linalg.eigvalsh(np.diff(np.eye(n), vorder, axis=0).T @ np.diff(np.eye(n), vorder, axis=0))
        a[:horder], b[:vorder] = 0.0, 0.0
        sums = (h * a[None, :] + v * b[:, None]).ravel()
        ln_p = np.sum(np.log(sums[sums > 0]))
        self.stats = {DEV: dev, PEN: pen, EDF: self.edf.sum(), NPOS: k * col}
        self.reml = (dev + pen) / 2 + (fit.ln_det_a - ln_p - q * math.log(2 * math.pi)) / 2


def us_grouped(n=86, years=YEARS):
    """Ages 0 to n - 1 of the bundled counts, the abridged groups (the last open to n - 1)."""
    D, E = fitdata.us_counts(years=years, ages=range(n))
    return np.add.reduceat(D.to_numpy(float), ABRIDGED, axis=0), E.to_numpy(float)


@pytest.mark.parametrize("exposed", [True, False], ids=["exposures by age", "no exposures"])
def test_at_fixed_smoothings_the_fit_is_the_dense_model_s(exposed):
    deaths, e = us_grouped()
    exposure = e if exposed else None
    rc, theta, se, edf, diag, msg = grouped2(ABRIDGED, deaths, exposure, 86, h=50.0, v=20.0, tol=1e-15)
    assert rc == 0, msg
    ref = Dense(ABRIDGED, deaths, exposure, 86, 50.0, 20.0)
    np.testing.assert_allclose(theta, ref.theta, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(se, ref.se, rtol=1e-7)
    np.testing.assert_allclose(edf, ref.edf, rtol=1e-7, atol=1e-10)
    for slot, value in ref.stats.items():
        assert diag[slot] == pytest.approx(value, rel=1e-8), slot
    assert diag[REML] == pytest.approx(ref.reml, rel=1e-8)
    assert (diag[H], diag[V], diag[DISPERSION]) == (50.0, 20.0, 1.0)


def simulated(n=86, years=6, seed=3):
    """Poisson deaths of a known force (Gompertz-Makeham with a hump at 20, falling 2% a year),
    grouped into the abridged groups."""
    rng = np.random.default_rng(seed)
    age, year = np.arange(n)[:, None], np.arange(years)[None, :]
    mu = (0.0004 + 0.00003 * np.exp(0.095 * age) + 0.0006 * np.exp(-0.5 * ((age - 20) / 4.0) ** 2)) * np.exp(-0.02 * year)
    mu[0] = 0.006
    e = 2e5 * np.exp(-age / 40.0) * np.ones((1, years))
    return np.add.reduceat(rng.poisson(e * mu).astype(float), ABRIDGED, axis=0), e


def test_both_smoothings_chosen_by_reml_are_its_least_and_the_same_bits_on_any_threads():
    deaths, e = simulated()
    rc, theta, se, edf, diag, msg = grouped2(ABRIDGED, deaths, e, 86)
    assert rc == 0, msg
    h, v = diag[H], diag[V]
    # The force falls log-linearly along the years, which the penalty there does not see: the
    # REML falls on towards h = infinity, by 3e-5 of itself over a decade, and the search stops
    # on that slope (h near 2.5e5, the system's condition near 1e6). The fit at the default
    # tolerance is within 1e-4 of the dense one, the REML within 1e-6 relative; it is the least
    # of its neighbours' down the ages to 1e-6, along the years to 1e-5.
    at = Dense(ABRIDGED, deaths, e, 86, h, v, start=theta)
    np.testing.assert_allclose(at.theta, theta, rtol=1e-4, atol=1e-4)
    assert diag[REML] == pytest.approx(at.reml, rel=1e-6)
    for a, b, slack in [(1, 0.9, 1e-6), (1, 1.1, 1e-6), (0.9, 1, 1e-5), (1.1, 1, 1e-5)]:
        assert at.reml <= Dense(ABRIDGED, deaths, e, 86, h * a, v * b, start=theta).reml + slack * abs(at.reml)
    four = grouped2(ABRIDGED, deaths, e, 86, threads=4)
    assert four[0] == 0, four[5]
    for mine, theirs in zip((theta, se, edf, diag), four[1:5]):
        fitdata.same_bits(mine, theirs)


def test_one_year_of_a_grid_is_not_the_sequence_but_one_group_a_age_is_the_single_age_grid():
    """Groups of one age each: the model of single ages, TavrelFitCounts2, to rounding."""
    deaths, e = fitdata.us_counts(years=YEARS, ages=range(60, 90))
    d, e = deaths.to_numpy(float), e.to_numpy(float)
    rc, theta, se, _, diag, msg = grouped2(list(range(30)), d, e, 30, h=10.0, v=10.0, tol=1e-15)
    assert rc == 0, msg
    counts, cse, _, cdiag = fitdata.direct("TavrelFitCounts2", [30, 5, 2, 2, 1], [10.0, 10.0, 0.0, 0.0, 1e-15, 0, 0, 1],
                                           [d, e])
    np.testing.assert_allclose(theta, counts, rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(se, cse, rtol=1e-8)
    assert diag[DEV] == pytest.approx(cdiag[DEV], rel=1e-8, abs=1e-9)


@pytest.mark.parametrize("why,first,deaths,rc,text", [
    ("no group", [], None, 32, "k is 0; it must be 1 to n = 20 groups"),
    ("cells before the first group", [2, 10], None, 24, "first[0] is 2; it must be 0: cells 0-1 would be in no group"),
    ("groups that overlap", [0, 10, 6], None, 25, "first[2] is 6, below first[1] = 10: the groups overlap"),
    ("an empty group", [0, 10, 10], None, 26, "first[2] is 10, as first[1]: group 1 has no cells"),
    ("a group past the last cell", [0, 10, 20], None, 26, "first[2] is 20, past the last cell 19: group 2 has no cells"),
    ("negative deaths", [0, 10], [[5.0] * 6, [5.0, 5.0, -1.0, 5.0, 5.0, 5.0]], 10, "deaths[8] is -1"),
    ("deaths in the first year alone", [0, 5, 10, 15], [[9.0] + [0.0] * 5] * 4, 20,
     "no finite fit: a product of functions unseen by each direction's differences can be 0 at the 20 exposed cells "
     "of the groups with deaths and below 0 at the 100 exposed cells of the groups without"),
], ids=lambda x: x if isinstance(x, str) and " " in x else "")
def test_what_the_groups_refuse(why, first, deaths, rc, text):
    k = max(len(first), 1)
    deaths = np.full((k, 6), 5.0) if deaths is None else np.array(deaths)
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitGrouped2
    f.restype = _i
    theta, diag, msg = np.full((20, 6), -7.0), np.full(24, -7.0), ctypes.create_string_buffer(256)
    groups = np.ascontiguousarray(first if first else [0], dtype=np.int32)
    deaths = np.ascontiguousarray(deaths, dtype=np.float64)
    got = f(_i(20), _i(6), _i(2), _i(2), _i(1), _d(0.0), _d(0.0), _d(0.0), _d(0.0), _d(0.0), _i(0), _i(0), _i(1),
            _i(len(first)), groups.ctypes.data_as(ctypes.POINTER(_i)), deaths.ctypes.data_as(_p), None,
            theta.ctypes.data_as(_p), None, None, diag.ctypes.data_as(_p), msg)
    msg = msg.value.decode()
    assert got == rc, (why, msg)
    assert msg.startswith(f"TavrelFitGrouped2 rc={rc}: ") and text in msg, msg
    assert np.all(theta == -7.0) and np.all(diag == -7.0)


def first_group_alone(uneven):
    """Deaths in ages 0-4 alone over 20 ages by 6 years: exposures 1, or uneven across ages and
    years (a fixed draw)."""
    rng = np.random.default_rng(0)
    e = np.exp(rng.normal(0.0, 2.5, (20, 6)))
    deaths = np.zeros((4, 6))
    deaths[0] = np.exp(rng.normal(3.0, 2.0, 6)).round() + 1.0 if uneven else np.arange(10.0, 16.0)
    return deaths, e if uneven else None


def dense_system(h, v):
    """The groups' indicator C (group g of year j at g*col + j) and the penalty P of the 20 x 6 grid."""
    C = np.kron(np.repeat(np.eye(4), 5, axis=1), np.eye(6))
    dh = np.kron(np.eye(20), np.diff(np.eye(6), 2, axis=0))
    dv = np.kron(np.diff(np.eye(20), 2, axis=0), np.eye(6))
    return C, h * dh.T @ dh + v * dv.T @ dv


def deaths_at(cells):
    deaths = np.zeros((4, 6))
    for g, j in cells:
        deaths[g, j] = 9.0
    return deaths, None


FIRST_YEAR = [(g, 0) for g in range(4)]


@pytest.mark.parametrize("why,data,rc,text", [
    ("the first year alone", deaths_at(FIRST_YEAR), 20, "no finite fit: a product of functions"),
    ("the first year and group 1 of the last", deaths_at(FIRST_YEAR + [(1, 5)]), 0, ""),
    ("the first year and the last", deaths_at(FIRST_YEAR + [(g, 5) for g in range(4)]), 0, ""),
    # a direction down the ages 0 at age 0 holds each year's group 0 and lets the rest fall, yet
    # these exposures bound the fit: such data are not refused before the iterations decide
    ("the first group alone, uneven exposures", first_group_alone(True), 0, ""),
    ("the first group alone, exposures 1", first_group_alone(False), -5,
     "perhaps no finite fit: a direction the penalty misses keeps a cell in all 6 groups with deaths"),
    ("the first year and group 0 of the last", deaths_at(FIRST_YEAR + [(0, 5)]), -5, "in all 5 groups with deaths"),
], ids=lambda x: x if isinstance(x, str) and " " in x else "")
def test_deaths_that_bound_a_finite_fit_and_deaths_that_may_not(why, data, rc, text):
    """Refused before iterating only where a direction keeps every group with deaths whole (from
    any theta the others fall); a fit, stationary, where the iterations settle; where they
    fail and a direction keeps a cell of each group with deaths, the message says so in place of
    advice on the smoothing."""
    deaths, e = data
    got, theta, _, _, _, msg = grouped2([0, 5, 10, 15], deaths, e, 20, h=1.0, v=1.0, tol=1e-15)
    assert got == rc, (why, msg)
    assert text in msg, msg
    if rc == 0:  # a fit: dev + pen is stationary there, to the rounding of its terms
        C, P = dense_system(1.0, 1.0)
        mu = (np.ones(120) if e is None else e.ravel()) * np.exp(theta.ravel())
        gamma = C @ mu
        gradient = 2 * mu * (C.T @ (1 - deaths.ravel() / gamma)) + 2 * P @ theta.ravel()
        assert np.abs(gradient).max() <= 1e-7 * (deaths.sum() + gamma.sum()), why


def test_an_ill_conditioned_grouped_fit_quotes_what_refused_it():
    """The first system of a fit is refused by the condition estimate, |A|_inf times an estimate
    of |A^-1|_2 from below, past a hundred times the limit: the message quotes it (past the
    limit, within |A|_inf*|A^-1|_2, and well above the pivots' bound (max/min L_ii)^2 of the same
    system, which it quoted before). A later iterate is refused by the pivots' bound, which the
    message names as such."""
    deaths, _ = first_group_alone(False)
    h, v = 1e6, 1e-3
    rc, *_, msg = grouped2([0, 5, 10, 15], deaths, None, 20, h=h, v=v)
    assert rc == -5 and "the condition estimate of the system is " in msg, msg
    quoted = float(msg.split("the condition estimate of the system is ")[1].split(",")[0])
    # the first system at the start: theta = ln(max(Y, 1)/S) over each group's cells
    C, P = dense_system(h, v)
    mu = np.maximum(C.T @ deaths.ravel(), 1.0) / (C.T @ (C @ np.ones(120)))
    X = C * mu
    A = P + X.T @ (X / (C @ mu)[:, None])
    ages = np.arange(120).reshape(20, 6).T.ravel()  # the system's order: each year's ages together
    pivots = np.diag(np.linalg.cholesky(A[np.ix_(ages, ages)]))
    assert 1e8 < quoted <= np.linalg.norm(A, np.inf) * np.linalg.norm(np.linalg.inv(A), 2) * (1 + 1e-3)
    assert quoted > 10 * (pivots.max() / pivots.min()) ** 2
    rc, *_, msg = grouped2([0, 5, 10, 15], deaths, None, 20, h=1.0, v=1.0)
    assert rc == -5 and "the system's condition is at least " in msg and "(by its pivots), past the limit" in msg, msg
    assert float(msg.split("is at least ")[1].split(" ")[0]) > 1e8


def test_the_life_table_of_a_grouped_grid_rebuilds_its_system():
    """TavrelFitLifeTable2 with the groups: the errors of q are the fit's standard errors carried
    to q (the system rebuilt as the fit's last), each year's table that of its column, the same
    bits on any number of threads."""
    deaths, e = us_grouped()
    rc, theta, se, _, diag, msg = grouped2(ABRIDGED, deaths, e, 86, h=50.0, v=20.0, dispersion=1)
    assert rc == 0, msg
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitLifeTable2
    f.argtypes = [_i] * 4 + [_d] * 5 + [_i, ctypes.POINTER(_i), _p, _p, _d, _d, _i, _i, _p, ctypes.c_char_p]
    f.restype = _i
    first = np.ascontiguousarray(ABRIDGED, dtype=np.int32)

    def table(threads):
        out, msg = np.zeros((86, 5, 12)), ctypes.create_string_buffer(256)
        assert f(86, 5, 2, 2, 50.0, 20.0, 0.0, 0.0, diag[DISPERSION], len(ABRIDGED),
                 first.ctypes.data_as(ctypes.POINTER(_i)), e.ctypes.data_as(_p), theta.ctypes.data_as(_p), 1e5, 0.95, 1,
                 threads, out.ctypes.data_as(_p), msg) == 0, msg.value
        return out

    one = table(1)
    mu = np.exp(theta)
    np.testing.assert_allclose(one[:-1, :, 1], (mu * np.exp(-mu) * se)[:-1], rtol=1e-12)
    assert np.all(one[0, :, 4] == 1e5) and np.all(one[-1, :, 0] == 1.0)
    fitdata.same_bits(table(4), one)


# The package: graduate_counts_grid on deaths labelled by age group.
LABELS = ["0", "1-4"] + [f"{a}-{a + 4}" for a in range(5, 85, 5)] + ["85+"]


def test_labelled_groups_on_a_grid_give_the_library_s_bits_by_single_age_and_year():
    import pandas as pd
    import tavrel
    d, e = simulated()
    deaths = pd.DataFrame(d, index=LABELS, columns=range(2000, 2006))
    exposure = pd.DataFrame(e, index=range(86), columns=range(2000, 2006))
    g = tavrel.graduate_counts_grid(deaths.iloc[::-1], exposure)  # the groups in any order
    rc, theta, se, _, diag, msg = grouped2(ABRIDGED, d, e, 86)
    assert rc == 0, msg
    fitdata.same_bits(g.values, theta)
    fitdata.same_bits(g.std_errors, se)
    assert (g.h, g.v) == (diag[H], diag[V]) and g.rates.shape == (86, 6)
    bounds = [(a, b - 1) for a, b in zip(ABRIDGED, ABRIDGED[1:])] + [(85, None)]
    fitdata.same_bits(tavrel.graduate_counts_grid(d, e, groups=bounds).values, theta)
    frame = g.to_frame()
    assert list(frame.columns[:6]) == ["age", "year", "group", "group_deaths", "group_exposure", "observed_rate"]
    sums = frame.groupby(["year", "group"], sort=False)["expected_deaths"].sum().to_numpy()
    np.testing.assert_allclose(sums, np.add.reduceat(e * np.exp(theta), ABRIDGED, axis=0).T.ravel(), rtol=1e-12)
    table = g.life_table()
    assert table.shape == (86 * 6, 12) and table.loc[(2003, 85), "q"] == 1.0
    assert "19: 0, 1-4, 5-9, ..., 85+ (to age 85)" in g.summary()
    assert g.plot() is not None
    without = tavrel.graduate_counts_grid(deaths, None, h=50.0, v=20.0)
    assert without.groups.exposure is None
    with pytest.raises(ValueError, match="a life table needs the exposures"):
        without.life_table()


@pytest.mark.parametrize("labels,code", [(["0", "5-9", "10+"], 24), (["0-4", "3-9", "10+"], 25),
                                         (["0-4", "9-5", "10+"], 26)])
def test_bad_groupings_on_a_grid(labels, code):
    import pandas as pd
    import tavrel
    deaths = pd.DataFrame(np.full((3, 6), 10.0), index=labels)
    with pytest.raises(tavrel.TavrelError) as e:
        tavrel.graduate_counts_grid(deaths, None, last_age=30)
    assert e.value.code == code


def test_a_choice_near_the_conditioning_limit_fits_again_at_its_smoothings():
    """Rates falling log-linearly over the years, which the differences across them do not see,
    draw REML's h toward the conditioning limit; a fit from the first start at the chosen (h, v)
    meets a first system worse conditioned than the fit's, past the limit, which had refused it
    (and every point of this search, -5), and must not."""
    rng = np.random.default_rng(5)
    ages, years = np.arange(110), np.arange(15)
    mu = (0.0004 + 0.00003 * np.exp(0.095 * ages))[:, None] * np.exp(-0.01 * years)[None, :]
    exposure = 1e5 * np.exp(-np.cumsum(mu, axis=0))
    single = rng.poisson(exposure * mu).astype(float)
    deaths = np.add.reduceat(single, ABRIDGED, axis=0)
    rc, theta, _, _, diag, msg = grouped2(ABRIDGED, deaths, exposure, 110)
    assert rc == 0, msg
    again = grouped2(ABRIDGED, deaths, exposure, 110, h=diag[H], v=diag[V])
    assert again[0] == 0, again[-1]
    np.testing.assert_allclose(again[1], theta, rtol=0, atol=1e-7)
