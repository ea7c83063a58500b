// SolvEq: stated systems, also solved in place, the refusals with what they leave in x, the 32-bit
// size limits, storage failures, and manufactured solutions of random systems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/testing.h"
#include "tavrel.h"

namespace tavrel {
namespace {

using testing::Bits;
using testing::kInf;
using testing::kNaN;
using testing::kSentinel;
using testing::SameBits;
using testing::SameValues;

struct System {
  const char *why;
  int32_t n;
  std::vector<double> a, b, x;
  double result;
};

TEST(SolvEq, StatedSystems) {
  const System cases[] = {
      {"one equation", 1, {4}, {2}, {0.5}, 0},
      {"singular without a zero row, consistent", 2, {1, 2, 2, 4}, {1, 2}, {1, 0}, 0},
      {"singular, inconsistent: the tiny pivot shows in the residual of row 1", 2, {1, 2, 2, 4}, {1, 3},
       {1e20, -5e19}, 3},
      {"a NaN residual is the worst there is", 1, {1}, {kNaN}, {kNaN}, kInf},
      // x = (0, -0); the residual of the row holding inf is inf*0, NaN, the other row's is 0.
      {"a NaN residual before a finite one", 2, {kInf, 1, 1, 1}, {1, 0}, {0, -0.0}, kInf},
      {"a NaN residual after a finite one", 2, {1, 1, kInf, 1}, {0, 1}, {0, -0.0}, kInf},
      {"no zero row: a zero-row matrix is refused", 1, {0}, {2}, {2}, -1},
      {"a zero row below rows that factor: x holds b", 3, {1, 2, 3, 0, kNaN, 0, 4, 5, 6}, {7, 8, 9},
       {7, 8, 9}, -1},
  };
  for (const System &c : cases) {
    const std::vector<double> a = c.a, b = c.b;
    std::vector<double> x(c.b.size(), kSentinel);
    testing::StorageSeam seam;
    const double got = SolvEq(c.n, a.data(), b.data(), x.data());
    EXPECT_TRUE(Bits(got) == Bits(c.result)) << c.why << ": " << got;
    EXPECT_TRUE(SameValues(x, c.x)) << c.why;
    EXPECT_TRUE(SameValues(a, c.a) && SameValues(b, c.b)) << c.why;
    EXPECT_EQ(seam.Held(), 0) << c.why;
    // In place, x in b's array: the same result, residual included (that of the caller's b).
    std::vector<double> bx = c.b;
    EXPECT_TRUE(Bits(SolvEq(c.n, a.data(), bx.data(), bx.data())) == Bits(got)) << c.why << ", in place";
    EXPECT_TRUE(SameBits(bx, x)) << c.why << ", in place";
  }
}

TEST(SolvEq, EmptySystemTouchesNothing) {
  const double a = kSentinel, b = kSentinel;
  double x = kSentinel;
  EXPECT_EQ(SolvEq(0, &a, &b, &x), 0.0);
  EXPECT_EQ(x, kSentinel);
}

// Requests: the interchange record, the copy of the matrix, the scale vector.
TEST(SolvEq, StorageFailures) {
  const std::vector<double> a = {4, 1, 0, 1, 5, 2, 0, 2, 6}, b = {1, 2, 3};
  const std::vector<double> untouched(3, kSentinel);
  const struct {
    double rc;
    const std::vector<double> &x;
  } cases[] = {{-11, untouched}, {-12, untouched}, {-13, b}};
  for (int k = 0; k < 3; ++k) {
    std::vector<double> x(3, kSentinel);
    testing::StorageSeam seam(k);
    EXPECT_EQ(SolvEq(3, a.data(), b.data(), x.data()), cases[k].rc) << k;
    EXPECT_TRUE(SameBits(x, cases[k].x)) << k;
    EXPECT_EQ(seam.Held(), 0) << k;
  }
  std::vector<double> x(3);
  testing::StorageSeam seam;
  EXPECT_GE(SolvEq(3, a.data(), b.data(), x.data()), 0.0);
  EXPECT_EQ(seam.Requests(), 3);
  EXPECT_EQ(seam.Held(), 0);
}

// The byte counts 8*n and 8*n*n are unsigned 32-bit numbers; a count that does not fit fails
// without a request. Where the count fits, a request is made (here the seam refuses it), so the
// number of requests shows where the limit lies. No element of a or b is read on these paths.
TEST(SolvEq, ThirtyTwoBitSizeLimits) {
  struct Case {
    int32_t n;
    std::int64_t failAt;
    double rc;
    std::int64_t requests;
  };
  const Case cases[] = {
      {-1, -1, -11, 0},
      {INT32_MIN, -1, -11, 0},
      {1 << 29, -1, -11, 0},
      {INT32_MAX, -1, -11, 0},
      {(1 << 29) - 1, 0, -11, 1},  // 8*n = 2^32 - 8 fits
      {23171, -1, -12, 1},         // 8*n*n = 2^32 + 194632
      {46341, -1, -12, 1},         // n*n past 2^31
      {65536, -1, -12, 1},         // 8*n*n wraps to 0 in 32 bits
      {23170, 1, -12, 2},          // 8*n*n = 2^32 - 176096 fits
  };
  for (const Case &c : cases) {
    const double a = 1, b = 1;
    double x = kSentinel;
    testing::StorageSeam seam(c.failAt);
    EXPECT_EQ(SolvEq(c.n, &a, &b, &x), c.rc) << c.n;
    EXPECT_EQ(seam.Requests(), c.requests) << c.n;
    EXPECT_EQ(seam.Held(), 0) << c.n;
    EXPECT_EQ(x, kSentinel) << c.n;
  }
}

// Choose x, form b = A*x, solve. Rows are strictly dominated by a diagonal of 2n to 3n and then
// scaled by up to 10^(+-6): the row scaling leaves the Skeel condition at most 4, so the forward
// error stays below a small multiple of n*eps and the residual below n*eps*(|A|*|x| + |b|).
TEST(SolvEq, ManufacturedSolutions) {
  testing::Random rng(2024);
  for (int trial = 0; trial < 50; ++trial) {
    const int32_t n = trial < 40 ? rng.Int(1, 60) : rng.Int(100, 250);
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> a(m * m), b(m);
    const std::vector<double> want = rng.Vector(m, -1, 1);
    for (std::size_t i = 0; i < m; ++i) {
      const double size = std::pow(10.0, rng.Uniform(-6, 6));
      for (std::size_t k = 0; k < m; ++k)
        a[i * m + k] = size * (i == k ? (rng.Int(0, 1) ? 1 : -1) * rng.Uniform(2, 3) * n : rng.Uniform(-1, 1));
      long double s = 0;
      for (std::size_t k = 0; k < m; ++k) s += static_cast<long double>(a[i * m + k]) * want[k];
      b[i] = static_cast<double>(s);
    }
    const std::vector<double> a0 = a, b0 = b;
    std::vector<double> x(m, kSentinel);
    const double res = SolvEq(n, a.data(), b.data(), x.data());
    EXPECT_TRUE(SameBits(a, a0) && SameBits(b, b0)) << "inputs changed, n " << n;

    const std::vector<long double> ref(want.begin(), want.end());
    EXPECT_LT(testing::RelativeError(x, ref), 12.0 * n * testing::kEps) << "n " << n;
    long double scale = 0;
    for (std::size_t i = 0; i < m; ++i) {
      long double row = std::fabs(static_cast<long double>(b[i]));
      for (std::size_t k = 0; k < m; ++k) row += std::fabs(static_cast<long double>(a[i * m + k]) * x[k]);
      scale = std::fmax(scale, row);
    }
    EXPECT_GE(res, 0.0);
    EXPECT_LE(res, n * testing::kEps * static_cast<double>(scale)) << "n " << n;
  }
}

}  // namespace
}  // namespace tavrel
