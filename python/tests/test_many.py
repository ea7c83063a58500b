"""graduate_many: every group of a long frame the bits of its own graduate (graduate_counts) call
on 1, 2 and 8 threads, both models, ages missing from a group, keys and ages in order; a bad
group among good ones; h per group; the arguments refused before the library is reached; and the
same frame from the workers of a LocalCluster of two processes, whatever the split.

ctest runs it with TAVREL_LIBRARY and TAVREL_FIT_LIBRARY set to the built libraries."""
import numpy as np
import pandas as pd
import pytest

import fitdata
import tavrel
from tavrel import _fit_codes as codes


def long_frame(years, ages=range(0, 110)):
    """The bundled rates of both sexes as pseudo counts (E = round(1e5*e^(-age/40)), D = round(E*q),
    as fitdata's), with y = ln(D/E) weighted by D, and a Gompertz table weighted by 2; one row a
    sex, year and age, in shuffled order."""
    rates = pd.read_csv(fitdata.BUNDLED)
    f = rates[rates.year.isin(list(years)) & rates.age.isin(list(ages))].copy()
    f["e"] = np.round(1e5 * np.exp(-f.age / 40))
    f["d"] = np.round(f.e * f.q)
    f["y"], f["w"] = fitdata.log_rates(f.d, f.e)
    f["t"], f["tw"] = -9.6 + 0.088 * f.age, 2.0
    return f.sample(frac=1.0, random_state=5).reset_index(drop=True)


# Three ages missing inside a group, and a group that starts at age 1.
FRAME = long_frame(range(2001, 2015))
FRAME = FRAME[~(((FRAME.sex == "male") & (FRAME.year == 2003) & FRAME.age.isin([50, 51, 52]))
                | ((FRAME.sex == "female") & (FRAME.year == 2010) & (FRAME.age == 0)))].reset_index(drop=True)
KEYS = ["sex", "year"]
GROUPS = sorted(FRAME.groupby(KEYS).groups)
H = {key: (30.0 if i % 3 == 0 else None) for i, key in enumerate(GROUPS)}  # every third fixed

# why, graduate_many's model arguments, the other arguments shared by both calls
MODELS = [
    ("Gaussian, order 3 with a trend and a table, GCV",
     dict(value="y", weight="w", table="t", tweight="tw"), dict(order=3, r=0.01, factor=0.2, criterion="gcv")),
    ("Poisson, REML", dict(deaths="d", exposure="e"), dict(order=2, criterion="reml")),
]
DIAGNOSIS = ["dev", "pen", "edf", "n_pos", "aic", "bic", "gcv", "reml", "evaluations", "at_bound"]


def alone(frame, key, model, shared, h=None):
    """graduate (graduate_counts) on one group, as a user would call it: the group's rows as
    Series on its ages from the first to the last, an age it lacks with weight (exposure) 0.
    Returns the ages, whether each was missing, and the result (or the exception raised)."""
    rows = frame[(frame.sex == key[0]) & (frame.year == key[1])].set_index("age").sort_index()
    rows = rows.reindex(pd.RangeIndex(rows.index[0], rows.index[-1] + 1, name="age"))
    missing = rows.q.isna().to_numpy()
    try:
        if "deaths" in model:
            result = tavrel.graduate_counts(rows.d.fillna(0.0), rows.e.fillna(0.0), h=h, **shared)
        else:
            result = tavrel.graduate(rows.y, rows.w.fillna(0.0), h=h, table=rows.t, tweight=rows.tw.fillna(0.0),
                                     **shared)
    except (ValueError, tavrel.TavrelError) as e:
        result = e
    return rows.index, missing, result


def same_as_alone(result, key, ages, missing, one):
    """The rows of a group in graduate_many's result hold its own call's bits, every one."""
    rows = result[(result.sex == key[0]) & (result.year == key[1])]
    assert rows.age.tolist() == ages.tolist() and rows.filled.tolist() == missing.tolist()
    for column, theirs in (("graduated", one.values), ("std_error", one.std_errors), ("edf", one.edf)):
        fitdata.same_bits(rows[column], theirs)
    if "rate" in result:
        fitdata.same_bits(rows.rate, one.rates)
    d = one.diagnosis._replace(at_bound=int(one.diagnosis.at_bound))._asdict()
    extra = ["iterations", "all_iterations"] if "rate" in result else []
    for name in DIAGNOSIS + extra + ["h"]:
        mine = rows["total_edf" if name == "edf" else name]
        assert (mine == mine.iloc[0]).all()
        fitdata.same_bits(mine.iloc[0], one.h if name == "h" else d[name])


@pytest.fixture(scope="module", params=MODELS, ids=[m[0] for m in MODELS])
def model(request):
    """A model, and each group's own call on it."""
    why, columns, shared = request.param
    own = {key: alone(FRAME, key, columns, shared, H[key]) for key in GROUPS}
    return columns, shared, own


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_every_group_is_its_own_call_on_any_number_of_threads(model, threads):
    columns, shared, own = model
    given = FRAME.copy()
    result = tavrel.graduate_many(FRAME, KEYS, **columns, **shared, h=H, threads=threads)
    pd.testing.assert_frame_equal(FRAME, given)  # the frame as it was
    # Keys in order, then ages; one row an age from a group's first to its last.
    assert list(result.columns[:4]) == ["sex", "year", "age", "filled"]
    assert list(dict.fromkeys(zip(result.sex, result.year))) == GROUPS
    assert len(result) == sum(len(ages) for ages, _, _ in own.values())
    assert result.filled.sum() == 3 and result.year.dtype == FRAME.year.dtype
    for key, (ages, missing, one) in own.items():
        same_as_alone(result, key, ages, missing, one)


def test_h_per_group():
    """A number fixes every group's h; the chosen ones given back as a Series (by a MultiIndex)
    give the same bits again, each now fixed."""
    columns, shared = MODELS[0][1:]
    fixed = tavrel.graduate_many(FRAME, KEYS, **columns, **shared, h=40.0)
    assert (fixed.h == 40.0).all() and (fixed.evaluations == 1).all()
    chosen = tavrel.graduate_many(FRAME, KEYS, **columns, **shared)
    again = tavrel.graduate_many(FRAME, KEYS, **columns, **shared, h=chosen.groupby(KEYS).h.first())
    for column in ("graduated", "std_error", "edf", "h", "reml"):
        fitdata.same_bits(again[column], chosen[column])
    assert (again.evaluations == 1).all() and (chosen.evaluations > 1).all()
    # One key: the mapping's keys are its values; NaN chooses, like None.
    one_key = FRAME[FRAME.year == 2014]
    by_sex = tavrel.graduate_many(one_key, "sex", **columns, **shared, h=pd.Series({"female": 25.0, "male": np.nan}))
    first = by_sex.groupby("sex").first()
    assert first.h["female"] == 25.0 and first.evaluations["female"] == 1 and first.evaluations["male"] > 1


SMALL = long_frame(range(2010, 2015), ages=range(20, 60))
BAD = ("male", 2012)


def damaged(frame, column, value, ages=None, drop=None):
    """frame with group BAD's column set to value at the ages (all when None), or with the rows
    of those ages dropped."""
    f = frame.copy()
    at = (f.sex == BAD[0]) & (f.year == BAD[1]) & (f.age.isin(ages) if ages is not None else True)
    if drop:
        return f[~at].reset_index(drop=True)
    f.loc[at, column] = value
    return f


GAUSSIAN, POISSON = dict(value="y", weight="w"), dict(deaths="d", exposure="e")
# why, the frame, the model's columns, check_finite, the code of the group in the batch
BAD_GROUPS = [
    ("a value that is not finite, checked", damaged(SMALL, "y", np.nan, [30]), GAUSSIAN, True,
     codes.TAVREL_FIT_BAD_VALUE),
    ("a value that is not finite, unchecked", damaged(SMALL, "y", np.nan, [30]), GAUSSIAN, False,
     codes.TAVREL_FIT_BAD_VALUE),
    ("a negative weight", damaged(SMALL, "w", -1.0, [41]), GAUSSIAN, True, codes.TAVREL_FIT_BAD_WEIGHT),
    ("one positive weight for a line", damaged(SMALL, "w", 0.0, range(21, 60)), GAUSSIAN, True,
     codes.TAVREL_FIT_FEW_WEIGHTS),
    ("four ages for order 2", damaged(SMALL, "y", 0.0, range(24, 60), drop=True), GAUSSIAN, True,
     codes.TAVREL_FIT_TOO_FEW),
    ("deaths without exposure", damaged(SMALL, "e", 0.0, [35]), POISSON, True, codes.TAVREL_FIT_UNEXPOSED_DEATHS),
    ("negative deaths", damaged(SMALL, "d", -2.0, [22]), POISSON, True, codes.TAVREL_FIT_BAD_DEATHS),
]


@pytest.mark.parametrize("why,frame,columns,check_finite,code", BAD_GROUPS, ids=[c[0] for c in BAD_GROUPS])
def test_a_bad_group_among_good_ones(why, frame, columns, check_finite, code):
    """errors="raise": the error of the group's own call, its message opening with the group.
    errors="keep": the others as without it, the bad one NaN with its code and message."""
    shared = dict(order=2) if "deaths" in columns else dict(order=2, check_finite=check_finite)
    ages, _, own = alone(frame, BAD, columns, shared)
    assert isinstance(own, Exception)
    with pytest.raises(type(own)) as caught:
        tavrel.graduate_many(frame, KEYS, **columns, **shared)
    assert str(caught.value) == str(tavrel._many._in_group(own, "group sex='male', year=2012"))
    if isinstance(own, tavrel.TavrelError):
        assert (caught.value.function, caught.value.code) == (own.function, code)

    kept = tavrel.graduate_many(frame, KEYS, **columns, **shared, errors="keep", threads=2)
    bad = (kept.sex == BAD[0]) & (kept.year == BAD[1])
    assert (kept.code[bad] == code).all() and (kept.code[~bad] == 0).all()
    assert (kept.error[bad] == str(own)).all() and (kept.error[~bad] == "").all()
    assert kept[bad].graduated.isna().all() and kept[bad].h.isna().all() and kept[bad].n_pos.isna().all()
    assert kept[bad].age.tolist() == ages.tolist()
    good = tavrel.graduate_many(frame[~((frame.sex == BAD[0]) & (frame.year == BAD[1]))], KEYS, **columns, **shared)
    mine = kept[~bad].drop(columns=["code", "error"]).reset_index(drop=True)
    pd.testing.assert_frame_equal(mine, good, check_dtype=False)
    for column in ("graduated", "std_error", "edf", "h"):
        fitdata.same_bits(mine[column], good[column])


def test_the_first_bad_group_in_key_order_is_raised():
    f = damaged(SMALL, "w", -1.0, [41])
    f.loc[(f.sex == "female") & (f.year == 2013) & (f.age == 25), "w"] = -3.0
    f = pd.concat([f[f.sex == "male"], f[f.sex == "female"]])  # the later group's rows first
    with pytest.raises(tavrel.TavrelError, match=r"^TavrelFit1 returned 7: group sex='female', year=2013: "
                                                 r"weight\[5\] is -3;.* \(age 25\)$"):
        tavrel.graduate_many(f, KEYS, value="y", weight="w")


def test_an_argument_of_every_group_that_the_library_refuses():
    with pytest.raises(tavrel.TavrelError) as caught:
        tavrel.graduate_many(SMALL, KEYS, value="y", weight="w", order=5)
    e = caught.value
    assert (e.function, e.code) == ("TavrelFitMany", codes.TAVREL_FIT_BAD_ORDER)
    assert e.message == "order is 5; it must be 1 to 4"


def test_an_empty_frame_gives_an_empty_result():
    empty = tavrel.graduate_many(SMALL.iloc[:0], KEYS, deaths="d", exposure="e")
    assert len(empty) == 0 and list(empty.columns[:7]) == ["sex", "year", "age", "filled", "graduated", "rate",
                                                           "std_error"]


TWICE = pd.concat([SMALL, SMALL[(SMALL.sex == "female") & (SMALL.year == 2011) & (SMALL.age == 33)]])
SPREAD = pd.DataFrame({"sex": "f", "age": [0, 1, 2, 3, 4, 2**30], "y": 0.01})  # 8 GiB an array, were it taken
HALF = SMALL.assign(age=SMALL.age.where(SMALL.index != 7, 30.5))
NO_KEY = SMALL.assign(year=SMALL.year.where(SMALL.index != 9))
# why, call, the exception, the start of its message: each refused before the library is reached
INVALID = [
    ("not a frame", lambda: tavrel.graduate_many(SMALL.to_numpy(), KEYS, value="y"), TypeError,
     "graduate_many() needs a pandas DataFrame"),
    ("no model", lambda: tavrel.graduate_many(SMALL, KEYS), TypeError, "graduate_many() needs value="),
    ("both models", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", deaths="d", exposure="e"), ValueError,
     "graduate_many takes value= and weight="),
    ("deaths without exposure", lambda: tavrel.graduate_many(SMALL, KEYS, deaths="d"), TypeError,
     "graduate_many() needs both deaths= and exposure="),
    ("a table for counts", lambda: tavrel.graduate_many(SMALL, KEYS, **POISSON, table="t", tweight="tw"),
     ValueError, "table= and tweight= blend the Gaussian model"),
    ("a column that is not there", lambda: tavrel.graduate_many(SMALL, ["sex", "region"], value="y"), ValueError,
     "by names 'region', which is not a column of the frame"),
    ("no keys", lambda: tavrel.graduate_many(SMALL, [], value="y"), ValueError, "by must name at least one"),
    ("a column in two roles", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", weight="y"), ValueError,
     "each column has one role"),
    ("a key named like a result column", lambda: tavrel.graduate_many(SMALL.rename(columns={"sex": "h"}), ["h"],
                                                                      value="y"), ValueError,
     "the column 'h' would clash"),
    ("values as text", lambda: tavrel.graduate_many(SMALL.assign(y="x"), KEYS, value="y"), ValueError,
     "frame['y'] must be numeric"),
    ("an age twice in a group", lambda: tavrel.graduate_many(TWICE, KEYS, value="y"), ValueError,
     "group sex='female', year=2011 has age 33 twice, at rows"),
    ("an age that is not whole", lambda: tavrel.graduate_many(HALF, KEYS, value="y"), ValueError,
     "frame['age'] is 30.5 at row 7: ages must be whole numbers"),
    ("a missing key", lambda: tavrel.graduate_many(NO_KEY, KEYS, value="y"), ValueError,
     "frame['year'] is missing at row 9"),
    ("a group without its h", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", h={("male", 2010): 1.0}),
     ValueError, "h has no entry for group sex='female', year=2010"),
    ("an h of 0 for a group",
     lambda: tavrel.graduate_many(SMALL, KEYS, value="y", h=dict.fromkeys(sorted(SMALL.groupby(KEYS).groups), 0.0)),
     ValueError, "h of group sex='female', year=2010 = 0.0: a fixed smoothing must be above 0"),
    ("h = -1", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", h=-1.0), ValueError, "h = -1.0"),
    ("a factor without a table", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", factor=0.3), ValueError,
     "factor = 0.3 needs both table= and tweight="),
    ("an unknown criterion", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", criterion="ml"), ValueError,
     "criterion must be one of"),
    ("errors of another kind", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", errors="ignore"), ValueError,
     "errors must be one of 'raise', 'keep'"),
    ("threads = -1", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", threads=-1), ValueError, "threads = -1"),
    ("shares without a client", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", shares=2), ValueError,
     "shares= cuts the groups"),
    ("a client that is no Client", lambda: tavrel.graduate_many(SMALL, KEYS, value="y", client=object()), TypeError,
     "client= must be a dask.distributed Client, to graduate on its cluster, not object"),
    ("a span far beyond its rows", lambda: tavrel.graduate_many(SPREAD, "sex", value="y"), ValueError,
     "group sex='f' spans ages 0-1073741824: 1,073,741,825 ages for its 6 rows, far more than they could fill: a "
     "group may span 100 ages a row, and any group 10,000"),
]


@pytest.mark.parametrize("why,call,error,text", INVALID, ids=[c[0] for c in INVALID])
def test_invalid_arguments(why, call, error, text, monkeypatch):
    calls = []
    monkeypatch.setattr(tavrel._library, "fit_library", lambda: calls.append(1))
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value).startswith(text) and not calls


def test_a_categorical_key_in_the_order_of_its_categories():
    """Groups follow the categories, neither the order the rows come in nor the values sorted; a
    category without rows has no group; each group's rows are those of its own key."""
    f = SMALL[SMALL.year.isin([2010, 2011])].sort_values("sex")  # female rows first
    plain = tavrel.graduate_many(f, KEYS, **GAUSSIAN)
    sex = pd.Categorical(f.sex, categories=["male", "other", "female"])
    result = tavrel.graduate_many(f.assign(sex=sex), KEYS, **GAUSSIAN)
    assert list(dict.fromkeys(zip(result.sex, result.year))) == [("male", 2010), ("male", 2011), ("female", 2010),
                                                                 ("female", 2011)]
    assert result.sex.dtype == sex.dtype
    same_frames(result.assign(sex=result.sex.astype(str)).sort_values([*KEYS, "age"]).reset_index(drop=True), plain)


@pytest.fixture(scope="module")
def client():
    """A LocalCluster of two worker processes, one thread each; they find the package on the
    path that this process has, and the libraries by the environment it passes on."""
    distributed = pytest.importorskip("distributed", reason="dask.distributed is absent (Debian: apt-get install "
                                                            "python3-distributed): the cluster tests are skipped")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def same_frames(a, b):
    pd.testing.assert_frame_equal(a, b)
    for column in a.columns:
        if a[column].dtype == np.float64:
            fitdata.same_bits(a[column], b[column])


@pytest.mark.parametrize("why,columns,shared", MODELS, ids=[m[0] for m in MODELS])
def test_a_local_cluster_gives_the_same_bits_whatever_the_split(client, why, columns, shared):
    here = tavrel.graduate_many(FRAME, KEYS, **columns, **shared, h=H)
    for shares in (None, 1, 3, 7):
        same_frames(tavrel.graduate_many(FRAME, KEYS, **columns, **shared, h=H, client=client, shares=shares), here)


def test_a_bad_group_on_a_local_cluster(client):
    frame = BAD_GROUPS[0][1]
    kept = tavrel.graduate_many(frame, KEYS, **GAUSSIAN, errors="keep")
    same_frames(tavrel.graduate_many(frame, KEYS, **GAUSSIAN, errors="keep", client=client, shares=3), kept)
    with pytest.raises(ValueError, match=r"^group sex='male', year=2012: raw\[10\] \(age 30\) is nan"):
        tavrel.graduate_many(frame, KEYS, **GAUSSIAN, client=client)


class FakeClient:
    """What graduate_many asks of a dask.distributed Client, run here: each share's worker and
    threads are recorded, and each result's version replaced by `version`."""

    def __init__(self, nthreads, version=tavrel.__version__):
        self.workers, self.version, self.placed = nthreads, version, []

    def nthreads(self):
        return dict(self.workers)

    def submit(self, work, settings, share, threads, age, workers, allow_other_workers, pure):
        self.placed.append((workers[0], threads, len(share.h)))
        return work(settings, share, threads, age)._replace(version=self.version)

    def gather(self, futures):
        return list(futures)


def test_shares_placed_on_the_workers():
    """threads=0 gives a share the threads of its worker, divided among the shares placed there;
    shares are of about as many ages each; a worker of another version, or no worker, is refused."""
    here = tavrel.graduate_many(SMALL, KEYS, **GAUSSIAN)
    client = FakeClient({"tcp://b:1": 3, "tcp://a:1": 8})
    same_frames(tavrel.graduate_many(SMALL, KEYS, **GAUSSIAN, client=client), here)
    assert client.placed == [("tcp://a:1", 8, 5), ("tcp://b:1", 3, 5)]
    client.placed = []
    same_frames(tavrel.graduate_many(SMALL, KEYS, **GAUSSIAN, client=client, shares=4, threads=2), here)
    assert client.placed == [("tcp://a:1", 2, 3), ("tcp://b:1", 2, 2), ("tcp://a:1", 2, 3), ("tcp://b:1", 2, 2)]
    client.placed = []
    tavrel.graduate_many(SMALL, KEYS, **GAUSSIAN, client=client, shares=4)
    assert [threads for _, threads, _ in client.placed] == [4, 1, 4, 1]
    with pytest.raises(RuntimeError, match=r"runs tavrel 0\.0\.1 and this process"):
        tavrel.graduate_many(SMALL, KEYS, **GAUSSIAN, client=FakeClient({"tcp://a:1": 1}, "0.0.1"))
    with pytest.raises(RuntimeError, match="has no workers"):
        tavrel.graduate_many(SMALL, KEYS, **GAUSSIAN, client=FakeClient({}))
