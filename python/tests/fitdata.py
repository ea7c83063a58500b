"""What the tests of the fit families share: the peer's fits (tests/fit/data, R WH 2.0 on the bundled
US 2014 male rates), the bundled rates as pseudo counts, and the fit library through a binding of
the tests' own, to hold the package's calls against."""
import ctypes
import math
import os
import sys

import numpy as np
import pandas as pd

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "python"))
PEER = os.path.join(ROOT, "tests", "fit", "data")
BUNDLED = os.path.join(ROOT, "examples", "data", "us-population-mortality.csv")
CRITERIA = ("reml", "gcv", "aic", "bic")


def peer(case):
    """The peer's summary of a case (a Series: model, order, criterion, lambda, the statistics) and
    its fits: a frame of deaths, exposure, y_hat, std_y_hat and edf by age (a Series on the ages),
    or by age and year (a DataFrame of each, ages as rows)."""
    summary = pd.read_csv(os.path.join(PEER, "peer-wh-us-summary.csv")).set_index("case").loc[case]
    fits = pd.read_csv(os.path.join(PEER, "peer-wh-us-fits.csv"))
    fits = fits[fits.case == case]
    if case.startswith("1d"):
        return summary, fits.set_index("age")
    return summary, {c: fits.pivot(index="age", columns="year", values=c)
                     for c in ("deaths", "exposure", "y_hat", "std_y_hat", "edf")}


def numbers(text):
    """The numbers of a field that holds one or two, such as "2 3" or "0.9 268270.4"."""
    return [float(x) for x in str(text).split()]


def log_rates(deaths, exposure):
    """y = ln(D/E) and its weight D, as the peer's Gaussian cases take them: a cell without a death
    is missing (weight 0, y = -inf)."""
    with np.errstate(divide="ignore"):
        return np.log(deaths / exposure), deaths


def us_counts(sex="male", years=(2014,), ages=range(0, 101)):
    """Pseudo counts of the bundled rates, as the peer's: E = round(1e5*e^(-age/40)),
    D = round(E*q); DataFrames with the ages as rows and the years as columns."""
    rates = pd.read_csv(BUNDLED)
    rates = rates[(rates.sex == sex) & rates.year.isin(list(years)) & rates.age.isin(list(ages))]
    q = rates.pivot(index="age", columns="year", values="q")
    exposure = np.round(1e5 * np.exp(-q.index.to_numpy(float) / 40))[:, None] * np.ones(q.shape)
    exposure = pd.DataFrame(exposure, index=q.index, columns=q.columns)
    return np.round(exposure * q), exposure


def relative(a, b):
    """The largest |a - b|/|b| over the elements."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return float(np.max(np.abs(a - b) / np.abs(b)))


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    assert a.shape == b.shape
    np.testing.assert_array_equal(a.view(np.uint64), b.view(np.uint64))


_i, _d, _p = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double)
# The declarations of tavrel/fit.h, written out again here.
_DECLARATIONS = {
    "TavrelFit1": [_i, _i, _i, _d, _d, _d] + [_p] * 8 + [ctypes.c_char_p],
    "TavrelFit2": [_i, _i, _i, _i, _i, _d, _d, _d, _d, _d, _i] + [_p] * 8 + [ctypes.c_char_p],
    "TavrelFitCounts1": [_i, _i, _i, _d, _d, _d, _i, _i] + [_p] * 6 + [ctypes.c_char_p],
    "TavrelFitCounts2": [_i, _i, _i, _i, _i, _d, _d, _d, _d, _d, _i, _i, _i] + [_p] * 6 + [ctypes.c_char_p],
}


def direct(function, sizes, scalars, inputs, more=()):
    """One direct call of the fit library on fresh C-ordered copies of inputs: function(*sizes,
    *scalars, *inputs, values, se, edf, diag, *more, msg), the code of which must be 0 (more: the
    table arrays of the Gaussian functions). Returns values, se, edf and diag."""
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = getattr(lib, function)
    f.argtypes, f.restype = _DECLARATIONS[function], _i
    inputs = [np.array(x, dtype=np.float64, order="C") for x in inputs]
    shape = inputs[0].shape
    outputs = [np.empty(shape), np.empty(shape), np.empty(shape), np.zeros(24)]
    more = [None if x is None else np.array(x, dtype=np.float64, order="C") for x in more]
    to = [None if x is None else x.ctypes.data_as(_p) for x in inputs + outputs + more]
    msg = ctypes.create_string_buffer(256)
    assert f(*sizes, *scalars, *to, msg) == 0, msg.value
    return outputs


class GroupedScoring:
    """The grouped counts model on full matrices: C the groups' indicators (groups x cells), E the
    cells' exposures, y the groups' deaths, P the penalty. theta by Fisher scoring on the composite
    link, gamma = C*(E*e^theta), from start (else the groups' crude rates), each step halved where
    dev + pen rises past its rounding, to a largest step of 1e-12 or, below 1e-8, one that has not
    halved in 30 steps (the rounding of the solve, about its condition times eps); then, at theta,
    A = P + X'WX, its inverse, the edf, dev, pen, ln|A| and the Pearson statistic."""

    def __init__(self, C, E, y, P, start=None):
        theta = np.log(np.maximum(C.T @ y, 1.0) / (C.T @ (C @ E))) if start is None else np.ravel(start)
        penalised = lambda t: self._dev(y, C @ (E * np.exp(t))) + t @ P @ t  # noqa: E731
        least, since = math.inf, 0
        for _ in range(2000):
            mu = E * np.exp(theta)
            gamma = C @ mu
            X = C * mu
            new = np.linalg.solve(P + X.T @ (X / gamma[:, None]), X.T @ ((X @ theta + y - gamma) / gamma))
            before = penalised(theta)
            for _ in range(30):
                if penalised(new) <= before + 1e-13 * abs(before):
                    break
                new = (theta + new) / 2
            step = np.max(np.abs(new - theta))
            theta = new
            least, since = (step, 0) if step < least / 2 else (least, since + 1)
            if step < 1e-12 or (step < 1e-8 and since == 30):  # or at the rounding of the solve
                break
        mu = E * np.exp(theta)
        self.theta, self.gamma = theta, C @ mu
        X = C * mu
        self.XWX = X.T @ (X / self.gamma[:, None])
        self.A = P + self.XWX
        self.inverse = np.linalg.inv(self.A)
        self.edf = np.diag(self.inverse @ self.XWX)
        self.dev, self.pen = self._dev(y, self.gamma), float(theta @ P @ theta)
        self.pearson = float(np.sum((y - self.gamma) ** 2 / self.gamma))
        self.ln_det_a = np.linalg.slogdet(self.A)[1]

    @staticmethod
    def _dev(y, gamma):
        with np.errstate(divide="ignore", invalid="ignore"):
            terms = np.where(y > 0, y * np.log(y / gamma), 0.0) - (y - gamma)
        return 2 * terms.sum()
