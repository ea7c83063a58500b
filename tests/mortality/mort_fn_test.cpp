// MortFn: the argument codes in their order, the stated straight-line fit, a long double weighted
// least-squares reference with every combination of the switches, Simpson's rule on known force
// curves, missing rates, failed solves, and output ages far from the data ages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/testing.h"
#include "tavrel.h"

namespace tavrel {
namespace {

using testing::kEps;
using testing::kInf;
using testing::kNaN;
using testing::kSentinel;
using testing::SameBits;
using Real = long double;

struct Problem {
  int32_t dfirst, dlast, ofirst, olast, plow, phigh, force, logit;
  std::vector<double> raw, weight;

  std::int64_t Ages() const { return std::int64_t{dlast} - dfirst + 1; }
  std::int64_t Coefs() const { return std::int64_t{phigh} - plow + 1; }
  std::int64_t Outputs() const { return std::int64_t{olast} - ofirst + 1; }
};

struct Result {
  int32_t rc;
  std::vector<double> grad, stat;
};

// Output arrays full of sentinels, sized for the arguments (or a little room when they make no
// sense), so that anything written where it should not be shows.
Result Fit(const Problem &p) {
  const std::int64_t outputs = std::clamp<std::int64_t>(p.Outputs(), 1, std::int64_t{1} << 22);
  const std::int64_t stats = std::clamp<std::int64_t>(p.Coefs() + 2, 3, 12);
  Result r{0, std::vector<double>(static_cast<std::size_t>(outputs), kSentinel),
           std::vector<double>(static_cast<std::size_t>(stats), kSentinel)};
  r.rc = MortFn(p.dfirst, p.dlast, p.ofirst, p.olast, p.plow, p.phigh, p.force, p.logit, p.raw.data(),
                p.weight.data(), r.grad.data(), r.stat.data());
  return r;
}

bool Untouched(const Result &r) {
  return std::all_of(r.grad.begin(), r.grad.end(), [](double x) { return x == kSentinel; }) &&
         std::all_of(r.stat.begin(), r.stat.end(), [](double x) { return x == kSentinel; });
}

// Gompertz-like rates ln q = -10 + 0.07*age, with noise, and exposure-like weights.
Problem Rates(int32_t dfirst, int32_t dlast, int32_t plow, int32_t phigh, testing::Random *rng = nullptr) {
  Problem p{dfirst, dlast, dfirst, dlast, plow, phigh, 0, 0, {}, {}};
  for (int32_t a = dfirst; a <= dlast; ++a) {
    p.raw.push_back(std::exp(-10 + 0.07 * a) * (rng ? rng->Uniform(0.9, 1.1) : 1.0));
    p.weight.push_back(rng ? rng->Uniform(0.5, 2) : 1.0);
  }
  return p;
}

// --- The reference: the same model fitted in long double by Householder QR ---------------------

Real Transformed(double q, bool force, bool logit) {
  Real v = q;
  if (force) v = -std::log(1 - v);
  if (logit) v = v / (1 - v);
  return std::log(v);
}

Real Age(std::int64_t a, bool force) { return static_cast<Real>(a) + (force ? 0.5L : 0.0L); }

struct Reference {
  std::vector<Real> c;
  Real kappa;  // infinity-norm condition of the normal matrix
  Real eta;    // largest error, in units of eps, that the double arithmetic makes in one y
};

Reference LeastSquares(const Problem &p) {
  const int nd = static_cast<int>(p.Ages()), nc = static_cast<int>(p.Coefs());
  Real sw = 0;
  for (double w : p.weight) sw += w;
  std::vector<Real> x, y;  // rows sqrt(w)*z^(plow + k) and sqrt(w)*y, weight 0 left out
  Reference ref{std::vector<Real>(static_cast<std::size_t>(nc)), 0, 4};
  testing::Dense m(static_cast<std::size_t>(nc * nc), 0);
  for (int i = 0; i < nd; ++i) {
    if (p.weight[i] == 0) continue;
    const Real w = nd / sw * p.weight[i], z = Age(p.dfirst + i, p.force), t = Transformed(p.raw[i], p.force, p.logit);
    for (int k = 0; k < nc; ++k) x.push_back(std::sqrt(w) * std::pow(z, p.plow + k));
    y.push_back(std::sqrt(w) * t);
    for (int r = 0; r < nc; ++r)
      for (int k = 0; k < nc; ++k) m[r * nc + k] += w * std::pow(z, 2 * p.plow + r + k);
    // -ln(1 - q) in double is off by eps/(2q) relative; the other steps by a few eps.
    ref.eta = std::max(ref.eta, 4 + 2 * std::fabs(t) + (p.force ? 1 / (p.raw[i] * std::fabs(t)) : 0));
  }
  const int nr = static_cast<int>(y.size());
  std::vector<Real> diag(static_cast<std::size_t>(nc));
  for (int k = 0; k < nc; ++k) {
    Real norm = 0;
    for (int i = k; i < nr; ++i) norm += x[i * nc + k] * x[i * nc + k];
    norm = x[k * nc + k] > 0 ? -std::sqrt(norm) : std::sqrt(norm);
    x[k * nc + k] -= norm;  // the Householder vector in column k, rows k..nr-1
    Real vv = 0;
    for (int i = k; i < nr; ++i) vv += x[i * nc + k] * x[i * nc + k];
    auto reflect = [&](auto at) {
      Real s = 0;
      for (int i = k; i < nr; ++i) s += x[i * nc + k] * at(i);
      for (int i = k; i < nr; ++i) at(i) -= 2 * s / vv * x[i * nc + k];
    };
    for (int j = k + 1; j < nc; ++j) reflect([&](int i) -> Real & { return x[i * nc + j]; });
    reflect([&](int i) -> Real & { return y[i]; });
    diag[k] = norm;
  }
  for (int k = nc - 1; k >= 0; --k) {
    Real s = y[k];
    for (int j = k + 1; j < nc; ++j) s -= x[k * nc + j] * ref.c[j];
    ref.c[k] = s / diag[k];
  }
  Real norm = 0, inorm = 0;
  std::vector<Real> rowSums(static_cast<std::size_t>(nc), 0), irowSums(static_cast<std::size_t>(nc), 0);
  for (int k = 0; k < nc; ++k) {
    std::vector<Real> e(static_cast<std::size_t>(nc), 0);
    e[k] = 1;
    const std::vector<Real> col = testing::DenseSolve(m, e);
    for (int r = 0; r < nc; ++r) {
      rowSums[r] += std::fabs(m[r * nc + k]);
      irowSums[r] += std::fabs(col[r]);
    }
  }
  for (int r = 0; r < nc; ++r) {
    norm = std::max(norm, rowSums[r]);
    inorm = std::max(inorm, irowSums[r]);
  }
  ref.kappa = norm * inorm;
  return ref;
}

// How far the solved coefficients may be from the exact ones: the power sums and the right-hand
// side carry about nd rounding errors each, the data eta more, and the solve amplifies them by the
// condition of the normal matrix.
Real CoefTolerance(const Problem &p, const Reference &ref) {
  Real size = 0;
  for (Real c : ref.c) size = std::max(size, std::fabs(c));
  return 2 * (2 * p.Ages() + 3 * p.Coefs() + ref.eta) * ref.kappa * kEps * size;
}

// --- Evaluation of given coefficients in long double, with a bound on the double result ---------

struct Value {
  Real t, f;   // the polynomial at the age and the fitted rate
  Real et, ef; // bounds on the errors of the library's t and f
};

Value Evaluate(const Problem &p, const std::vector<double> &stat, std::int64_t a) {
  const int nc = static_cast<int>(p.Coefs());
  auto poly = [&](Real z, Real *bound) {
    Real t = 0, size = 0;
    for (int k = 0; k < nc; ++k) {
      const Real term = std::pow(z, p.plow + k) * stat[2 + k];
      t += term;
      size += std::fabs(term);
    }
    *bound = (nc + 3) * kEps * size;
    return t;
  };
  auto untransform = [&](Real t) { return p.logit ? std::exp(t) / (std::exp(t) + 1) : std::exp(t); };
  Value v;
  v.t = poly(Age(a, p.force), &v.et);
  v.f = untransform(v.t);
  Real rel = v.et + 6 * kEps;
  if (p.force) {
    Real e0, e1;
    const Real m0 = untransform(poly(a, &e0)), m1 = untransform(poly(a + 1, &e1));
    const Real s = (4 * v.f + m0 + m1) / 6;
    rel = std::max({rel, e0 + 6 * kEps, e1 + 6 * kEps}) + 3 * kEps;
    v.f = 1 - std::exp(-s);
    v.ef = 2 * (s * rel + 2 * kEps);
  } else {
    v.ef = 2 * rel * v.f;
  }
  return v;
}

// The fitted rates and both statistics follow from the returned coefficients; the coefficients
// agree with the reference fit.
void ExpectFit(const Problem &p, const Result &r, const char *why) {
  ASSERT_EQ(r.rc, 0) << why;
  const Reference ref = LeastSquares(p);
  const Real tol = CoefTolerance(p, ref);
  for (std::size_t k = 0; k < ref.c.size(); ++k)
    EXPECT_NEAR(r.stat[2 + k], static_cast<double>(ref.c[k]), static_cast<double>(tol))
        << why << ": coefficient " << k << ", condition " << static_cast<double>(ref.kappa);
  for (std::int64_t j = 0; j < p.Outputs(); ++j) {
    const Value v = Evaluate(p, r.stat, p.ofirst + j);
    EXPECT_NEAR(r.grad[j], static_cast<double>(v.f), static_cast<double>(v.ef)) << why << ": age " << p.ofirst + j;
  }
  Real sw = 0, fit = 0, fitBound = 0, rates = 0, ratesBound = 0;
  for (double w : p.weight) sw += w;
  for (std::int64_t i = 0; i < p.Ages(); ++i) {
    if (p.weight[i] == 0) continue;
    const Real w = p.Ages() / sw * p.weight[i];
    const Value v = Evaluate(p, r.stat, p.dfirst + i);
    const Real y = Transformed(p.raw[i], p.force, p.logit);
    const Real d = v.t - y, dd = v.et + ref.eta * kEps, e = v.f - p.raw[i];
    fit += d * d * w;
    fitBound += w * (2 * std::fabs(d) * dd + dd * dd);
    rates += e * e * w;
    ratesBound += w * (2 * std::fabs(e) * v.ef + v.ef * v.ef);
  }
  EXPECT_NEAR(r.stat[0], static_cast<double>(fit), static_cast<double>(2 * (fitBound + p.Ages() * kEps * fit))) << why;
  EXPECT_NEAR(r.stat[1], static_cast<double>(rates), static_cast<double>(2 * (ratesBound + p.Ages() * kEps * rates)))
      << why;
}

// --- Tests -----------------------------------------------------------------------------------------

TEST(MortFn, ArgumentCodesInTheirOrder) {
  struct Case {
    const char *why;
    int32_t dfirst, dlast, ofirst, olast, plow, phigh, rc;
  };
  const Case cases[] = {
      {"phigh < plow, before ofirst < 0", 30, 39, -1, 41, 2, 1, 1},
      {"eleven coefficients and five data ages: 2, not 6", 30, 34, 30, 34, 0, 10, 2},
      {"dlast < dfirst", 40, 39, 30, 41, 0, 0, 2},
      {"as many data ages as coefficients passes", 30, 39, 30, 39, 0, 9, 0},
      {"2^32 coefficients are not wrapped to none", 30, 39, 30, 41, INT32_MIN, INT32_MAX, 2},
      {"olast < ofirst", 30, 39, 41, 40, 0, 1, 3},
      {"ofirst < 0", 30, 39, -1, 41, 0, 1, 4},
      {"dfirst < 0", -1, 39, 30, 41, 0, 1, 5},
      {"2^32 data ages are not wrapped to none", INT32_MIN, INT32_MAX, 30, 41, 0, 0, 5},
      {"122 data ages and eleven coefficients: 6, not 7", 0, 121, 0, 121, 0, 10, 6},
      {"122 data ages", 0, 121, 0, 121, 0, 1, 7},
      {"121 data ages pass", 0, 120, 0, 120, 0, 1, 0},
      {"a negative power with data age 0", 0, 39, 30, 41, -1, 1, 8},
      {"a negative power with output age 0", 30, 39, 0, 41, -1, 1, 8},
      {"a negative power without age 0", 1, 39, 1, 41, -1, 1, 0},
  };
  for (const Case &c : cases) {
    Problem p = Rates(0, 130, 0, 0);  // room for every data range that passes
    p.raw.erase(p.raw.begin(), p.raw.begin() + std::clamp(c.dfirst, 0, 130));
    p.weight.erase(p.weight.begin(), p.weight.begin() + std::clamp(c.dfirst, 0, 130));
    p.dfirst = c.dfirst, p.dlast = c.dlast, p.ofirst = c.ofirst, p.olast = c.olast, p.plow = c.plow, p.phigh = c.phigh;
    testing::StorageSeam seam;
    const Result r = Fit(p);
    EXPECT_EQ(r.rc, c.rc) << c.why;
    if (c.rc != 0) {
      EXPECT_TRUE(Untouched(r)) << c.why;
      EXPECT_EQ(seam.Requests(), 0) << c.why;
    }
  }
}

// ln q = -9 + 0.1*age at ages 30..39, extended to 41; any common scale of the weights is the same.
TEST(MortFn, StraightLineOfLogRates) {
  Problem p = Rates(30, 39, 0, 1);
  p.olast = 41;
  for (int i = 0; i < 10; ++i) p.raw[i] = std::exp(-9 + 0.1 * (30 + i));
  const Result base = Fit(p);
  ExpectFit(p, base, "unit weights");
  const double tol = static_cast<double>(CoefTolerance(p, LeastSquares(p)));
  EXPECT_NEAR(base.stat[2], -9, tol);
  EXPECT_NEAR(base.stat[3], 0.1, tol);
  EXPECT_NEAR(base.stat[0], 0, 10 * (41 * tol) * (41 * tol));
  EXPECT_NEAR(base.grad[10], std::exp(-5.0), 2 * 41 * tol * std::exp(-5.0));
  EXPECT_NEAR(base.grad[11], std::exp(-4.9), 2 * 42 * tol * std::exp(-4.9));
  for (double scale : {5.0, 1.0 / 3, 1e-300, 1e300}) {
    Problem q = p;
    for (double &w : q.weight) w *= scale;
    const Result r = Fit(q);
    ASSERT_EQ(r.rc, 0) << scale;
    for (std::size_t k = 2; k < 4; ++k) EXPECT_NEAR(r.stat[k], base.stat[k], tol) << scale;
    for (std::size_t j = 0; j < r.grad.size(); ++j) EXPECT_NEAR(r.grad[j], base.grad[j], 2 * 42 * tol * base.grad[j]);
  }
}

TEST(MortFn, AgreesWithAWeightedLeastSquaresFit) {
  testing::Random rng(4);
  struct Shape {
    int32_t dfirst, dlast, plow, phigh;
  };
  const Shape shapes[] = {{30, 39, 0, 1}, {20, 90, 0, 2}, {1, 60, -1, 1}, {40, 100, 1, 2},
                          {0, 120, 0, 0}, {5, 40, 0, 2},  {60, 100, 1, 3}};
  for (const Shape &s : shapes)
    for (int32_t force = 0; force <= 1; ++force)
      for (int32_t logit = 0; logit <= 1; ++logit) {
        Problem p = Rates(s.dfirst, s.dlast, s.plow, s.phigh, &rng);
        p.force = force;
        p.logit = logit;
        p.ofirst = std::max(s.plow < 0 ? 1 : 0, s.dfirst - 5);
        p.olast = s.dlast + 10;
        ExpectFit(p, Fit(p), force ? (logit ? "force, logit" : "force") : (logit ? "logit" : "log"));
      }
}

// A force of mortality whose logarithm (or logit) is a + b*z at every real z: the fit at the
// mid-year ages finds a and b, and the rate of each year is Simpson's rule over that curve,
// q = 1 - exp(-(mu(x) + 4*mu(x + 1/2) + mu(x + 1))/6).
TEST(MortFn, SimpsonsRuleOnAKnownForceCurve) {
  const Real a = -8.5L, b = 0.095L;
  for (int32_t logit = 0; logit <= 1; ++logit) {
    auto mu = [&](Real z) { return logit ? 1 / (1 + std::exp(-(a + b * z))) : std::exp(a + b * z); };
    Problem p = Rates(25, 85, 0, 1);
    p.force = 1;
    p.logit = logit;
    p.ofirst = 20;
    p.olast = 100;
    for (int i = 0; i < 61; ++i) p.raw[i] = static_cast<double>(1 - std::exp(-mu(25 + i + 0.5L)));
    const Result r = Fit(p);
    ExpectFit(p, r, logit ? "logit" : "log");
    const Reference ref = LeastSquares(p);
    const double tol = static_cast<double>(CoefTolerance(p, ref));
    EXPECT_NEAR(r.stat[2], static_cast<double>(a), tol);
    EXPECT_NEAR(r.stat[3], static_cast<double>(b), tol);
    for (int x = 20; x <= 100; ++x) {
      const Real s = (mu(x) + 4 * mu(x + 0.5L) + mu(x + 1)) / 6, q = 1 - std::exp(-s);
      EXPECT_NEAR(r.grad[x - 20], static_cast<double>(q), static_cast<double>(2 * 101 * tol * s + 4 * kEps)) << x;
    }
  }
}

// Age 0 under plow = 0: the constant term takes 0^0 = 1, so the rate at age 0 is e^c(0).
TEST(MortFn, AgeZeroTakesTheConstantTerm) {
  Problem p = Rates(0, 20, 0, 2);
  const Result r = Fit(p);
  ExpectFit(p, r, "age 0");
  EXPECT_NEAR(r.grad[0], std::exp(r.stat[2]), 4 * kEps * std::exp(r.stat[2]));
}

// A weight of exactly 0 marks a missing rate: whatever the rate, the results are those of a
// finite rate there (whose terms are all 0), to the bit. Each case makes y non-finite.
TEST(MortFn, MissingRatesDoNotPoisonTheFit) {
  struct Case {
    const char *why;
    int32_t force, logit;
    double raw;
  };
  const Case cases[] = {
      {"a rate of 0", 0, 0, 0.0},         {"a NaN rate", 0, 0, kNaN},
      {"an infinite rate", 0, 0, kInf},   {"a negative rate", 0, 0, -0.5},
      {"a rate of 1 under logit", 0, 1, 1.0}, {"a rate of 1 under force", 1, 0, 1.0},
      {"a rate of 0 under both", 1, 1, 0.0}, {"mu >= 1 under both", 1, 1, 0.7},
  };
  for (const Case &c : cases) {
    for (double zero : {0.0, -0.0}) {
      testing::Random rng(9);
      Problem p = Rates(30, 70, 0, 2, &rng);
      p.force = c.force;
      p.logit = c.logit;
      p.weight[7] = zero;
      const Result finite = Fit(p);
      ASSERT_EQ(finite.rc, 0);
      p.raw[7] = c.raw;
      const Result missing = Fit(p);
      ASSERT_EQ(missing.rc, 0) << c.why;
      EXPECT_TRUE(SameBits(missing.grad, finite.grad) && SameBits(missing.stat, finite.stat)) << c.why;
    }
  }
}

// Rates that the transformation cannot take, with a positive weight, are not reported: the code
// is 0 and the non-finite value reaches the coefficients.
TEST(MortFn, RatesOutsideTheDomainWithWeight) {
  struct Case {
    const char *why;
    int32_t force, logit;
    double raw;
    bool finite;
  };
  const Case cases[] = {
      {"a rate of 0", 0, 0, 0.0, false},
      {"a rate of 1 without switches: ln 1 = 0", 0, 0, 1.0, true},
      {"a rate of 1 under logit", 0, 1, 1.0, false},
      {"a rate of 1 under force", 1, 0, 1.0, false},
      {"mu >= 1 under both switches", 1, 1, 0.7, false},
  };
  for (const Case &c : cases) {
    Problem p = Rates(30, 50, 0, 1);
    p.force = c.force;
    p.logit = c.logit;
    p.raw[4] = c.raw;
    const Result r = Fit(p);
    EXPECT_EQ(r.rc, 0) << c.why;
    EXPECT_EQ(std::isfinite(r.stat[2]) && std::isfinite(r.stat[3]) && std::isfinite(r.stat[0]), c.finite) << c.why;
  }
}

// A failed solve gives -1 and leaves grad and stat alone: each of the solve's three requests can
// fail, and weights that cannot be scaled to sum to the number of ages (summing to 0, or to so
// little that the scale overflows) are refused as well.
TEST(MortFn, FailedSolve) {
  Problem p = Rates(30, 50, 0, 2);
  for (int k = 0; k < 3; ++k) {
    testing::StorageSeam seam(k);
    const Result r = Fit(p);
    EXPECT_EQ(r.rc, -1) << k;
    EXPECT_TRUE(Untouched(r)) << k;
    EXPECT_EQ(seam.Held(), 0) << k;
  }
  {
    testing::StorageSeam seam;
    EXPECT_EQ(Fit(p).rc, 0);
    EXPECT_EQ(seam.Requests(), 3);  // the solve's own; MortFn takes none
  }
  std::vector<double> cancelling(21, 0.0);
  cancelling[0] = 1, cancelling[1] = -1, cancelling[5] = 2, cancelling[9] = -2;
  const std::vector<double> tiny(21, 1e-320);  // positive, but 21/sum is +inf
  for (const std::vector<double> &w : {std::vector<double>(21, 0.0), cancelling, tiny}) {
    p.weight = w;
    const Result r = Fit(p);
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(Untouched(r));
  }
}

// Data ages at the top of the int32 range: the most data ages there may be, up to INT32_MAX, and
// output ages up to it (with force, the year of age INT32_MAX ends at 2^31). A constant rate
// fitted by P(z) = c*z comes back at the top ages to within the spread of z over the data, as it
// would not if an age wrapped to a negative number.
TEST(MortFn, DataAgesAtTheTopOfTheRange) {
  for (int32_t force = 0; force <= 1; ++force) {
    Problem p = Rates(0, 120, 1, 1);
    p.dfirst = INT32_MAX - 120;
    p.dlast = INT32_MAX;
    p.ofirst = INT32_MAX - 3;
    p.olast = INT32_MAX;
    p.force = force;
    p.raw.assign(121, 0.02);
    const Result r = Fit(p);
    ASSERT_EQ(r.rc, 0) << force;
    EXPECT_NEAR(r.stat[2] * INT32_MAX, static_cast<double>(Transformed(0.02, force, false)), 1e-6) << force;
    for (double q : r.grad) EXPECT_NEAR(q, 0.02, 1e-6 * 0.02) << force;
  }
}

// Each rate depends on its age and the coefficients alone, so the output ages change nothing in
// the statistics and nothing in the rate of any age: output ranges wholly above or below the
// data, ranges that span far more than 121 ages, and the largest age there is.
TEST(MortFn, OutputAgesAnywhere) {
  for (int32_t force = 0; force <= 1; ++force) {
    Problem p = Rates(20, 60, 0, 2);
    p.force = force;
    p.logit = 1;
    const Result own = Fit(p);
    ASSERT_EQ(own.rc, 0);
    const struct {
      int32_t ofirst, olast;
    } ranges[] = {{70, 80}, {0, 10}, {0, 130}, {0, 1000000}, {25, 25}, {59, 61}};
    for (const auto &range : ranges) {
      Problem q = p;
      q.ofirst = range.ofirst;
      q.olast = range.olast;
      const Result r = Fit(q);
      ASSERT_EQ(r.rc, 0);
      EXPECT_TRUE(SameBits(r.stat, own.stat)) << range.ofirst << ".." << range.olast;
      for (int32_t a : {0, 10, 19, 20, 25, 40, 60, 61, 70, 80, 130, 999999, 1000000}) {
        if (a < q.ofirst || a > q.olast) continue;
        Problem one = p;
        one.ofirst = one.olast = a;
        EXPECT_EQ(testing::Bits(r.grad[a - q.ofirst]), testing::Bits(Fit(one).grad[0])) << a;
        if (a >= p.ofirst && a <= p.olast) {
          EXPECT_EQ(testing::Bits(r.grad[a - q.ofirst]), testing::Bits(own.grad[a - p.ofirst])) << a;
        }
      }
    }
    // The whole age after INT32_MAX is 2^31: the force there is infinite and the rate 1.
    Problem top = p;
    top.logit = 0;
    top.ofirst = top.olast = INT32_MAX;
    const Result r = Fit(top);
    ASSERT_EQ(r.rc, 0);
    if (force) EXPECT_EQ(r.grad[0], 1.0);
    else EXPECT_EQ(r.grad[0], kInf);
  }
}

}  // namespace
}  // namespace tavrel
