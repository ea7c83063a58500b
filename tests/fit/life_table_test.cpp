// The life table of a counts fit: the fit's system rebuilt to the bit (the errors of q are the
// fit's own standard errors), the table's identities and its two closings, the same bits on any
// number of threads, the argument tests in their order, and storage that cannot be obtained; the
// residuals of both models, without the cancellation of D near mu. The agreement of the errors
// with a dense delta method, and the coverage of the intervals, are tested from Python
// (python/tests/test_life_table.py).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit/fast_math.h"
#include "support/testing.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using testing::kNaN;
using testing::kSentinel;

constexpr int kCols = TAVREL_FIT_TABLE_COLUMNS;

struct Counts {
  const char *why;
  int32_t row, col, horder, vorder;
  double hr, vr;
  std::vector<double> deaths, exposure;
  std::vector<double> theta, se, diag;
  std::size_t n() const { return static_cast<std::size_t>(row) * static_cast<std::size_t>(col); }
};

// Deaths near E*e^(-7 + 0.08*age) down the ages (grid rows), falling 1% a year along the grid
// rows, with zeros and a cell without exposure; fitted with the smoothing chosen by REML.
Counts Fitted(const char *why, int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr, double vr) {
  Counts c{why, row, col, horder, vorder, hr, vr, {}, {}, {}, {}, {}};
  const int32_t ages = row == 1 ? col : row;
  for (std::size_t e = 0; e < c.n(); ++e) {
    const double age = static_cast<double>(row == 1 ? e : e / static_cast<std::size_t>(col));
    const double year = static_cast<double>(row == 1 ? 0 : e % static_cast<std::size_t>(col));
    const double x = static_cast<double>(e);
    const double exposure = std::round(3000.0 * std::exp(-age / ages) * (1.0 + 0.2 * std::sin(1.3 * x)));
    c.exposure.push_back(exposure);
    const double mu = std::exp(-7.0 + 0.08 * age - 0.01 * year);
    c.deaths.push_back(std::round(exposure * mu * (1.0 + 0.25 * std::cos(2.1 * x))));
  }
  c.deaths[2] = 0.0;
  c.exposure[4] = 0.0;
  c.deaths[4] = 0.0;
  c.theta.assign(c.n(), 0.0);
  c.se.assign(c.n(), 0.0);
  c.diag.assign(TAVREL_FIT_DIAG_SIZE, 0.0);
  const int32_t rc =
      row == 1 ? TavrelFitCounts1(col, horder, TAVREL_FIT_REML, 0.0, hr, 0.0, 0, 0, c.deaths.data(), c.exposure.data(),
                                  c.theta.data(), c.se.data(), nullptr, c.diag.data(), nullptr)
               : TavrelFitCounts2(row, col, horder, vorder, TAVREL_FIT_REML, 0.0, 0.0, hr, vr, 0.0, 0, 0, 1, c.deaths.data(),
                                  c.exposure.data(), c.theta.data(), c.se.data(), nullptr, c.diag.data(), nullptr);
  EXPECT_EQ(rc, 0) << why;
  return c;
}

std::vector<Counts> Cases() {
  return {Fitted("sequence, order 2", 1, 40, 2, 0, 0.0, 0.0),
          Fitted("sequence, order 3, trend", 1, 30, 3, 0, 0.05, 0.0),
          Fitted("grid with more ages than years, trends", 14, 6, 2, 2, 0.01, 0.03),
          Fitted("grid with more years than ages", 9, 12, 1, 2, 0.0, 0.0)};
}

struct Table {
  int32_t rc;
  std::vector<double> t;
  std::string msg;
  double at(std::size_t row, int column) const { return t[row * kCols + static_cast<std::size_t>(column)]; }
};

Table LifeTable(const Counts &c, int32_t open, int32_t threads = 1, double dispersion = 1.0, double level = 0.95) {
  Table t{0, std::vector<double>(c.n() * kCols, kSentinel), ""};
  char msg[TAVREL_FIT_MSG_SIZE] = "untouched";
  const double h = c.diag[TAVREL_FIT_H], v = c.diag[TAVREL_FIT_V];
  t.rc = c.row == 1 ? TavrelFitLifeTable1(c.col, c.horder, h, c.hr, dispersion, 0, nullptr, c.exposure.data(),
                                          c.theta.data(), 1e5, level, open, t.t.data(), msg)
                    : TavrelFitLifeTable2(c.row, c.col, c.horder, c.vorder, h, v, c.hr, c.vr, dispersion, 0, nullptr,
                                          c.exposure.data(), c.theta.data(), 1e5, level, open, threads, t.t.data(),
                                          msg);
  t.msg = msg;
  return t;
}

// The error of q is mu*p times the fit's standard error of theta to the bit, in either
// orientation of a grid; and the table holds together: l falls by d, T sums L, e = T/l, each
// estimate inside its interval, e_x at the last age 1/mu when it is open and a year's share
// a = q/mu when it closes the table.
TEST(LifeTable, IsTheFitsSystemAndHoldsTogether) {
  for (const Counts &c : Cases()) {
    const std::size_t ages = static_cast<std::size_t>(c.row == 1 ? c.col : c.row);
    const std::size_t years = static_cast<std::size_t>(c.row == 1 ? 1 : c.col);
    for (int32_t open = 0; open <= 1; ++open) {
      const Table t = LifeTable(c, open);
      ASSERT_EQ(t.rc, 0) << c.why << ": " << t.msg;
      EXPECT_EQ(t.msg, "untouched") << c.why;
      for (std::size_t j = 0; j < years; ++j) {
        const auto cell = [&](std::size_t i) { return i * years + j; };
        long double lived = 0;
        for (std::size_t i = ages; i-- > 0;) {
          const std::size_t r = cell(i);
          const double mu = FastExp(c.theta[r]), q = t.at(r, TAVREL_FIT_TABLE_Q);
          const bool last = i == ages - 1;
          lived += t.at(r, TAVREL_FIT_TABLE_LL);
          EXPECT_NEAR(t.at(r, TAVREL_FIT_TABLE_T) / static_cast<double>(lived), 1.0, 1e-14) << c.why;
          const double e = t.at(r, TAVREL_FIT_TABLE_E);
          EXPECT_NEAR(e * t.at(r, TAVREL_FIT_TABLE_L) / t.at(r, TAVREL_FIT_TABLE_T), 1.0, 1e-13) << c.why << i;
          EXPECT_LT(t.at(r, TAVREL_FIT_TABLE_E_LOWER), e) << c.why;
          EXPECT_GT(t.at(r, TAVREL_FIT_TABLE_E_UPPER), e) << c.why;
          EXPECT_GT(t.at(r, TAVREL_FIT_TABLE_E_SE), 0.0) << c.why;
          if (last && open == 1) {
            EXPECT_EQ(q, 1.0);
            EXPECT_EQ(t.at(r, TAVREL_FIT_TABLE_D), t.at(r, TAVREL_FIT_TABLE_L));
            EXPECT_EQ(t.at(r, TAVREL_FIT_TABLE_E), 1.0 / mu) << c.why;
            continue;
          }
          if (last) {
            EXPECT_EQ(t.at(r, TAVREL_FIT_TABLE_E), q / mu) << c.why;
          } else {
            EXPECT_NEAR(t.at(cell(i + 1), TAVREL_FIT_TABLE_L),
                        t.at(r, TAVREL_FIT_TABLE_L) - t.at(r, TAVREL_FIT_TABLE_D), 1e-9) << c.why;
          }
          EXPECT_EQ(t.at(r, TAVREL_FIT_TABLE_Q_SE), mu * FastExp(-mu) * c.se[r]) << c.why << " age " << i;
          EXPECT_NEAR(q / -std::expm1(-mu), 1.0, 4 * testing::kEps) << c.why;
          EXPECT_LT(t.at(r, TAVREL_FIT_TABLE_Q_LOWER), q) << c.why;
          EXPECT_GT(t.at(r, TAVREL_FIT_TABLE_Q_UPPER), q) << c.why;
        }
        EXPECT_EQ(t.at(cell(0), TAVREL_FIT_TABLE_L), 1e5);
      }
      // The interval of q is e^(theta -+ z*se) through q = 1 - e^-mu, z the normal point of 97.5%.
      const double z = 1.959963984540054, mu = std::exp(c.theta[0] - z * c.se[0]);
      EXPECT_NEAR(t.at(0, TAVREL_FIT_TABLE_Q_LOWER) / -std::expm1(-mu), 1.0, 1e-14) << c.why;
    }
    // A dispersion scales every error by its root and moves no value.
    const Table one = LifeTable(c, 1), four = LifeTable(c, 1, 1, 4.0);
    for (std::size_t r = 0; r < c.n(); ++r) {
      EXPECT_EQ(four.at(r, TAVREL_FIT_TABLE_E), one.at(r, TAVREL_FIT_TABLE_E));
      EXPECT_NEAR(four.at(r, TAVREL_FIT_TABLE_E_SE) / one.at(r, TAVREL_FIT_TABLE_E_SE), 2.0, 1e-14) << c.why;
      EXPECT_NEAR(four.at(r, TAVREL_FIT_TABLE_Q_SE), 2.0 * one.at(r, TAVREL_FIT_TABLE_Q_SE), 1e-14) << c.why;
    }
  }
}

// The solves spread over threads give the same bits as on one.
TEST(LifeTable, TheSameBitsOnAnyNumberOfThreads) {
  for (const Counts &c : Cases()) {
    if (c.row == 1) continue;
    const Table one = LifeTable(c, 1, 1);
    for (int32_t threads : {2, 5, 0}) EXPECT_TRUE(testing::SameBits(LifeTable(c, 1, threads).t, one.t)) << c.why;
  }
}

// The argument tests in their order: the first that fails decides, the table is not written and
// the message names what is wrong.
TEST(LifeTable, RefusesBadArguments) {
  struct Case {
    const char *why;
    int32_t n, order;
    double h, r, dispersion;
    int32_t k;
    double radix, level;
    int32_t open;
    int at;  // element of theta (or of exposure, at -2 - at) to spoil, -1 none
    double value;
    bool null;  // theta NULL
    int32_t rc;
    const char *says;
  };
  const Case cases[] = {
      {"order 5", 11, 5, 1, 0, 1, 0, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_BAD_ORDER, "order is 5"},
      {"too few ages", 4, 2, 1, 0, 1, 0, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_TOO_FEW, "n is 4"},
      {"h of 0", 9, 2, 0, 0, 1, 0, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_BAD_SMOOTHING, "h is 0"},
      {"NaN trend", 9, 2, 1, kNaN, 1, 0, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_BAD_TREND, "r is nan"},
      {"dispersion 0", 9, 2, 1, 0, 0, 0, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_BAD_DISPERSION, "dispersion is 0"},
      {"more groups than ages", 9, 2, 1, 0, 1, 10, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_BAD_GROUPS, "k is 10"},
      {"groups without their first ages", 9, 2, 1, 0, 1, 2, 1e5, 0.95, 1, -1, 0, false, TAVREL_FIT_NULL_ARGUMENT,
       "first is NULL"},
      {"negative radix", 9, 2, 1, 0, 1, 0, -1, 0.95, 1, -1, 0, false, TAVREL_FIT_BAD_TABLE, "radix is -1"},
      {"level 1", 9, 2, 1, 0, 1, 0, 1e5, 1.0, 1, -1, 0, false, TAVREL_FIT_BAD_LEVEL, "level is 1"},
      {"NaN level", 9, 2, 1, 0, 1, 0, 1e5, kNaN, 1, -1, 0, false, TAVREL_FIT_BAD_LEVEL, "level is nan"},
      {"open 2", 9, 2, 1, 0, 1, 0, 1e5, 0.95, 2, -1, 0, false, TAVREL_FIT_BAD_TABLE, "open is 2"},
      {"theta NULL", 9, 2, 1, 0, 1, 0, 1e5, 0.95, 1, -1, 0, true, TAVREL_FIT_NULL_ARGUMENT, "theta is NULL"},
      {"negative exposure", 9, 2, 1, 0, 1, 0, 1e5, 0.95, 1, -2 - 3, -1, false, TAVREL_FIT_BAD_EXPOSURE,
       "exposure[3] is -1"},
      {"NaN theta", 9, 2, 1, 0, 1, 0, 1e5, 0.95, 1, 5, kNaN, false, TAVREL_FIT_BAD_VALUE, "theta[5] is nan"},
      {"a rate that overflows", 9, 2, 1, 0, 1, 0, 1e5, 0.95, 1, 6, 710, false, TAVREL_FIT_BAD_VALUE,
       "theta[6] is 710"},
      {"one cell with exposure", 9, 2, 1, 0, 1, 0, 1e5, 0.95, 1, -100, 0, false, TAVREL_FIT_FEW_EXPOSED,
       "1 cells with exposure"},
  };
  for (const Case &c : cases) {
    const auto n = static_cast<std::size_t>(c.n);
    std::vector<double> exposure(n, 100.0), theta(n, -5.0), table(n * kCols, kSentinel);
    if (c.at >= 0) theta[static_cast<std::size_t>(c.at)] = c.value;
    if (c.at <= -2 && c.at > -100) exposure[static_cast<std::size_t>(-2 - c.at)] = c.value;
    if (c.at == -100) std::fill(exposure.begin() + 1, exposure.end(), 0.0);
    char msg[TAVREL_FIT_MSG_SIZE] = "";
    const int32_t rc =
        TavrelFitLifeTable1(c.n, c.order, c.h, c.r, c.dispersion, c.k, nullptr, exposure.data(),
                            c.null ? nullptr : theta.data(), c.radix, c.level, c.open, table.data(), msg);
    EXPECT_EQ(rc, c.rc) << c.why;
    EXPECT_EQ(std::string(msg).rfind("TavrelFitLifeTable1 rc=" + std::to_string(c.rc) + ": ", 0), 0u) << msg;
    EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.why << ": " << msg;
    EXPECT_EQ(table, std::vector<double>(n * kCols, kSentinel)) << c.why;
  }
  // The grid's own tests: its second smoothing, and threads.
  std::vector<double> grid(25, 100.0), theta(25, -5.0), table(25 * kCols, kSentinel);
  char msg[TAVREL_FIT_MSG_SIZE];
  EXPECT_EQ(TavrelFitLifeTable2(5, 5, 1, 2, 1, 0, 0, 0, 1, 0, nullptr, grid.data(), theta.data(), 1e5, 0.95, 1, 1,
                                table.data(), msg), TAVREL_FIT_BAD_SMOOTHING);
  EXPECT_NE(std::string(msg).find("v is 0"), std::string::npos) << msg;
  EXPECT_EQ(TavrelFitLifeTable2(5, 5, 1, 2, 1, 1, 0, 0, 1, 0, nullptr, grid.data(), theta.data(), 1e5, 0.95, 1, -1,
                                table.data(), nullptr), TAVREL_FIT_BAD_THREADS);  // msg may be null
  EXPECT_EQ(TavrelFitLifeTable2(5, 5, 1, 2, 1, 1, 0, 0, 1, 0, nullptr, grid.data(), theta.data(), 1e5, 0.95, 1, 1,
                                nullptr, msg), TAVREL_FIT_NULL_ARGUMENT);
  EXPECT_NE(std::string(msg).find("table is NULL"), std::string::npos) << msg;
  EXPECT_EQ(table, std::vector<double>(25 * kCols, kSentinel));
}

// Every request for storage, failing in turn, ends the call with TAVREL_FIT_NO_STORAGE, nothing
// written and nothing held.
TEST(LifeTable, StorageThatCannotBeObtained) {
  for (const Counts &c : Cases()) {
    std::int64_t requests = 0;
    {
      testing::StorageSeam all;
      ASSERT_EQ(LifeTable(c, 1).rc, 0);
      requests = all.Requests();
    }
    for (std::int64_t k = 0; k < requests; ++k) {
      testing::StorageSeam seam(k);
      const Table t = LifeTable(c, 1);
      EXPECT_EQ(t.rc, TAVREL_FIT_NO_STORAGE) << c.why << ": request " << k;
      EXPECT_EQ(t.t, std::vector<double>(t.t.size(), kSentinel)) << c.why;
      EXPECT_NE(t.msg.find("storage could not be obtained"), std::string::npos) << t.msg;
      EXPECT_EQ(seam.Held(), 0) << c.why << ": request " << k;
    }
  }
}

// Deviance residuals: their squares sum to the fit's deviance, their signs are those of D - mu,
// a cell without exposure is NaN, and D within a part in 10^9 of mu keeps every digit that the
// closed form would cancel. Gaussian residuals are sqrt(w)*(y - g).
TEST(Residuals, PoissonAndGaussian) {
  for (const Counts &c : Cases()) {
    std::vector<double> r(c.n(), kSentinel);
    ASSERT_EQ(TavrelFitResiduals(static_cast<int32_t>(c.n()), TAVREL_FIT_POISSON, 0, nullptr, c.deaths.data(), c.exposure.data(),
                                 c.theta.data(), 1.0, r.data(), nullptr), 0);
    long double squares = 0;
    for (std::size_t e = 0; e < c.n(); ++e) {
      if (c.exposure[e] == 0.0) {
        EXPECT_TRUE(std::isnan(r[e])) << c.why;
        continue;
      }
      const double mu = c.exposure[e] * FastExp(c.theta[e]);
      EXPECT_EQ(r[e] > 0.0, c.deaths[e] > mu) << c.why;
      squares += static_cast<long double>(r[e]) * r[e];
    }
    EXPECT_NEAR(static_cast<double>(squares) / c.diag[TAVREL_FIT_DEV], 1.0, 1e-12) << c.why;
  }
  // D = 1000 against mu = 1000*(1 + t), 2*mu*phi(D/mu) in long double from its series near 1 and
  // its closed form beyond.
  for (double t : {1e-9, -3e-7, 1e-4, 0.2, -0.2, 0.45, -0.45, 1.0, -0.6}) {
    const double d = 1000.0, mu = 1000.0 * (1.0 + t);
    const double theta = std::log(mu) - std::log(2.0), exposure = 2.0;
    double r = 0.0;
    ASSERT_EQ(TavrelFitResiduals(1, TAVREL_FIT_POISSON, 0, nullptr, &d, &exposure, &theta, 1.0, &r, nullptr), 0);
    const long double m = exposure * static_cast<long double>(FastExp(theta)), s = (d - m) / m;
    long double phi = 0, power = -s;
    if (std::fabs(s) < 0.5L)
      for (int k = 2; k < 80; ++k) phi += (power *= -s) / (static_cast<long double>(k) * (k - 1));
    else
      phi = (d / m) * std::log(d / m) - s;
    const double exact = static_cast<double>(std::sqrt(2 * m * phi));
    EXPECT_NEAR(std::fabs(r) / exact, 1.0, 8 * testing::kEps) << "t = " << t;
  }
  const double y[] = {1.0, 2.0, 5.0}, w[] = {4.0, 0.0, 9.0}, g[] = {1.5, 2.0, 4.0};
  double r[3];
  ASSERT_EQ(TavrelFitResiduals(3, TAVREL_FIT_GAUSSIAN, 0, nullptr, y, w, g, 4.0, r, nullptr), 0);
  EXPECT_EQ(r[0], -1.0 / 2.0);
  EXPECT_TRUE(std::isnan(r[1]));
  EXPECT_EQ(r[2], 3.0 / 2.0);
}

TEST(Residuals, RefusesBadArguments) {
  struct Case {
    const char *why;
    int32_t n, model;
    double observed, weight, value, dispersion;
    bool null;
    int32_t rc;
    const char *says;
  };
  const Case cases[] = {
      {"negative n", -1, 1, 1, 1, 1, 1, false, TAVREL_FIT_TOO_FEW, "n is -1"},
      {"model 3", 1, 3, 1, 1, 1, 1, false, TAVREL_FIT_BAD_MODEL, "model is 3"},
      {"dispersion inf", 1, 1, 1, 1, 1, testing::kInf, false, TAVREL_FIT_BAD_DISPERSION, "dispersion is inf"},
      {"residuals NULL", 1, 1, 1, 1, 1, 1, true, TAVREL_FIT_NULL_ARGUMENT, "residuals is NULL"},
      {"negative deaths", 1, 2, -1, 1, 1, 1, false, TAVREL_FIT_BAD_DEATHS, "deaths[0] is -1"},
      {"negative exposure", 1, 2, 1, -2, 1, 1, false, TAVREL_FIT_BAD_EXPOSURE, "exposure[0] is -2"},
      {"deaths without exposure", 1, 2, 1, 0, 1, 1, false, TAVREL_FIT_UNEXPOSED_DEATHS, "deaths[0] is 1"},
      {"negative weight", 1, 1, 1, -1, 1, 1, false, TAVREL_FIT_BAD_WEIGHT, "weight[0] is -1"},
      {"NaN observation", 1, 1, kNaN, 1, 1, 1, false, TAVREL_FIT_BAD_VALUE, "observed[0] is nan"},
      {"NaN value", 1, 2, 1, 1, kNaN, 1, false, TAVREL_FIT_BAD_VALUE, "values[0] is nan"},
  };
  for (const Case &c : cases) {
    double r = kSentinel;
    char msg[TAVREL_FIT_MSG_SIZE] = "";
    EXPECT_EQ(TavrelFitResiduals(c.n, c.model, 0, nullptr, &c.observed, &c.weight, &c.value, c.dispersion, c.null ? nullptr : &r,
                                 msg), c.rc) << c.why;
    EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.why << ": " << msg;
    EXPECT_EQ(r, kSentinel) << c.why;
  }
}

}  // namespace
}  // namespace tavrel
