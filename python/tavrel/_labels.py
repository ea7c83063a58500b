"""Cells paired by their labels: the ages (and years) that pandas inputs carry, turned into the
arrays of consecutive cells that the library takes. A Series's index holds the ages; a frame's
index the ages and its columns the years. Integer labels are sorted and their gaps filled with
missing cells (a weight, or an exposure, of 0), the inputs aligned on the union of their labels
(a cell that one input lacks is missing), and cells asked for beyond the data (ages=, years=)
added as missing cells too. Other labels keep the order in which they first appear, and have no
gaps. A numpy input among pandas ones takes the labels of the first pandas input; numpy input
alone is positional: its cells are numbered 0, 1, ...
"""
from typing import List, NamedTuple, Optional

import numpy as np

from ._arrays import is_pandas, reals
from ._errors import warn

# Integer labels spanning more cells than this, and this many times the labels present, are
# refused rather than filled: years given as 1930 and 19480, say, would fill 17,000 cells.
_MAX_FILL = 1_000_000
_MAX_RATIO = 100
_LISTED = 8  # runs of labels a warning lists before it counts the rest


class Axis(NamedTuple):
    """The labels of one axis of the cells: labels (a pandas Index, or a range of positions for
    numpy input), name (the index name), whole (integer labels, sorted and without gaps) and
    first, last: the data's own span on it (the positions of its first and last label)."""
    labels: object
    name: object
    whole: bool
    first: int
    last: int


class Cells(NamedTuple):
    """The inputs aligned: arrays (float64, C order, in the order of the roles given, None where
    none was given), the axes (ages; and years for a grid), pandas: whether the results are
    labelled, and name: the name of the first Series among the inputs."""
    arrays: List[Optional[np.ndarray]]
    axes: List[Axis]
    pandas: bool
    name: object = None


def plural(name, axis):
    """The labels of an axis in words: ages, years, or the index's own name."""
    if name is None or name in ("age", "year"):
        return ("ages", "years")[axis]
    return str(name)


def runs(values):
    """Integer labels as runs: "40-59, 61, 63-65"; more than a few runs end with how many more.

    >>> runs([40, 41, 42, 61, 63, 64, 65])
    '40-42, 61, 63-65'
    """
    values = sorted(int(v) for v in values)
    parts, start = [], 0
    for k in range(1, len(values) + 1):
        if k == len(values) or values[k] != values[k - 1] + 1:
            a, b = values[start], values[k - 1]
            parts.append(str(a) if a == b else f"{a}-{b}")
            start = k
    if len(parts) > _LISTED:
        rest = len(parts) - _LISTED
        parts = parts[:_LISTED] + [f"and {rest} more run{'s' if rest > 1 else ''}"]
    return ", ".join(parts)


def _listed(labels, whole):
    if whole:
        return runs(labels)
    shown = [repr(x) for x in list(labels)[:_LISTED * 2]]
    more = len(labels) - len(shown)
    return ", ".join(shown) + (f" and {more} more" if more > 0 else "")


def _index_of(values, axis):
    return values.index if axis == 0 else values.columns


def _duplicates(function, name, index, what):
    if index.has_duplicates:
        twice = index[index.duplicated()].unique()
        raise ValueError(f"{function}: {name} holds {what} {_listed(twice, False)} more than once; "
                         "each label names one cell")


def _integer(index):
    return getattr(index.dtype, "kind", "O") in "iu"


def _requested(function, name, values):
    """ages= or years= as an int64 array of whole numbers."""
    a = np.asarray(list(values) if isinstance(values, range) else values)
    if a.ndim == 0:
        a = a.reshape(1)
    if a.ndim != 1 or a.dtype.kind not in "iuf":
        raise ValueError(f"{function}: {name}= must be whole numbers, such as range(0, 121)")
    if a.dtype.kind == "f":
        if not (np.isfinite(a).all() and (a == np.floor(a)).all()):
            raise ValueError(f"{function}: {name}= must be whole numbers, such as range(0, 121)")
    return a.astype(np.int64)


def _axis(function, axis, what, given, size):
    """The Axis of the cells over the pandas inputs' labels on axis (0 rows, 1 columns), or for
    numpy input alone over its size. Returns (Axis, the position along it of each given input's
    labels, or None for an input taken by position)."""
    labelled = [v for v in given if is_pandas(v)]
    if not labelled:
        return Axis(range(size), None, True, 0, size - 1), [None] * len(given)
    import pandas
    indexes = [_index_of(v, axis) for v in labelled]
    name = next((i.name for i in indexes if i.name is not None), None)
    if all(_integer(i) for i in indexes):
        present = np.unique(np.concatenate([i.to_numpy(dtype=np.int64) for i in indexes]))
        lo, hi = int(present[0]), int(present[-1])
        _span(function, what, lo, hi, present.size)
        labels = pandas.RangeIndex(lo, hi + 1, name=name)
        places = [None if not is_pandas(v) else _index_of(v, axis).to_numpy(dtype=np.int64) - lo for v in given]
        return Axis(labels, name, True, 0, hi - lo), places
    union = indexes[0]
    for i in indexes[1:]:
        union = union.append(i[~i.isin(union)])
    labels = pandas.Index(union, name=name)
    places = [None if not is_pandas(v) else labels.get_indexer(_index_of(v, axis)) for v in given]
    return Axis(labels, name, False, 0, len(labels) - 1), places


def _span(function, what, lo, hi, present):
    count = hi - lo + 1
    if count > _MAX_FILL and count > _MAX_RATIO * present:
        raise ValueError(f"{function}: the {what} run from {lo} to {hi}, {count:,} cells for {present:,} labels: "
                         f"the gaps between integer labels are filled with missing cells, and this many are "
                         f"not {what}")


def positions(shape):
    """The Cells of numpy input: its positions 0, 1, ... along each axis."""
    return Cells([], [Axis(range(n), None, True, 0, n - 1) for n in shape], False)


def extend(function, cells, ages, years):
    """The cells with the ages (and years) given added, as integer labels (positions for numpy
    input), the gaps between them filled: (Cells without arrays, the index of the old cells
    among the new). The data's span on each axis stays as it was."""
    new, places = [], []
    for k, (axis, request) in enumerate(zip(cells.axes, (ages, years))):
        what = ("ages", "years")[k]
        if request is None:
            new.append(axis)
            places.append(slice(None))
            continue
        if not axis.whole:
            raise ValueError(f"{function}: {what}= adds cells to integer labels; the {what} of the data are "
                             f"{_listed(axis.labels[:3], False)}, ...")
        wanted = _requested(function, what, request)
        old_lo, old_hi = int(axis.labels[0]), int(axis.labels[-1])
        lo = min(old_lo, int(wanted.min())) if wanted.size else old_lo
        hi = max(old_hi, int(wanted.max())) if wanted.size else old_hi
        _span(function, what, lo, hi, len(axis.labels) + wanted.size)
        if cells.pandas:
            import pandas
            labels = pandas.RangeIndex(lo, hi + 1, name=axis.name)
        else:
            labels = range(lo, hi + 1)
        shift = old_lo - lo
        new.append(Axis(labels, axis.name, True, axis.first + shift, axis.last + shift))
        places.append(slice(shift, shift + len(axis.labels)))
    return Cells([], new, cells.pandas, cells.name), tuple(places) if len(places) > 1 else places[0]


def align(function, pairs, ndim, missing="weight 0"):
    """The inputs of a call on consecutive cells. pairs: [(name, value, fill), (name, weight)]
    in pairs, value and weight (raw and weight, table and tweight, deaths and exposure), each None
    or an input; a cell that either of a pair lacks gets fill as its value and 0 as its weight. A
    weight that is None stays None (it is made later, ones on the value's cells: here it is 1 on
    the cells the value has, 0 elsewhere, when the value is labelled). Warns (TavrelWarning) of
    the cells that the labels leave missing inside the data's span; raises ValueError for
    duplicate labels and for numpy inputs of another shape than the pandas ones.
    """
    flat = [entry for pair in pairs for entry in pair]
    given = [entry[1] for entry in flat if entry[1] is not None]
    names = [entry[0] for entry in flat if entry[1] is not None]
    labelled = any(is_pandas(v) for v in given)
    converted = {}
    for name, value in zip(names, given):
        converted[name] = reals(name, value, ndim)
    reference = next((converted[n] for n, v in zip(names, given) if is_pandas(v)), converted[names[0]])
    for name, value in zip(names, given):
        if not is_pandas(value) and converted[name].shape != reference.shape:
            base = next((n for n, v in zip(names, given) if is_pandas(v)), names[0])
            raise ValueError(f"{name} has shape {converted[name].shape}, {base} has {reference.shape}")
        if is_pandas(value):
            what = ("ages", "years")
            for axis in range(ndim):
                label = "index" if axis == 0 else "columns"
                _duplicates(function, f"{name}'s {label}", _index_of(value, axis), what[axis][:-1])
    axes, places = [], []
    for axis in range(ndim):
        what = ("ages", "years")[axis]
        a, p = _axis(function, axis, what, given, reference.shape[axis])
        axes.append(a)
        places.append(p)
    shape = tuple(len(a.labels) for a in axes)
    arrays, present_of = {}, {}
    ref = next((k for k, v in enumerate(given) if is_pandas(v)), None)
    for k, (name, value) in enumerate(zip(names, given)):
        own = []
        for axis in range(ndim):
            place = places[axis][k] if ref is None or is_pandas(value) else places[axis][ref]
            own.append(np.arange(reference.shape[axis]) + axes[axis].first if place is None else place)
        out = np.full(shape, np.nan)
        have = np.zeros(shape, bool)
        where = np.ix_(*own) if ndim == 2 else own[0]
        out[where] = converted[name]
        have[where] = True
        arrays[name], present_of[name] = out, have
    result, gaps = [], []
    for pair in pairs:
        (vname, value, fill), (wname, weight) = pair
        if value is None:
            result += [None, None]
            continue
        have = present_of[vname] if weight is None else present_of[vname] & present_of[wname]
        v = arrays[vname]
        v[~have] = fill
        if weight is None:
            w = None if have.all() else have.astype(np.float64)
        else:
            w = arrays[wname]
            w[~have] = 0.0
        result += [v, w]
        if not have.all():
            gaps.append((vname, wname if weight is not None else None, have, present_of))
    if gaps and labelled:
        _warn(function, axes, gaps, missing)
    first = next((v for v in given if is_pandas(v)), None)
    return Cells(result, axes, labelled, getattr(first, "name", None) if first is not None and first.ndim == 1 else None)


def _warn(function, axes, gaps, missing):
    """The TavrelWarning of the cells that the labels leave missing within the data's span, by
    the inputs that lack them."""
    inside = tuple(slice(a.first, a.last + 1) for a in axes)
    words = [plural(a.name, k) for k, a in enumerate(axes)]
    seen = [np.asarray(a.labels)[a.first:a.last + 1] for a in axes]
    parts = []
    for vname, wname, have, present_of in gaps:
        inputs = [vname] + ([wname] if wname else [])
        lacking = ~have[inside]
        for count in range(len(inputs), 0, -1):
            for lack in ([inputs] if count == len(inputs) else [[n] for n in inputs]):
                mask = lacking.copy()
                for n in inputs:
                    mask &= ~present_of[n][inside] if n in lack else present_of[n][inside]
                if not mask.any():
                    continue
                others = [n for n in inputs if n not in lack]
                where = f"not in {' or '.join(lack)}" if not others else f"in {others[0]}, not in {lack[0]}"
                if len(axes) == 1:
                    parts.append(f"{words[0]} {_listed(seen[0][mask], axes[0].whole)} are {where}")
                    continue
                rows, cols = mask.all(axis=1), mask.all(axis=0)
                for axis, lines in ((0, rows), (1, cols)):
                    if lines.any():
                        parts.append(f"{words[axis]} {_listed(seen[axis][lines], axes[axis].whole)} are {where}")
                scattered = mask & ~rows[:, None] & ~cols[None, :]
                if scattered.any():
                    parts.append(f"{int(scattered.sum())} more cells are {where}")
    if parts:
        warn(f"{function}: {'; '.join(parts)}: graduated as missing cells ({missing})")


def dressed(values, cells, name=None):
    """values (an ndarray on the cells) as a Series or DataFrame on the cells' labels, or as it
    is for numpy input."""
    if not cells.pandas:
        return values
    import pandas
    if values.ndim == 1:
        return pandas.Series(values, index=cells.axes[0].labels, name=name)
    return pandas.DataFrame(values, index=cells.axes[0].labels, columns=cells.axes[1].labels)
