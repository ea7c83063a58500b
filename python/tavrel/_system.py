"""What a result of the fit library keeps of the system it was fitted with, so that what comes
after the fit (the life table, the graduation over other cells) asks the library about the same
system: the model, the shape, the orders, trends and smoothing, and the arrays as the library saw
them, in its own layout (float64, C order; a grid ages down the rows, years along the columns).
"""
from typing import NamedTuple, Optional, Tuple

import numpy as np


class FittedSystem(NamedTuple):
    """model: "gaussian" or "counts".  grid: two dimensions.
    orders, trends: (order,) and (r,) for a sequence; (horder, vorder) and (hr, vr) for a grid,
        horder along each grid row (the years), vorder down each grid column (the ages).
    h, v: the smoothing of the fit (v None for a sequence).
    observed: the values, or the deaths, passed to the library.
    weight: the weights, or the exposures, passed to the library (0 at a missing cell).
    values: what the library returned (ln mu for counts).
    dispersion: the dispersion of a counts fit, 1.0 when it is not estimated.
    ages, years: the labels of the cells (a pandas Index, or a range of positions for numpy input);
        years None for a sequence.
    """
    model: str
    grid: bool
    orders: Tuple[int, ...]
    trends: Tuple[float, ...]
    h: float
    v: Optional[float]
    observed: np.ndarray
    weight: np.ndarray
    values: np.ndarray
    dispersion: float
    ages: object
    years: object
    first: Optional[np.ndarray] = None  # grouped deaths: the first cell of each group (observed a group each)
