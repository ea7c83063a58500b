#!/usr/bin/env python3
"""Times the fit of deaths in age groups (TavrelFitGrouped1: the 19 abridged groups 0, 1-4, ...,
80-84, 85+ over the 111 ages 0-110, exposures by single age) against the single-age counts fit of
the same ages (TavrelFitCounts1) and against a dense numpy version of the same model, in one run.

    bench/grouped.py [build/dev] [--repetitions N]

Each case is one whole call: the smoothing chosen by REML, and fixed at the chosen value (one
fit). The numpy version is the model written on full matrices as the tests write it (Fisher
scoring on the composite link with numpy.linalg.solve, the inverse and ln|A| by numpy), its REML
chosen by SciPy's bounded Brent search over ln h; at a fixed h it makes the one fit. The cases'
repetitions are interleaved in random order, numpy on one thread, and the medians and their
ratios printed.
"""
import argparse
import ctypes
import math
import os
import random
import statistics
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # before numpy: the dense version on one core
import numpy as np  # noqa: E402

AGES = 111
FIRST = [0, 1] + list(range(5, 86, 5))
_i, _d, _p = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double)


def data():
    """Deaths by single age of a Gompertz-Makeham force with an infant peak and a hump at 20, on
    exposures of a stationary population of 1e6 births; the deaths summed over the groups."""
    rng = np.random.default_rng(2)
    age = np.arange(AGES)
    mu = 0.0004 + 0.00003 * np.exp(0.095 * age) + 0.0006 * np.exp(-0.5 * ((age - 20) / 4.0) ** 2)
    mu[0] = 0.006
    exposure = 1e6 * np.exp(-np.cumsum(mu))
    deaths = rng.poisson(exposure * mu).astype(float)
    return deaths, np.add.reduceat(deaths, FIRST), exposure


class Library:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        self.grouped = lib.TavrelFitGrouped1
        self.grouped.argtypes = [_i] * 3 + [_d] * 3 + [_i] * 3 + [ctypes.POINTER(_i)] + [_p] * 6 + [ctypes.c_char_p]
        self.counts = lib.TavrelFitCounts1
        self.counts.argtypes = [_i, _i, _i, _d, _d, _d, _i, _i] + [_p] * 6 + [ctypes.c_char_p]
        self.first = np.array(FIRST, dtype=np.int32)
        self.out = [np.zeros(AGES) for _ in range(3)] + [np.zeros(24)]

    def fit_grouped(self, deaths, exposure, h):
        p = [a.ctypes.data_as(_p) for a in [deaths, exposure] + self.out]
        rc = self.grouped(AGES, 2, 1, h, 0.0, 0.0, 0, 0, len(FIRST), self.first.ctypes.data_as(ctypes.POINTER(_i)),
                          *p, None)
        assert rc == 0
        return self.out[3][0]

    def fit_counts(self, deaths, exposure, h):
        p = [a.ctypes.data_as(_p) for a in [deaths, exposure] + self.out]
        assert self.counts(AGES, 2, 1, h, 0.0, 0.0, 0, 0, *p, None) == 0
        return self.out[3][0]


class Dense:
    """The grouped model on full matrices, REML by SciPy's bounded Brent search over ln h."""

    def __init__(self, deaths, exposure):
        self.Y, self.E = deaths, exposure
        bounds = FIRST + [AGES]
        self.C = np.zeros((len(FIRST), AGES))
        for g in range(len(FIRST)):
            self.C[g, bounds[g]:bounds[g + 1]] = 1.0
        d = np.diff(np.eye(AGES), 2, axis=0)
        self.DD = d.T @ d
        self.lnDD = np.sum(np.log(np.linalg.eigvalsh(self.DD)[2:]))
        self.theta = np.log(np.maximum(self.C.T @ deaths, 1.0) / (self.C.T @ (self.C @ exposure)))

    def reml(self, h):
        P, theta = h * self.DD, self.theta
        for _ in range(200):
            mu = self.E * np.exp(theta)
            gamma = self.C @ mu
            X = self.C * mu
            new = np.linalg.solve(P + X.T @ (X / gamma[:, None]), X.T @ ((X @ theta + self.Y - gamma) / gamma))
            done = np.max(np.abs(new - theta)) < 1e-11
            theta = new
            if done:
                break
        self.theta = theta
        mu = self.E * np.exp(theta)
        gamma = self.C @ mu
        X = self.C * mu
        XWX = X.T @ (X / gamma[:, None])
        A = P + XWX
        inverse = np.linalg.inv(A)
        self.se, self.edf = np.sqrt(np.diag(inverse)), np.diag(inverse @ XWX)
        dev = 2 * np.sum(np.where(self.Y > 0, self.Y * np.log(self.Y / gamma), 0.0) - (self.Y - gamma))
        ln_p = (AGES - 2) * math.log(h) + self.lnDD
        return (dev + theta @ P @ theta) / 2 + (np.linalg.slogdet(A)[1] - ln_p - 2 * math.log(2 * math.pi)) / 2

    def choose(self):
        from scipy.optimize import minimize_scalar
        s = float(np.mean(np.maximum(self.Y, 1.0)) * len(FIRST) / AGES)
        r = minimize_scalar(lambda x: self.reml(math.exp(x)), bounds=(math.log(s * 1e-3), math.log(s * 1e6)),
                            method="bounded", options={"xatol": 1e-7})
        return math.exp(r.x)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--repetitions", type=int, default=200)
    args = parser.parse_args()
    lib = Library(os.path.join(args.build, "src", "fit", "libtavrelfit.so"))
    single, deaths, exposure = data()
    h = lib.fit_grouped(deaths, exposure, 0.0)
    hs = lib.fit_counts(single, exposure, 0.0)
    dense = Dense(deaths, exposure)
    hd = dense.choose()
    print(f"h chosen by REML: grouped {h:.6g} (dense numpy {hd:.6g}), single ages {hs:.6g}")
    cases = {
        "grouped, REML": lambda: lib.fit_grouped(deaths, exposure, 0.0),
        "single ages, REML": lambda: lib.fit_counts(single, exposure, 0.0),
        "dense numpy, REML": lambda: Dense(deaths, exposure).choose(),
        "grouped, h fixed": lambda: lib.fit_grouped(deaths, exposure, h),
        "single ages, h fixed": lambda: lib.fit_counts(single, exposure, hs),
        "dense numpy, h fixed": lambda: Dense(deaths, exposure).reml(h),
    }
    times = {k: [] for k in cases}
    rounds = [k for k in cases for _ in range(args.repetitions if "numpy" not in k else max(args.repetitions // 10, 5))]
    random.Random(1).shuffle(rounds)
    for k in rounds:
        t = time.perf_counter()
        cases[k]()
        times[k].append(time.perf_counter() - t)
    median = {k: statistics.median(v) for k, v in times.items()}
    for k, v in median.items():
        print(f"{k:24s} {v * 1e3:9.3f} ms median of {len(times[k])}")
    for how in ("REML", "h fixed"):
        g, s, d = median[f"grouped, {how}"], median[f"single ages, {how}"], median[f"dense numpy, {how}"]
        print(f"{how}: grouped / single ages = {g / s:.2f} (goal: at most 2), dense numpy / grouped = {d / g:.1f} "
              "(goal: at least 10)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
