// The Gaussian model: at a given smoothing it is the graduation of TavrelL1G and TavrelL2G to the
// bit, its statistics are those of a dense computation (trend and table blend included), the
// gradient of REML is its derivative, and bad arguments get their codes with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dense.h"
#include "fit/choose.h"
#include "fit/counts.h"
#include "fit/gaussian.h"
#include "fit/penalty.h"
#include "support/testing.h"
#include "tavrel.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using testing::kEps;
using testing::kNaN;
using testing::kSentinel;
using testing::Real;
using testing::SameBits;
using testing::Square;

// A small graduation problem: a sequence (row = 1) or a grid, with rates that fall and rise.
struct Problem {
  // With row = 1 the fields vorder, v and vr are not used. A factor of 0 means no table: tweight
  // and table are filled all the same, but not passed on.
  const char *why;
  int32_t row, col, horder, vorder;
  double h, v, hr, vr, factor;
  std::vector<double> raw, weight, tweight, table;
  std::int64_t n() const { return std::int64_t{row} * col; }
};

// Builds the arrays from fixed formulas, so that the comparisons to the bit see the same input in
// each run. Weights lie between 0.5 and 2, table weights between 0.5 and 1.5, and the table
// follows the trend of raw without its wave.
Problem Make(const char *why, int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v,
             double hr, double vr, double factor, bool missing) {
  Problem p{why, row, col, horder, vorder, h, v, hr, vr, factor, {}, {}, {}, {}};
  for (std::int64_t e = 0; e < p.n(); ++e) {
    const double x = static_cast<double>(e);
    p.raw.push_back(-5.0 + 0.07 * x + 0.3 * std::sin(1.7 * x));
    p.weight.push_back(0.5 + 1.5 * std::fabs(std::cos(0.9 * x)));
    p.table.push_back(-5.1 + 0.069 * x);
    p.tweight.push_back(1.0 + 0.5 * std::sin(0.3 * x));
  }
  if (missing) {  // two missing values, one of them NaN
    p.weight[2] = 0.0;
    // NaN is accepted only because the weight beside it is 0; with a positive weight it is refused
    // as TAVREL_FIT_BAD_VALUE. The last element keeps a finite value, so both kinds of missing
    // value are covered.
    p.raw[2] = kNaN;
    p.weight[static_cast<std::size_t>(p.n() - 1)] = 0.0;
  }
  return p;
}

// Between them these take orders 1 to 4, trends of both signs, the table with and without missing
// values, and grids that are tall, wide and square. The tests below loop over this list, so a
// problem added here is tried by each of them.
std::vector<Problem> Problems() {
  return {Make("sequence, order 2", 1, 15, 2, 0, 3.0, 0, 0, 0, 0, false),
          Make("sequence, order 1, trend, missing values", 1, 12, 1, 0, 1.5, 0, 0.1, 0, 0, true),
          Make("sequence, order 3, trend, table", 1, 17, 3, 0, 2.0, 0, -0.03, 0, 0.3, false),
          Make("sequence, order 4, table, missing values", 1, 20, 4, 0, 0.7, 0, 0, 0, 0.6, true),
          Make("grid with more rows, orders 2 and 1", 7, 5, 2, 1, 2.0, 0.8, 0, 0, 0, false),
          Make("grid with more columns, trends, table", 5, 7, 1, 2, 1.3, 2.2, 0.05, -0.02, 0.25, false),
          Make("square grid, missing values", 6, 6, 2, 2, 0.9, 1.4, 0, 0, 0, true)};
}

struct Output {
  int32_t rc;
  std::vector<double> grad, se, edf, diag;
  std::string msg;
};

Output Fit(const Problem &p, int32_t criterion, double h, double v) {
  const auto n = static_cast<std::size_t>(p.n());
  Output o{0, std::vector<double>(n, kSentinel), std::vector<double>(n, kSentinel), std::vector<double>(n, kSentinel),
           std::vector<double>(TAVREL_FIT_DIAG_SIZE, kSentinel), ""};
  char msg[TAVREL_FIT_MSG_SIZE] = "untouched";
  const double *tw = p.factor == 0 ? nullptr : p.tweight.data(), *tb = p.factor == 0 ? nullptr : p.table.data();
  o.rc = p.row == 1 ? TavrelFit1(p.col, p.horder, criterion, h, p.hr, p.factor, p.raw.data(), p.weight.data(),
                                 o.grad.data(), o.se.data(), o.edf.data(), o.diag.data(), tw, tb, msg)
                    : TavrelFit2(p.row, p.col, p.horder, p.vorder, criterion, h, v, p.hr, p.vr, p.factor, 1, p.raw.data(),
                                 p.weight.data(), o.grad.data(), o.se.data(), o.edf.data(), o.diag.data(), tw, tb, msg);
  o.msg = msg;
  return o;
}

// grad and stat of the graduation functions at (h, v).
std::pair<std::vector<double>, std::vector<double>> Graduated(const Problem &p, double h, double v) {
  // The peer for Fit: the same arguments go to the graduation functions, which take the smoothing
  // as given and have no criterion.
  std::vector<double> grad(static_cast<std::size_t>(p.n())), stat(5);
  char msg[TAVREL_L2G_MSG_SIZE];
  const double *tw = p.factor == 0 ? nullptr : p.tweight.data(), *tb = p.factor == 0 ? nullptr : p.table.data();
  const int32_t rc = p.row == 1 ? TavrelL1G(p.col, p.horder, h, p.hr, p.factor, p.raw.data(), p.weight.data(),
                                            grad.data(), stat.data(), tw, tb, msg)
                                : TavrelL2G(p.row, p.col, p.horder, p.vorder, h, v, p.hr, p.vr, p.factor, p.raw.data(),
                                            p.weight.data(), grad.data(), stat.data(), tw, tb, msg);
  // Does not stop the caller, so after a failure here the comparisons that follow fail as well.
  EXPECT_EQ(rc, 0) << msg;
  return {grad, stat};
}

// Puts the statistics in the order in which the graduation functions fill stat, so the two vectors
// can be compared element by element.
std::vector<double> Stats(const Output &o) {
  return {o.diag[TAVREL_FIT_OBJECTIVE], o.diag[TAVREL_FIT_FIT], o.diag[TAVREL_FIT_SMOOTH_H],
          o.diag[TAVREL_FIT_SMOOTH_V], o.diag[TAVREL_FIT_TABLE_FIT]};
}

TEST(FitGaussian, IsTheGraduationToTheBit) {
  for (const Problem &p : Problems()) {
    const Output fixed = Fit(p, TAVREL_FIT_REML, p.h, p.v);
    ASSERT_EQ(fixed.rc, 0) << p.why << ": " << fixed.msg;
    // A call that succeeds leaves the message buffer alone.
    EXPECT_EQ(fixed.msg, "untouched") << p.why;
    const auto [grad, stat] = Graduated(p, p.h, p.v);
    EXPECT_TRUE(SameBits(fixed.grad, grad)) << p.why;
    EXPECT_TRUE(SameBits(Stats(fixed), stat)) << p.why;
    // Chosen, the graduation is the one of the graduation functions at the smoothing reported.
    for (int32_t criterion : {TAVREL_FIT_REML, TAVREL_FIT_GCV}) {
      const Output chosen = Fit(p, criterion, 0.0, 0.0);
      ASSERT_EQ(chosen.rc, 0) << p.why << ": " << chosen.msg;
      // The smoothing reported must be the very number used: a value that had gone through a
      // logarithm and back could differ in its last bit and change the graduation.
      const auto [g, s] = Graduated(p, chosen.diag[TAVREL_FIT_H], chosen.diag[TAVREL_FIT_V]);
      EXPECT_TRUE(SameBits(chosen.grad, g)) << p.why;
      EXPECT_TRUE(SameBits(Stats(chosen), s)) << p.why;
    }
  }
}

// The statistics of the graduation at (h, v), from the system formed densely in long double.
struct Reference {
  std::vector<Real> g, se, edf;
  Real dev = 0, pen = 0, edfSum = 0, npos = 0, aic = 0, bic = 0, gcv = 0, reml = 0;
  // The error of pen as formed here, gᵀPg with its cancellations: small in long double, but not
  // where long double is computed in double precision (under valgrind).
  Real penError = 0;
};

// Forms W + P whole, factors and inverts it, and reads each statistic from its definition. Nothing
// here depends on the library's band storage, apart from the difference coefficients that
// PenaltyMatrix takes from DiffCoef.
Reference Dense(const Problem &p) {
  const int n = static_cast<int>(p.n());
  const Square P = testing::PenaltyMatrix(p.row, p.col, p.horder, p.vorder, p.hr, p.vr, p.h, p.v);
  Square A = P;
  std::vector<Real> w(n), rhs(n);
  for (int e = 0; e < n; ++e) {
    // A missing value is replaced by 0 before the product, because 0 * NaN is NaN and would spread
    // through the solve to the whole result.
    const Real y = p.weight[e] == 0 ? 0 : Real(p.raw[e]);
    // The blend shares the weight between data and table. With factor 0.3, weight 1 and table
    // weight 2 it is 0.7 + 0.6 = 1.3. A missing value therefore still has a positive weight when
    // there is a table.
    w[e] = p.factor == 0 ? Real(p.weight[e]) : (1 - Real(p.factor)) * p.weight[e] + Real(p.factor) * p.tweight[e];
    // Dividing this by w gives the blended observation. With the same weights, a value of -5 and a
    // table of -4 give (-3.5 - 2.4)/1.3 = -4.54.
    rhs[e] = p.factor == 0 ? p.weight[e] * y : (1 - Real(p.factor)) * p.weight[e] * y + Real(p.factor) * p.tweight[e] * p.table[e];
    A(e, e) += w[e];
  }
  const Square L = testing::Cholesky(A), Z = testing::Inverse(L);
  Reference r;
  r.g = testing::Solve(L, rhs);
  for (int e = 0; e < n; ++e) {
    r.se.push_back(std::sqrt(Z(e, e)));
    r.edf.push_back(w[e] * Z(e, e));
    r.edfSum += r.edf.back();
    // Without weight there is no observation to compare with, and rhs/w would be 0/0. Such an
    // element counts neither in dev nor in npos.
    if (w[e] > 0) {
      r.npos += 1;
      r.dev += w[e] * (rhs[e] / w[e] - r.g[e]) * (rhs[e] / w[e] - r.g[e]);
    }
    for (int k = 0; k < n; ++k) {
      r.pen += r.g[e] * P(e, k) * r.g[k];
      // Summing the sizes of the terms, without their signs, measures how much was cancelled in
      // pen: large terms that nearly cancel leave a small pen with a relatively large error.
      r.penError += std::fabs(r.g[e] * P(e, k) * r.g[k]);
    }
  }
  const Real eps = testing::UnderValgrind() ? Real(kEps) : std::numeric_limits<Real>::epsilon();
  r.penError *= n * eps;
  // Constants, lines and their products across the two directions go unpenalised, so orders 2 and
  // 2 on a grid leave 4 eigenvalues of P at zero, which LogPseudoDet must skip.
  const int q = p.row == 1 ? p.horder : p.horder * p.vorder;
  const Real log2pi = std::log(2 * Real(M_PI));
  r.aic = r.dev + 2 * r.edfSum;
  r.bic = r.dev + std::log(r.npos) * r.edfSum;
  // With 10 weighted values, dev 8 and edf 2 this is 10*8/(8*8) = 1.25. It needs edfSum below
  // npos.
  r.gcv = r.npos * r.dev / ((r.npos - r.edfSum) * (r.npos - r.edfSum));
  // The last term is the normal density's constant, half of ln(2*pi) for each weighted value. It
  // does not move the minimum, but the reported value includes it.
  r.reml = (r.dev + r.pen) / 2 + (testing::LogDet(L) - testing::LogPseudoDet(P, q) - q * log2pi) / 2 + r.npos / 2 * log2pi;
  return r;
}

TEST(FitGaussian, StatisticsAreThoseOfTheDenseSystem) {
  for (const Problem &p : Problems()) {
    const Output o = Fit(p, TAVREL_FIT_REML, p.h, p.v);
    ASSERT_EQ(o.rc, 0) << p.why;
    const Reference r = Dense(p);
    // The bound grows with the size of the problem: 15 elements allow 256*15 = 3840 times kEps.
    const double tol = 256 * static_cast<double>(p.n()) * kEps;
    // A relative bound, plus slack for quantities whose reference has an error of its own that is
    // not in proportion to its value.
    auto near = [&](double x, Real want, const char *what, Real slack = 0) {
      EXPECT_LE(std::fabs(x - want), tol * std::fabs(want) + slack) << p.why << ": " << what;
    };
    for (std::size_t e = 0; e < r.g.size(); ++e) {
      near(o.grad[e], r.g[e], "value");
      near(o.se[e], r.se[e], "standard error");
      // An absolute bound, since a missing value without a table has an edf of exactly 0.
      EXPECT_LE(std::fabs(o.edf[e] - r.edf[e]), tol) << p.why << ": edf " << e;
    }
    near(o.diag[TAVREL_FIT_DEV], r.dev, "dev");
    near(o.diag[TAVREL_FIT_PEN], r.pen, "pen", r.penError);
    near(o.diag[TAVREL_FIT_EDF], r.edfSum, "edf");
    EXPECT_EQ(o.diag[TAVREL_FIT_NPOS], static_cast<double>(r.npos)) << p.why;
    near(o.diag[TAVREL_FIT_AIC_VALUE], r.aic, "AIC");
    near(o.diag[TAVREL_FIT_BIC_VALUE], r.bic, "BIC");
    near(o.diag[TAVREL_FIT_GCV_VALUE], r.gcv, "GCV");
    // REML holds half of pen, and so half of its error.
    near(o.diag[TAVREL_FIT_REML_VALUE], r.reml, "REML", r.penError / 2);
  }
}

// dREML/d ln h (and d ln v) against central differences, for both models: the counts model's
// includes the change of the working weights.
TEST(FitGradient, IsTheDerivativeOfReml) {
  for (const bool counts : {false, true})
    for (const Problem &p : Problems()) {
      // The counts model takes no table, so these problems have nothing to add for it.
      if (p.factor != 0 && counts) continue;
      const bool grid = p.row > 1;
      // The system's orientation: rows no fewer than columns.
      const bool flip = grid && p.row < p.col;
      const Shape shape = !grid ? Shape::Sequence(p.col, p.horder, p.hr)
                          : flip ? Shape::Grid(p.col, p.row, p.vorder, p.horder, p.vr, p.hr)
                                 : Shape::Grid(p.row, p.col, p.horder, p.vorder, p.hr, p.vr);
      if (flip) continue;  // the turn is the entry's business, tested above
      std::vector<double> deaths(p.weight.size()), exposure(p.weight.size());
      for (std::size_t e = 0; e < deaths.size(); ++e) {
        // A missing value gets an exposure of 0, and deaths made from it are then 0 too, as the
        // counts model requires. A weight of 2 at a table value of -5.1 gives 2000 * 0.0061 =
        // 12.2, hence 12 deaths.
        exposure[e] = p.weight[e] * 1000.0;
        deaths[e] = std::round(exposure[e] * std::exp(p.table[e]));
      }
      System s(shape);
      // Both models are constructed on the same system, but only the one chosen below is prepared
      // and evaluated.
      GaussianModel gauss(s, p.factor, p.raw.data(), p.weight.data(), p.tweight.data(), p.table.data());
      CountsModel pois(s, deaths.data(), exposure.data(), 0.0, 0);
      // The casts are needed because the conditional operator finds no common type for two sibling
      // classes.
      Model &m = counts ? static_cast<Model &>(pois) : static_cast<Model &>(gauss);
      // The model and the penalty must both be prepared before the first Evaluate.
      ASSERT_EQ(m.Prepare(), 0);
      Penalty pen;
      ASSERT_EQ(grid ? pen.Prepare2(shape.row, shape.col, shape.horder, shape.vorder, shape.hr, shape.vr)
                     : pen.Prepare1(shape.col, shape.horder, shape.hr), 0);
      const Choice c{TAVREL_FIT_REML, 0.0, 0.0};
      // The search works in the logarithms of the smoothing. A sequence has v = 0, whose logarithm
      // is infinite, so 1 is used in its place, giving a coordinate of 0 that is not
      // differentiated. A central difference with this step has an error of the order of its
      // square, 1e-8.
      const double rho[2] = {std::log(p.h), std::log(p.v > 0 ? p.v : 1.0)}, step = 1e-4;
      // Only this point is asked for its gradient; the shifted points below are used for their
      // value of REML.
      const Point at = Evaluate(m, pen, c, rho, true);
      ASSERT_EQ(at.code, 0) << p.why;
      for (int j = 0; j < (grid ? 2 : 1); ++j) {
        double up[2] = {rho[0], rho[1]}, down[2] = {rho[0], rho[1]};
        up[j] += step;
        down[j] -= step;
        const Point pu = Evaluate(m, pen, c, up, false), pd = Evaluate(m, pen, c, down, false);
        ASSERT_EQ(pu.code, 0) << p.why;
        ASSERT_EQ(pd.code, 0) << p.why;
        const double fd = (pu.reml - pd.reml) / (2 * step);
        // The added 1 keeps the bound from vanishing where the derivative is close to 0, near a
        // minimum of REML.
        EXPECT_NEAR(at.g[j], fd, 1e-6 * (std::fabs(fd) + 1.0)) << p.why << (counts ? " (counts)" : "") << " coordinate " << j;
      }
    }
}

// The argument tests, in their order: the first that fails decides, nothing is written, and the
// message names what is wrong.
TEST(FitGaussian, RefusesBadArguments) {
  struct Case {
    const char *why;
    int32_t n, order, criterion;
    double h, r, factor;
    int at;          // element of weight (or raw) to spoil, -1 none
    double weight, raw;
    int32_t rc;
    const char *says;
  };
  const Case cases[] = {
      {"order 5", 11, 5, 1, 0, 0, 0, -1, 0, 0, TAVREL_FIT_BAD_ORDER, "order is 5"},
      {"order 0 with too few elements", 2, 0, 1, 0, 0, 0, -1, 0, 0, TAVREL_FIT_BAD_ORDER, "order is 0"},
      {"too few elements", 4, 2, 1, 0, 0, 0, -1, 0, 0, TAVREL_FIT_TOO_FEW, "n is 4"},
      {"unknown criterion", 9, 2, 5, 0, 0, 0, -1, 0, 0, TAVREL_FIT_BAD_CRITERION, "criterion is 5"},
      {"negative h", 9, 2, 1, -1, 0, 0, -1, 0, 0, TAVREL_FIT_BAD_SMOOTHING, "h is -1"},
      {"infinite h", 9, 2, 1, testing::kInf, 0, 0, -1, 0, 0, TAVREL_FIT_BAD_SMOOTHING, "h is inf"},
      {"NaN trend", 9, 2, 1, 0, kNaN, 0, -1, 0, 0, TAVREL_FIT_BAD_TREND, "r is nan"},
      {"factor above 1", 9, 2, 1, 0, 0, 1.5, -1, 0, 0, TAVREL_FIT_BAD_FACTOR, "factor is 1.5"},
      {"negative weight", 9, 2, 1, 0, 0, 0, 3, -1, 0, TAVREL_FIT_BAD_WEIGHT, "weight[3] is -1"},
      {"infinite weight", 9, 2, 1, 0, 0, 0, 4, testing::kInf, 0, TAVREL_FIT_BAD_WEIGHT, "weight[4] is inf"},
      {"NaN value with a weight", 9, 2, 1, 0, 0, 0, 5, 1, kNaN, TAVREL_FIT_BAD_VALUE, "raw[5] is nan"},
      {"one positive weight for order 2", 9, 2, 1, 0, 0, 0, -2, 0, 0, TAVREL_FIT_FEW_WEIGHTS, "1 positive weights"},
      {"GCV chosen with as many positive weights as the order", 9, 2, TAVREL_FIT_GCV, 0, 0, 0, -3, 0, 0,
       TAVREL_FIT_GCV_UNDEFINED, "GCV is undefined: n+ = 2 positive weights, as many as the 2 functions"},
  };
  for (const Case &c : cases) {
    const auto n = static_cast<std::size_t>(c.n > 0 ? c.n : 1);
    std::vector<double> raw(n, 1.0), weight(n, 1.0), grad(n, kSentinel), se(n, kSentinel), diag(TAVREL_FIT_DIAG_SIZE, kSentinel);
    if (c.at >= 0) {
      weight[c.at] = c.weight;
      raw[c.at] = c.raw == 0 ? 1.0 : c.raw;
    }
    if (c.at <= -2) {  // all weights 0 but one (-2) or two (-3)
      std::fill(weight.begin(), weight.end(), 0.0);
      weight[0] = 1.0;
      if (c.at == -3) weight[5] = 1.0;
    }
    char msg[TAVREL_FIT_MSG_SIZE] = "";
    const int32_t rc = TavrelFit1(c.n, c.order, c.criterion, c.h, c.r, c.factor, raw.data(), weight.data(),
                                  grad.data(), se.data(), nullptr, diag.data(), nullptr, nullptr, msg);
    EXPECT_EQ(rc, c.rc) << c.why;
    EXPECT_EQ(std::string(msg).rfind("TavrelFit1 rc=" + std::to_string(c.rc) + ": ", 0), 0u) << c.why << ": " << msg;
    EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.why << ": " << msg;
    EXPECT_EQ(grad, std::vector<double>(n, kSentinel)) << c.why;
    EXPECT_EQ(se, std::vector<double>(n, kSentinel)) << c.why;
    EXPECT_EQ(diag, std::vector<double>(TAVREL_FIT_DIAG_SIZE, kSentinel)) << c.why;
  }
  // The two dimensions are tested in their own order: the orders, then the columns, then the rows.
  std::vector<double> grid(12, 1.0), out(12, kSentinel);
  char msg[TAVREL_FIT_MSG_SIZE];
  EXPECT_EQ(TavrelFit2(3, 4, 2, 1, 1, 0, 0, 0, 0, 0, 1, grid.data(), grid.data(), out.data(), nullptr, nullptr, nullptr,
                       nullptr, nullptr, msg), TAVREL_FIT_TOO_FEW);
  EXPECT_NE(std::string(msg).find("col is 4; horder 2 needs at least 5"), std::string::npos) << msg;
  EXPECT_EQ(TavrelFit2(4, 3, 1, 2, 1, 0, 0, 0, 0, 0, 1, grid.data(), grid.data(), out.data(), nullptr, nullptr, nullptr,
                       nullptr, nullptr, msg), TAVREL_FIT_TOO_FEW);
  EXPECT_NE(std::string(msg).find("row is 4; vorder 2 needs at least 5"), std::string::npos) << msg;
  EXPECT_EQ(TavrelFit2(2, 2, 1, 5, 1, 0, 0, 0, 0, 0, 1, grid.data(), grid.data(), out.data(), nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr), TAVREL_FIT_BAD_ORDER);  // msg may be null
  EXPECT_EQ(out, std::vector<double>(12, kSentinel));
  // A required array that is NULL, after the sizes and before the data: named, nothing written.
  std::vector<double> nine(9, 1.0), grad(9, kSentinel);
  const struct {
    const char *name;
    const double *raw, *weight;
    double *grad;
    const double *tweight, *table;
  } nulls[] = {{"raw", nullptr, nine.data(), grad.data(), nine.data(), nine.data()},
               {"weight", nine.data(), nullptr, grad.data(), nine.data(), nine.data()},
               {"grad", nine.data(), nine.data(), nullptr, nine.data(), nine.data()},
               {"tweight", nine.data(), nine.data(), grad.data(), nullptr, nine.data()},
               {"table", nine.data(), nine.data(), grad.data(), nine.data(), nullptr}};
  for (const auto &c : nulls) {
    EXPECT_EQ(TavrelFit1(9, 2, 1, 0, 0, 0.5, c.raw, c.weight, c.grad, nullptr, nullptr, nullptr, c.tweight, c.table, msg),
              TAVREL_FIT_NULL_ARGUMENT) << c.name;
    EXPECT_EQ(std::string(msg), std::string("TavrelFit1 rc=21: ") + c.name + " is NULL; it must point to the array");
    EXPECT_EQ(TavrelFit2(3, 3, 1, 1, 1, 0, 0, 0, 0, 0.5, 1, c.raw, c.weight, c.grad, nullptr, nullptr, nullptr, c.tweight,
                         c.table, msg), TAVREL_FIT_NULL_ARGUMENT) << c.name;
  }
  EXPECT_EQ(grad, std::vector<double>(9, kSentinel));
}

// What the arithmetic cannot carry is refused with its own code, nothing written, the message
// saying what and why: a system past the conditioning limit at a smoothing too large or too
// small for the weights (the graduation functions give these their bits, which are not sound:
// errors of 1e-3 at h = 1e12), and statistics that overflow, at a fixed or any chosen smoothing.
// A GCV that is undefined at a fixed smoothing is NaN (0/0 where edf = n+), the fit a success.
TEST(FitGaussian, FitsPastTheArithmeticAreRefused) {
  struct Case {
    const char *why;
    int32_t n, order;
    double h, raw;  // raw: the scale of the observations
    int zero;       // an element of weight 0, or -1; -2: weights only at elements 0-4 and n-1
    int32_t rc;
    const char *says;
  };
  const Case cases[] = {
      {"h = 1e12 for unit weights, order 4", 30, 4, 1e12, 1.0, -1, TAVREL_FIT_ILL_CONDITIONED,
       "at h = 1e+12 the condition estimate of the system is 2.56e+14, past the limit 1e+08 of sound results: the "
       "smoothing is too large for the weights, whose mean is 1; a smaller one, or 0 to choose it, gives a fit"},
      {"h = 5e-324 with a weight of 0", 7, 2, 5e-324, 1.0, 3, TAVREL_FIT_ILL_CONDITIONED,
       "the smoothing is too small for the weights"},
      {"observations of 1e200, h fixed", 5, 2, 1.0, 1e200, -1, TAVREL_FIT_OVERFLOW,
       "dev overflows at h = 1: the squared residuals of observations as large as 1e+200 pass the largest double"},
      {"observations of 1e200, h chosen", 5, 2, 0.0, 1e200, -1, TAVREL_FIT_OVERFLOW,
       "dev overflows at every smoothing searched, from h = 1e-06:"},
      // A run of weights 0 that the penalty alone bridges, at any smoothing (as a group of
      // graduate_many with ages 0-4 and 1000000 is filled).
      {"994 weights 0 in a row, order 2", 1000, 2, 1.0, 1.0, -2, TAVREL_FIT_ILL_CONDITIONED,
       "elements 5-998, 994 in a row, have weight 0: more than double precision bridges at order 2"},
      {"the same, h chosen", 1000, 2, 0.0, 1.0, -2, TAVREL_FIT_ILL_CONDITIONED,
       "no smoothing searched is sound (the least condition estimate, 6.04e+10 at h = 1, past 1e+08): elements "
       "5-998"},
  };
  for (const Case &c : cases) {
    std::vector<double> raw(c.n), weight(c.n, 1.0), grad(c.n, kSentinel), diag(TAVREL_FIT_DIAG_SIZE, kSentinel);
    for (int i = 0; i < c.n; ++i) raw[i] = c.raw * (i % 2 ? 1.0 : -1.0) + static_cast<double>(i) / c.n;
    if (c.zero >= 0) weight[c.zero] = 0.0;
    if (c.zero == -2) std::fill(weight.begin() + 5, weight.end() - 1, 0.0);
    char msg[TAVREL_FIT_MSG_SIZE] = "";
    EXPECT_EQ(TavrelFit1(c.n, c.order, TAVREL_FIT_REML, c.h, 0, 0, raw.data(), weight.data(), grad.data(), nullptr,
                         nullptr, diag.data(), nullptr, nullptr, msg), c.rc) << c.why;
    EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.why << ": " << msg;
    EXPECT_EQ(grad, std::vector<double>(c.n, kSentinel)) << c.why;
    EXPECT_EQ(diag, std::vector<double>(TAVREL_FIT_DIAG_SIZE, kSentinel)) << c.why;
  }
  // GCV undefined at a fixed smoothing: a smoothing below the rounding of the weights, and a
  // single positive weight for order 1, each interpolated.
  for (const int positive : {5, 1}) {
    std::vector<double> raw = {1, 2, 3, 5, 4}, weight(5, positive == 5 ? 1.0 : 0.0), grad(5), diag(TAVREL_FIT_DIAG_SIZE);
    weight[2] = 1.0;
    ASSERT_EQ(TavrelFit1(5, 1, TAVREL_FIT_GCV, positive == 5 ? 1e-25 : 1.0, 0, 0, raw.data(), weight.data(),
                         grad.data(), nullptr, nullptr, diag.data(), nullptr, nullptr, nullptr), 0) << positive;
    EXPECT_TRUE(std::isnan(diag[TAVREL_FIT_GCV_VALUE])) << positive;
    EXPECT_TRUE(std::isfinite(diag[TAVREL_FIT_REML_VALUE])) << positive;
  }
}

// The search is relative to the scale of the weights. GCV, which does not use that scale, gives
// for weights c times larger a smoothing c times larger and the same graduation; REML, AIC and
// BIC read the weights as inverse variances, and with data that a polynomial of the null space
// fits within their noise choose the smoothest fit that can be computed soundly, at the edge of
// the conditioning limit, flagged, at every scale (h = 1e12 was once taken, with values off by 32
// and edf 14 for 2). At every choice the values are those of the dense system to the accuracy
// that the limit states, and edf is not below the order.
TEST(FitGaussian, TheSearchIsRelativeToTheWeightsScale) {
  struct Case {
    const char *why;
    int32_t n, order, criterion;
    int data;  // 0: i^2 over 7 points, 1: near a line, 2: a wobble with noise
    std::vector<double> scales;
    int32_t at;
  };
  const Case cases[] = {
      {"a parabola, order 2: the line", 7, 2, TAVREL_FIT_REML, 0, {1.0, 1e-100, 3.0}, TAVREL_FIT_H_AT_MAX},
      {"near a line, REML", 30, 2, TAVREL_FIT_REML, 1, {1.0, 1e-4, 1e-6}, TAVREL_FIT_H_AT_MAX},
      {"near a line, AIC", 30, 2, TAVREL_FIT_AIC, 1, {1.0, 1e-4, 1e-6}, TAVREL_FIT_H_AT_MAX},
      {"near a line, order 4", 30, 4, TAVREL_FIT_REML, 1, {1.0, 1e-4, 1e-100}, TAVREL_FIT_H_AT_MAX},
      {"a wobble, GCV inside the range", 40, 3, TAVREL_FIT_GCV, 2, {1.0, 0x1p-30, 0x1p40, 1e-300, 1e300}, 0},
  };
  for (const Case &c : cases) {
    std::vector<double> raw(c.n);
    for (int i = 0; i < c.n; ++i) {
      const double x = static_cast<double>(i);
      raw[i] = c.data == 0 ? x * x / 36.0
               : c.data == 1 ? 0.992 + x * (3.21 - 0.992) / 29.0 + 1e-3 * std::sin(x)
                             : -5.0 + 0.07 * x + 0.3 * std::sin(x / 3.0) + 0.05 * std::cos(2.9 * x);
    }
    double h0 = 0.0;
    std::vector<double> g0;
    for (const double scale : c.scales) {
      const std::vector<double> weight(c.n, scale);
      std::vector<double> grad(c.n), diag(TAVREL_FIT_DIAG_SIZE);
      char msg[TAVREL_FIT_MSG_SIZE] = "";
      ASSERT_EQ(TavrelFit1(c.n, c.order, c.criterion, 0.0, 0, 0, raw.data(), weight.data(), grad.data(), nullptr,
                           nullptr, diag.data(), nullptr, nullptr, msg), 0) << c.why << ": " << msg;
      EXPECT_EQ(diag[TAVREL_FIT_AT_BOUND], c.at) << c.why << " at scale " << scale;
      EXPECT_LE(diag[TAVREL_FIT_CONDITION], TAVREL_FIT_CONDITION_LIMIT) << c.why;
      EXPECT_GE(diag[TAVREL_FIT_EDF], c.order - 1e-7) << c.why << " at scale " << scale;
      Problem p{c.why, 1, c.n, c.order, 0, diag[TAVREL_FIT_H], 0, 0, 0, 0, raw, weight, {}, {}};
      const Reference r = Dense(p);
      for (int i = 0; i < c.n; ++i) EXPECT_LE(std::fabs(grad[i] - r.g[i]), 1e-7) << c.why << " " << i;
      if (c.criterion != TAVREL_FIT_GCV) continue;
      if (g0.empty()) {
        h0 = diag[TAVREL_FIT_H] / scale;
        g0 = grad;
        continue;
      }
      // Within the search's tolerance, 1e-7 + 1.5e-8*|ln h| in ln h, at either scale.
      const double tol = 4.0 * (1e-7 + 1.5e-8 * std::fabs(std::log(diag[TAVREL_FIT_H])));
      EXPECT_LE(std::fabs(diag[TAVREL_FIT_H] / scale / h0 - 1.0), tol) << c.why << " at scale " << scale;
      for (int i = 0; i < c.n; ++i) EXPECT_LE(std::fabs(grad[i] - g0[i]), 1e-7) << c.why << " at scale " << scale;
    }
  }
}

// Sequences whose D*D' cannot be factored (order 4 from 1095 elements, order 3 from 3236, order
// 2 from 158406), and a grid with such a long side, give the graduation functions' bits; the
// counts model takes them too.
TEST(FitGaussian, LongSequencesAndGridsGiveTheGraduationsBits) {
  struct Case {
    int32_t row, col, horder, vorder;
    double h, v, r;
  };
  const Case cases[] = {{1, 1095, 4, 0, 100.0, 0, 0}, {1, 3236, 3, 0, 10.0, 0, 0.001}, {1, 158406, 2, 0, 1.0, 0, 0},
                        {1095, 9, 4, 4, 100.0, 30.0, 0}, {9, 1095, 4, 4, 100.0, 30.0, 0}};
  for (const Case &c : cases) {
    Problem p = Make("long", c.row, c.col, c.horder, c.vorder, c.h, c.v, c.r, 0, 0, false);
    const Output o = Fit(p, TAVREL_FIT_REML, c.h, c.v);
    ASSERT_EQ(o.rc, 0) << c.row << "x" << c.col << ": " << o.msg;
    EXPECT_TRUE(std::isfinite(o.diag[TAVREL_FIT_REML_VALUE]));
    const auto [grad, stat] = Graduated(p, c.h, c.v);
    EXPECT_TRUE(SameBits(o.grad, grad)) << c.row << "x" << c.col;
  }
  // The counts model over 1095 ages of order 4 (the same ln|P|+, and iterations that settle at
  // the rounding of a fit that its null space holds exactly).
  std::vector<double> deaths(1095, 5.0), exposure(1095, 1000.0), theta(1095), diag(TAVREL_FIT_DIAG_SIZE);
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  ASSERT_EQ(TavrelFitCounts1(1095, 4, TAVREL_FIT_REML, 100.0, 0.0, 0.0, 0, 0, deaths.data(), exposure.data(), theta.data(),
                             nullptr, nullptr, diag.data(), msg), 0) << msg;
  EXPECT_NEAR(theta[547], std::log(0.005), 1e-12);
}

// Graduating in place: outputs that are the input arrays give what separate arrays give.
TEST(FitGaussian, OutputsMayBeTheInputs) {
  for (const Problem &p : Problems()) {
    if (p.factor != 0) continue;
    const Output separate = Fit(p, TAVREL_FIT_REML, 0.0, 0.0);
    std::vector<double> raw = p.raw, weight = p.weight, diag(TAVREL_FIT_DIAG_SIZE);
    // grad over raw, edf over weight
    const int32_t rc = p.row == 1 ? TavrelFit1(p.col, p.horder, TAVREL_FIT_REML, 0.0, p.hr, 0.0, raw.data(), weight.data(),
                                               raw.data(), nullptr, weight.data(), diag.data(), nullptr, nullptr, nullptr)
                                  : TavrelFit2(p.row, p.col, p.horder, p.vorder, TAVREL_FIT_REML, 0.0, 0.0, p.hr, p.vr, 0.0, 1,
                                               raw.data(), weight.data(), raw.data(), nullptr, weight.data(), diag.data(),
                                               nullptr, nullptr, nullptr);
    ASSERT_EQ(rc, 0) << p.why;
    EXPECT_TRUE(SameBits(raw, separate.grad)) << p.why;
    EXPECT_TRUE(SameBits(weight, separate.edf)) << p.why;
    EXPECT_TRUE(SameBits(diag, separate.diag)) << p.why;
  }
}

// Every request for storage, failing in turn, ends the call with TAVREL_FIT_NO_STORAGE, nothing
// written and nothing held.
TEST(FitGaussian, StorageThatCannotBeObtained) {
  for (const Problem &p : Problems()) {
    std::int64_t requests = 0;
    {
      // This seam lets each request succeed and counts them. The inner block ends its life before
      // the failing seams below are made, so two are not in place at once.
      testing::StorageSeam all;
      ASSERT_EQ(Fit(p, TAVREL_FIT_REML, 0.0, 0.0).rc, 0);
      requests = all.Requests();
    }
    // One run for each request counted: a call that makes 5 is repeated with k from 0 to 4. This
    // relies on the call asking for storage in the same way each time.
    for (std::int64_t k = 0; k < requests; ++k) {
      testing::StorageSeam seam(k);
      const Output o = Fit(p, TAVREL_FIT_REML, 0.0, 0.0);
      EXPECT_EQ(o.rc, TAVREL_FIT_NO_STORAGE) << p.why << ": request " << k;
      EXPECT_EQ(o.grad, std::vector<double>(o.grad.size(), kSentinel)) << p.why;
      EXPECT_NE(o.msg.find("storage could not be obtained"), std::string::npos) << o.msg;
      // Storage obtained before the failed request must have been given back, however far the call
      // had got.
      EXPECT_EQ(seam.Held(), 0) << p.why << ": request " << k;
    }
  }
}

}  // namespace
}  // namespace tavrel
