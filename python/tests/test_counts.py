"""graduate_counts and graduate_counts_grid: results shaped and labelled like the deaths, zero
deaths and unexposed cells, the smoothing fixed or chosen by each criterion, the peer's Poisson
fits (R WH 2.0), grids with fewer rows than columns, the iteration cap, bad input with its code,
and q_from_mu.

ctest runs it with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libraries."""
import decimal
import math

import numpy as np
import pandas as pd
import pytest

import fitdata
import tavrel
from tavrel import _fit_codes as codes

D, E = fitdata.us_counts(years=range(2003, 2015), ages=range(30, 71))  # 41 ages x 12 years
D14, E14 = D[2014], E[2014]
# Ages 0 to 100 with a fifth of the peer's exposures: on the full exposures GCV all but
# interpolates, here every criterion chooses inside its bounds.
ALL_AGES = fitdata.us_counts()
SMALL = (np.round(ALL_AGES[0][2014] / 5), ALL_AGES[1][2014] / 5)


def labels(x):
    return (x.index,) if x.ndim == 1 else (x.index, x.columns)


# why, call, the deaths as given
SHAPES = [
    ("arrays, h chosen", lambda: tavrel.graduate_counts(D14.to_numpy(), E14.to_numpy()), D14.to_numpy()),
    ("lists of integers", lambda: tavrel.graduate_counts(D14.astype(int).tolist(), E14.astype(int).tolist(), h=50.0),
     D14.tolist()),
    ("a Series", lambda: tavrel.graduate_counts(D14.rename("deaths"), E14, h=50.0), D14.rename("deaths")),
    ("a DataFrame, both chosen", lambda: tavrel.graduate_counts_grid(D, E), D),
    ("a DataFrame of years by ages, v chosen", lambda: tavrel.graduate_counts_grid(D.T, E.T, h=30.0), D.T),
]


@pytest.mark.parametrize("why,call,given", SHAPES, ids=[c[0] for c in SHAPES])
def test_results_are_shaped_and_labelled_like_the_deaths(why, call, given):
    g = call()
    lower, upper = g.band()
    arrays = (g.values, g.rates, g.std_errors, g.edf, lower, upper)
    if isinstance(given, (pd.Series, pd.DataFrame)):
        for a in arrays:
            assert type(a) is type(given) and all(p.equals(q) for p, q in zip(labels(a), labels(given)))
    else:
        assert all(type(a) is np.ndarray and a.shape == np.shape(given) for a in arrays)
    fitdata.same_bits(g.rates, np.exp(np.asarray(g.values)))
    assert np.all(np.asarray(lower) < np.asarray(g.rates)) and np.all(np.asarray(g.rates) < np.asarray(upper))
    assert (g.v is None) == (np.ndim(given) == 1)
    assert g.diagnosis.iterations >= 1 and g.diagnosis.all_iterations >= g.diagnosis.iterations


def test_the_band_is_on_the_rate_scale():
    g = tavrel.graduate_counts(D14, E14, h=50.0)
    lower, upper = g.band(0.9)
    z = 1.6448536269514722
    np.testing.assert_allclose(lower, np.exp(g.values - z * g.std_errors), rtol=1e-15)
    np.testing.assert_allclose(upper, np.exp(g.values + z * g.std_errors), rtol=1e-15)


@pytest.mark.parametrize("criterion", fitdata.CRITERIA)
def test_each_criterion_chooses_its_own_minimum(criterion):
    """Moving the chosen h by 2 % either way raises the criterion that chose it. The fit at a
    fixed h starts afresh rather than from the search's last fit, so it agrees to the tolerance
    of the iterations, not to the bit."""
    best = tavrel.graduate_counts(*SMALL, 2, criterion=criterion)
    assert best.diagnosis.evaluations > 1 and not best.diagnosis.at_bound
    value = getattr(best.diagnosis, criterion)
    with pytest.warns(DeprecationWarning, match="pass criterion by keyword"):  # as older calls pass it
        fixed = tavrel.graduate_counts(*SMALL, 2, best.h, criterion)
    assert fitdata.relative(fixed.values, best.values) <= 1e-9 and fixed.diagnosis.evaluations == 1
    assert abs(getattr(fixed.diagnosis, criterion) - value) <= 1e-9 * abs(value)
    for step in (1.02, 1 / 1.02):
        assert getattr(tavrel.graduate_counts(*SMALL, 2, best.h * step).diagnosis, criterion) > value


def test_one_smoothing_of_a_grid_chosen():
    both = tavrel.graduate_counts_grid(D, E, 2, 2)
    v_alone = tavrel.graduate_counts_grid(D, E, 2, 2, h=both.h)
    assert v_alone.h == both.h and abs(v_alone.v / both.v - 1) <= 1e-3
    assert v_alone.diagnosis.reml >= both.diagnosis.reml - 1e-9 * abs(both.diagnosis.reml)


# case: the peer's smoothing fixed, and for a criterion the peer's choice made again
PEER_CASES = ["1d-poisson-q2-fixed1000", "1d-poisson-q2-REML", "1d-poisson-q2-AIC", "2d-poisson-q22-REML"]
STATISTICS = {"dev": "dev", "pen": "pen", "edf": "sum_edf", "n_pos": "n_pos", "aic": "AIC", "bic": "BIC",
              "gcv": "GCV", "reml": "REML"}


@pytest.mark.parametrize("case", PEER_CASES)
def test_the_peer_s_fits(case):
    """Values within 1e-8, standard errors and edf within 1e-6: WH stops its iterations at about
    1.5e-8. Ages as rows, WH's (lambda_age, lambda_year) are (v, h)."""
    summary, fits = fitdata.peer(case)
    orders, lam = [int(x) for x in fitdata.numbers(summary.order)], fitdata.numbers(summary["lambda"])
    if case.startswith("1d"):
        def call(h=None, v=None, **k):
            return tavrel.graduate_counts(fits.deaths, fits.exposure, orders[0], h, **k)
    else:
        lam = lam[::-1]

        def call(h=None, v=None, **k):
            return tavrel.graduate_counts_grid(fits["deaths"], fits["exposure"], orders[1], orders[0], h, v, **k)
    at = call(*lam)
    assert fitdata.relative(at.values, fits["y_hat"]) <= 1e-8
    assert fitdata.relative(at.std_errors, fits["std_y_hat"]) <= 1e-6
    assert fitdata.relative(at.edf, fits["edf"]) <= 1e-6
    got = [getattr(at.diagnosis, name) for name in STATISTICS]
    assert fitdata.relative(got, [summary[column] for column in STATISTICS.values()]) <= 1e-6
    if summary.criterion != "fixed":
        criterion = summary.criterion.lower()
        best = call(criterion=criterion)
        chosen = [best.h] if best.v is None else [best.h, best.v]
        # The grid's REML is flat to 1e-8 over a few parts in a thousand of h: its value decides.
        assert fitdata.relative(chosen, lam) <= (1e-3 if best.v is None else 2e-3)
        assert getattr(best.diagnosis, criterion) <= summary[summary.criterion] * (1 + 1e-9)


def test_zero_deaths_and_unexposed_cells():
    """Zero deaths are data: they pull the rate down, and their band holds. A cell with exposure 0
    (and so no deaths) is missing, inside the table or at its end: no edf, a wider band, and the
    same fit of the others whatever the deaths of neighbouring cells would have been."""
    d, e = D14.to_numpy().copy(), E14.to_numpy().copy()
    d[[2, 3]] = 0.0
    zero = tavrel.graduate_counts(d, e, h=50.0)
    some = tavrel.graduate_counts(D14.to_numpy(), E14.to_numpy(), h=50.0)
    assert np.all(zero.rates[[2, 3]] < some.rates[[2, 3]])
    lower, upper = zero.band()
    assert np.all((lower < zero.rates) & (zero.rates < upper))

    d, e = D14.to_numpy().copy(), E14.to_numpy().copy()
    missing = [10, 39, 40]  # inside, and the last two ages
    d[missing], e[missing] = 0.0, 0.0
    g = tavrel.graduate_counts(d, e, h=50.0)
    assert g.diagnosis.n_pos == 41 - 3 and np.all(g.edf[missing] == 0.0)
    assert np.all(np.isfinite(g.values)) and g.std_errors[10] > max(g.std_errors[9], g.std_errors[11])
    assert g.std_errors[40] > g.std_errors[39] > g.std_errors[38]

    grid_d, grid_e = D.copy(), E.copy()
    grid_e.iloc[:, 5], grid_d.iloc[:, 5] = 0.0, 0.0  # a year without exposure
    grid = tavrel.graduate_counts_grid(grid_d, grid_e, h=10.0, v=50.0)
    assert np.all(grid.edf[2008] == 0.0) and np.all(np.isfinite(grid.values))


def test_a_grid_turned_is_the_same_graduation_turned():
    """Fewer rows than columns: the results come back in the caller's orientation, bit for bit the
    transposed graduation, with h and v (and their trends) for the caller's directions."""
    tall = tavrel.graduate_counts_grid(D, E, 1, 3, 20.0, None, hr=0.01, vr=0.02)
    wide = tavrel.graduate_counts_grid(D.T, E.T, 3, 1, None, 20.0, hr=0.02, vr=0.01)
    assert (tall.h, tall.v) == (wide.v, wide.h)
    for a, b in ((tall.values, wide.values), (tall.std_errors, wide.std_errors), (tall.edf, wide.edf)):
        fitdata.same_bits(a, b.T)
    assert tall.diagnosis == wide.diagnosis


def test_the_iterations():
    """maxit caps the iterations of a fit (a clear code when they do not converge within it); a
    looser tol stops them sooner."""
    default = tavrel.graduate_counts(D14, E14, h=50.0)
    loose = tavrel.graduate_counts(D14, E14, h=50.0, tol=1e-4)
    assert loose.diagnosis.iterations < default.diagnosis.iterations <= codes.TAVREL_FIT_MAX_ITERATIONS
    capped = tavrel.graduate_counts(D14, E14, h=50.0, maxit=default.diagnosis.iterations)
    fitdata.same_bits(capped.values, default.values)
    with pytest.raises(tavrel.TavrelError) as caught:
        tavrel.graduate_counts(D14, E14, h=50.0, maxit=1)
    assert (caught.value.code, caught.value.message) == (codes.TAVREL_FIT_NO_CONVERGENCE,
                                                         "the iterations did not converge within maxit at h = 50")


FEW = np.ones(5)
BAD_CELL = pd.DataFrame(np.ones((5, 4)), index=pd.RangeIndex(60, 65, name="age"),
                        columns=pd.RangeIndex(2011, 2015, name="year"))
BAD_CELL.iloc[3, 2] = -2.0
CORNER = np.zeros((5, 5))
CORNER[0, 0] = 2.0
# why, call, function, code, the message
ERRORS = [
    ("negative deaths", lambda: tavrel.graduate_counts([1, -1, 1, 1, 1], FEW, 1, 1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_BAD_DEATHS, "deaths[1] is -1; it must be finite and not negative"),
    ("NaN deaths", lambda: tavrel.graduate_counts([1, 1, np.nan, 1, 1], FEW, 1, 1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_BAD_DEATHS, "deaths[2] is nan; it must be finite and not negative"),
    ("an infinite exposure", lambda: tavrel.graduate_counts(FEW, [1, 1, 1, 1, np.inf], 1, 1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_BAD_EXPOSURE, "exposure[4] is inf; it must be finite and not negative"),
    ("deaths without exposure", lambda: tavrel.graduate_counts(FEW, [1, 0, 1, 1, 1], 1, 1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_UNEXPOSED_DEATHS, "deaths[1] is 1 where exposure is 0"),
    ("one exposed age for a line", lambda: tavrel.graduate_counts([0, 0, 3, 0, 0], [0, 0, 9, 0, 0], 2, 1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_FEW_EXPOSED,
     "1 cells with exposure, fewer than the 2 that the differences need: the system is singular"),
    ("too few ages", lambda: tavrel.graduate_counts(FEW[:4], FEW[:4], 2, 1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_TOO_FEW, "n is 4; order 2 needs at least 5"),
    ("order 5", lambda: tavrel.graduate_counts(FEW, FEW, 5), "TavrelFitCounts1", codes.TAVREL_FIT_BAD_ORDER,
     "order is 5; it must be 1 to 4"),
    ("a trend that is not finite", lambda: tavrel.graduate_counts(FEW, FEW, 1, r=np.nan),
     "TavrelFitCounts1", codes.TAVREL_FIT_BAD_TREND, "r is nan; it must be finite"),
    ("a tolerance of 1", lambda: tavrel.graduate_counts(FEW, FEW, 1, tol=1.0),
     "TavrelFitCounts1", codes.TAVREL_FIT_BAD_ITERATION, "tol is 1; it must be in [0, 1), 0 for the default"),
    ("a negative cap", lambda: tavrel.graduate_counts(FEW, FEW, 1, maxit=-1),
     "TavrelFitCounts1", codes.TAVREL_FIT_BAD_ITERATION, "maxit is -1; it must be 0 (the default) or above"),
    ("grid: a bad cell, by its row, column and labels", lambda: tavrel.graduate_counts_grid(BAD_CELL, BAD_CELL, 1, 1),
     "TavrelFitCounts2", codes.TAVREL_FIT_BAD_DEATHS,
     "deaths[14] is -2; it must be finite and not negative; at deaths[3, 2] (age 63, year 2013)"),
    ("deaths at the first age alone: no finite fit", lambda: tavrel.graduate_counts([1, 0, 0, 0, 0, 0, 0, 0, 0],
                                                                                   [100] * 9),
     "TavrelFitCounts1", codes.TAVREL_FIT_NO_FINITE_FIT, "no finite fit: a polynomial of degree below 2, unseen by the "
     "penalty, can be 0 at the deaths (element 0) and below 0 at the 8 other exposed elements, whose rates fall to 0 "
     "along it without end"),
    ("grid: deaths in a corner alone", lambda: tavrel.graduate_counts_grid(CORNER, np.full((5, 5), 50.0), 2, 2),
     "TavrelFitCounts2", codes.TAVREL_FIT_NO_DEATHS, "no finite fit: a product of functions unseen by each "
     "direction's differences can be 0 at the 1 cells with deaths and below 0 at the 24 other exposed cells, whose "
     "rates fall to 0 along it without end"),
    ("grid: too few years", lambda: tavrel.graduate_counts_grid(np.ones((5, 4)), np.ones((5, 4)), 2, 1),
     "TavrelFitCounts2", codes.TAVREL_FIT_TOO_FEW, "col is 4; horder 2 needs at least 5"),
]


@pytest.mark.parametrize("why,call,function,code,text", ERRORS, ids=[c[0] for c in ERRORS])
def test_codes_raise_tavrel_error(why, call, function, code, text):
    with pytest.raises(tavrel.TavrelError) as caught:
        call()
    assert (caught.value.function, caught.value.code, caught.value.message) == (function, code, text)


# why, call: each refused in Python, before the library is reached
INVALID = [
    ("exposure shorter than deaths", lambda: tavrel.graduate_counts(FEW, FEW[:4])),
    ("deaths with a label twice", lambda: tavrel.graduate_counts(pd.Series(FEW, index=[0, 1, 1, 2, 3]), FEW)),
    ("deaths as text", lambda: tavrel.graduate_counts(["1"] * 5, FEW)),
    ("a grid of one dimension", lambda: tavrel.graduate_counts_grid(FEW, FEW)),
    ("h = 0", lambda: tavrel.graduate_counts(FEW, FEW, h=0.0)),
    ("a negative v", lambda: tavrel.graduate_counts_grid(BAD_CELL.abs(), BAD_CELL.abs(), 1, 1, v=-1.0)),
    ("an unknown criterion", lambda: tavrel.graduate_counts(FEW, FEW, criterion="deviance")),
    ("maxit not an integer", lambda: tavrel.graduate_counts(FEW, FEW, maxit=2.5)),
    ("tol not a number", lambda: tavrel.graduate_counts(FEW, FEW, tol="small")),
]


@pytest.mark.parametrize("why,call", INVALID, ids=[c[0] for c in INVALID])
def test_invalid_arguments_raise_value_error(why, call, monkeypatch):
    calls = []
    monkeypatch.setattr(tavrel._library, "fit_library", lambda: calls.append(1))
    with pytest.raises(ValueError):
        call()
    assert not calls


def test_q_from_mu():
    # Within an ulp of 1 - e^-mu in 400 digits, enough for a mu of 1e-300, however small mu is
    # (1 - exp(-mu) keeps none of the digits of q below 1e-16).
    mu = [0.0, 1e-300, 1e-17, 1e-12, 1e-6, 1e-3, 0.5, 1.0, 10.0, 800.0]
    with decimal.localcontext() as digits:
        digits.prec = 400
        exact = np.array([float(1 - (-decimal.Decimal(m)).exp()) for m in mu])
    assert np.all(np.abs(tavrel.q_from_mu(mu) - exact) <= np.finfo(float).eps * exact)
    assert tavrel.q_from_mu(np.inf) == 1.0
    assert tavrel.q_from_mu(1e-10) == -math.expm1(-1e-10) and isinstance(tavrel.q_from_mu(0.5), float)
    assert np.isnan(tavrel.q_from_mu([0.1, np.nan])[1])
    s = pd.Series([0.01, 0.02], index=pd.Index([60, 61], name="age"), name="mu")
    q = tavrel.q_from_mu(s)
    assert isinstance(q, pd.Series) and q.index.equals(s.index) and q.name == "mu"
    frame = tavrel.q_from_mu(tavrel.graduate_counts_grid(D, E, h=10.0, v=50.0).rates)
    assert isinstance(frame, pd.DataFrame) and frame.columns.equals(D.columns)
    with pytest.raises(ValueError, match=r"mu\[1\] \(age 61\) is -0.02: a force of mortality must not be negative"):
        tavrel.q_from_mu(s * [1, -1])
    with pytest.raises(ValueError, match="mu must be numeric"):
        tavrel.q_from_mu(["0.1"])
