"""SolvEq from Python: a @ x = b by LU decomposition with scaled partial pivoting."""
from typing import NamedTuple, Union

import numpy as np

from ._arrays import finite, integer, is_pandas, pointer, reals, series
from ._codes import meaning
from ._errors import TavrelError
from ._library import library


class Solution(NamedTuple):
    """The result of solve; unpacks as (x, residual)."""
    x: Union[np.ndarray, object]
    residual: float


def solve(a, b, check_finite=True):
    """Solves a @ x = b by LU decomposition with scaled partial pivoting (SolvEq).

    a is (n, n), b is (n,). Returns Solution(x, residual), residual = max |a @ x - b| as the
    library forms it (+inf when a residual is NaN). A singular a without a zero row is not an
    error: a zero pivot becomes 1e-20 and the residual shows it. Raises TavrelError for a zero row
    (-1) or when storage cannot be obtained (-11 to -13; always for n > 23170). With a DataFrame a,
    x is a Series on a's columns; with a Series b (and a not a DataFrame), on b's index. With
    check_finite (as SciPy's), an element of a or b that is not finite raises ValueError.

    >>> import tavrel
    >>> x, residual = tavrel.solve([[4.0, 1.0], [1.0, 3.0]], [1.0, 2.0])
    >>> [round(v, 12) for v in x], residual < 1e-15
    ([0.090909090909, 0.636363636364], True)
    """
    a_values, b_values = a, b
    a = reals("a", a_values, 2)
    if a.shape[0] != a.shape[1]:
        raise ValueError(f"a must be square, not shape {a.shape}")
    b = reals("b", b_values, 1)
    if b.shape[0] != a.shape[0]:
        raise ValueError(f"b has {b.shape[0]} values, a has {a.shape[0]} rows")
    n = integer("len(b)", b.shape[0])
    if check_finite:
        finite("a", a, a_values)
        finite("b", b, b_values)
    x = np.empty(n)
    residual = library().SolvEq(n, pointer(a), pointer(b), pointer(x))
    if residual < 0:
        raise TavrelError("SolvEq", int(residual), meaning("SolvEq", int(residual)))
    if is_pandas(a_values):
        x = series(x, a_values.columns)
    elif is_pandas(b_values):
        x = series(x, b_values.index, b_values.name)
    return Solution(x, residual)
