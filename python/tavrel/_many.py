"""Many graduations at once (TavrelFitMany): the segments of a long pandas DataFrame, one series a
group of its key columns, graduated in one call on a pool of threads, or in shares on the workers
of a dask.distributed cluster, each share the same call on its own groups. Group s is elements
start[s] .. start[s+1]-1 of arrays laid end to end, one element an age from the group's first to
its last (an age that the frame lacks enters with weight 0, or exposure 0); every series gets the
bits of its own graduate (graduate_counts) call, whatever the threads and the split.
"""
import collections.abc
import ctypes
import math
import platform
from typing import NamedTuple, Optional

import numpy as np

from . import _fit, _library
from . import _fit_codes as codes
from ._arrays import integer, is_pandas, pointer, real, reals
from ._counts import graduate_counts
from ._errors import TavrelError, fit_error
from ._graduation import graduate
from ._version import __version__

_MODELS = {"gaussian": codes.TAVREL_FIT_GAUSSIAN, "poisson": codes.TAVREL_FIT_POISSON}
_ERRORS = ("raise", "keep")
# The diagnosis of each group: its column, its slot, whether it counts (an integer).
_DIAGNOSIS = [("h", codes.TAVREL_FIT_H, False), ("dev", codes.TAVREL_FIT_DEV, False),
              ("pen", codes.TAVREL_FIT_PEN, False), ("total_edf", codes.TAVREL_FIT_EDF, False),
              ("n_pos", codes.TAVREL_FIT_NPOS, True), ("aic", codes.TAVREL_FIT_AIC_VALUE, False),
              ("bic", codes.TAVREL_FIT_BIC_VALUE, False), ("gcv", codes.TAVREL_FIT_GCV_VALUE, False),
              ("reml", codes.TAVREL_FIT_REML_VALUE, False), ("evaluations", codes.TAVREL_FIT_EVALUATIONS, True),
              ("at_bound", codes.TAVREL_FIT_AT_BOUND, True)]
_ITERATIONS = [("iterations", codes.TAVREL_FIT_ITERATIONS, True),
               ("all_iterations", codes.TAVREL_FIT_ALL_ITERATIONS, True)]
_RESULT_COLUMNS = {"filled", "graduated", "rate", "std_error", "edf", "code", "error", "dispersion"} | {
    name for name, _, _ in _DIAGNOSIS + _ITERATIONS}
_MAX_ELEMENTS = 2**31 - 1  # start[] is 32-bit
# The ages a group may span from its first to its last: 100 a row, or 10,000 whatever its rows.
# A span far beyond that is a wrong age far more often than data, and every age of it is storage.
_SPAN_PER_ROW, _SPAN_ANY = 100, 10_000



class _Settings(NamedTuple):
    """What every series of a call shares; sent to the workers as it is."""
    model: int
    order: int
    criterion: str
    r: float
    factor: float
    tol: float
    maxit: int
    check_finite: bool
    dispersion: int = 0  # the counts model's: 1 to estimate it


class _Share(NamedTuple):
    """Groups laid end to end: start (k + 1, int32), first (k ages, int64), h (k, 0 chosen), and
    the elements' raw and weight (deaths and exposure), with table and tweight or None."""
    start: np.ndarray
    first: np.ndarray
    h: np.ndarray
    raw: np.ndarray
    weight: np.ndarray
    table: Optional[np.ndarray]
    tweight: Optional[np.ndarray]


class _Done(NamedTuple):
    """A share graduated: the outputs (NaN where a series failed), the codes, the failures as
    {series: the exception its own call raises}, and where it ran."""
    grad: np.ndarray
    se: np.ndarray
    edf: np.ndarray
    diag: np.ndarray
    codes: np.ndarray
    failures: dict
    version: str
    host: str


def _single(settings, share, s, outputs):
    """Series s again through its single-series function, into its slices of outputs; its code."""
    a, b = int(share.start[s]), int(share.start[s + 1])
    grad, se, edf = (x[a:b] for x in outputs[:3])
    diag = outputs[3][s]
    view = [np.ascontiguousarray(x[a:b]) if x is not None else None
            for x in (share.raw, share.weight, share.tweight, share.table)]
    out = [np.empty(b - a) for _ in range(3)] + [np.zeros(codes.TAVREL_FIT_DIAG_SIZE)]
    lib = _library.fit_library()
    if settings.model == codes.TAVREL_FIT_POISSON:
        code = lib.TavrelFitCounts1(b - a, settings.order, _fit.criterion(settings.criterion), float(share.h[s]),
                                    settings.r, settings.tol, settings.maxit, settings.dispersion, *map(pointer, view[:2] + out), None)
    else:
        tables = view[2:] if settings.factor != 0 else [None, None]
        code = lib.TavrelFit1(b - a, settings.order, _fit.criterion(settings.criterion), float(share.h[s]),
                              settings.r, settings.factor, *map(pointer, view[:2] + out + tables), None)
    if code == 0:
        for mine, theirs in zip((grad, se, edf, diag), out):
            mine[...] = theirs
    return code


def _failure(settings, share, s, age_name):
    """The exception that graduate (graduate_counts) raises on series s alone, its values a Series
    on the ages, so that its message names an element by its age."""
    import pandas
    a, b = int(share.start[s]), int(share.start[s + 1])
    ages = pandas.RangeIndex(int(share.first[s]), int(share.first[s]) + b - a, name=age_name)
    raw, weight = (pandas.Series(x[a:b], index=ages) for x in (share.raw, share.weight))
    h = float(share.h[s]) or None
    try:
        if settings.model == codes.TAVREL_FIT_POISSON:
            graduate_counts(raw, weight, settings.order, h, criterion=settings.criterion, r=settings.r,
                            tol=settings.tol, maxit=settings.maxit, overdispersion=bool(settings.dispersion))
        else:
            table, tweight = ((pandas.Series(x[a:b], index=ages) for x in (share.table, share.tweight))
                              if share.table is not None else (None, None))
            graduate(raw, weight, settings.order, h, settings.r, table, tweight, settings.factor,
                     settings.check_finite, criterion=settings.criterion)
    except (TavrelError, ValueError) as e:
        return e
    return None


def _run(settings, share, threads, age_name):
    """A share through TavrelFitMany on `threads` threads; a series that failed is tried once more
    alone (it may have lacked storage), and the exception of its own call kept when it fails
    again. Runs in the caller's process or on a worker."""
    # Arrays that came over the network may be views of a message, unaligned for all we know.
    share = _Share(np.require(share.start, np.int32, ["C_CONTIGUOUS", "ALIGNED"]), share.first,
                   *(x if x is None else np.require(x, np.float64, ["C_CONTIGUOUS", "ALIGNED"])
                     for x in share[2:]))
    k, total = len(share.h), int(share.start[-1])
    grad, se, edf = (np.full(total, np.nan) for _ in range(3))
    diag = np.full((k, codes.TAVREL_FIT_DIAG_SIZE), np.nan)
    series_codes = np.zeros(k, dtype=np.int32)
    msg = ctypes.create_string_buffer(codes.TAVREL_FIT_MSG_SIZE)
    tables = (share.tweight, share.table) if settings.factor != 0 else (None, None)
    code = _library.fit_library().TavrelFitMany(
        k, share.start.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), settings.model, settings.order,
        _fit.criterion(settings.criterion), settings.r, settings.factor, settings.tol, settings.maxit, settings.dispersion, threads,
        pointer(share.h), pointer(share.raw), pointer(share.weight), pointer(grad), pointer(se), pointer(edf),
        pointer(diag), series_codes.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), *map(pointer, tables), msg)
    if code not in (codes.TAVREL_FIT_OK, codes.TAVREL_FIT_SERIES_FAILED):
        # An argument that all the series share: nothing was graduated.
        raise fit_error("TavrelFitMany", code, msg, (), (total,), None)
    failures = {}
    for s in np.flatnonzero(series_codes):
        s = int(s)
        series_codes[s] = _single(settings, share, s, (grad, se, edf, diag))
        if series_codes[s] != 0:
            function = "TavrelFitCounts1" if settings.model == codes.TAVREL_FIT_POISSON else "TavrelFit1"
            failures[s] = _failure(settings, share, s, age_name) or TavrelError(
                function, int(series_codes[s]), "the series failed in the batch and alone, and not in graduate")
    return _Done(grad, se, edf, diag, series_codes, failures, __version__, platform.node())


def _work(settings, share, threads, age_name):
    """What a worker of a cluster runs: one share."""
    try:
        _library.fit_library()
    except OSError as e:
        raise OSError(f"on the Dask worker on {platform.node()}: {e}") from e
    return _run(settings, share, threads, age_name)


def _group(names, key):
    """The words that name a group in a message: group sex='male', year=1950."""
    values = key if isinstance(key, tuple) else (key,)
    values = [v.item() if isinstance(v, np.generic) else v for v in values]
    return "group " + ", ".join(f"{name}={value!r}" for name, value in zip(names, values))


def _in_group(error, where):
    """error with the group that raised it at the head of its message, of the same type."""
    if isinstance(error, TavrelError):
        return TavrelError(error.function, error.code, f"{where}: {error.message}")
    return type(error)(f"{where}: {error}")


def _columns(frame, by, age, value, weight, deaths, exposure, table, tweight):
    """The model's name and its data columns by role, each checked to be a column of frame, and
    the key columns as a list."""
    if value is not None or weight is not None:
        if deaths is not None or exposure is not None:
            raise ValueError("graduate_many takes value= and weight= (the Gaussian model) or deaths= and "
                             "exposure= (the Poisson model), not both")
        if value is None:
            raise TypeError("graduate_many() needs value=, the column of the values to graduate")
        model, roles = "gaussian", {"value": value, "weight": weight}
    elif deaths is not None or exposure is not None:
        if deaths is None or exposure is None:
            raise TypeError("graduate_many() needs both deaths= and exposure=, the columns of the counts")
        if table is not None or tweight is not None:
            raise ValueError("table= and tweight= blend the Gaussian model with a table; the counts model has none")
        model, roles = "poisson", {"deaths": deaths, "exposure": exposure}
    else:
        raise TypeError("graduate_many() needs value= (and weight=) or deaths= and exposure=: the columns to graduate")
    roles.update(table=table, tweight=tweight)
    # A name, or names in any list-like (a list, a tuple, a pandas Index).
    keys = [by] if isinstance(by, str) or not isinstance(by, collections.abc.Iterable) else list(by)
    if not keys:
        raise ValueError("by must name at least one key column")
    named = ([("by names ", k) for k in keys] + [("age=", age)]
             + [(f"{r}=", c) for r, c in roles.items() if c is not None])
    for role, column in named:
        if column not in frame.columns:
            raise ValueError(f"{role}{column!r}, which is not a column of the frame; its columns are "
                             f"{list(frame.columns)!r}")
    taken = [column for _, column in named]
    if len(set(taken)) != len(taken):
        raise ValueError(f"each column has one role: {taken!r} names one twice")
    return model, keys, roles


def _smoothings(h, names, keys):
    """The smoothing of each group: 0.0 to choose it. h is None, a number for all, or a mapping (a
    dict or a Series) from each group's key (a tuple for several key columns) to a number or to
    None (or NaN) to choose it."""
    if h is None:
        return np.zeros(len(keys))
    if is_pandas(h) and h.ndim == 1:
        if not h.index.is_unique:
            raise ValueError("h is a Series whose index holds a group twice")
        h = dict(h.items())
    if not isinstance(h, collections.abc.Mapping):
        return np.full(len(keys), _fit.smoothing("h", h))
    out = np.empty(len(keys))
    for s, key in enumerate(keys):
        if key not in h:
            raise ValueError(f"h has no entry for {_group(names, key)}: a mapping gives every group its "
                             "smoothing, or None to choose it")
        x = h[key]
        chosen = x is None or (isinstance(x, (float, np.floating)) and math.isnan(x))
        out[s] = 0.0 if chosen else _fit.smoothing(f"h of {_group(names, key)}", x)
    return out


def _ages(frame, age):
    """The age column as int64, or ValueError for the first age that is not a whole number."""
    column = frame[age]
    values = reals(f"frame[{age!r}]", column, 1)
    with np.errstate(invalid="ignore"):
        bad = ~(np.isfinite(values) & (values == np.floor(values)) & (np.abs(values) < 2.0**31))
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"frame[{age!r}] is {column.iloc[i]!r} at row {frame.index[i]!r}: ages must be whole "
                         "numbers, less than 2^31 in size")
    if column.dtype.kind in "iu":
        return column.to_numpy(dtype=np.int64)
    return values.astype(np.int64)


def _numbers(frame, keys):
    """Each row's group, numbered in the order in which groupby sorts the groups: by each key in
    turn, a categorical one in the order of its categories (ordered or not), any other by its
    values. (pandas 1.5 itself, with observed=True, puts an unordered categorical's groups in the
    order they first appear.)"""
    import pandas
    codes = []
    for key in keys:  # column by column: a frame of mixed columns would be made objects first
        column = frame[key]
        if isinstance(column.dtype, pandas.CategoricalDtype):
            codes.append(column.cat.codes.to_numpy(dtype=np.int64))
        else:
            codes.append(pandas.factorize(column, sort=True)[0].astype(np.int64))
    return np.unique(np.stack(codes, axis=1), axis=0, return_inverse=True)[1].astype(np.int64).ravel()


def _layout(frame, keys, age):
    """The groups in key order and their elements: (key frame, key tuples, row order, the group of
    each sorted row, its position in the arrays laid end to end, start (int64), first ages)."""
    for key in keys:  # column by column: a frame of mixed columns would be made objects first
        missing = frame[key].isna().to_numpy()
        if missing.any():
            raise ValueError(f"frame[{key!r}] is missing at row {frame.index[int(np.argmax(missing))]!r}: "
                             "every row needs its keys")
    ages = _ages(frame, age)
    number = _numbers(frame, keys)
    order = np.lexsort((ages, number))
    group, ages = number[order], ages[order]
    head = np.flatnonzero(np.r_[True, group[1:] != group[:-1]]) if len(group) else np.zeros(0, np.int64)
    key_frame = frame[keys].iloc[order[head]].reset_index(drop=True)
    names = list(key_frame.itertuples(index=False, name=None))
    key_tuples = names if len(keys) > 1 else [k[0] for k in names]
    twice = np.flatnonzero((group[1:] == group[:-1]) & (ages[1:] == ages[:-1]))
    if twice.size:
        i = int(twice[0])
        raise ValueError(f"{_group(keys, key_tuples[group[i]])} has age {int(ages[i])} twice, at rows "
                         f"{frame.index[order[i]]!r} and {frame.index[order[i + 1]]!r}")
    first = ages[head]
    last = ages[np.r_[head[1:] - 1, len(ages) - 1]] if len(head) else first
    rows, span = np.diff(np.r_[head, len(ages)]), last - first + 1
    wide = np.flatnonzero(span > np.maximum(_SPAN_PER_ROW * rows, _SPAN_ANY))
    if wide.size:  # before any storage of the spans is taken
        s = int(wide[0])
        raise ValueError(f"{_group(keys, key_tuples[s])} spans ages {int(first[s])}-{int(last[s])}: {int(span[s]):,} "
                         f"ages for its {int(rows[s])} rows, far more than they could fill: a group may span "
                         f"{_SPAN_PER_ROW} ages a row, and any group {_SPAN_ANY:,} (the ages between its rows are "
                         "filled in, an element each); is an age wrong?")
    start = np.r_[0, np.cumsum(span)].astype(np.int64)
    if start[-1] > _MAX_ELEMENTS:
        raise ValueError(f"the groups span {int(start[-1]):,} ages from their first to their last, more than the "
                         f"{_MAX_ELEMENTS:,} that one batch holds")
    position = start[group] + (ages - first[group])
    return key_frame, key_tuples, order, position, start, first


def _spread(data, position, total, fill):
    """data (in sorted row order) at its positions among total elements, fill elsewhere."""
    out = np.full(total, fill)
    out[position] = data
    return out


def _splits(start, shares):
    """The groups of each of up to `shares` shares, [g0, g1), of about as many elements each."""
    k, total = len(start) - 1, start[-1]
    targets = total * np.arange(1, shares) / shares
    cuts = np.r_[0, np.searchsorted(start[1:], targets, side="left") + 1, k]
    cuts = np.unique(np.minimum(cuts, k))
    return [(int(a), int(b)) for a, b in zip(cuts[:-1], cuts[1:]) if b > a]


def _on_cluster(client, settings, whole, threads, shares, age_name):
    """The whole batch in shares on the client's workers, gathered in key order."""
    workers = dict(sorted(client.nthreads().items()))
    if not workers:
        raise RuntimeError("the Dask cluster has no workers (yet): start some (dask-worker <scheduler address>), "
                           "or wait for them (client.wait_for_workers(n))")
    if shares is None:
        shares = len(workers)
    shares = integer("shares", shares)
    if shares < 1:
        raise ValueError(f"shares = {shares}: there must be at least one")
    parts = _splits(whole.start, shares)
    addresses = list(workers)
    placed = [addresses[i % len(addresses)] for i in range(len(parts))]
    futures = []
    for (g0, g1), address in zip(parts, placed):
        a, b = int(whole.start[g0]), int(whole.start[g1])
        share = _Share((whole.start[g0:g1 + 1] - a).astype(np.int32), whole.first[g0:g1], whole.h[g0:g1],
                       whole.raw[a:b], whole.weight[a:b],
                       *(None if x is None else x[a:b] for x in (whole.table, whole.tweight)))
        # threads 0: the worker's own threads, shared by the shares placed on it.
        t = threads or max(1, workers[address] // placed.count(address))
        futures.append(client.submit(_work, settings, share, t, age_name, workers=[address],
                                     allow_other_workers=True, pure=False))
    try:
        done = client.gather(futures)
    except ImportError as e:
        raise RuntimeError(f"a Dask worker could not run its share ({e}): every worker needs the tavrel package "
                           "importable and its libraries found (see tavrel.graduate_many)") from e
    for d in done:
        if d.version != __version__:
            raise RuntimeError(f"a Dask worker on {d.host} runs tavrel {d.version} and this process {__version__}: "
                               "install the same build everywhere, for the same bits")
    failures = {g0 + s: e for (g0, _), d in zip(parts, done) for s, e in d.failures.items()}
    if not done:
        return _Done(np.zeros(0), np.zeros(0), np.zeros(0), np.zeros((0, codes.TAVREL_FIT_DIAG_SIZE)),
                     np.zeros(0, np.int32), {}, __version__, platform.node())
    return _Done(*(np.concatenate([getattr(d, f) for d in done]) for f in ("grad", "se", "edf", "diag", "codes")),
                 failures, __version__, platform.node())


def graduate_many(frame, by, age="age", *, value=None, weight=None, deaths=None, exposure=None, order=2, h=None,
                  criterion="reml", r=0.0, table=None, tweight=None, factor=0.0, tol=0.0, maxit=0,
                  check_finite=True, errors="raise", threads=0, client=None, shares=None, overdispersion=False):
    """Graduates every group of a long DataFrame as its own series, in one call (TavrelFitMany).

    frame has a row per group and age: the key columns `by` (a name or a list of names), the age
    column `age`, and either value= (and weight=, ones when left out) for graduate's Gaussian
    model, or deaths= and exposure= for graduate_counts's Poisson model, each the name of a
    column. order, criterion, r, and for the Gaussian model table= and tweight= (columns) with
    factor, and for the counts tol and maxit, are those of graduate and graduate_counts, shared by
    every group. h is None (every group's chosen by criterion), a number (fixed for every group),
    or a dict or Series from each group's key (a tuple for several keys; a Series with a
    MultiIndex) to its h, None or NaN to choose it: a group that the mapping lacks is an error,
    and keys for groups that are not in the frame are ignored, so the h column of an earlier
    result (result.groupby(by).h.first()) may be given again.

    Ages are whole numbers. Within a group they need not be consecutive: an age between a group's
    first and last that the frame lacks enters as missing, with weight 0 (deaths and exposure 0),
    and is graduated by the smoothing (its row has filled = True). An age twice in a group, a key
    or an age that is missing, and an age that is not whole raise ValueError, as does a group that
    spans more than 100 ages a row (or 10,000 ages, whichever is more), such as ages 0-4 and 2**30:
    far more than its rows could fill, it is refused before its storage is taken.

    Returns a DataFrame with a row per group and age, in key order and then age order (keys
    sorted as groupby sorts them: a categorical key in the order of its categories), with the
    columns: the keys; the age column (int64); filled; graduated (the values; for counts ln mu);
    rate (counts only: mu = e^graduated); std_error; edf; and each group's h (as given or chosen)
    and diagnosis, repeated on each of its rows: dev, pen, total_edf (the sum of edf), n_pos, aic,
    bic, gcv, reml, evaluations, at_bound (the flags of tavrel.AtBound, as an int), and for counts
    iterations and all_iterations. Every value is the bits that graduate (graduate_counts) gives
    on that group alone, as a Series on its ages.

    A group that fails fails alone. errors="raise" (the default) raises, for the first failed
    group in key order, the error that graduate (graduate_counts) raises on it, ValueError or
    TavrelError, its message opening with the group (group sex='male', year=1950: ...).
    errors="keep" returns every group, a failed one with NaN values and diagnosis, and adds the
    columns code (the library's code for the group, 0 when it succeeded) and error (the message,
    "" when it succeeded); the counting columns are then pandas' nullable Int64, <NA> for a failed
    group. An argument that every group shares and that the library refuses (order 5, say)
    raises TavrelError from TavrelFitMany.

    threads: the threads of the call, 0 for one per processor. client: a dask.distributed Client,
    to graduate on its cluster: the groups, in key order, are cut into `shares` shares of about
    as many ages each (one a worker by default), each share is graduated on a worker by the same
    call, and the results are gathered in key order; they are the same bits as in-process, for
    any split. There threads=0 gives each share the threads of its worker (divided among the
    shares placed on it). The workers must import this package and find its libraries (see
    docs/python.md, "On a Dask cluster"), of the same build; a worker with another tavrel version
    is an error. A client that is not a Client (it lacks nthreads, submit or gather) raises
    TypeError.

    >>> import numpy as np, pandas as pd, tavrel
    >>> age = np.arange(40, 60)
    >>> y = np.r_[-9.9 + 0.09 * age, -9.5 + 0.09 * age] + 0.02 * np.sin(3 * np.r_[age, age])
    >>> frame = pd.DataFrame({"sex": np.repeat(["male", "female"], 20), "age": np.r_[age, age],
    ...                       "y": y, "w": 400.0})
    >>> g = tavrel.graduate_many(frame, by="sex", value="y", weight="w")
    >>> g.sex.unique().tolist(), len(g), g.groupby("sex").evaluations.first().gt(1).all()
    (['female', 'male'], 40, True)
    >>> male = frame[frame.sex == "male"].set_index("age")
    >>> one = tavrel.graduate(male.y, male.w)                   # the same group alone
    >>> bool((g[g.sex == "male"].graduated.to_numpy() == one.values.to_numpy()).all())
    True

    Deaths and exposures, with one age missing and the smoothing fixed for one group:

    >>> counts = pd.DataFrame({"sex": ["f"] * 9 + ["m"] * 10, "age": [*range(60, 65), *range(66, 70), *range(60, 70)],
    ...                        "d": [5, 6, 6, 8, 9, 11, 12, 14, 15, 8, 9, 10, 11, 13, 14, 17, 18, 21, 23],
    ...                        "e": 1000.0})
    >>> c = tavrel.graduate_many(counts, "sex", deaths="d", exposure="e", h={"f": 50.0, "m": None})
    >>> c[c.filled].age.tolist(), c.groupby("sex").h.first()["f"], len(c)
    ([65], 50.0, 20)
    """
    import pandas
    if not (is_pandas(frame) and isinstance(frame, pandas.DataFrame)):
        raise TypeError(f"graduate_many() needs a pandas DataFrame, not {type(frame).__name__}")
    model, keys, roles = _columns(frame, by, age, value, weight, deaths, exposure, table, tweight)
    clash = [c for c in keys + [age] if c in _RESULT_COLUMNS]
    if clash:
        raise ValueError(f"the column {clash[0]!r} would clash with the result's own {clash[0]!r}: rename it")
    if errors not in _ERRORS:
        raise ValueError(f"errors must be one of {', '.join(map(repr, _ERRORS))}, not {errors!r}")
    _fit.criterion(criterion)
    settings = _Settings(_MODELS[model], integer("order", order), criterion, real("r", r), real("factor", factor),
                         real("tol", tol), integer("maxit", maxit), bool(check_finite), _fit.dispersion(overdispersion))
    if settings.dispersion and settings.model != codes.TAVREL_FIT_POISSON:
        raise ValueError("overdispersion=True is for the counts model (deaths= and exposure=)")
    if settings.factor != 0 and (table is None or tweight is None):  # a NaN factor reads them too
        raise ValueError(f"factor = {settings.factor} needs both table= and tweight=, the columns of the table")
    threads = integer("threads", threads)
    if threads < 0:
        raise ValueError(f"threads = {threads}: it must be 0 (one per processor) or more")
    if shares is not None and client is None:
        raise ValueError("shares= cuts the groups for the workers of client=; without a client there are none")
    if client is not None and not all(callable(getattr(client, m, None)) for m in ("nthreads", "submit", "gather")):
        raise TypeError(f"client= must be a dask.distributed Client, to graduate on its cluster, not "
                        f"{type(client).__name__}")
    data = {role: reals(f"frame[{column!r}]", frame[column], 1) for role, column in roles.items() if column is not None}
    key_frame, key_tuples, order_, position, start, first = _layout(frame, keys, age)
    h = _smoothings(h, keys, key_tuples)

    total = int(start[-1])
    first_role, second_role = ("value", "weight") if model == "gaussian" else ("deaths", "exposure")
    raw = _spread(data[first_role][order_], position, total, 0.0)
    w = data.get(second_role)
    w = _spread(np.ones(len(order_)) if w is None else w[order_], position, total, 0.0)
    tables = [None if role not in data else _spread(data[role][order_], position, total, 0.0)
              for role in ("table", "tweight")]
    whole = _Share(start.astype(np.int32), first, h, raw, w, *tables)
    age_name = frame[age].name
    if client is None:
        done = _run(settings, whole, threads, age_name)
    else:
        done = _on_cluster(client, settings, whole, threads, shares, age_name)

    failed = sorted(done.failures)
    if failed and errors == "raise":
        s = failed[0]
        raise _in_group(done.failures[s], _group(keys, key_tuples[s])) from done.failures[s]

    n = np.diff(start)
    each = np.repeat(np.arange(len(n)), n)
    ages = (first[each] + (np.arange(total) - start[each])).astype(np.int64)
    columns = {k: key_frame[k].iloc[each].reset_index(drop=True) for k in keys}
    columns[age_name] = ages
    columns["filled"] = _spread(np.zeros(len(order_), bool), position, total, True)
    columns["graduated"] = done.grad
    if model == "poisson":
        with np.errstate(over="ignore"):
            columns["rate"] = np.exp(done.grad)
    columns["std_error"] = done.se
    columns["edf"] = done.edf
    keep = errors == "keep"
    for name, slot, counting in _DIAGNOSIS + (_ITERATIONS if model == "poisson" else []):
        x = done.diag[:, slot]
        if counting:
            ints = np.where(np.isnan(x), 0, x).astype(np.int64)
            x = pandas.arrays.IntegerArray(ints, np.isnan(x)) if keep else ints
        columns[name] = x[each]
    if settings.dispersion:  # phi of each series, where it was estimated
        columns["dispersion"] = done.diag[:, codes.TAVREL_FIT_DISPERSION][each]
    if keep:
        columns["code"] = done.codes.astype(np.int64)[each]
        messages = np.array([str(done.failures[s]) if s in done.failures else "" for s in range(len(n))], dtype=object)
        columns["error"] = messages[each]
    return pandas.DataFrame(columns, index=pandas.RangeIndex(total))
