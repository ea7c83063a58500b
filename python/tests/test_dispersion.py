"""The counts model with its dispersion estimated (dispersion 1), held to a dense reference of the
same model written here in numpy: the fit by Newton's steps on the full matrices, phi from the
Pearson statistic at it, the standard errors scaled by sqrt(phi), and the criteria with dev/phi.

ctest runs it with TAVREL_FIT_LIBRARY set to the built library."""
import ctypes
import math
import os

import numpy as np
import pytest

import fitdata

_i, _d, _p = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double)
H, DEV, PEN, EDF, NPOS, AIC, BIC, GCV, REML, DISPERSION = 0, 2, 3, 4, 5, 6, 7, 8, 9, 19
CRITERIA = {"reml": 1, "gcv": 2, "aic": 3, "bic": 4}
SLOT = {"reml": REML, "gcv": GCV, "aic": AIC, "bic": BIC}


def overdispersed(n=40, seed=11):
    """Deaths of ages 50.. from a known force (not a line in ln mu, which the penalty of order 2
    would leave free), each cell's Poisson mean times a gamma of mean 1 and variance 1/20: a
    variance of mean*(1 + mean/20), far above the Poisson one."""
    rng = np.random.default_rng(seed)
    age = np.arange(50, 50 + n)
    exposure = 20000.0 * np.exp(-0.03 * (age - 50))
    mean = exposure * np.exp(-10.0 + 0.1 * age + 0.4 * np.sin(age / 4.0))
    deaths = rng.poisson(mean * rng.gamma(20.0, 1.0 / 20.0, n)).astype(float)
    return deaths, exposure


def counts1(deaths, exposure, order, h, dispersion, criterion="reml"):
    lib = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
    f = lib.TavrelFitCounts1
    f.argtypes = [_i, _i, _i, _d, _d, _d, _i, _i] + [_p] * 6 + [ctypes.c_char_p]
    f.restype = _i
    n = len(deaths)
    d, e = (np.ascontiguousarray(x, dtype=np.float64) for x in (deaths, exposure))
    out = [np.empty(n), np.empty(n), np.empty(n), np.zeros(24)]
    msg = ctypes.create_string_buffer(256)
    rc = f(n, order, CRITERIA[criterion], h, 0.0, 0.0, 0, dispersion, *(x.ctypes.data_as(_p) for x in [d, e] + out),
           msg)
    return rc, out, msg.value.decode()


class Dense:
    """The model at h on full matrices: theta by Newton's steps to convergence, then every
    statistic, with the dispersion phi (estimated at the fit, or as given)."""

    def __init__(self, deaths, exposure, order, h, phi=None, profiled=False):
        n = len(deaths)
        d = np.diff(np.eye(n), order, axis=0)
        P = h * d.T @ d
        theta = np.log(np.maximum(deaths, 1.0) / exposure)
        for _ in range(200):
            mu = exposure * np.exp(theta)
            new = np.linalg.solve(P + np.diag(mu), mu * theta + deaths - mu)
            done = np.max(np.abs(new - theta)) < 1e-13
            theta = new
            if done:
                break
        mu = exposure * np.exp(theta)
        A = P + np.diag(mu)
        inverse = np.linalg.inv(A)
        self.theta, self.edf = theta, mu * np.diag(inverse)
        with np.errstate(divide="ignore", invalid="ignore"):
            terms = np.where(deaths > 0, deaths * np.log(deaths / mu), 0.0) - (deaths - mu)
        self.dev, self.pen = 2.0 * terms.sum(), float(theta @ P @ theta)
        total = self.edf.sum()
        self.phi = np.sum((deaths - mu) ** 2 / mu) / (n - total) if phi is None else phi
        if profiled:  # REML's own maximum in phi at h
            self.phi = (self.dev + self.pen) / (n - order)
        self.se = np.sqrt(self.phi * np.diag(inverse))
        ln_p = (n - order) * math.log(h) + np.sum(np.log(np.linalg.eigvalsh(d.T @ d)[order:]))
        scaled = self.dev / self.phi
        self.criteria = {
            "reml": (self.dev + self.pen) / (2 * self.phi) + (np.linalg.slogdet(A)[1] - ln_p
                                                             - order * math.log(2 * math.pi)) / 2
                    + (n - order) / 2 * math.log(self.phi),
            "aic": scaled + 2 * total, "bic": scaled + math.log(n) * total, "gcv": n * scaled / (n - total) ** 2}


def test_at_a_fixed_smoothing_phi_the_errors_and_the_criteria_are_the_dense_model_s():
    deaths, exposure = overdispersed()
    rc, (theta, se, edf, diag), msg = counts1(deaths, exposure, 2, 300.0, 1)
    assert rc == 0, msg
    ref = Dense(deaths, exposure, 2, 300.0)
    assert ref.phi > 3  # the data are overdispersed
    np.testing.assert_allclose(theta, ref.theta, rtol=1e-10)
    np.testing.assert_allclose(se, ref.se, rtol=1e-9)
    np.testing.assert_allclose(edf, ref.edf, rtol=1e-9)
    assert diag[DISPERSION] == pytest.approx(ref.phi, rel=1e-9)
    for name, slot in SLOT.items():
        assert diag[slot] == pytest.approx(ref.criteria[name], rel=1e-9), name
    # The fit itself does not move: phi scales the variances of the data and the prior alike.
    rc, (theta0, se0, edf0, diag0), _ = counts1(deaths, exposure, 2, 300.0, 0)
    fitdata.same_bits(theta, theta0)
    fitdata.same_bits(edf, edf0)
    np.testing.assert_allclose(se, se0 * math.sqrt(diag[DISPERSION]), rtol=1e-14)
    assert diag0[DISPERSION] == 1.0


@pytest.mark.parametrize("criterion", ["reml", "aic", "bic", "gcv"])
def test_a_chosen_smoothing_is_the_least_criterion_at_its_phi(criterion):
    """REML chooses h with phi profiled out, (dev + pen)/(n - q) at each h, and reports the Pearson
    phi of its fit; AIC, BIC and GCV hold phi at the Pearson estimate of the fit they choose with
    the Poisson variance."""
    deaths, exposure = overdispersed()
    rc, (_, _, _, diag), msg = counts1(deaths, exposure, 2, 0.0, 1, criterion)
    assert rc == 0, msg
    rc, (_, _, _, poisson), _ = counts1(deaths, exposure, 2, 0.0, 0, criterion)
    assert rc == 0
    h = diag[H]
    phi = Dense(deaths, exposure, 2, h if criterion == "reml" else poisson[H]).phi
    at = Dense(deaths, exposure, 2, h, phi)
    # The fits are the dense ones to the tolerance of the iterations, which start from the fit of
    # the smoothing before and stop at a relative change of dev + pen of 1e-12.
    assert diag[DISPERSION] == pytest.approx(phi, rel=1e-7)
    assert diag[SLOT[criterion]] == pytest.approx(at.criteria[criterion], rel=1e-7)
    # h is the least point of the criterion it was chosen by: lower than a step of 5% to either
    # side (to the rounding of the dense reference).
    chosen_by = (lambda x: Dense(deaths, exposure, 2, x, profiled=True).criteria["reml"]) if criterion == "reml" \
        else (lambda x: Dense(deaths, exposure, 2, x, phi).criteria[criterion])
    f = chosen_by(h)
    for step in (math.exp(-0.05), math.exp(0.05)):
        assert f <= chosen_by(h * step) + 1e-9 * abs(f)
    # Against the Poisson variance, the overdispersion asks for more smoothing (GCV, which does
    # not read the scale, for the same).
    assert poisson[H] < h if criterion != "gcv" else poisson[H] == pytest.approx(h, rel=1e-6)


@pytest.mark.parametrize("why,deaths,exposure,dispersion,rc,text", [
    ("a dispersion of 2", [3.0] * 9, [100.0] * 9, 2, 31, "dispersion is 2; it must be 0 (the Poisson variance) or 1"),
    ("as many exposed cells as the penalty leaves free", [3.0, 0, 0, 0, 5.0], [100.0, 0, 0, 0, 100.0], 1, 29,
     "TavrelFitCounts1 rc=29: the dispersion cannot be estimated at any smoothing: the fit interpolates the data"),
], ids=lambda x: x if isinstance(x, str) else "")
def test_what_the_dispersion_refuses(why, deaths, exposure, dispersion, rc, text):
    got, _, msg = counts1(np.array(deaths), np.array(exposure), 2, 10.0, dispersion)
    assert got == rc, why
    assert text in msg, msg
