"""Labels, cells beyond the data and the results that show themselves: pandas inputs paired by
label against the same data filled by hand, predict() against a refit on the extended cells at the
same smoothing, the frame, the summary, the warnings, the pictures (rendered to PNG), and the
namespace.

ctest runs it with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libraries."""
import importlib.util
import inspect
import warnings

import numpy as np
import pandas as pd
import pytest

import fitdata
import tavrel

D14, E14 = (x[2014] for x in fitdata.us_counts())           # US males 2014, ages 0-100, as counts
Q14 = pd.read_csv(fitdata.BUNDLED).query("sex == 'male' and year == 2014 and age <= 100").set_index("age").q
DG, EG = fitdata.us_counts(years=range(1990, 2015), ages=range(0, 101))
AGES = pd.RangeIndex(0, 101, name="age")


def filled(series, fill, index):
    """A Series reindexed by hand, fill at the labels it lacks."""
    return series.reindex(index, fill_value=fill)


def dropped(x, labels):
    return x.drop(labels) if x.ndim == 1 else x.drop(columns=labels)


# why, the call with labelled input, the same call on the data filled by hand (numpy, positional),
# the labels of the result, what the warning says (None: no warning)
LABELS = [
    ("a gap among the ages, as missing cells of the counts",
     lambda: tavrel.graduate_counts(dropped(D14, range(40, 60)), dropped(E14, range(40, 60))),
     lambda: tavrel.graduate_counts(np.where((AGES >= 40) & (AGES < 60), 0.0, D14),
                                    np.where((AGES >= 40) & (AGES < 60), 0.0, E14)),
     AGES, "ages 40-59 are not in deaths or exposure: graduated as missing cells (deaths and exposure 0)"),
    ("a gap in a Series of rates, weight left out",
     lambda: tavrel.graduate(np.log(dropped(Q14, [50, 51, 70])), h=100.0),
     lambda: tavrel.graduate(np.log(Q14).to_numpy(), np.where(np.isin(AGES, [50, 51, 70]), 0.0, 1.0), h=100.0),
     AGES, "ages 50-51, 70 are not in raw: graduated as missing cells (weight 0)"),
    ("ages in another order are sorted",
     lambda: tavrel.graduate_counts(D14.iloc[::-1], E14.sample(frac=1.0, random_state=3)),
     lambda: tavrel.graduate_counts(D14.to_numpy(), E14.to_numpy()), AGES, None),
    ("inputs on other labels, aligned on their union",
     lambda: tavrel.graduate(np.log(Q14[Q14.index >= 10]), D14[D14.index <= 90], h=50.0),
     lambda: tavrel.graduate(np.log(Q14).to_numpy(), np.where((AGES >= 10) & (AGES <= 90), D14, 0.0), h=50.0),
     AGES, "ages 0-9 are in weight, not in raw; ages 91-100 are in raw, not in weight"),
    ("a numpy weight takes the labels of the Series beside it",
     lambda: tavrel.graduate(np.log(dropped(Q14, [5])), dropped(D14, [5]).to_numpy(), h=50.0),
     lambda: tavrel.graduate(np.log(Q14).to_numpy(), np.where(AGES == 5, 0.0, D14), h=50.0),
     AGES, "ages 5 are not in raw or weight"),
    ("a grid with missing years, as missing columns",
     lambda: tavrel.graduate_counts_grid(dropped(DG, [1995, 2001]), dropped(EG, [1995, 2001]), h=1e5, v=1.0),
     lambda: tavrel.graduate_counts_grid(np.where(np.isin(DG.columns, [1995, 2001]), 0.0, DG),
                                         np.where(np.isin(EG.columns, [1995, 2001]), 0.0, EG), h=1e5, v=1.0),
     (AGES, DG.columns), "years 1995, 2001 are not in deaths or exposure"),
    ("a grid whose columns come in another order",
     lambda: tavrel.graduate_grid(np.log(DG / EG).iloc[5:, ::-1], DG.iloc[5:], h=1e4, v=1.0),
     lambda: tavrel.graduate_grid(np.log(DG / EG).iloc[5:].to_numpy(), DG.iloc[5:].to_numpy(), h=1e4, v=1.0),
     (DG.index[5:], DG.columns), None),
]


@pytest.mark.parametrize("why,labelled,by_hand,labels,warning", LABELS, ids=[c[0][:40] for c in LABELS])
def test_labels_pair_the_cells_as_filling_them_by_hand_would(why, labelled, by_hand, labels, warning):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = labelled()
    said = [str(w.message) for w in caught if issubclass(w.category, tavrel.TavrelWarning) and "missing" in
            str(w.message)]
    if warning is None:
        assert not said
    else:
        assert len(said) == 1 and warning in said[0] and caught[0].filename == __file__
    expected = by_hand()
    for ours, theirs in ((got.values, expected.values), (got.std_errors, expected.std_errors)):
        fitdata.same_bits(ours, theirs)
    assert got.h == expected.h and got.diagnosis == expected.diagnosis
    if isinstance(labels, tuple):
        assert got.values.index.equals(labels[0]) and got.values.columns.equals(labels[1])
    else:
        assert got.values.index.equals(labels) and got.values.index.name == "age"


def test_the_issue_s_gap_gives_the_smoothing_of_missing_cells():
    with pytest.warns(tavrel.TavrelWarning):
        gap = tavrel.graduate_counts(dropped(D14, range(40, 60)), dropped(E14, range(40, 60)))
    positional = tavrel.graduate_counts(dropped(D14, range(40, 60)).to_numpy(), dropped(E14, range(40, 60)).to_numpy())
    # By position ages 39 and 60 are neighbours, and the jump between them takes smoothing away.
    assert len(gap.values) == 101 and len(positional.values) == 81 and gap.h > 2 * positional.h


def test_labels_that_cannot_be_cells_are_refused():
    with pytest.raises(ValueError, match=r"deaths's index holds age 3 more than once"):
        tavrel.graduate_counts(pd.Series([1.0, 2, 3, 4, 5, 6], index=[0, 1, 2, 3, 3, 4]), np.full(6, 10.0))
    with pytest.raises(ValueError, match="1,000,001 cells"):  # years 0 and 10^6: no gaps to fill
        tavrel.graduate(pd.Series(np.ones(5), index=[0, 1, 2, 3, 1_000_000]), h=1.0)


def test_other_labels_keep_their_order_and_take_no_cells_beyond():
    labels = ["0-4", "5-9", "10-14", "15-19", "20-24", "25-29"]
    y = pd.Series([1.0, 1.2, 1.5, 1.9, 2.4, 3.0], index=pd.Index(labels, name="group"))
    g = tavrel.graduate(y, h=1.0)
    assert g.values.index.tolist() == labels
    fitdata.same_bits(g.values, tavrel.graduate(y.to_numpy(), h=1.0).values)


def test_the_grid_axes_by_their_names():
    y, w = np.log(DG / EG).iloc[1:], DG.iloc[1:]
    named = tavrel.graduate_grid(y, w, age_order=3, year_order=1, age_h=5.0, year_h=200.0, age_r=0.01, year_r=-0.01)
    old = tavrel.graduate_grid(y, w, horder=1, vorder=3, h=200.0, v=5.0, hr=-0.01, vr=0.01)
    fitdata.same_bits(named.values, old.values)
    counts = tavrel.graduate_counts_grid(DG, EG, age_h=1.0, year_h=1e5, criterion="reml")
    assert (counts.v, counts.h) == (1.0, 1e5)
    for call in (lambda: tavrel.graduate_grid(y, w, h=1.0, year_h=1.0),
                 lambda: tavrel.graduate_counts_grid(DG, EG, vorder=2, age_order=2)):
        with pytest.raises(TypeError, match="two names of one setting"):
            call()


def test_settings_after_h_by_position_still_work_with_a_deprecation_warning():
    with pytest.warns(DeprecationWarning, match="pass criterion, hr by keyword"):
        old = tavrel.graduate_counts_grid(DG.to_numpy(), EG.to_numpy(), 2, 2, 1e5, None, "bic", 0.0)
    new = tavrel.graduate_counts_grid(DG.to_numpy(), EG.to_numpy(), 2, 2, 1e5, None, criterion="bic")
    fitdata.same_bits(old.values, new.values)
    with pytest.raises(TypeError, match="by position and by keyword"):
        tavrel.graduate_counts(D14, E14, 2, None, "bic", criterion="gcv")


# why, the fit, the cells asked for, the same data extended by hand at the fit's smoothing
def _refit_counts(fit, ages):
    index = pd.RangeIndex(min(ages), max(ages) + 1, name="age")
    return tavrel.graduate_counts(filled(D14, 0.0, index), filled(E14, 0.0, index), h=fit.h)


def _refit_gaussian(fit, ages):
    index = pd.RangeIndex(min(ages), max(ages) + 1, name="age")
    return tavrel.graduate(filled(np.log(Q14), np.nan, index), filled(D14, 0.0, index), h=fit.h)


def _refit_grid(fit, years):
    columns = pd.RangeIndex(min(years), max(years) + 1, name="year")
    return tavrel.graduate_counts_grid(DG.reindex(columns=columns, fill_value=0.0),
                                       EG.reindex(columns=columns, fill_value=0.0), h=fit.h, v=fit.v)


PREDICT = [
    ("counts closed at 120", lambda: tavrel.graduate_counts(D14, E14), range(0, 121), _refit_counts),
    ("log rates from age 20 back to 0 and on to 110", lambda: tavrel.graduate(np.log(Q14[20:]), D14[20:]),
     [0, 110], lambda fit, ages: tavrel.graduate(filled(np.log(Q14[20:]), np.nan, pd.RangeIndex(0, 111, name="age")),
                                                 filled(D14[20:], 0.0, pd.RangeIndex(0, 111, name="age")), h=fit.h)),
]


@pytest.mark.parametrize("why,fit,ages,refit", PREDICT, ids=[c[0] for c in PREDICT])
def test_predict_is_the_refit_on_the_extended_cells_at_the_same_smoothing(why, fit, ages, refit):
    fit = fit()
    predicted, expected = fit.predict(ages), refit(fit, ages)
    fitdata.same_bits(predicted.values, expected.values)
    fitdata.same_bits(predicted.std_errors, expected.std_errors)
    assert predicted.diagnosis == fit.diagnosis and predicted.h == fit.h  # the choice, on the data's cells
    inside = fit.values.index
    assert fitdata.relative(predicted.values[inside], fit.values) <= 1e-8  # 1-D: the data's values stay
    beyond = predicted.std_errors[predicted.std_errors.index > inside[-1]]
    assert (np.diff(beyond) > 0).all()  # widening away from the data
    # ages= on the graduating function is the same thing
    if isinstance(fit, tavrel.CountsGraduation):
        direct = tavrel.graduate_counts(D14, E14, ages=ages)
    else:
        direct = tavrel.graduate(np.log(Q14[20:]), D14[20:], ages=ages)
    fitdata.same_bits(direct.values, predicted.values)
    assert "lie beyond the data" in direct.summary()


def test_predict_on_a_grid_refits_the_extended_cells():
    fit = tavrel.graduate_counts_grid(DG, EG)
    predicted = fit.predict(years=range(2015, 2021))
    expected = _refit_grid(fit, range(1990, 2021))
    fitdata.same_bits(predicted.values, expected.values)
    assert predicted.values.columns[-1] == 2020 and predicted.values.index.equals(AGES)
    last = predicted.std_errors.loc[60]
    assert (np.diff(last.loc[2014:]) > 0).all()
    with pytest.raises(TypeError, match="years= for a grid only"):
        tavrel.graduate_counts(D14, E14).predict(years=[2020])


def test_numpy_input_is_extended_by_position():
    fit = tavrel.graduate_counts(D14.to_numpy(), E14.to_numpy(), ages=range(-5, 110))
    labelled = tavrel.graduate_counts(D14, E14, ages=range(-5, 110))
    assert isinstance(fit.values, np.ndarray) and fit.values.shape == (115,)
    fitdata.same_bits(fit.values, labelled.values)


def test_the_frame_names_what_each_column_holds():
    with pytest.warns(tavrel.TavrelWarning):
        counts = tavrel.graduate_counts(dropped(D14, [30]), dropped(E14, [30]))
    frame = counts.to_frame()
    assert list(frame.columns) == ["age", "deaths", "exposure", "observed_rate", "ln_mu", "mu", "q", "std_error",
                                   "mu_lower", "mu_upper", "edf", "deviance_residual"]
    row = frame.set_index("age")
    np.testing.assert_array_equal(row.ln_mu, counts.values)
    np.testing.assert_array_equal(row.mu_lower, counts.band().lower)
    assert np.isnan(row.observed_rate[30]) and np.isnan(row.deviance_residual[30]) and row.exposure[30] == 0
    d, fitted = row.deaths[50], row.exposure[50] * row.mu[50]
    term = d * np.log(d / fitted) - (d - fitted)
    expected = np.sign(d - fitted) * np.sqrt(2 * term)
    # The reference loses digits to its own cancellation, about eps*(d + fitted) of term.
    assert abs(row.deviance_residual[50] - expected) <= 4 * np.finfo(float).eps * (d + fitted) / term * abs(expected)
    assert row.q[50] == tavrel.q_from_mu(row.mu[50])

    g = tavrel.graduate(np.log(Q14), D14, h=50.0)
    frame = g.to_frame(level=0.9)
    assert list(frame.columns) == ["age", "observed", "weight", "graduated", "std_error", "lower", "upper", "edf",
                                   "weighted_residual"]
    np.testing.assert_array_equal(frame.weighted_residual, np.sqrt(D14) * (np.log(Q14) - g.values))
    np.testing.assert_array_equal(frame.lower, g.band(0.9).lower)

    grid = tavrel.graduate_counts_grid(DG, EG, h=1e5, v=1.0).to_frame()
    assert len(grid) == DG.size and list(grid.columns[:2]) == ["age", "year"]
    assert grid.year.iloc[0] == grid.year.iloc[100] == 1990 and grid.age.iloc[101] == 0  # by year, then age


def test_series_are_named_for_what_they_hold():
    c = tavrel.graduate_counts(D14, E14, h=50.0)
    lower, upper = c.band()
    assert [x.name for x in (c.values, c.rates, c.std_errors, c.edf, lower, upper)] == [
        "ln_mu", "mu", "std_error", "edf", "mu_lower", "mu_upper"]
    g = tavrel.graduate(np.log(Q14).rename("ln_q"), D14, h=50.0)
    assert [x.name for x in (g.values, g.std_errors, *g.band())] == ["ln_q", "std_error", "lower", "upper"]


def test_repr_and_summary_say_what_the_fit_is():
    c = tavrel.graduate_counts(D14, E14)
    assert "\n" not in repr(c) and repr(c).startswith("<CountsGraduation: 101 cells, age 0-100, order 2, h = ")
    text = c.summary()
    for part in ("Poisson", "order       2", f"REML = {c.diagnosis.reml:.6g}", f"edf         {c.diagnosis.edf:.4g} "
                 f"of n+ = 101", f"deviance    {c.diagnosis.dev:.6g}", "penalty", "iterations"):
        assert part in text, part
    assert repr(text) == text  # shows as itself at the prompt
    grid = tavrel.graduate_grid(np.log(DG / EG).iloc[1:], DG.iloc[1:], age_h=3.0)
    assert "h = " in repr(grid) and "v = 3 fixed" in grid.summary() and "by REML" in grid.summary()
    # A choice that the diagnosis flags at the top of the search: the summary says what that means.
    line = tavrel.graduate(1.0 + 0.1 * np.arange(30.0), np.full(30, 100.0))
    flagged = line._diag.copy()
    flagged[tavrel._fit_codes.TAVREL_FIT_AT_BOUND] = tavrel.AtBound.H_AT_MAX
    line._choice, line._views = flagged, None
    assert "note       h is at the upper bound of its search, 1e+12: what the differences leave" in line.summary()


def test_values_not_above_0_from_observations_above_0_warn():
    with pytest.warns(tavrel.TavrelWarning, match=r"graduated values are at or below 0 \(at age .*\).*inverse-variance"
                      r" weights.*graduate_counts") as caught:
        g = tavrel.graduate(Q14)  # unit weights on q, as in the issue
    assert caught[0].filename == __file__ and "at or below 0" in g.summary()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tavrel.graduate(Q14, E14 / Q14)  # inverse variances: none below 0
        tavrel.graduate(np.log(Q14), D14)  # values of any sign: nothing to say


def test_life_table_is_the_fitted_system_s():
    c = tavrel.graduate_counts(D14, E14, ages=range(0, 111))
    system = c.system
    assert system.model == "counts" and system.orders == (2,) and system.h == c.h and system.ages.equals(
        c.values.index)
    np.testing.assert_array_equal(system.values, c.values)
    assert system.weight[-1] == 0 and system.weight[0] == E14[0]
    table = c.life_table()
    assert table.index.equals(c.values.index)
    np.testing.assert_allclose(table["q"].iloc[:-1], -np.expm1(-np.asarray(c.rates)[:-1]), rtol=1e-15)
    assert table["q"].iloc[-1] == 1.0 and (table["e_lower"] < table["e"]).all()


def test_the_namespace_is_the_api_alone():
    public = [n for n in dir(tavrel) if not n.startswith("__")]
    assert sorted(public) == sorted(tavrel.__all__) and all(hasattr(tavrel, n) for n in tavrel.__all__)
    assert issubclass(tavrel.TavrelWarning, UserWarning) and tavrel.Graduation.__module__ == "tavrel"
    for f in (tavrel.graduate, tavrel.graduate_grid, tavrel.graduate_counts, tavrel.graduate_counts_grid,
              tavrel.graduate_many):
        assert inspect.signature(f).parameters["criterion"].kind is inspect.Parameter.KEYWORD_ONLY


matplotlib = None
if importlib.util.find_spec("matplotlib") is not None:
    import matplotlib
    import matplotlib.pyplot


@pytest.mark.skipif(matplotlib is None, reason="matplotlib is not installed")
def test_pictures_render(tmp_path):
    with pytest.warns(tavrel.TavrelWarning):
        few = tavrel.graduate_counts(np.round(D14 / 50), dropped(np.round(E14 / 50), [30]), ages=range(0, 111))
    sequence = few.plot()
    top, bottom = sequence.axes
    assert top.get_yscale() == "log" and "0" in [t.get_text() for t in top.get_yticklabels()]  # the row of zeros
    assert bottom.get_ylabel() == "deviance residual"
    gaussian = tavrel.graduate(np.log(Q14), D14).plot(title="ln q")
    assert gaussian.axes[0].get_yscale() == "linear" and gaussian.axes[0].get_title() == "ln q"
    grid = tavrel.graduate_counts_grid(DG, EG, h=1e5, v=1.0).plot()
    assert len(grid.axes[0].images) == 1 and sum(len(a.images) for a in grid.axes) == 3
    for name, fig in (("sequence", sequence), ("gaussian", gaussian), ("grid", grid)):
        path = tmp_path / f"{name}.png"
        fig.savefig(path, dpi=60)
        assert path.stat().st_size > 10_000
        matplotlib.pyplot.close(fig)


def test_a_picture_without_matplotlib_says_how_to_get_it(monkeypatch):
    import sys
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match="plot.. draws with matplotlib, which is not installed"):
        tavrel.graduate(np.log(Q14), D14, h=5.0).plot()
