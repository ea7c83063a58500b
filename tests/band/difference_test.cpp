/*
 * Checks the difference operator D in stages: the coefficients of one of its rows, the distinct
 * rows of s*D'D that BandPat works out, and the m-row band that BandFill expands from them. The
 * helper Pattern stops after BandPat, while FilledBand carries on through BandFill. Only the upper
 * band is held, entry k of row i standing for column i + k. Stated values are compared exactly,
 * random cases within a rounding tolerance. SmoothSum works straight from the data and is tied
 * back to the same band at the end.
 */
#include "band/difference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/testing.h"

namespace tavrel {
namespace {

using testing::kNaN;

// The result is cut to prows rows of order + 1 entries, so comparing whole vectors checks the row
// count too: order 2 gives 5 rows, hence 15 values.
std::vector<double> Pattern(int order, int m, double s, double r) {
  std::vector<double> p(kPatternRoom, -1.0);
  const int prows = BandPat(order, m, s, r, p.data());
  p.resize(static_cast<std::size_t>(prows * (order + 1)));
  return p;
}

// Row i starts at i * stride, so stride must be at least order + 1; fill shows through wherever
// BandFill writes nothing.
std::vector<double> FilledBand(int order, int m, double s, double r, int stride, double fill = 0.0) {
  double pattern[kPatternRoom];
  const int prows = BandPat(order, m, s, r, pattern);
  std::vector<double> band(static_cast<std::size_t>(m * stride), fill);
  BandFill(order, prows, order + 1, m, stride, pattern, band.data());
  return band;
}

// With E the shift to the next element, a row is (E - 1)^(order - 1) * (E - (1 + r)), lowest power
// first: order 2 gives 1 + r, -2 - r, 1. The trend 0.5 is exact in binary, so exact comparison
// works.
TEST(DiffCoef, TrendRowsOfEveryOrder) {
  const double r = 0.5;
  struct Case { int order; CoefRow c; };
  const Case cases[] = {
      {1, {-1 - r, 1, 0, 0, 0}},  // the identity row serves as the order below 1
      {2, {1 + r, -2 - r, 1, 0, 0}},
      {3, {-1 - r, 3 + 2 * r, -3 - r, 1, 0}},
      {4, {1 + r, -4 - 3 * r, 6 + 3 * r, -4 - r, 1}},
  };
  for (const Case &c : cases) EXPECT_EQ(DiffCoef(c.order, r), c.c) << "order " << c.order;
  EXPECT_EQ(DiffCoef(4, 0.0), (CoefRow{1, -4, 6, -4, 1}));
  EXPECT_EQ(DiffCoef(3, -0.0), DiffCoef(3, 0.0));
  // A NaN trend must reach all entries of the row, the padding past the order included.
  for (int order = 1; order <= 4; ++order)
    for (double x : DiffCoef(order, kNaN)) EXPECT_TRUE(std::isnan(x)) << "order " << order;
}

// Each row sums products of the coefficients over the rows of D that reach it. For order 2 and r =
// 0.5 these are 1.5, -2.5, 1, so the diagonal runs 2.25, 8.5, 9.5, 7.25, 1.
TEST(BandPat, StatedRows) {
  struct Case { const char *why; int order, m; double s, r; std::vector<double> rows; };
  const Case cases[] = {
      {"order 2", 2, 7, 1, 0, {1, -2, 1, 5, -4, 1, 6, -4, 1, 5, -2, 0, 1, 0, 0}},
      {"order 2 with a trend: first and last rows differ", 2, 7, 1, 0.5,
       {2.25, -3.75, 1.5, 8.5, -6.25, 1.5, 9.5, -6.25, 1.5, 7.25, -2.5, 0, 1, 0, 0}},
      {"order 2 scaled", 2, 5, 3, 0, {3, -6, 3, 15, -12, 3, 18, -12, 3, 15, -6, 0, 3, 0, 0}},
      {"order 1", 1, 3, 1, 0, {1, -1, 2, -1, 1, 0}},
      {"order 3", 3, 7, 1, 0,
       {1, -3, 3, -1, 10, -12, 6, -1, 19, -15, 6, -1, 20, -15, 6, -1, 19, -12, 3, 0, 10, -3, 0, 0,
        1, 0, 0, 0}},
      {"order 4", 4, 12, 1, 0,
       {1, -4, 6, -4, 1, 17, -28, 22, -8, 1, 53, -52, 28, -8, 1, 69, -56, 28, -8, 1,
        70, -56, 28, -8, 1, 69, -52, 22, -4, 0, 53, -28, 6, 0, 0, 17, -4, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(Pattern(c.order, c.m, c.s, c.r), c.rows) << c.why;
}

TEST(BandPat, NaNTrendLeavesOnlyTheZerosPastTheLastColumn) {
  for (int order = 1; order <= 4; ++order) {
    const std::vector<double> p = Pattern(order, 2 * order + 3, 1.0, kNaN);
    for (int row = 0; row <= 2 * order; ++row)
      for (int k = 0; k <= order; ++k) {
        const double x = p[static_cast<std::size_t>(row * (order + 1) + k)];
        // The pattern has 2 * order + 1 rows, so row + k beyond 2 * order lies outside the matrix
        // and must be a true zero, not a product with NaN.
        if (row + k > 2 * order) EXPECT_EQ(x, 0.0);
        else EXPECT_TRUE(std::isnan(x)) << "order " << order << " row " << row << " k " << k;
      }
  }
}

// The filled band is the upper band of s*D'D for every order, trend and length.
TEST(BandFill, MatchesDenseGramian) {
  testing::Random rng(11);
  for (int order = 1; order <= 4; ++order)
    for (int m = 2 * order + 1; m <= 2 * order + 4; ++m) {
      const double s = rng.Uniform(0.1, 10), r = rng.Uniform(-0.2, 0.2);
      const CoefRow c = DiffCoef(order, r);
      const testing::Dense g = testing::Gram(testing::DifferenceMatrix(m, order, c.data()), m - order, m);
      const std::vector<double> band = FilledBand(order, m, s, r, order + 1);
      for (int i = 0; i < m; ++i)
        for (int k = 0; k <= order; ++k) {
          // Places past column m - 1 still exist in the band and must hold zero.
          const long double want = i + k < m ? s * g[static_cast<std::size_t>(i * m + i + k)] : 0.0L;
          const double got = band[static_cast<std::size_t>(i * (order + 1) + k)];
          EXPECT_NEAR(got, static_cast<double>(want), 64 * testing::kEps * s)
              << "order " << order << " m " << m << " row " << i << " k " << k;
        }
    }
}

// The middle pattern row is repeated m - 2 * order times: three times for order 2 and m = 7.
TEST(BandFill, StatedBands) {
  EXPECT_EQ(FilledBand(2, 7, 1, 0, 3),
            (std::vector<double>{1, -2, 1, 5, -4, 1, 6, -4, 1, 6, -4, 1, 6, -4, 1, 5, -2, 0, 1, 0, 0}));
  EXPECT_EQ(FilledBand(1, 3, 1, 0, 2), (std::vector<double>{1, -1, 2, -1, 1, 0}));
  // Exactly one interior row at m = 2*order + 1, two at 2*order + 2.
  EXPECT_EQ(FilledBand(1, 4, 1, 0, 2), (std::vector<double>{1, -1, 2, -1, 2, -1, 1, 0}));
}

TEST(BandFill, WiderStrideKeepsTheRestOfEachRow) {
  const std::vector<double> band = FilledBand(2, 6, 1, 0, 5, 9.0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(band[static_cast<std::size_t>(i * 5 + 3)], 9.0);
    EXPECT_EQ(band[static_cast<std::size_t>(i * 5 + 4)], 9.0);
  }
  EXPECT_EQ(band[5 * 5], 1.0);  // last row (1, 0, 0)
  EXPECT_EQ(band[5 * 5 + 1], 0.0);
}

// Second differences of the squares are all 2, so three terms give 12. With r = 1 the powers of 2
// are annihilated, and m = order leaves no term at all.
TEST(SmoothSum, StatedValues) {
  const double squares[] = {1, 4, 9, 16, 25};
  const double powers[] = {1, 2, 4, 8, 16};
  EXPECT_EQ(SmoothSum(2, 5, 0, squares), 12.0);
  EXPECT_EQ(SmoothSum(3, 5, 0, squares), 0.0);
  EXPECT_EQ(SmoothSum(2, 5, 1, powers), 0.0);
  EXPECT_EQ(SmoothSum(1, 5, 1, powers), 0.0);  // order 1 with a trend vanishes on (1 + r)^i too
  EXPECT_EQ(SmoothSum(2, 3, 0, squares), 4.0);  // m = order + 1: a single term
  EXPECT_EQ(SmoothSum(2, 2, 0, squares), 0.0);
  EXPECT_TRUE(std::isnan(SmoothSum(2, 5, kNaN, squares)));
}

// S(u) = u'D'Du, so the measure reported is the one the band minimises.
TEST(SmoothSum, IsTheQuadraticFormOfTheBand) {
  testing::Random rng(12);
  for (int order = 1; order <= 4; ++order) {
    const int m = 13;
    const double r = rng.Uniform(-0.1, 0.1);
    const std::vector<double> u = rng.Vector(m, -1, 1);
    const std::vector<double> band = FilledBand(order, m, 1.0, r, order + 1);
    long double q = 0;
    // The band holds each symmetric pair once, so off-diagonal products count twice.
    for (int i = 0; i < m; ++i)
      for (int k = 0; k <= order && i + k < m; ++k)
        q += (k == 0 ? 1 : 2) * band[static_cast<std::size_t>(i * (order + 1) + k)] * u[i] * u[i + k];
    EXPECT_NEAR(SmoothSum(order, m, r, u.data()), static_cast<double>(q), 1e3 * testing::kEps);
  }
}

}  // namespace
}  // namespace tavrel
