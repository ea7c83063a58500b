// The numerical pieces of the fit library against direct dense computations: the selected
// inverse and ln|A| from the band factor, the symmetric eigenvalues, ln|P|+ and its derivatives,
// the fast exponential and logarithm, and the minimisers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "band/band_solv.h"
#include "band/difference.h"
#include "dense.h"
#include "fit/eigen.h"
#include "fit/fast_math.h"
#include "fit/inverse.h"
#include "fit/penalty.h"
#include "fit/search.h"
#include "elementary/elementary.h"
#include "support/testing.h"

namespace tavrel {
namespace {

using testing::Square;
using testing::kEps;
using testing::Real;

// Random symmetric band systems, a difference matrix, small penalties and simple functions are
// solved twice, once by the library and once by a dense, closed-form or reference computation, and
// the results must agree within bounds scaled by eps or by a step. Band carries one such system
// between the factoring helper and the inverse test: row i of band holds A(i, i + k) at i*w + k,
// and dense holds the same matrix in full. The factor in l has to be filled before the inverse,
// the determinant or a solve can use it.
struct Band {
  int w, m;
  std::vector<double> band, l, y, x, rhs;
  Square dense;
};

// A random diagonally dominant band, factored by BandSolvIn in the layout its width takes.
Band Factored(int w, int m, unsigned seed) {
  // The seed comes from the shape, so a failing case comes back with the same matrix.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Band b{w, m, std::vector<double>(static_cast<std::size_t>(w) * m, 0.0), {}, {}, {}, {}, Square(m)};
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < w && i + k < m; ++k) {
      // The diagonal is at least 2w - 1 while the other entries of a row sum to at most 2w - 2 in
      // size, which makes the matrix positive definite. For w = 3 that is 5 against 4.
      const double a = k == 0 ? 2.0 * w + u(gen) : u(gen);
      b.band[static_cast<std::size_t>(i) * w + k] = a;
      b.dense(i, i + k) = b.dense(i + k, i) = a;
    }
  b.l.assign(b.band.size(), 0.0);
  b.y.assign(static_cast<std::size_t>(m), 0.0);
  b.x.assign(static_cast<std::size_t>(m), 0.0);
  b.rhs.assign(static_cast<std::size_t>(m), 1.0);
  EXPECT_EQ(BandSolvIn(w, m, b.x.data(), b.rhs.data(), b.band.data(), b.l.data(), b.y.data()), 0);
  return b;
}

TEST(SelectedInverse, IsTheBandOfTheInverse) {
  // The list includes a plain diagonal (w = 1) and bands wider than the matrix, such as 5 on 4 and
  // 9 on 3, where part of each row's storage lies past the last column.
  const int shapes[][2] = {{1, 5}, {2, 1}, {2, 9}, {3, 40}, {5, 4}, {9, 3}, {9, 57}, {17, 90}, {40, 123}, {91, 300}};
  for (const auto &s : shapes) {
    const int w = s[0], m = s[1];
    const Band b = Factored(w, m, static_cast<unsigned>(w * 1000 + m));
    const Factor f{b.l.data(), w, m, FactorByRows(w)};
    // Each row keeps 2w - 1 entries, for offsets -(w - 1) to w - 1.
    const std::size_t size = static_cast<std::size_t>(m) * (2 * w - 1);
    std::vector<double> z(size, 0.0), rows(size, 0.0), work(static_cast<std::size_t>(SelectedInverseWork(w)));
    SelectedInverse(f, z.data(), work.data());
    SelectedInverseRows(f, rows.data(), work.data());
    const Square Z = testing::Inverse(testing::Cholesky(b.dense));
    // Errors are measured against the largest entry of the inverse, since its far entries can be
    // tiny and would fail a relative bound of their own.
    Real big = 0;
    for (Real v : Z.a) big = std::max(big, std::fabs(v));
    for (int i = 0; i < m; ++i)
      for (int d = -(w - 1); d < w; ++d) {
        // Offsets that leave the matrix at its first and last rows have no dense entry to compare
        // with.
        if (i + d < 0 || i + d >= m) continue;
        const double blocked = InverseAt(z.data(), w, i, d), single = InverseAt(rows.data(), w, i, d);
        // The two routines must agree bit for bit, not just within a tolerance; even a zero of the
        // other sign fails.
        ASSERT_EQ(std::memcmp(&blocked, &single, sizeof blocked), 0) << "w " << w << " m " << m << " (" << i << ", " << d << ")";
        ASSERT_LE(std::fabs(blocked - Z(i, i + d)), 16 * w * kEps * big) << "w " << w << " m " << m;
      }
    const Real ld = testing::LogDet(testing::Cholesky(b.dense));
    // The second term keeps the bound above zero when ln|A| itself is close to 0.
    EXPECT_LE(std::fabs(LogDet(f) - ld), 8 * m * kEps * std::fabs(ld) + 8 * kEps) << "w " << w << " m " << m;
    std::vector<double> x(static_cast<std::size_t>(m));
    FactorSolve(f, b.rhs.data(), x.data());
    const std::vector<Real> want = testing::Solve(testing::Cholesky(b.dense), std::vector<Real>(b.rhs.begin(), b.rhs.end()));
    for (int i = 0; i < m; ++i) EXPECT_LE(std::fabs(x[i] - want[i]), 16 * w * kEps) << "w " << w << " m " << m;
  }
}

// The solves of many right-hand sides at once against each alone, FactorSolve's forward pass from
// its own first row, to the bit: every count of lanes (the vector path takes a full set), both
// layouts of the factor, starts at the first row and inside, and lanes that are 0 down to a later
// row than the start, with their own squares.
TEST(ForwardSquares, IsEachSolveAlone) {
  const int shapes[][2] = {{1, 6}, {3, 40}, {9, 57}, {17, 90}, {40, 123}};
  for (const auto &shape : shapes) {
    const int w = shape[0], m = shape[1];
    const Band b = Factored(w, m, static_cast<unsigned>(w * 31 + m));
    const Factor f{b.l.data(), w, m, FactorByRows(w)};
    std::mt19937 gen(static_cast<unsigned>(m));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{5}, kForwardLanes})
      for (const std::int64_t s : {std::int64_t{0}, std::int64_t{m / 3}}) {
        std::vector<double> y(static_cast<std::size_t>(m * n), 0.0), sums(static_cast<std::size_t>(n));
        std::vector<std::int64_t> first(static_cast<std::size_t>(n));
        for (std::int64_t t = 0; t < n; ++t) {
          first[t] = std::min<std::int64_t>(m - 1, s + t % 4 * (t % 3));  // some lanes start later
          for (std::int64_t c = first[t]; c < m; ++c) y[c * n + t] = u(gen);
        }
        const std::vector<double> g = y;
        ForwardSquares(f, s, n, y.data(), sums.data());
        for (std::int64_t t = 0; t < n; ++t) {
          double sum = 0.0;  // the definition: L*x = g from the lane's first row, nearest first
          std::vector<double> x(static_cast<std::size_t>(m), 0.0);
          for (std::int64_t c = first[t]; c < m; ++c) {
            double a = g[c * n + t];
            for (std::int64_t d = 1; d < w && c - d >= first[t]; ++d) a = a - f.Below(c - d, d) * x[c - d];
            x[c] = a / f.Diag(c);
            sum = sum + x[c] * x[c];
            ASSERT_EQ(y[c * n + t], x[c]) << "w " << w << " n " << n << " s " << s << " lane " << t << " row " << c;
          }
          EXPECT_TRUE(testing::SameBits(std::vector<double>{sums[t]}, std::vector<double>{sum}))
              << "w " << w << " n " << n << " s " << s << " lane " << t;
        }
      }
  }
}

TEST(SymmetricEigenvalues, FirstDifferencesAndARandomMatrix) {
  const int n = 40;  // D*D' of first differences over n + 1 points: 2 - 2cos(k pi/(n + 1))
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0), d(n), e(n);
  for (int i = 0; i < n; ++i) {
    a[i * n + i] = 2;
    if (i + 1 < n) a[i * n + i + 1] = a[(i + 1) * n + i] = -1;
  }
  ASSERT_TRUE(SymmetricEigenvalues(n, a.data(), d.data(), e.data()));
  // The expected values rise with k, so this also requires d in ascending order.
  for (int k = 1; k <= n; ++k)
    EXPECT_NEAR(d[k - 1], 2 - 2 * std::cos(k * M_PI / (n + 1)), 8 * n * kEps) << k;

  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square A(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A(i, j) = A(j, i) = a[i * n + j] = a[j * n + i] = u(gen);
  ASSERT_TRUE(SymmetricEigenvalues(n, a.data(), d.data(), e.data()));
  const std::vector<Real> want = testing::Eigenvalues(A);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(d[k], want[k], 16 * n * kEps) << k;
}

// ln det(D*D') by the null space of D: against the dense determinant (long double) for short
// sequences, trends of every kind included (1 + r below 1, at 0 and below, the change of basis
// at |r|*(n - 1) = 1); for long ones, where D*D' cannot be factored, the closed form against the
// Gram matrix of the same basis, which a trend of 1e-300 gives (order 4 failed from n = 1095,
// order 3 from 3236, order 2 from 158406).
TEST(Penalty, LogDetOfTheDifferenceGramAtAnyLength) {
  const double trends[] = {0.0, 1e-12, 0.05, -0.05, 0.3, -0.5, -1.0, -1.5, -2.0, -3.0, 10.0};
  // The dense determinant of n = 40 needs long double: valgrind computes it in double.
  const int longest = testing::UnderValgrind() ? 12 : 40;
  for (int q = 1; q <= 4; ++q)
    for (const int n : {2 * q + 1, 12, longest}) {
      std::vector<double> rs(std::begin(trends), std::end(trends));
      for (const double side : {1.0 - 1e-9, 1.0 + 1e-9}) rs.push_back(side / (n - 1));
      for (const double r : rs) {
        Square G(n - q);  // D*D' from the same coefficients
        const CoefRow c = DiffCoef(q, r);
        for (int i = 0; i < n - q; ++i)
          for (int j = 0; j < n - q; ++j)
            for (int k = 0; k < n; ++k)
              G(i, j) += (k >= i && k - i <= q ? Real(c[k - i]) : 0) * (k >= j && k - j <= q ? Real(c[k - j]) : 0);
        const Real want = testing::LogDet(testing::Cholesky(G));
        EXPECT_LE(std::fabs(LogDetGram(q, r, n) - want), 1e4 * kEps * (std::fabs(want) + 1)) << q << " " << n << " " << r;
      }
    }
  for (int q = 1; q <= 4; ++q)
    for (const std::int64_t n : {std::int64_t{1095}, std::int64_t{3236}, std::int64_t{158406}}) {
      const double plain = LogDetGram(q, 0.0, n), gram = LogDetGram(q, 1e-300, n);
      EXPECT_TRUE(std::isfinite(plain)) << q << " " << n;
      EXPECT_LE(std::fabs(plain - gram), 1e4 * kEps * plain) << q << " " << n;
    }
}

// ln|P|+ at (h, v), and its derivatives by central differences in ln h and ln v; on a grid also
// with h far below v, where v*Mv + h*sigma*I is too ill-conditioned for a Cholesky factor, against
// the sum of ln(h*s + v*t) over the eigenvalues of each direction.
TEST(Penalty, PseudoDeterminantAndItsDerivatives) {
  struct Case { int row, col, horder, vorder; double hr, vr; };
  const Case cases[] = {{1, 11, 1, 0, 0, 0},   {1, 12, 2, 0, 0.05, 0}, {1, 13, 3, 0, 0, 0},  {1, 14, 4, 0, -0.03, 0},
                        {1, 9, 1, 0, 0.2, 0},  {7, 5, 2, 1, 0, 0},     {8, 6, 2, 2, 0.02, -0.04}, {9, 7, 3, 2, 0, 0},
                        {6, 6, 1, 1, 0.1, 0.1}, {9, 5, 1, 4, 0, 0.01}, {30, 9, 4, 4, 0, 0}};
  for (const Case &c : cases) {
    // The eigenvalues of order 4 over 30 points need long double: valgrind computes it in double.
    if (testing::UnderValgrind() && c.row == 30) continue;
    Penalty p;
    const bool grid = c.row > 1;
    ASSERT_EQ(grid ? p.Prepare2(c.row, c.col, c.horder, c.vorder, c.hr, c.vr) : p.Prepare1(c.col, c.horder, c.hr), 0);
    const int q = grid ? c.horder * c.vorder : c.horder;
    std::vector<Real> sh, sv;
    if (grid) {
      sh = testing::Eigenvalues(testing::PenaltyMatrix(1, c.col, c.horder, 0, c.hr, 0, 1, 0));
      sv = testing::Eigenvalues(testing::PenaltyMatrix(1, c.row, c.vorder, 0, c.vr, 0, 1, 0));
    }
    for (const double h : grid ? std::vector<double>{3.7, 1e-8, 1e-16} : std::vector<double>{3.7}) {
      const double v = 0.45, rh = Log(h), rv = Log(v);
      double dh = 0, dv = 0;
      const double value = p.Value(h, v, rh, rv, &dh, &dv);
      Real want = 0;
      if (grid) {
        for (int a = 0; a < c.col; ++a)
          for (int b = 0; b < c.row; ++b)
            if (a >= c.horder || b >= c.vorder) want += std::log((a < c.horder ? 0 : h * sh[a]) + (b < c.vorder ? 0 : v * sv[b]));
      } else {
        want = testing::LogPseudoDet(testing::PenaltyMatrix(c.row, c.col, c.horder, c.vorder, c.hr, c.vr, h, v), q);
      }
      EXPECT_LE(std::fabs(value - want), 1e3 * kEps * std::fabs(want) + 1e-12) << c.row << "x" << c.col << " h " << h;
      const double step = 1e-5;
      auto at = [&](double a, double b) { return p.Value(std::exp(a), std::exp(b), a, b, nullptr, nullptr); };
      EXPECT_NEAR(dh, (at(rh + step, rv) - at(rh - step, rv)) / (2 * step), 1e-6 * std::fabs(dh)) << c.row << "x" << c.col;
      if (grid) {
        EXPECT_NEAR(dv, (at(rh, rv + step) - at(rh, rv - step)) / (2 * step), 1e-6 * std::fabs(dv)) << c.row << "x" << c.col;
      }
    }
  }
}

// Counts the representable doubles between a and b by comparing their bit patterns as integers.
std::int64_t Ulps(double a, double b) {
  std::int64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  // Negative doubles have bit patterns that grow with magnitude; this flips them so that integer
  // order follows numeric order. -0.0 maps to 0, the same as +0.0, and the smallest negative
  // subnormal maps to -1.
  if (x < 0) x = INT64_MIN - x;
  if (y < 0) y = INT64_MIN - y;
  return x > y ? x - y : y - x;
}

TEST(FastMath, WithinAnUlpOfTheCorrectlyRounded) {
  std::mt19937_64 gen(3);
  // The wide ranges run almost to overflow and down into subnormal results, while near
  // concentrates samples where arguments are moderate.
  std::uniform_real_distribution<double> wide(-745.0, 709.7), near(-20.0, 20.0), logs(-740.0, 709.0);
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 2 ? wide(gen) : near(gen);
    ASSERT_LE(Ulps(FastExp(x), Exp(x)), 1) << x;
    // Taking the exponential of a uniform draw spreads y evenly over magnitudes; a uniform y would
    // almost never be small.
    const double y = std::exp(i % 2 ? logs(gen) : near(gen));
    ASSERT_LE(Ulps(FastLog(y), Log(y)), 1) << y;
  }
  const double inf = testing::kInf;
  EXPECT_EQ(FastExp(0.0), 1.0);
  EXPECT_EQ(FastExp(-inf), 0.0);
  EXPECT_EQ(FastExp(800.0), inf);
  EXPECT_EQ(FastLog(1.0), 0.0);
  EXPECT_EQ(FastLog(0.0), -inf);
  EXPECT_EQ(FastLog(inf), inf);
  EXPECT_TRUE(std::isnan(FastLog(-1.0)) && std::isnan(FastExp(testing::kNaN)));
  EXPECT_LE(Ulps(FastLog(4.9e-324), Log(4.9e-324)), 1);
}

// The one-dimensional search: an interior minimum in the evaluations a grid and Brent's method
// take; a minimum at either end of the range found from the grid and one more point; the edge of
// a limit that the function falls towards, located to the tolerance from the limit's measure (or
// by halving where it has none), and flagged; a minimum just inside the edge flagged too.
TEST(Minimise1, InteriorMinimumEitherBoundAndTheEdgeOfTheLimit) {
  const double lo = -13.8, hi = 27.6, tol = 1e-7, near = 0.0953;
  int calls = 0;
  auto counted = [&](auto g) {
    return [&calls, g](double x) {
      ++calls;
      return g(x);
    };
  };
  auto bowl = counted([](double x) { return Sample1{(x - 3.0) * (x - 3.0) + 1.0, -1.0}; });
  Best1 b = Minimise1(bowl, lo, hi, 6, tol, near);
  EXPECT_NEAR(b.x, 3.0, 1e-6);
  EXPECT_FALSE(b.low || b.high);
  EXPECT_LE(calls, 16);
  for (const double sign : {1.0, -1.0}) {  // rising: the lower end; falling: the upper one
    calls = 0;
    auto line = counted([sign](double x) { return Sample1{sign * x, -1.0}; });
    b = Minimise1(line, lo, hi, 6, tol, near);
    EXPECT_EQ(b.x, sign > 0 ? lo : hi);
    EXPECT_EQ(b.low, sign > 0);
    EXPECT_EQ(b.high, sign < 0);
    EXPECT_EQ(calls, 8);
  }
  // Falling into a limit at x = 10 (the measure x - 10), and one without a measure past 12.
  for (const bool measured : {true, false}) {
    calls = 0;
    auto edge = counted([measured](double x) {
      const double limit = measured ? x - 10.0 : (x < 12.0 ? -1.0 : testing::kNaN);
      return Sample1{limit < 0.0 ? -x : testing::kInf, limit};
    });
    b = Minimise1(edge, lo, hi, 6, tol, near);
    EXPECT_LT(b.x, measured ? 10.0 : 12.0);
    EXPECT_GT(b.x, (measured ? 10.0 : 12.0) - 2 * (tol + 1.5e-8 * 12));
    EXPECT_TRUE(b.high && !b.low);
    EXPECT_LE(calls, measured ? 16 : 45) << measured;
  }
  // A minimum just inside the edge, flagged; one farther inside, found with the edge located to
  // the factor `near` only (14 calls, where locating it to the tolerance took 17).
  for (const double at : {9.95, 8.5}) {
    calls = 0;
    auto inside = counted([at](double x) { return Sample1{x < 10.0 ? (x - at) * (x - at) : testing::kInf, x - 10.0}; });
    b = Minimise1(inside, lo, hi, 6, tol, near);
    EXPECT_NEAR(b.x, at, 1e-6);
    EXPECT_EQ(b.high, at > 9.0);
    if (at < 9.0) {
      EXPECT_LE(calls, 14);
    }
  }
  auto nothing = [](double) { return Sample1{testing::kInf, 1.0}; };
  EXPECT_EQ(Minimise1(nothing, lo, hi, 6, tol, near).f, testing::kInf);
}

TEST(QuasiNewton2, FindsTheMinimumInsideOnABoundAndAtTheEdgeOfTheLimit) {
  // f = e^a - 2a + (b - 1)^2 + a*b/4, curvature e^a and 2 on the diagonal.
  auto f = [](const double *x) { return std::exp(x[0]) - 2 * x[0] + (x[1] - 1) * (x[1] - 1) + x[0] * x[1] / 4; };
  auto slope = [&](const double *x) {
    return Slope2{f(x), {std::exp(x[0]) - 2 + x[1] / 4, 2 * (x[1] - 1) + x[0] / 4}, {std::exp(x[0]), 2.0}};
  };
  auto sample = [&](const double *x) { return Sample1{f(x), -1.0}; };
  const double lo[2] = {-10, -10}, hi[2] = {10, 10}, start[2] = {5, -6};
  const Best2 b = QuasiNewton2(sample, slope, lo, hi, start, 5.0, 1e-9);
  const double *x = b.x;
  EXPECT_NEAR(std::exp(x[0]) - 2 + x[1] / 4, 0.0, 1e-8);
  EXPECT_NEAR(2 * (x[1] - 1) + x[0] / 4, 0.0, 1e-8);
  const double hi1[2] = {10, 0.5};  // the minimum lies above b = 0.5: held there
  const Best2 c = QuasiNewton2(sample, slope, lo, hi1, start, 5.0, 1e-9);
  EXPECT_EQ(c.x[1], 0.5);
  EXPECT_NEAR(std::exp(c.x[0]) - 2 + c.x[1] / 4, 0.0, 1e-8);
  // Past a limit at a = 0.3, short of the minimum: a ends at the edge, to the tolerance, and b at
  // its minimum there.
  auto walled = [&](const double *y) { return Sample1{y[0] < 0.3 ? f(y) : testing::kInf, y[0] - 0.3}; };
  const double inside[2] = {-2, -6};
  const Best2 w = QuasiNewton2(walled, slope, lo, hi, inside, 5.0, 1e-9);
  EXPECT_LT(w.x[0], 0.3);
  EXPECT_GT(w.x[0], 0.3 - 1e-6);
  EXPECT_NEAR(2 * (w.x[1] - 1) + w.x[0] / 4, 0.0, 1e-6);
  const Best2 s = Simplex2(f, lo, hi, start, 1.0, 1e-9, 1000);
  EXPECT_NEAR(s.x[0], x[0], 1e-6);
  EXPECT_NEAR(s.x[1], x[1], 1e-6);
}

}  // namespace
}  // namespace tavrel
