"""Arguments checked and converted before a call, and results dressed like the inputs.

Arrays go to the library as aligned, C-contiguous, native float64 copies (no copy when they are
that already), since the library trusts the sizes it is given and loads whole doubles. pandas is
never imported: a Series or DataFrame is known by its module and rebuilt through its own type, so
numpy alone is enough to run.
"""
import ctypes
import operator

import numpy as np

_NUMERIC = "biuf"  # bool, signed and unsigned integers, reals: what converts to float64 exactly enough


def is_pandas(x):
    return type(x).__module__.partition(".")[0] == "pandas" and hasattr(x, "index")


def _dtypes(x):
    return list(x.dtypes) if x.ndim == 2 else [x.dtype]


def reals(name, values, ndim):
    """values as an aligned, C-contiguous, native float64 array of ndim dimensions, or ValueError.

    >>> import numpy as np
    >>> odd = np.frombuffer(bytearray(8 * 3 + 1), offset=1)   # 3 doubles one byte off alignment
    >>> odd.flags.aligned, reals("raw", odd, 1).flags.aligned
    (False, True)
    """
    if is_pandas(values):
        bad = [str(d) for d in _dtypes(values) if getattr(d, "kind", "O") not in _NUMERIC]
        if bad:
            raise ValueError(f"{name} must be numeric, not of dtype {bad[0]}")
        # Nullable columns (Float64, Int64) give their missing entries as NaN.
        a = values.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        a = np.asarray(values)
        if a.dtype.kind not in _NUMERIC:  # strings would convert silently, objects by chance
            raise ValueError(f"{name} must be numeric, not of dtype {a.dtype}")
    if a.ndim != ndim:
        raise ValueError(f"{name} must have {ndim} dimension{'s' if ndim > 1 else ''}, "
                         f"not shape {a.shape}")
    # A buffer one byte off (np.frombuffer at an odd offset) is contiguous float64 all the same:
    # ascontiguousarray alone would pass it through to loads that assume alignment.
    return np.require(a, dtype=np.float64, requirements=["C_CONTIGUOUS", "ALIGNED"])


def _labels(x):
    return (x.index,) if x.ndim == 1 else (x.index, x.columns)


def like(name, values, ndim, raw, raw_values, base="raw"):
    """values converted as by reals, with raw's shape; pandas labels, when both have them, the
    same. base is raw's name in the messages."""
    a = reals(name, values, ndim)
    if a.shape != raw.shape:
        raise ValueError(f"{name} has shape {a.shape}, {base} has {raw.shape}")
    # The library pairs elements by position: labels in another order would pair the wrong ones.
    if is_pandas(values) and is_pandas(raw_values):
        if not all(p.equals(q) for p, q in zip(_labels(values), _labels(raw_values))):
            raise ValueError(f"{name} has other labels than {base} (reindex it like {base} first)")
    return a


def position(name, index, values):
    """name[i] or name[i, j] for the element at index, with its labels when values is pandas."""
    text = f"{name}[{', '.join(str(int(i)) for i in index)}]"
    if is_pandas(values):
        axes = _labels(values)
        labels = [f"{'label' if a.name is None else a.name} {a[i]!r}" for a, i in zip(axes, index)]
        text += f" ({', '.join(labels)})"
    return text


def first_bad(bad):
    """The index (a tuple) of the first true element of the boolean array bad, in C order, or None.

    >>> import numpy as np
    >>> first_bad(np.array([[False, False], [True, True]])), first_bad(np.zeros(3, bool))
    ((1, 0), None)
    """
    if not bad.any():
        return None
    return tuple(int(i) for i in np.unravel_index(int(np.argmax(bad)), bad.shape))


def finite(name, a, values, where=None, remedy=""):
    """ValueError naming the first element of a that is not finite (among those where `where` is
    true, when given); remedy is appended to the message.

    >>> import numpy as np
    >>> finite("raw", np.array([1.0, np.inf, np.nan]), None)
    Traceback (most recent call last):
    ...
    ValueError: raw[1] is inf: the values must be finite
    """
    with np.errstate(invalid="ignore"):
        bad = ~np.isfinite(a)
    if where is not None:
        bad &= where
    index = first_bad(bad)
    if index is not None:
        raise ValueError(f"{position(name, index, values)} is {float(a[index])!r}: "
                         f"the values must be finite{remedy}")


def dressed(values, template):
    """values (an ndarray) as a Series or DataFrame with template's labels, when template is one."""
    if not is_pandas(template):
        return values
    if values.ndim == 1:
        return type(template)(values, index=template.index, name=getattr(template, "name", None))
    return type(template)(values, index=template.index, columns=template.columns)


def series(values, labels, name=None, index_name=None):
    """A pandas Series on labels (an Index, or a range of ages); called only when an input was a
    pandas object, so pandas is loaded already."""
    import pandas
    if isinstance(labels, range):
        labels = pandas.RangeIndex(labels.start, labels.stop, name=index_name)
    return pandas.Series(values, index=labels, name=name)


def integer(name, value):
    """value as a Python int that fits the 32-bit arguments (ctypes would wrap it silently)."""
    try:
        value = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be an integer, not {value!r}") from None
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{name} = {value} does not fit in a 32-bit integer")
    return value


def real(name, value):
    """value as a float (NaN and infinities pass: the library has codes for them)."""
    if isinstance(value, (str, bytes)):
        raise ValueError(f"{name} must be a number, not {value!r}")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None


def pointer(a):
    return None if a is None else a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def weights(weight, ndim, raw, raw_values):
    """weight checked like raw, or ones when None (as SciPy's w=None)."""
    return np.ones(raw.shape) if weight is None else like("weight", weight, ndim, raw, raw_values)


MISSING = "; a weight of 0 marks a missing value"


def has(count):
    return "has" if count == 1 else "have"
