"""graduate and graduate_grid over the fit library: results shaped and labelled like the input, a
chosen smoothing that is the fixed one at the same value and a minimum of its own criterion, the
peer's fits (R WH 2.0), grids with fewer rows than columns, and the band.

ctest runs it with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libraries."""
import numpy as np
import pandas as pd
import pytest

import fitdata
import tavrel

RNG = np.random.default_rng(12)
AGES = pd.RangeIndex(40, 80, name="age")
# A log rate with some curvature and noise of a known variance, and the inverse variances.
SIGMA = 0.05 + 0.002 * np.arange(40)
Y = -9.5 + 0.09 * AGES.to_numpy() + 0.0004 * (AGES.to_numpy() - 60) ** 2 + SIGMA * RNG.standard_normal(40)
W = 1 / SIGMA ** 2
YEARS = pd.RangeIndex(2001, 2013, name="year")
GRID = (Y[:, None] - 0.015 * np.arange(12) + np.outer(SIGMA, np.cos(np.arange(12) / 2))
        + SIGMA[:, None] * RNG.standard_normal((40, 12)))
GW = W[:, None] * np.ones((1, 12))
FRAME = pd.DataFrame(GRID, index=AGES, columns=YEARS)


def labels(x):
    return (x.index,) if x.ndim == 1 else (x.index, x.columns)


# why, call, the input whose type and labels the arrays of the result have
SHAPES = [
    ("a list", lambda: tavrel.graduate(Y.tolist(), W.tolist(), h=100.0), Y.tolist()),
    ("an array, h chosen", lambda: tavrel.graduate(Y, W), Y),
    ("a Series", lambda: tavrel.graduate(pd.Series(Y, index=AGES, name="y"), W, h=100.0),
     pd.Series(Y, index=AGES, name="y")),
    ("a grid, both chosen", lambda: tavrel.graduate_grid(GRID, GW), GRID),
    ("a DataFrame, v chosen", lambda: tavrel.graduate_grid(FRAME, GW, h=5.0), FRAME),
    ("a DataFrame of years by ages: fewer rows than columns", lambda: tavrel.graduate_grid(FRAME.T, GW.T, v=5.0),
     FRAME.T),
]


@pytest.mark.parametrize("why,call,given", SHAPES, ids=[c[0] for c in SHAPES])
def test_results_are_shaped_and_labelled_like_raw(why, call, given):
    result = call()
    lower, upper = result.band()
    arrays = (result.values, result.std_errors, result.edf, lower, upper)
    if isinstance(given, (pd.Series, pd.DataFrame)):
        for a in arrays:
            assert type(a) is type(given)
            assert all(p.equals(q) for p, q in zip(labels(a), labels(given)))
        assert result.values.name == given.name if given.ndim == 1 else True
    else:
        assert all(type(a) is np.ndarray and a.shape == np.shape(given) for a in arrays)
    # Still the pair it was: values and stats, under their older names too.
    values, stats = result
    assert values is result.values is result.grad and stats is result.stats is result.stat
    assert isinstance(stats, tavrel.GraduationStats) and isinstance(result.diagnosis, tavrel.Diagnosis)
    assert (result.v is None) == (np.ndim(given) == 1)
    assert np.all(np.asarray(result.std_errors) > 0) and np.all(np.asarray(result.edf) > 0)


def diagnosis_without_evaluations(d):
    return d._replace(evaluations=0)


# why, call with the smoothings given (None: chosen), the names of those chosen
CHOICES = [
    ("a sequence", lambda h, v, c: tavrel.graduate(Y, W, 2, h, criterion=c), ("h",)),
    ("a sequence of order 3 with a trend", lambda h, v, c: tavrel.graduate(Y, W, 3, h, r=0.01, criterion=c), ("h",)),
    ("a grid, both", lambda h, v, c: tavrel.graduate_grid(GRID, GW, 2, 2, h, v, criterion=c), ("h", "v")),
    ("a grid, h alone", lambda h, v, c: tavrel.graduate_grid(GRID, GW, 2, 2, h, 30.0 if v is None else v,
                                                           criterion=c), ("h",)),
]


FLAGS = {"h": (tavrel.AtBound.H_AT_MIN, tavrel.AtBound.H_AT_MAX), "v": (tavrel.AtBound.V_AT_MIN, tavrel.AtBound.V_AT_MAX)}


def refused(call, h, v, criterion):
    """Whether the fit at (h, v) is past the conditioning limit."""
    try:
        call(h, v, criterion)
    except tavrel.TavrelError as e:
        assert e.code == tavrel._fit_codes.TAVREL_FIT_ILL_CONDITIONED, e
        return True
    return False


@pytest.mark.parametrize("criterion", fitdata.CRITERIA)
@pytest.mark.parametrize("why,call,chosen", CHOICES, ids=[c[0] for c in CHOICES])
def test_a_chosen_smoothing_is_the_fixed_one_there_and_a_minimum_of_its_criterion(why, call, chosen, criterion):
    """The chosen result is the fixed one at the chosen smoothing, bit for bit, and moving either
    chosen smoothing by 2 % either way raises the criterion that chose it: each name reaches its
    own criterion. One flagged at a bound lies within the factor 1.1 of it: of an end of the range
    [1e-6*s, 1e12*s] (s the mean weight), or of the edge of the conditioning limit, past which the
    fit 1.1 times further out is refused."""
    best = call(None, None, criterion)
    smoothing = {"h": best.h, "v": best.v}
    fixed = call(best.h, best.v, criterion)
    for mine, theirs in ((best.values, fixed.values), (best.std_errors, fixed.std_errors), (best.edf, fixed.edf)):
        fitdata.same_bits(mine, theirs)
    # A fixed smoothing is never flagged at a bound.
    assert (diagnosis_without_evaluations(best.diagnosis)._replace(at_bound=fixed.diagnosis.at_bound)
            == diagnosis_without_evaluations(fixed.diagnosis))
    assert best.diagnosis.evaluations > 1 and fixed.diagnosis.evaluations == 1 and not fixed.diagnosis.at_bound
    s = W.mean()
    value = getattr(best.diagnosis, criterion)
    for name in chosen:
        low, high = (flag in best.diagnosis.at_bound for flag in FLAGS[name])
        for flagged, out, end in ((low, 1 / 1.1, 1e-6 * s), (high, 1.1, 1e12 * s)):
            beyond = dict(smoothing, **{name: smoothing[name] * out})
            at_end = smoothing[name] * out <= end if out < 1 else smoothing[name] * out >= end
            if flagged:
                assert at_end or refused(call, beyond["h"], beyond["v"], criterion), (name, out)
        # At a bound the criterion is flat, to within its rounding, for a decade or more inside it:
        # the test there is that a tenth of the way in it is higher.
        for step in ((10.0,) if low else (0.1,) if high else (1.02, 1 / 1.02)):
            moved = dict(smoothing, **{name: smoothing[name] * step})
            if not 1e-6 * s <= moved[name] <= 1e12 * s or refused(call, moved["h"], moved["v"], criterion):
                continue  # beyond the bound that holds it
            assert getattr(call(moved["h"], moved["v"], criterion).diagnosis, criterion) > value


def test_criteria_are_named_in_any_case():
    fitdata.same_bits(tavrel.graduate(Y, W, criterion="AIC").values, tavrel.graduate(Y, W, criterion="aic").values)
    assert tavrel.graduate(Y, W).h == tavrel.graduate(Y, W, criterion="reml").h  # REML the default


PEER_CASES = ["1d-gauss-q2-REML", "1d-gauss-q2-GCV", "1d-gauss-q2-AIC", "1d-gauss-q2-BIC", "1d-gauss-q3-REML",
              "1d-gauss-q3-GCV", "1d-gauss-q3-AIC", "1d-gauss-q3-BIC", "1d-gauss-q2-fixed1000",
              "2d-gauss-q22-REML", "2d-gauss-q32-fixed"]
STATISTICS = {"dev": "dev", "pen": "pen", "edf": "sum_edf", "n_pos": "n_pos", "aic": "AIC", "bic": "BIC",
              "gcv": "GCV", "reml": "REML"}


def peer_call(case):
    """The peer's data of case, as the call of the package with the smoothing given (None: the
    peer's own choice is to be made), and the peer's smoothing and fits."""
    summary, fits = fitdata.peer(case)
    orders, lam = [int(x) for x in fitdata.numbers(summary.order)], fitdata.numbers(summary["lambda"])
    if case.startswith("1d"):
        y, w = fitdata.log_rates(fits.deaths, fits.exposure)
        return summary, fits, lam, lambda h=None, v=None, **k: tavrel.graduate(y, w, orders[0], h, **k)
    # Ages as rows: WH's (lambda_age, lambda_year) are (v, h), its orders (vorder, horder).
    y, w = fitdata.log_rates(fits["deaths"], fits["exposure"])
    return summary, fits, lam[::-1], lambda h=None, v=None, **k: tavrel.graduate_grid(y, w, orders[1], orders[0],
                                                                                      h, v, **k)


@pytest.mark.parametrize("case", PEER_CASES)
def test_the_peer_s_fits(case):
    summary, fits, lam, call = peer_call(case)
    at = call(*lam)
    for mine, theirs in ((at.values, fits["y_hat"]), (at.std_errors, fits["std_y_hat"]), (at.edf, fits["edf"])):
        if isinstance(theirs, pd.DataFrame):
            assert mine.index.equals(theirs.index) and mine.columns.equals(theirs.columns)
        assert fitdata.relative(mine, theirs) <= 1e-9
    # At GCV's choice the fit all but interpolates, and dev (and so GCV) is a sum of residuals of
    # 1e-7 that the two round differently: the statistics are compared elsewhere.
    if summary.criterion != "GCV":
        got = [getattr(at.diagnosis, name) for name in STATISTICS]
        assert fitdata.relative(got, [summary[column] for column in STATISTICS.values()]) <= 1e-9
    if summary.criterion in ("REML", "AIC", "BIC"):
        criterion = summary.criterion.lower()
        best = call(criterion=criterion)
        chosen = [best.h] if best.v is None else [best.h, best.v]
        assert fitdata.relative(chosen, lam) <= 1e-3
        assert getattr(best.diagnosis, criterion) <= summary[summary.criterion] * (1 + 1e-9)


def test_a_grid_turned_is_the_same_graduation_turned():
    """Fewer rows than columns: the library turns the grid; the results come back in the caller's
    orientation, with h, v and their flags for the caller's directions. The data are linear along
    the rows, so h (along them) is chosen at the top of its search: the edge of the conditioning
    limit, where v, chosen inside its range, is not held."""
    linear = GRID.mean(axis=1)[:, None] + 0.01 * np.arange(12)
    tall = tavrel.graduate_grid(linear, GW, 2, 3, hr=0.01, vr=-0.02)
    wide = tavrel.graduate_grid(linear.T, GW.T, 3, 2, hr=-0.02, vr=0.01)
    assert tall.diagnosis.at_bound == tavrel.AtBound.H_AT_MAX and wide.diagnosis.at_bound == tavrel.AtBound.V_AT_MAX
    assert (tall.h, tall.v) == (wide.v, wide.h)
    for a, b in ((tall.values, wide.values), (tall.std_errors, wide.std_errors), (tall.edf, wide.edf)):
        fitdata.same_bits(a, b.T)
    assert tall.stats.smoothness == wide.stats.vertical_smoothness


def test_the_band():
    g = tavrel.graduate(pd.Series(Y, index=AGES), W, h=100.0)
    for level, z in ((0.95, 1.959963984540054), (0.5, 0.6744897501960817)):
        lower, upper = g.band(level)
        np.testing.assert_allclose(lower, g.values - z * g.std_errors, rtol=1e-15)
        np.testing.assert_allclose(upper, g.values + z * g.std_errors, rtol=1e-15)
    for level in (0.0, 1.0, 95, np.nan):
        with pytest.raises(ValueError, match="level"):
            g.band(level)
