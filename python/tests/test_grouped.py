"""Grouped deaths (TavrelFitGrouped1) held to a dense reference of the same model written here in
numpy (Fisher scoring on the composite link with full matrices, then every statistic), at a fixed
smoothing and under each criterion; the groupings it refuses; and the coverage of a known force
by the bands of simulated deaths grouped into the abridged groups.

ctest runs it with TAVREL_FIT_LIBRARY set to the built library."""
import ctypes
import math
import os

import numpy as np
import pytest

import fitdata

_i, _d, _p = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double)
H, DEV, PEN, EDF, NPOS, AIC, BIC, GCV, REML, DISPERSION = 0, 2, 3, 4, 5, 6, 7, 8, 9, 19
CRITERIA = {"reml": 1, "gcv": 2, "aic": 3, "bic": 4}
SLOT = {"reml": REML, "gcv": GCV, "aic": AIC, "bic": BIC}
ABRIDGED = [0, 1] + list(range(5, 86, 5))  # 0, 1-4, 5-9, ..., 80-84, 85+


def grouped1(n, first, deaths, exposure, order=2, h=0.0, criterion="reml", dispersion=0, tol=0.0):
    """One call; returns its code, theta, se, edf, diag and message."""
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitGrouped1
    f.argtypes = [_i] * 3 + [_d] * 3 + [_i] * 3 + [ctypes.POINTER(_i)] + [_p] * 6 + [ctypes.c_char_p]
    f.restype = _i
    first = np.ascontiguousarray(first, dtype=np.int32)
    deaths = np.ascontiguousarray(deaths, dtype=np.float64)
    exposure = None if exposure is None else np.ascontiguousarray(exposure, dtype=np.float64)
    out = [np.full(n, -7.0), np.full(n, -7.0), np.full(n, -7.0), np.full(24, -7.0)]
    msg = ctypes.create_string_buffer(256)
    at = lambda a: None if a is None else a.ctypes.data_as(_p)  # noqa: E731
    rc = f(n, order, CRITERIA[criterion], h, 0.0, tol, 0, dispersion, len(first), first.ctypes.data_as(ctypes.POINTER(_i)),
           at(deaths), at(exposure), *map(at, out), msg)
    return rc, *out, msg.value.decode()


class Dense:
    """The grouped model at h on full matrices, and its criteria: REML with the Poisson variance,
    and with the dispersion profiled out, phi = (dev + pen)/(k - q) at h ("reml phi", whose
    optimum in h the library's REML with the dispersion seeks); phi the Pearson estimate."""

    def __init__(self, n, first, deaths, exposure, order, h, start=None):
        bounds = list(first) + [n]
        C = np.zeros((len(first), n))
        for g in range(len(first)):
            C[g, bounds[g]:bounds[g + 1]] = 1.0
        E = np.ones(n) if exposure is None else np.asarray(exposure, dtype=float)
        d = np.diff(np.eye(n), order, axis=0)
        fit = fitdata.GroupedScoring(C, E, np.asarray(deaths, dtype=float), h * d.T @ d, start)
        self.covariance = fit.inverse
        self.theta, self.se, self.edf = fit.theta, np.sqrt(np.diag(fit.inverse)), fit.edf
        dev, pen, total, k = fit.dev, fit.pen, fit.edf.sum(), len(first)
        ln_p = (n - order) * math.log(h) + np.sum(np.log(np.linalg.eigvalsh(d.T @ d)[order:]))
        self.stats = {DEV: dev, PEN: pen, EDF: total, NPOS: k}
        self.phi = fit.pearson / (k - total)
        determinants = (fit.ln_det_a - ln_p - order * math.log(2 * math.pi)) / 2
        profiled = (dev + pen) / (k - order)
        self.criteria = {"reml": (dev + pen) / 2 + determinants,
                         "reml phi": (k - order) / 2 * (1 + math.log(profiled)) + determinants,
                         "aic": dev + 2 * total, "bic": dev + math.log(k) * total,
                         "gcv": k * dev / (k - total) ** 2}


def us_grouped():
    D, E = fitdata.us_counts(years=[2014])
    d, e = np.asarray(D[2014], dtype=float), np.asarray(E[2014], dtype=float)
    return len(d), np.add.reduceat(d, ABRIDGED), e


@pytest.mark.parametrize("exposed", [True, False], ids=["exposures by age", "no exposures"])
def test_at_a_fixed_smoothing_the_fit_is_the_dense_model_s(exposed):
    n, deaths, e = us_grouped()
    exposure = e if exposed else None
    # Fisher scoring on the composite link converges linearly: its iterations are taken to 1e-15.
    rc, theta, se, edf, diag, msg = grouped1(n, ABRIDGED, deaths, exposure, h=30.0, tol=1e-15)
    assert rc == 0, msg
    ref = Dense(n, ABRIDGED, deaths, exposure, 2, 30.0)
    np.testing.assert_allclose(theta, ref.theta, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(se, ref.se, rtol=1e-7)
    np.testing.assert_allclose(edf, ref.edf, rtol=1e-7, atol=1e-10)
    for slot, value in ref.stats.items():
        assert diag[slot] == pytest.approx(value, rel=1e-8), slot
    for name, slot in SLOT.items():
        assert diag[slot] == pytest.approx(ref.criteria[name], rel=1e-8), name
    assert diag[DISPERSION] == 1.0


@pytest.mark.parametrize("criterion", ["reml", "aic", "bic", "gcv"])
def test_a_chosen_smoothing_is_the_least_criterion(criterion):
    n, deaths, e = us_grouped()
    rc, theta, _, _, diag, msg = grouped1(n, ABRIDGED, deaths, e, criterion=criterion)
    assert rc == 0, msg
    h = diag[H]
    # From the library's fit, which the dense scoring must keep (at a small smoothing it
    # converges slowly from afar).
    at = Dense(n, ABRIDGED, deaths, e, 2, h, theta)
    np.testing.assert_allclose(at.theta, theta, rtol=1e-6, atol=1e-6)
    assert diag[SLOT[criterion]] == pytest.approx(at.criteria[criterion], rel=1e-7)
    f = at.criteria[criterion]
    for step in (math.exp(-0.05), math.exp(0.05)):
        assert f <= Dense(n, ABRIDGED, deaths, e, 2, h * step, theta).criteria[criterion] + 1e-8 * abs(f)
    if criterion == "reml":  # the groups' deaths all but matched
        gamma = np.add.reduceat(e * np.exp(theta), ABRIDGED)
        assert np.max(np.abs(gamma - deaths) / np.sqrt(deaths)) < 3


@pytest.mark.parametrize("why,n,first,deaths,exposure,rc,text", [
    ("no group", 20, [], [], None, 32, "k is 0; it must be 1 to n = 20 groups"),
    ("cells before the first group", 20, [2, 10], [5.0, 5.0], None, 24,
     "first[0] is 2; it must be 0: cells 0-1 would be in no group"),
    ("groups that overlap", 20, [0, 10, 6], [5.0, 5.0, 5.0], None, 25,
     "first[2] is 6, below first[1] = 10: the groups overlap"),
    ("an empty group", 20, [0, 10, 10], [5.0, 5.0, 5.0], None, 26, "first[2] is 10, as first[1]: group 1 has no cells"),
    ("a group past the last cell", 20, [0, 10, 20], [5.0, 5.0, 5.0], None, 26,
     "first[2] is 20, past the last cell 19: group 2 has no cells"),
    ("negative deaths", 20, [0, 10], [5.0, -1.0], None, 10, "deaths[1] is -1"),
    ("deaths in a group without exposure", 20, [0, 5, 10, 15], [5.0, 3.0, 2.0, 1.0], [1.0] * 10 + [0.0] * 5 + [1.0] * 5,
     12, "deaths[2] is 2 where the exposure of its cells 10-14 is 0"),
    ("fewer exposed groups than the order", 20, [0, 10], [5.0, 0.0], [1.0] * 10 + [0.0] * 10, 13,
     "1 groups with exposure, fewer than the 2"),
    ("deaths in the first group alone", 20, [0, 5, 10, 15], [9.0, 0.0, 0.0, 0.0], None, 20,
     "no finite fit: a function unseen by the penalty (a polynomial of degree below 2) can be at or below 0 at every "
     "exposed cell and reach 0 in the group with deaths (1 zero, at most the 1 it can have)"),
], ids=lambda x: x if isinstance(x, str) else "")
def test_what_the_groups_refuse(why, n, first, deaths, exposure, rc, text):
    got, theta, _, _, diag, msg = grouped1(n, first if first else [0], deaths if deaths else [1.0], exposure) \
        if first else _no_groups(n)
    assert got == rc, (why, msg)
    assert msg.startswith(f"TavrelFitGrouped1 rc={rc}: ") and text in msg, msg
    assert np.all(theta == -7.0) and np.all(diag == -7.0)


def _no_groups(n):
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitGrouped1
    f.restype = _i
    theta, diag, first, deaths = np.full(n, -7.0), np.full(24, -7.0), np.zeros(1, np.int32), np.ones(1)
    msg = ctypes.create_string_buffer(256)
    rc = f(_i(n), _i(2), _i(1), _d(0.0), _d(0.0), _d(0.0), _i(0), _i(0), _i(0), first.ctypes.data_as(ctypes.POINTER(_i)),
           deaths.ctypes.data_as(_p), None, theta.ctypes.data_as(_p), None, None, diag.ctypes.data_as(_p), msg)
    return rc, theta, None, None, diag, msg.value.decode()


def test_the_bands_cover_the_force_the_grouped_deaths_came_from():
    """Deaths by single age from a known force (Gompertz-Makeham with a hump at 20), grouped
    into the abridged groups up to 85+ over ages 0-110; the 95% bands of ln mu, chosen by REML,
    cover the force at about 95% of the ages of 40 such tables."""
    rng = np.random.default_rng(5)
    age = np.arange(111)
    mu = 0.0004 + 0.00003 * np.exp(0.095 * age) + 0.0006 * np.exp(-0.5 * ((age - 20) / 4.0) ** 2)
    mu[0] = 0.006
    exposure = 1e6 * np.exp(-np.cumsum(mu))
    covered = []
    for _ in range(40):
        deaths = np.add.reduceat(rng.poisson(exposure * mu).astype(float), ABRIDGED)
        rc, theta, se, _, _, msg = grouped1(111, ABRIDGED, deaths, exposure)
        assert rc == 0, msg
        covered.append(np.abs(theta - np.log(mu)) <= 1.959964 * se)
    rate = np.mean(covered)
    assert 0.88 <= rate <= 0.995, rate


def test_reml_with_the_dispersion_is_the_least_of_its_profile_over_h():
    """REML with the dispersion searches h with phi profiled out; the dense profile's least point,
    from a grid of ln h every 0.1 and a golden-section search between the best point's neighbours,
    is the library's h, and at that h phi (Pearson's) and edf are the dense fit's. The deaths:
    ages 40-99 in three-year groups, each age's negative binomial of variance 3 times its mean."""
    rng = np.random.default_rng(4)
    age = np.arange(40, 100)
    exposure = 2e4 * np.exp(-0.02 * (age - 40))
    mean = exposure * np.exp(-10.0 + 0.1 * age + 0.3 * np.sin(age / 6.0))
    first = list(range(0, 60, 3))
    deaths = np.add.reduceat(rng.negative_binomial(mean / 2, 1 / 3).astype(float), first)
    rc, theta, _, _, diag, msg = grouped1(60, first, deaths, exposure, dispersion=1)
    assert rc == 0, msg
    profile = lambda x: Dense(60, first, deaths, exposure, 2, math.exp(x)).criteria["reml phi"]  # noqa: E731
    grid = np.arange(-2.0, 20.0, 0.1)
    best = grid[np.argmin([profile(x) for x in grid])]
    a, b, golden = best - 0.1, best + 0.1, (math.sqrt(5) - 1) / 2
    while b - a > 1e-6:
        c, d = b - golden * (b - a), a + golden * (b - a)
        a, b = (a, d) if profile(c) < profile(d) else (c, b)
    assert diag[H] == pytest.approx(math.exp((a + b) / 2), rel=1e-3)
    at = Dense(60, first, deaths, exposure, 2, diag[H], theta)
    assert profile(math.log(diag[H])) <= profile((a + b) / 2) + 1e-9 * abs(profile(a))
    assert diag[DISPERSION] == pytest.approx(at.phi, rel=1e-6) and diag[DISPERSION] > 3
    assert diag[EDF] == pytest.approx(at.stats[EDF], rel=1e-6)


def life_table1(n, order, h, k, first, exposure, theta, dispersion=1.0, level=0.95, open_=1):
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitLifeTable1
    f.argtypes = [_i, _i, _d, _d, _d, _i, ctypes.POINTER(_i), _p, _p, _d, _d, _i, _p, ctypes.c_char_p]
    f.restype = _i
    first = np.ascontiguousarray(first, dtype=np.int32)
    table, msg = np.zeros((n, 12)), ctypes.create_string_buffer(256)
    rc = f(n, order, h, 0.0, dispersion, k, first.ctypes.data_as(ctypes.POINTER(_i)), exposure.ctypes.data_as(_p),
           theta.ctypes.data_as(_p), 1e5, level, open_, table.ctypes.data_as(_p), msg)
    assert rc == 0, msg.value
    return table


def expectation(theta):
    """e_x of every age of an open table at the forces e^theta."""
    mu = np.exp(theta)
    p = np.exp(-mu)
    e = np.empty_like(mu)
    e[-1] = 1.0 / mu[-1]
    for x in range(len(mu) - 2, -1, -1):
        e[x] = (1.0 - p[x]) / mu[x] + p[x] * e[x + 1]
    return e


def test_the_life_table_and_residuals_of_a_grouped_fit():
    """The life table rebuilds the grouped fit's system: the errors of q are the fit's standard
    errors carried to q, and those of e are sqrt(phi*g'A^-1 g) with the dense model's A; the
    residuals, one a group, square to the deviance."""
    n, deaths, e = us_grouped()
    rc, theta, se, _, diag, msg = grouped1(n, ABRIDGED, deaths, e, h=30.0, tol=1e-15, dispersion=1)
    assert rc == 0, msg
    phi = diag[DISPERSION]
    table = life_table1(n, 2, 30.0, len(ABRIDGED), ABRIDGED, e, theta, dispersion=phi)
    mu = np.exp(theta)
    np.testing.assert_allclose(table[:-1, 1], (mu * np.exp(-mu) * se)[:-1], rtol=1e-12)
    ref = Dense(n, ABRIDGED, deaths, e, 2, 30.0, theta)
    step, grad = 1e-6, np.empty((n, n))
    for i in range(n):
        up, down = theta.copy(), theta.copy()
        up[i] += step
        down[i] -= step
        grad[:, i] = (expectation(up) - expectation(down)) / (2 * step)
    np.testing.assert_allclose(table[:, 9], np.sqrt(phi * np.einsum("xi,ij,xj->x", grad, ref.covariance, grad)),
                               rtol=1e-5)
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitResiduals
    f.argtypes = [_i, _i, _i, ctypes.POINTER(_i), _p, _p, _p, _d, _p, ctypes.c_char_p]
    f.restype = _i
    first = np.ascontiguousarray(ABRIDGED, dtype=np.int32)
    r = np.zeros(len(ABRIDGED))
    assert f(n, 2, len(ABRIDGED), first.ctypes.data_as(ctypes.POINTER(_i)), deaths.ctypes.data_as(_p),
             e.ctypes.data_as(_p), theta.ctypes.data_as(_p), phi, r.ctypes.data_as(_p), None) == 0
    assert np.sum(r ** 2) * phi == pytest.approx(diag[DEV], rel=1e-12)


# The package: graduate_counts on deaths labelled by age group.
LABELS = ["0", "1-4"] + [f"{a}-{a + 4}" for a in range(5, 85, 5)] + ["85+"]


def us_series():
    import pandas as pd
    D, E = fitdata.us_counts(years=[2014])
    return pd.Series(np.add.reduceat(D[2014].to_numpy(), ABRIDGED), index=LABELS), E[2014]


def test_labelled_groups_give_the_library_s_bits_by_single_age():
    import tavrel
    deaths, exposure = us_series()
    g = tavrel.graduate_counts(deaths, exposure)
    rc, theta, se, edf, diag, msg = grouped1(101, ABRIDGED, deaths.to_numpy(), exposure.to_numpy())
    assert rc == 0, msg
    fitdata.same_bits(g.values, theta)
    fitdata.same_bits(g.std_errors, se)
    assert list(g.rates.index) == list(range(101)) and g.h == diag[H]
    # The same groups by their bounds, or labelled in another order, are the same fit.
    bounds = [(a, b - 1) for a, b in zip(ABRIDGED, ABRIDGED[1:])] + [(85, None)]
    fitdata.same_bits(tavrel.graduate_counts(deaths.to_numpy(), exposure, groups=bounds).values, theta)
    fitdata.same_bits(tavrel.graduate_counts(deaths[::-1], exposure).values, theta)
    frame = g.to_frame()
    assert list(frame.columns[:5]) == ["age", "group", "group_deaths", "group_exposure", "observed_rate"]
    assert frame["expected_deaths"].groupby(frame["group"], sort=False).sum().to_numpy() == \
        pytest.approx(np.add.reduceat(exposure.to_numpy() * np.exp(theta), ABRIDGED), rel=1e-12)
    table = g.life_table()
    assert list(table.index) == list(range(101)) and table.loc[100, "q"] == 1.0
    assert "19: 0, 1-4, 5-9, ..., 85+ (to age 100)" in g.summary()
    # Beyond the groups' ages, at the same smoothing: the data's ages do not move (to rounding)
    # and the errors widen away from them.
    wider = g.predict(ages=range(0, 111))
    assert list(wider.rates.index) == list(range(111)) and wider.h == g.h
    np.testing.assert_allclose(wider.values[:101], theta, rtol=1e-9, atol=1e-9)
    assert np.all(np.diff(wider.std_errors[100:]) > 0)
    assert g.plot() is not None
    # An open group to a last age beyond the exposures' is refused for the ages they lack.
    with pytest.raises(ValueError, match="the exposures have no age 101"):
        tavrel.graduate_counts(deaths, exposure, last_age=110)


def test_without_exposures_a_distribution_of_the_deaths_and_grouped_exposures_spread_evenly():
    import tavrel
    deaths, exposure = us_series()
    g = tavrel.graduate_counts(deaths)  # the open group to 110
    assert g.rates.index[-1] == 110 and g.rates.sum() == pytest.approx(deaths.sum(), rel=1e-6)
    with pytest.raises(ValueError, match="a life table needs the exposures"):
        g.life_table()
    grouped = deaths.copy()
    grouped[:] = np.add.reduceat(exposure.to_numpy(), ABRIDGED)
    with pytest.warns(tavrel.TavrelWarning, match="spread evenly over its ages"):
        e = tavrel.graduate_counts(deaths, grouped, last_age=100)
    assert e.groups.exposure == "grouped" and "grouped, each spread evenly" in e.summary()


@pytest.mark.parametrize("why,labels,code,text", [
    ("ages in no group", ["0", "5-9", "10+"], 24, "ages 1-4 lie between the groups '0' and '5-9', in neither"),
    ("groups that share ages", ["0-4", "3-9", "10+"], 25, "the groups '0-4' and '3-9' share ages 3-4"),
    ("an open group before another", ["0-4", "5+", "5-9"], 27, "the open group '5+' comes before '5-9'"),
    ("a group that ends before it starts", ["0-4", "9-5", "10+"], 26, "the group '9-5' ends before it starts"),
], ids=lambda x: x if isinstance(x, str) and " " in x else "")
def test_bad_groupings(why, labels, code, text):
    import pandas as pd
    import tavrel
    deaths = pd.Series(np.full(len(labels), 10.0), index=labels)
    with pytest.raises(tavrel.TavrelError) as e:
        tavrel.graduate_counts(deaths, groups=labels if code == 27 else None, last_age=30)
    assert e.value.code == code and e.value.message.startswith(text), (why, e.value.message)


def test_overdispersion_widens_the_errors_and_is_reported():
    import tavrel
    from test_dispersion import overdispersed
    deaths, exposure = overdispersed()
    off = tavrel.graduate_counts(deaths, exposure, h=300.0)
    on = tavrel.graduate_counts(deaths, exposure, h=300.0, overdispersion=True)
    assert off.diagnosis.dispersion == 1.0 and on.diagnosis.dispersion > 3
    np.testing.assert_allclose(on.std_errors, off.std_errors * math.sqrt(on.diagnosis.dispersion), rtol=1e-14)
    fitdata.same_bits(on.values, off.values)
    assert "dispersion" in on.summary()
    with pytest.raises(ValueError, match="overdispersion = 1"):
        tavrel.graduate_counts(deaths, exposure, overdispersion=1)


def test_graduate_many_estimates_each_series_dispersion():
    import pandas as pd
    import tavrel
    from test_dispersion import overdispersed
    frames = []
    for seed in (11, 12):
        deaths, exposure = overdispersed(seed=seed)
        frames.append(pd.DataFrame({"key": seed, "age": np.arange(50, 90), "d": deaths, "e": exposure}))
    frame = pd.concat(frames, ignore_index=True)
    out = tavrel.graduate_many(frame, "key", deaths="d", exposure="e", overdispersion=True, threads=2)
    for seed, part in out.groupby("key"):
        given = frame[frame["key"] == seed]
        one = tavrel.graduate_counts(given["d"].to_numpy(), given["e"].to_numpy(), overdispersion=True)
        fitdata.same_bits(part["std_error"], one.std_errors)
        assert part["h"].iloc[0] == one.h and part["dispersion"].iloc[0] == one.diagnosis.dispersion > 1.5
    with pytest.raises(ValueError, match="overdispersion=True is for the counts model"):
        tavrel.graduate_many(frame, "key", value="d", overdispersion=True)
