// The counts model: against penalised iteratively reweighted least squares carried out densely in
// long double, with zero deaths, cells without exposure and trends; bad counts refused; the cap
// on the iterations; a grid and its transpose.
#include <gtest/gtest.h>

#ifdef TAVREL_TEST_QUADMATH
#include <quadmath.h>
#endif

#include <cmath>
#include <string>
#include <vector>

#include "dense.h"
#include "fit/counts.h"
#include "fit/existence.h"
#include "fit/system.h"
#include "peer.h"
#include "support/testing.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using testing::kNaN;
using testing::kSentinel;
using testing::Real;
using testing::Square;

// One problem for the counts entries. Cells are stored row by row, so cell (i, j) is element i*col
// + j. A row of 1 marks a sequence of col cells, for which vorder, v and vr are not used.
struct Counts {
  const char *why;
  int32_t row, col, horder, vorder;
  double h, v, hr, vr;
  std::vector<double> deaths, exposure;
  std::int64_t n() const { return std::int64_t{row} * col; }
};

// Deaths near E*e^(-6 + 0.08*age), with zeros among them and two cells without exposure.
Counts Make(const char *why, int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v, double hr,
            double vr) {
  // The data are built from sines and cosines rather than drawn at random, so each run compares
  // the same numbers. The zeros are put in after the loop at fixed places, so n() must be above 6
  // for element 5 and the last one to be two different cells.
  Counts c{why, row, col, horder, vorder, h, v, hr, vr, {}, {}};
  for (std::int64_t e = 0; e < c.n(); ++e) {
    // Stays between 1200 and 2800, so the cells without exposure are just the two cleared below.
    const double x = static_cast<double>(e), exposure = 2000.0 + 800.0 * std::sin(0.7 * x);
    c.exposure.push_back(exposure);
    // Rounded to whole deaths: at x = 0 this is 2000 * e^-6 * 1.3 = 6.4, hence 6.
    c.deaths.push_back(std::round(exposure * std::exp(-6.0 + 0.08 * x) * (1.0 + 0.3 * std::cos(2.3 * x))));
  }
  // Elements 1 and 3 keep their exposure: no deaths among people at risk is an observation and
  // still carries weight in the fit.
  c.deaths[1] = 0.0;
  c.deaths[3] = 0.0;
  // Deaths are cleared together with the exposure, because deaths where exposure is 0 are refused
  // with TAVREL_FIT_UNEXPOSED_DEATHS.
  c.exposure[5] = 0.0;
  c.deaths[5] = 0.0;
  c.exposure[static_cast<std::size_t>(c.n() - 1)] = 0.0;
  c.deaths[static_cast<std::size_t>(c.n() - 1)] = 0.0;
  return c;
}

// Both shapes of grid are needed: the system is kept with no fewer rows than columns, so the 5 x 8
// grid goes through the turned path and the 7 x 5 one does not.
std::vector<Counts> Cases() {
  return {Make("sequence, order 2", 1, 25, 2, 0, 5.0, 0, 0, 0), Make("sequence, order 3, trend", 1, 30, 3, 0, 20.0, 0, 0.08, 0),
          Make("sequence, order 1, trend", 1, 20, 1, 0, 2.0, 0, -0.05, 0),
          Make("grid with more rows, trends", 7, 5, 2, 1, 3.0, 0.5, 0.02, 0.04),
          Make("grid with more columns", 5, 8, 1, 2, 1.5, 4.0, 0, 0)};
}

struct Output {
  int32_t rc;
  std::vector<double> theta, se, edf, diag;
  std::string msg;
};

Output Fit(const Counts &c, double h, double v, int32_t maxit = 0, double tol = 0.0) {
  const auto n = static_cast<std::size_t>(c.n());
  Output o{0, std::vector<double>(n, kSentinel), std::vector<double>(n, kSentinel), std::vector<double>(n, kSentinel),
           std::vector<double>(TAVREL_FIT_DIAG_SIZE, kSentinel), ""};
  char msg[TAVREL_FIT_MSG_SIZE] = "untouched";
  o.rc = c.row == 1 ? TavrelFitCounts1(c.col, c.horder, TAVREL_FIT_REML, h, c.hr, tol, maxit, 0, c.deaths.data(),
                                       c.exposure.data(), o.theta.data(), o.se.data(), o.edf.data(), o.diag.data(), msg)
                    : TavrelFitCounts2(c.row, c.col, c.horder, c.vorder, TAVREL_FIT_REML, h, v, c.hr, c.vr, tol, maxit, 0, 1,
                                       c.deaths.data(), c.exposure.data(), o.theta.data(), o.se.data(), o.edf.data(),
                                       o.diag.data(), msg);
  o.msg = msg;
  return o;
}

// Newton's method on dev + pen in long double, to its convergence, and the statistics there.
struct Reference {
  // theta stays first because Dense fills this struct by position.
  std::vector<Real> theta, se, edf;
  Real dev = 0, pen = 0, reml = 0;
};

// Gives the fit at c.h and c.v by another route than the library: each iteration solves (W + P)
// theta = W z with full matrices. Its cost grows with the cube of the number of cells, so it suits
// only small cases.
Reference Dense(const Counts &c) {
  const int n = static_cast<int>(c.n());
  const Square P = testing::PenaltyMatrix(c.row, c.col, c.horder, c.vorder, c.hr, c.vr, c.h, c.v);
  std::vector<Real> theta(n), w(n);
  // The start takes at least one death so that the logarithm is finite: 0 deaths in 2000 start at
  // ln(1/2000) = -7.6. A cell without exposure has no rate to start from, and any finite value
  // will do.
  for (int e = 0; e < n; ++e) theta[e] = c.exposure[e] > 0 ? std::log(std::max<Real>(c.deaths[e], 1) / c.exposure[e]) : -4;
  Square L;
  // A fixed number of iterations with no test of convergence, so the reference does not depend on
  // a tolerance of its own.
  for (int it = 0; it < 100; ++it) {
    Square A = P;
    std::vector<Real> rhs(n);
    for (int e = 0; e < n; ++e) {
      w[e] = c.exposure[e] * std::exp(theta[e]);
      // This is w*z with the working value z = theta + (deaths - w)/w multiplied out, which avoids
      // dividing by a small w.
      rhs[e] = w[e] > 0 ? w[e] * theta[e] + (c.deaths[e] - w[e]) : 0;
      A(e, e) += w[e];
    }
    L = testing::Cholesky(A);
    theta = testing::Solve(L, rhs);
  }
  // The loop leaves L factored at the theta before the last solve. The system is formed again so
  // that the weights, the standard errors and the determinant all belong to the final theta.
  Square A = P;
  for (int e = 0; e < n; ++e) {
    w[e] = c.exposure[e] * std::exp(theta[e]);
    A(e, e) += w[e];
  }
  L = testing::Cholesky(A);
  const Square Z = testing::Inverse(L);
  Reference r{theta, {}, {}};
  for (int e = 0; e < n; ++e) {
    r.se.push_back(std::sqrt(Z(e, e)));
    r.edf.push_back(w[e] * Z(e, e));
    const Real d = c.deaths[e];
    // d*ln(d/w) tends to 0 with d, so a cell without deaths adds 2w, and a cell without exposure
    // adds nothing.
    r.dev += 2 * ((d > 0 ? d * std::log(d / w[e]) : 0) - (d - w[e]));
    for (int k = 0; k < n; ++k) r.pen += theta[e] * P(e, k) * theta[k];
  }
  // The dimension of what the penalty leaves free. On a grid a surface must be unpenalised in both
  // directions, so the dimensions multiply: orders 2 and 1 give 2.
  const int q = c.row == 1 ? c.horder : c.horder * c.vorder;
  // The determinant of P runs over its nonzero eigenvalues alone, since P is singular; the q left
  // out are made up for by the q*ln(2*pi) term.
  r.reml = (r.dev + r.pen) / 2 + (testing::LogDet(L) - testing::LogPseudoDet(P, q) - q * std::log(2 * Real(M_PI))) / 2;
  return r;
}

TEST(FitCounts, IsTheDenseFit) {
  for (const Counts &c : Cases()) {
    const Output o = Fit(c, c.h, c.v);
    ASSERT_EQ(o.rc, 0) << c.why << ": " << o.msg;
    const Reference r = Dense(c);
    const double tol = 1e-10;
    for (std::size_t e = 0; e < r.theta.size(); ++e) {
      EXPECT_NEAR(o.theta[e], r.theta[e], tol * std::fabs(r.theta[e])) << c.why << ": theta " << e;
      EXPECT_NEAR(o.se[e], r.se[e], tol * r.se[e]) << c.why << ": std error " << e;
      EXPECT_NEAR(o.edf[e], r.edf[e], tol) << c.why << ": edf " << e;
    }
    EXPECT_EQ(o.edf[5], 0.0) << c.why;  // no exposure: no weight, a value from its neighbours
    EXPECT_TRUE(std::isfinite(o.theta[5])) << c.why;
    EXPECT_NEAR(o.diag[TAVREL_FIT_DEV], r.dev, tol * r.dev) << c.why;
    EXPECT_NEAR(o.diag[TAVREL_FIT_PEN], r.pen, tol * r.pen) << c.why;
    EXPECT_NEAR(o.diag[TAVREL_FIT_REML_VALUE], r.reml, tol * std::fabs(r.reml)) << c.why;
    EXPECT_EQ(o.diag[TAVREL_FIT_NPOS], static_cast<double>(c.n() - 2)) << c.why;
    EXPECT_GE(o.diag[TAVREL_FIT_ITERATIONS], 2.0) << c.why;
    EXPECT_EQ(o.diag[TAVREL_FIT_ITERATIONS], o.diag[TAVREL_FIT_ALL_ITERATIONS]) << c.why;
    // Chosen, as well: by each criterion, with the iterations counted over the search.
    for (const int32_t criterion : {TAVREL_FIT_REML, TAVREL_FIT_AIC}) {
      std::vector<double> theta(static_cast<std::size_t>(c.n())), diag(TAVREL_FIT_DIAG_SIZE);
      const int32_t rc = c.row == 1 ? TavrelFitCounts1(c.col, c.horder, criterion, 0.0, c.hr, 0.0, 0, 0, c.deaths.data(),
                                                       c.exposure.data(), theta.data(), nullptr, nullptr, diag.data(), nullptr)
                                    : TavrelFitCounts2(c.row, c.col, c.horder, c.vorder, criterion, 0.0, 0.0, c.hr, c.vr,
                                                       0.0, 0, 0, 1, c.deaths.data(), c.exposure.data(), theta.data(), nullptr,
                                                       nullptr, diag.data(), nullptr);
      EXPECT_EQ(rc, 0) << c.why;
      EXPECT_GT(diag[TAVREL_FIT_ALL_ITERATIONS], diag[TAVREL_FIT_ITERATIONS]) << c.why;
    }
  }
}

// Rates that climb from 0.0005 by 9% a step, then fall back: a full step of the iterations from
// one smoothing's fit overflows e^theta at the next, and must be halved rather than taken as
// converged, and a fit that fails must leave the next to start from the last that converged.
TEST(FitCounts, ChoosesWhereAStepOverflows) {
  std::vector<double> deaths, exposure;
  std::uint32_t seed = 7001;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  double q = 0.0005;
  for (int i = 0; i < 30; ++i) {
    exposure.push_back(200.0 + static_cast<double>(next() % 5000u));
    deaths.push_back(std::floor(exposure.back() * q * (0.8 + 0.4 * static_cast<double>(next() >> 8) / 16777216.0)));
    q = q < 0.4 ? q * 1.09 : 0.0005;
  }
  std::vector<double> theta(30), diag(TAVREL_FIT_DIAG_SIZE);
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  for (const int32_t criterion : {TAVREL_FIT_REML, TAVREL_FIT_GCV, TAVREL_FIT_AIC, TAVREL_FIT_BIC})
    EXPECT_EQ(TavrelFitCounts1(30, 1, criterion, 0.0, 0.05, 0.0, 0, 0, deaths.data(), exposure.data(), theta.data(),
                               nullptr, nullptr, diag.data(), msg), 0) << criterion << ": " << msg;
}

// A search in which a fit does not converge within maxit fails, saying where: the points it would
// skip could hold the minimum. (It once settled, as a success, on the few points whose fits, started
// from their neighbours', converged in one iteration.)
TEST(FitCounts, ASearchThatMeetsTheCapFails) {
  const testing::PeerCase peer = testing::ReadPeer(TAVREL_FIT_PEER_DIR).at("1d-poisson-q2-REML");  // 101 ages
  // The number of ages goes in as col, since a row of 1 is what selects the sequence entry.
  Counts c{"the US male deaths of 2014", 1, peer.rows, 2, 0, 0.0, 0.0, 0.0, 0.0, peer.deaths, peer.exposure};
  for (const int32_t maxit : {1, 2, 3}) {
    const Output o = Fit(c, 0.0, 0.0, maxit);
    EXPECT_EQ(o.rc, TAVREL_FIT_NO_CONVERGENCE) << maxit;
    EXPECT_EQ(o.msg.rfind("TavrelFitCounts1 rc=-3: the iterations did not converge within maxit at h = ", 0), 0u)
        << o.msg;
    // Even when earlier points of the search had converged, none of their values may be left in
    // the output.
    EXPECT_EQ(o.theta, std::vector<double>(o.theta.size(), kSentinel));
  }
  // The same data succeed without the low cap, so the failures above come from maxit and not from
  // the data.
  EXPECT_EQ(Fit(c, 0.0, 0.0).rc, 0);
}

TEST(FitCounts, TheTransposedGridGivesTheTransposedFit) {
  const Counts c = Make("grid", 7, 5, 2, 1, 3.0, 0.5, 0.02, 0.04);
  Counts t = c;  // 5 x 7, its directions exchanged
  t.row = c.col;
  t.col = c.row;
  std::swap(t.horder, t.vorder);
  std::swap(t.h, t.v);
  std::swap(t.hr, t.vr);
  for (int i = 0; i < c.row; ++i)
    for (int j = 0; j < c.col; ++j) {
      // Cell (2, 3) moves from element 2*5 + 3 = 13 of the 7 x 5 grid to element 3*7 + 2 = 23 of
      // the 5 x 7 one.
      t.deaths[j * c.row + i] = c.deaths[i * c.col + j];
      t.exposure[j * c.row + i] = c.exposure[i * c.col + j];
    }
  const Output a = Fit(c, c.h, c.v), b = Fit(t, t.h, t.v);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  for (int i = 0; i < c.row; ++i)
    for (int j = 0; j < c.col; ++j) {
      // Equality is exact, with no tolerance: both grids must be solved in the same orientation,
      // with the same operations in the same order.
      EXPECT_EQ(a.theta[i * c.col + j], b.theta[j * c.row + i]);
      EXPECT_EQ(a.se[i * c.col + j], b.se[j * c.row + i]);
    }
  // What belongs to a direction changes places with it, while the criterion is one number for the
  // whole fit and must not change.
  EXPECT_EQ(a.diag[TAVREL_FIT_H], b.diag[TAVREL_FIT_V]);
  EXPECT_EQ(a.diag[TAVREL_FIT_SMOOTH_H], b.diag[TAVREL_FIT_SMOOTH_V]);
  EXPECT_EQ(a.diag[TAVREL_FIT_REML_VALUE], b.diag[TAVREL_FIT_REML_VALUE]);
}

TEST(FitCounts, RefusesBadCountsAndStopsAtTheCap) {
  struct Case {
    const char *why;
    int at;  // element to spoil
    double deaths, exposure, tol;
    int32_t maxit, rc;
    const char *says;
  };
  const Case cases[] = {
      {"negative deaths", 2, -1, 100, 0, 0, TAVREL_FIT_BAD_DEATHS, "deaths[2] is -1"},
      {"NaN deaths", 3, kNaN, 100, 0, 0, TAVREL_FIT_BAD_DEATHS, "deaths[3] is nan"},
      {"negative exposure", 4, 1, -5, 0, 0, TAVREL_FIT_BAD_EXPOSURE, "exposure[4] is -5"},
      {"infinite exposure", 4, 1, testing::kInf, 0, 0, TAVREL_FIT_BAD_EXPOSURE, "exposure[4] is inf"},
      {"deaths without exposure", 6, 2, 0, 0, 0, TAVREL_FIT_UNEXPOSED_DEATHS, "deaths[6] is 2 where exposure is 0"},
      {"negative tolerance", -1, 0, 0, -1e-9, 0, TAVREL_FIT_BAD_ITERATION, "tol is -1e-09"},
      {"negative cap", -1, 0, 0, 0, -3, TAVREL_FIT_BAD_ITERATION, "maxit is -3"},
      {"a single exposed cell", -2, 0, 0, 0, 0, TAVREL_FIT_FEW_EXPOSED, "1 cells with exposure"},
      {"no death at all", -3, 0, 0, 0, 0, TAVREL_FIT_NO_DEATHS, "every one of the 9 deaths is 0"},
      {"deaths in the first cell alone: no finite fit", -4, 0, 0, 0, 0, TAVREL_FIT_NO_DEATHS,
       "no finite fit: a polynomial of degree below 2, unseen by the penalty, can be 0 at the deaths (element 0) "
       "and below 0 at the 8 other exposed elements, whose rates fall to 0 along it without end"},
      {"one iteration allowed", -1, 0, 0, 1e-15, 1, TAVREL_FIT_NO_CONVERGENCE, "did not converge within maxit"},
  };
  for (const Case &c : cases) {
    std::vector<double> deaths(9, 3.0), exposure(9, 100.0), theta(9, kSentinel), diag(TAVREL_FIT_DIAG_SIZE, kSentinel);
    for (std::size_t e = 0; e < 9; ++e) deaths[e] = 2.0 + static_cast<double>(e % 3);
    if (c.at >= 0) {
      deaths[c.at] = c.deaths;
      exposure[c.at] = c.exposure;
    }
    if (c.at == -2) {
      std::fill(exposure.begin(), exposure.end(), 0.0);
      std::fill(deaths.begin(), deaths.end(), 0.0);
      exposure[4] = 10.0;
    }
    if (c.at <= -3) std::fill(deaths.begin(), deaths.end(), 0.0);
    if (c.at == -4) deaths[0] = 1.0;
    char msg[TAVREL_FIT_MSG_SIZE] = "";
    const int32_t rc = TavrelFitCounts1(9, 2, TAVREL_FIT_REML, 2.0, 0.0, c.tol, c.maxit, 0, deaths.data(), exposure.data(),
                                        theta.data(), nullptr, nullptr, diag.data(), msg);
    EXPECT_EQ(rc, c.rc) << c.why;
    EXPECT_EQ(std::string(msg).rfind("TavrelFitCounts1 rc=" + std::to_string(c.rc) + ": ", 0), 0u) << c.why << ": " << msg;
    EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.why << ": " << msg;
    EXPECT_EQ(theta, std::vector<double>(9, kSentinel)) << c.why;
    EXPECT_EQ(diag, std::vector<double>(TAVREL_FIT_DIAG_SIZE, kSentinel)) << c.why;
  }
}

// Cells left neutral (at or below 0, their falling not counted) on a sequence, where the
// Chebyshev system decides: a direction exists exactly where the cells held at 0 need at most
// q - 1 zeros by their runs and some exposed cell is neither held nor neutral (the function with
// just those zeros is below 0 at every other cell). Every pattern of the three kinds over 7 cells.
TEST(FitCounts, NeutralCellsLeaveTheRunsOfTheHeldOnesToDecide) {
  constexpr int n = 7;
  for (const double r : {0.0, 0.03})
    for (int32_t q = 1; q <= 4; ++q)
      for (int pattern = 0; pattern < 2187; ++pattern) {  // 3^7: 0 falls, 1 held at 0, 2 neutral
        std::vector<double> d(n), e(n, 50.0);
        bool neutral[n], falls = false;
        for (int i = 0, p = pattern; i < n; ++i, p /= 3) {
          d[i] = p % 3 == 1 ? 2.0 : 0.0;
          neutral[i] = p % 3 == 2;
          falls = falls || p % 3 == 0;
        }
        Divergence why;
        const int32_t runs = FiniteFit(Shape::Sequence(n, q, r), d.data(), e.data(), why);
        const bool none = FiniteFit(Shape::Sequence(n, q, r), d.data(), e.data(), why, neutral) == TAVREL_FIT_NO_DEATHS;
        // the runs rule over the held cells alone, the neutral ones counted as falling
        ASSERT_EQ(none, falls && runs == TAVREL_FIT_NO_DEATHS) << "order " << q << " r " << r << " pattern " << pattern;
      }
  // On a grid a direction can be below 0 at neutral cells only: v = -i down three rows (order 2
  // down the columns, 1 along the rows) is 0 on row 0 and below it on rows 1 and 2.
  struct Case {
    const char *why;
    const char *kinds;  // row by row: h held at 0, n neutral, f falls
    int32_t rc;
  };
  for (const Case &c : {Case{"rows 1-2 neutral, row 0 falling beside a held cell", "hffnnnnnn", TAVREL_FIT_OK},
                        Case{"one cell of row 2 falling", "hffnnnnnf", TAVREL_FIT_NO_DEATHS},
                        Case{"row 0 held, nothing falling", "hhhnnnnnn", TAVREL_FIT_OK}}) {
    std::vector<double> d(9), e(9, 50.0);
    bool neutral[9];
    for (int i = 0; i < 9; ++i) {
      d[i] = c.kinds[i] == 'h' ? 2.0 : 0.0;
      neutral[i] = c.kinds[i] == 'n';
    }
    Divergence why;
    EXPECT_EQ(FiniteFit(Shape::Grid(3, 3, 1, 2, 0.0, 0.0), d.data(), e.data(), why, neutral), c.rc) << c.why;
  }
}

// Whether a finite fit exists, decided before any iteration. In one dimension the runs of deaths
// decide it (an extended Chebyshev system); a grid of three equal rows and order 1 down its
// columns has the same null space and is decided by the linear problem: the two agree on every
// pattern of deaths over 9 cells, orders 1 to 4, with and without a trend and a cell without
// exposure. Against brute force, on one death at each cell: where the rule finds no finite fit,
// the iterations drive some rate to 0 (below e^-30 of the crude ones); where it finds one, they
// converge with every rate above that. A grid with deaths in one corner has none either.
TEST(FitCounts, AFiniteFitExistsExactlyWhereTheDataBoundIt) {
  constexpr int n = 9;
  for (const double r : {0.0, 0.03})
    for (const int unexposed : {-1, 6})
      for (int32_t q = 1; q <= 4; ++q)
        for (int pattern = 0; pattern < (1 << n); ++pattern) {
          std::vector<double> d(n), e(n, 50.0), d3(3 * n), e3(3 * n);
          for (int i = 0; i < n; ++i) d[i] = (pattern >> i) & 1 ? 2.0 : 0.0;
          if (unexposed >= 0) e[unexposed] = d[unexposed] = 0.0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < n; ++j) {
              d3[i * n + j] = d[j];
              e3[i * n + j] = e[j];
            }
          Divergence why;
          const int32_t runs = FiniteFit(Shape::Sequence(n, q, r), d.data(), e.data(), why);
          const int32_t linear = FiniteFit(Shape::Grid(3, n, q, 1, r, 0.0), d3.data(), e3.data(), why);
          ASSERT_EQ(runs, linear) << "order " << q << " r " << r << " pattern " << pattern << " unexposed " << unexposed;
        }
  for (int32_t q = 1; q <= 4; ++q)
    for (int at = 0; at < n; ++at) {
      std::vector<double> d(n, 0.0), e(n, 100.0);
      d[at] = 1.0;
      Divergence why;
      const bool none = FiniteFit(Shape::Sequence(n, q, 0.0), d.data(), e.data(), why) == TAVREL_FIT_NO_DEATHS;
      System system(Shape::Sequence(n, q, 0.0));
      CountsModel model(system, d.data(), e.data(), 0.0, 0);
      EXPECT_EQ(model.Prepare(), none ? TAVREL_FIT_NO_DEATHS : TAVREL_FIT_OK);
      const int32_t rc = model.Fit(1.0, 0.0);  // the iterations, as they ran before the rule
      double least = testing::kInf;
      for (int i = 0; i < n; ++i) least = std::min(least, model.Values()[i] - std::log(1.0 / e[i]));
      if (none) {
        EXPECT_TRUE(rc != TAVREL_FIT_OK || least < -30.0) << "order " << q << " death at " << at << ": " << least;
      } else {
        EXPECT_EQ(rc, TAVREL_FIT_OK) << "order " << q << " death at " << at;
        EXPECT_GT(least, -30.0) << "order " << q << " death at " << at;
      }
      // Every criterion, and a fixed smoothing, give the code (the rule's zeros: q - 1 = 0 for
      // order 1 is no budget; the first or last cell costs 1; an inner one 2).
      const bool expect = q >= 3 || (q == 2 && (at == 0 || at == n - 1));
      EXPECT_EQ(none, expect) << "order " << q << " death at " << at;
      for (const int32_t criterion : {TAVREL_FIT_REML, TAVREL_FIT_GCV, TAVREL_FIT_AIC, TAVREL_FIT_BIC})
        for (const double h : {0.0, 10.0}) {
          std::vector<double> theta(n, kSentinel);
          char msg[TAVREL_FIT_MSG_SIZE] = "";
          const int32_t got = TavrelFitCounts1(n, q, criterion, h, 0.0, 0.0, 0, 0, d.data(), e.data(), theta.data(),
                                               nullptr, nullptr, nullptr, msg);
          EXPECT_EQ(got, none ? TAVREL_FIT_NO_DEATHS : TAVREL_FIT_OK) << q << " " << at << " " << criterion << ": " << msg;
        }
    }
  std::vector<double> d(25, 0.0), e(25, 50.0), theta(25, kSentinel);
  d[0] = 2.0;
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  EXPECT_EQ(TavrelFitCounts2(5, 5, 2, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1, d.data(), e.data(), theta.data(),
                             nullptr, nullptr, nullptr, msg), TAVREL_FIT_NO_DEATHS);
  EXPECT_NE(std::string(msg).find("the 1 cells with deaths and below 0 at the 24 other exposed cells"), std::string::npos)
      << msg;
  EXPECT_EQ(theta, std::vector<double>(25, kSentinel));
  EXPECT_EQ(TavrelFitCounts2(5, 5, 1, 1, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1, d.data(), e.data(), theta.data(),
                             nullptr, nullptr, nullptr, msg), TAVREL_FIT_OK);  // constants: one death holds them
}

#ifdef TAVREL_TEST_QUADMATH
// A term of the deviance, mu*phi(D/mu), against binary128, for D/mu from 0 to 10^300: within a few
// units of rounding of it, never below 0, where D*ln(D/mu) - (D - mu) loses it all near D = mu.
// With deaths of 7e12 (dev was -0.0133), the fit's deviance is the dense one and not below 0.
TEST(FitCounts, TheDevianceWithoutCancellation) {
  const double mu = 7.3e12;
  for (const double x : {0.0, 1e-300, 1e-9, 0.3, 0.6, 2.0 / 3.0, 0.9, 1.0 - 1e-4, 1.0 - 1e-12, 1.0, 1.0 + 1e-15,
                         1.0 + 1e-8, 1.1, 1.5, 1.6, 3.0, 1e9, 1e290}) {
    const double d = x * mu;
    // D - M exact: near D = M, ln(D/M) as log1p((D - M)/M), whose parts cancel far less.
    const __float128 D = d, M = mu, lnx = x > 0.5 && x < 2.0 ? log1pq((D - M) / M) : logq(D / M);
    const __float128 want = D == 0 ? M : D * lnx - (D - M);
    const double got = DevianceTerm(d, mu, d > 0 ? std::log(d / mu) : 0.0);
    EXPECT_GE(got, 0.0) << x;
    EXPECT_LE(std::fabs(static_cast<double>((got - want) / (want > 0 ? want : 1))), 64 * testing::kEps) << x;
  }
  Counts c{"deaths of 7e12", 1, 12, 2, 0, 7e12, 0, 0, 0, {}, {}};
  for (int i = 0; i < 12; ++i) {
    c.exposure.push_back(1e13);
    c.deaths.push_back(std::round(7e12 * (1.0 + 1e-6 * std::sin(1.3 * i))));
  }
  const Output o = Fit(c, c.h, 0.0);
  ASSERT_EQ(o.rc, 0) << o.msg;
  __float128 dev = 0;
  for (int i = 0; i < 12; ++i) {
    const __float128 D = c.deaths[i], M = __float128(c.exposure[i]) * expq(o.theta[i]);
    dev += 2 * (D * log1pq((D - M) / M) - (D - M));
  }
  EXPECT_GE(o.diag[TAVREL_FIT_DEV], 0.0);
  EXPECT_LE(std::fabs(o.diag[TAVREL_FIT_DEV] - static_cast<double>(dev)), 1e-9 * static_cast<double>(dev));
  // Deaths of 1e300 at exposures of 100 (dev was -5.5e286 and GCV -infinity): chosen, every
  // statistic is the rounding of such counts, and none is below 0.
  std::vector<double> huge(6, 1e300), hundred(6, 100.0), theta(6), diag(TAVREL_FIT_DIAG_SIZE);
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  ASSERT_EQ(TavrelFitCounts1(6, 1, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, huge.data(), hundred.data(), theta.data(), nullptr,
                             nullptr, diag.data(), msg), 0) << msg;
  EXPECT_NEAR(theta[0], std::log(1e298), 1e-12);
  EXPECT_GE(diag[TAVREL_FIT_DEV], 0.0);
  EXPECT_GE(diag[TAVREL_FIT_GCV_VALUE], 0.0);
}
#endif

// The threads of one solve of a grid: a band of width 65 over 6400 cells, worth them, gives the
// same bits on one, four and one per processor, for both models.
TEST(FitGrid, TheSameBitsOnAnyNumberOfThreads) {
  Counts c{"wide grid", 100, 64, 2, 1, 40.0, 8.0, 0, 0, {}, {}};
  for (int i = 0; i < c.row; ++i)
    for (int j = 0; j < c.col; ++j) {
      const double exposure = 3000.0 + 900.0 * std::sin(0.7 * (i + j));
      c.exposure.push_back(exposure);
      c.deaths.push_back(std::round(exposure * std::exp(-7.0 + 0.06 * i - 0.01 * j) * (1.0 + 0.2 * std::cos(2.3 * j))));
    }
  const auto n = static_cast<std::size_t>(c.n());
  std::vector<double> y(n);
  for (std::size_t e = 0; e < n; ++e) y[e] = std::log((c.deaths[e] + 0.5) / (c.exposure[e] + 1.0));
  std::vector<double> first[2][3];
  for (const int32_t threads : {1, 4, 0}) {
    for (int model = 0; model < 2; ++model) {
      std::vector<double> g(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
      char msg[TAVREL_FIT_MSG_SIZE] = "";
      const int32_t rc =
          model == 0 ? TavrelFit2(c.row, c.col, c.horder, c.vorder, TAVREL_FIT_REML, c.h, c.v, 0, 0, 0, threads, y.data(),
                                  c.exposure.data(), g.data(), se.data(), edf.data(), diag.data(), nullptr, nullptr, msg)
                     : TavrelFitCounts2(c.row, c.col, c.horder, c.vorder, TAVREL_FIT_REML, c.h, c.v, 0, 0, 0, 0, 0,
                                        threads, c.deaths.data(), c.exposure.data(), g.data(), se.data(), edf.data(),
                                        diag.data(), msg);
      ASSERT_EQ(rc, 0) << msg;
      if (threads == 1) {
        first[model][0] = g;
        first[model][1] = se;
        first[model][2] = diag;
        continue;
      }
      EXPECT_TRUE(testing::SameBits(g, first[model][0])) << model << " on " << threads;
      EXPECT_TRUE(testing::SameBits(se, first[model][1])) << model << " on " << threads;
      EXPECT_TRUE(testing::SameBits(diag, first[model][2])) << model << " on " << threads;
    }
  }
}

// The dispersion and the threads refused, by each function that takes them.
TEST(FitCounts, RefusesABadDispersionOrThreads) {
  const Counts c = Make("grid", 7, 5, 2, 1, 3.0, 0.5, 0, 0);
  std::vector<double> y(35, 1.0), out(35, kSentinel), diag(TAVREL_FIT_DIAG_SIZE, kSentinel);
  const int32_t start[2] = {0, 35};
  int32_t codes[1] = {0};
  // Two exposed cells and order 2: every fit interpolates them, so phi exists at no smoothing.
  const double two_deaths[7] = {0, 0, 5, 0, 0, 8, 0}, two_exposed[7] = {0, 0, 100, 0, 0, 100, 0};
  struct Case {
    const char *why;
    int32_t rc;
    const char *says;
  };
  char msg[6][TAVREL_FIT_MSG_SIZE] = {};
  const int32_t got[6] = {
      TavrelFitCounts1(35, 2, TAVREL_FIT_REML, 1.0, 0, 0, 0, 2, c.deaths.data(), c.exposure.data(), out.data(), nullptr,
                       nullptr, diag.data(), msg[0]),
      TavrelFitCounts2(7, 5, 2, 1, TAVREL_FIT_REML, 1.0, 1.0, 0, 0, 0, 0, -1, 1, c.deaths.data(), c.exposure.data(),
                       out.data(), nullptr, nullptr, diag.data(), msg[1]),
      TavrelFitCounts2(7, 5, 2, 1, TAVREL_FIT_REML, 1.0, 1.0, 0, 0, 0, 0, 1, -2, c.deaths.data(), c.exposure.data(),
                       out.data(), nullptr, nullptr, diag.data(), msg[2]),
      TavrelFit2(7, 5, 2, 1, TAVREL_FIT_REML, 1.0, 1.0, 0, 0, 0, -1, y.data(), y.data(), out.data(), nullptr, nullptr,
                 diag.data(), nullptr, nullptr, msg[3]),
      TavrelFitMany(1, start, TAVREL_FIT_GAUSSIAN, 2, TAVREL_FIT_REML, 0, 0, 0, 0, 1, 1, nullptr, y.data(), y.data(),
                    out.data(), nullptr, nullptr, diag.data(), codes, nullptr, nullptr, msg[4]),
      TavrelFitCounts1(7, 2, TAVREL_FIT_REML, 0.0, 0, 0, 0, 1, two_deaths, two_exposed, out.data(), nullptr, nullptr,
                       diag.data(), msg[5])};
  const Case cases[6] = {
      {"counts, dispersion 2", TAVREL_FIT_BAD_DISPERSION,
       "TavrelFitCounts1 rc=31: dispersion is 2; it must be 0 (the Poisson variance) or 1 (estimated)"},
      {"grid counts, dispersion -1", TAVREL_FIT_BAD_DISPERSION, "TavrelFitCounts2 rc=31: dispersion is -1"},
      {"grid counts, threads -2", TAVREL_FIT_BAD_THREADS, "TavrelFitCounts2 rc=18: threads is -2; it must be 0 or above"},
      {"grid, threads -1", TAVREL_FIT_BAD_THREADS, "TavrelFit2 rc=18: threads is -1"},
      {"many Gaussian series, dispersion 1", TAVREL_FIT_BAD_DISPERSION,
       "TavrelFitMany rc=31: dispersion is 1; the Gaussian model takes none: it must be 0"},
      {"a dispersion where every fit interpolates", TAVREL_FIT_DISPERSION_UNDEFINED,
       "TavrelFitCounts1 rc=29: the dispersion cannot be estimated at any smoothing: the fit interpolates the data (n+ = "
       "2 cells with exposure, as many as the 2 unpenalised functions, so n+ - edf is 0); fit with the Poisson variance"},
  };
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(got[k], cases[k].rc) << cases[k].why;
    EXPECT_EQ(std::string(msg[k]).rfind(cases[k].says, 0), 0u) << cases[k].why << ": " << msg[k];
  }
  EXPECT_EQ(out, std::vector<double>(35, kSentinel));
  EXPECT_EQ(diag, std::vector<double>(TAVREL_FIT_DIAG_SIZE, kSentinel));
}

}  // namespace
}  // namespace tavrel
