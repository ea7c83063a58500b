// TavrelL1G end to end: argument codes, messages, storage failures, and the solution against an
// independent dense solve of the same normal equations.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "band/difference.h"
#include "support/testing.h"
#include "tavrel.h"

namespace tavrel {
namespace {

using testing::kNaN;
using testing::kSentinel;
using testing::SameBits;

struct Problem {
  int32_t n, order;
  double h, r, factor;
  std::vector<double> raw, weight, tweight, table;
};

struct Result {
  int32_t rc;
  std::vector<double> grad, stat;
  std::string msg;
};

constexpr char kUntouched[] = "untouched";

Result Graduate(const Problem &p) {
  Result out{0, std::vector<double>(p.raw.size(), kSentinel), std::vector<double>(5, kSentinel), {}};
  char msg[TAVREL_L1G_MSG_SIZE];
  std::strcpy(msg, kUntouched);
  out.rc = TavrelL1G(p.n, p.order, p.h, p.r, p.factor, p.raw.data(), p.weight.data(), out.grad.data(),
                     out.stat.data(), p.tweight.data(), p.table.data(), msg);
  out.msg = msg;
  return out;
}

// Mortality-like rates with noise, weights like exposures.
Problem RandomProblem(testing::Random &rng, int32_t n, int32_t order, double factor) {
  Problem p{n, order, rng.Uniform(0.05, 1), rng.Uniform(-0.05, 0.05), factor, {}, {}, {}, {}};
  for (int i = 0; i < n; ++i) {
    p.raw.push_back(0.001 * std::exp(0.08 * i) * rng.Uniform(0.8, 1.2));
    p.weight.push_back(rng.Uniform(1, 2));
    p.table.push_back(0.001 * std::exp(0.08 * i));
    p.tweight.push_back(rng.Uniform(1, 2));
  }
  return p;
}

Problem Simple(int32_t n, int32_t order) {
  testing::Random rng(1);
  Problem p = RandomProblem(rng, n, order, 0.0);
  p.h = 1;
  p.r = 0;
  return p;
}

// Everything the call may do on failure: return the code, write its message, touch nothing else.
void ExpectFailure(const Problem &p, const Result &got, int32_t rc, const char *why) {
  EXPECT_EQ(got.rc, rc) << why;
  EXPECT_EQ(got.grad, std::vector<double>(p.raw.size(), kSentinel)) << why;
  EXPECT_EQ(got.stat, std::vector<double>(5, kSentinel)) << why;
  EXPECT_NE(got.msg, kUntouched) << why;
  EXPECT_NE(got.msg.find("C Declare:\nint TavrelL1G("), std::string::npos) << why;
}

// The codes of the arguments, and the weights that pass the tests. A weight or table weight that
// is NaN or infinite (a table weight only when factor is not 0) passes them and ends as -21.
TEST(TavrelL1G, ArgumentCodesInTheirOrder) {
  struct Case {
    const char *why;
    int32_t n, order;
    double h, factor;
    int weightAt;  // index of the changed weight, -1 for none
    double weightTo;
    int tweightAt;  // index of the changed table weight, -1 for none
    double tweightTo;
    int32_t rc;
  };
  const double next1 = std::nextafter(1.0, 2.0), neg = -1e-300, inf = testing::kInf;
  const Case cases[] = {
      {"n = 2*order + 1 passes, order 1", 3, 1, 1, 0, -1, 0, -1, 0, 0},
      {"n = 2*order + 1 passes, order 4", 9, 4, 1, 0, -1, 0, -1, 0, 0},
      {"n = 2*order", 8, 4, 1, 0, -1, 0, -1, 0, 11},
      {"element count before order: order 5, n 10", 10, 5, 1, 0, -1, 0, -1, 0, 11},
      {"order 5, n 11", 11, 5, 1, 0, -1, 0, -1, 0, 12},
      {"order 0", 3, 0, 1, 0, -1, 0, -1, 0, 12},
      {"n of 2", 2, 1, 1, 0, -1, 0, -1, 0, 11},
      {"negative n", -4, 1, 1, 0, -1, 0, -1, 0, 11},
      {"2*order + 1 wraps for order 2^30", 10, 1 << 30, 1, 0, -1, 0, -1, 0, 12},
      {"negative order", 10, -3, 1, 0, -1, 0, -1, 0, 12},
      {"negative weight before h and factor", 7, 2, -1, 2, 3, neg, -1, 0, 13},
      {"negative last weight", 7, 2, 1, 0, 6, neg, -1, 0, 13},
      {"h = 0", 7, 2, 0, 0, -1, 0, -1, 0, 14},
      {"h = -0", 7, 2, -0.0, 0, -1, 0, -1, 0, 14},
      {"h before factor", 7, 2, -1, 2, -1, 0, -1, 0, 14},
      {"factor just above 1", 7, 2, 1, next1, -1, 0, -1, 0, 15},
      {"factor below 0", 7, 2, 1, -1e-300, -1, 0, -1, 0, 15},
      {"weight -0 passes", 9, 2, 1, 0, 4, -0.0, -1, 0, 0},
      {"table weights are never tested in one dimension", 9, 2, 1, 0.5, -1, 0, 4, -3, 0},
      {"NaN h passes the tests", 7, 2, kNaN, 0, -1, 0, -1, 0, -21},
      {"NaN factor passes the tests", 7, 2, 1, kNaN, -1, 0, -1, 0, -21},
      {"NaN weight passes the tests", 9, 2, 1, 0, 4, kNaN, -1, 0, -21},
      {"infinite weight, order 1", 3, 1, 1, 0, 1, inf, -1, 0, -21},
      {"infinite weight, order 2", 5, 2, 1, 0, 0, inf, -1, 0, -21},
      {"infinite weight, order 3", 7, 3, 1, 0, 6, inf, -1, 0, -21},
      {"infinite weight, order 4", 9, 4, 1, 0, 4, inf, -1, 0, -21},
      {"infinite table weight", 3, 1, 1, 0.5, -1, 0, 1, inf, -21},
      {"infinite table weight, factor 0: not read", 3, 1, 1, 0, -1, 0, 1, inf, 0},
  };
  for (const Case &c : cases) {
    Problem p = Simple(std::max(c.n, 0), c.order);
    p.n = c.n;
    p.h = c.h;
    p.factor = c.factor;
    if (c.weightAt >= 0) p.weight[static_cast<std::size_t>(c.weightAt)] = c.weightTo;
    if (c.tweightAt >= 0) p.tweight[static_cast<std::size_t>(c.tweightAt)] = c.tweightTo;
    const Result got = Graduate(p);
    if (c.rc == 0) {
      EXPECT_EQ(got.rc, 0) << c.why;
      EXPECT_EQ(got.msg, kUntouched) << c.why;
    } else {
      ExpectFailure(p, got, c.rc, c.why);
    }
  }
}

TEST(TavrelL1G, MessageOfACode) {
  Problem p = Simple(7, 2);
  p.weight[1] = -1;
  const Result got = Graduate(p);
  EXPECT_EQ(got.msg,
            "rc=13.  One or more of the weights is negative.\r\n"
            "C Declare:\n"
            "int TavrelL1G(long n, long order, double h,\n"
            "   double *raw, double *weight,\n"
            "   double *grad, double *stat, char *msg)\n");
}

// Requests: the band, the right-hand side, the factor, the intermediate vector.
TEST(TavrelL1G, StorageFailures) {
  const Problem p = Simple(12, 3);
  const int32_t codes[] = {-2, -3, -4, -4};
  for (int k = 0; k < 4; ++k) {
    testing::StorageSeam seam(k);
    const Result got = Graduate(p);
    ExpectFailure(p, got, codes[k], "storage");
    EXPECT_EQ(got.msg.substr(0, 51), "rc=" + std::to_string(codes[k]) + ".  Program cannot allocate sufficient space.\r\n");
    EXPECT_EQ(seam.Held(), 0) << k;
  }
  testing::StorageSeam seam;
  EXPECT_EQ(Graduate(p).rc, 0);
  EXPECT_EQ(seam.Requests(), 4);
  EXPECT_EQ(seam.Held(), 0);
}

// The band's element count n*(order + 1) is an unsigned 32-bit number: up to 2^32 - 1 it is
// requested (here the seam refuses it, so nothing is really obtained), past it refused unasked.
// The weights lie in untouched zero pages (the huge zero page where the system has one), so the
// test costs address space, not memory.
TEST(TavrelL1G, BandCountAtThirtyTwoBits) {
  struct Case {
    int32_t n, order;
    std::int64_t requests;
  };
  const Case cases[] = {
      {858993459, 4, 1},  // n*5 = 2^32 - 1
      {858993460, 4, 0},  // n*5 = 2^32 + 4
      {INT32_MAX, 1, 1},  // n*2 = 2^32 - 2
  };
  const std::size_t bytes = static_cast<std::size_t>(INT32_MAX) * sizeof(double);
  void *zeros = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zeros == MAP_FAILED) GTEST_SKIP() << "no address space for the weights";
  madvise(zeros, bytes, MADV_HUGEPAGE);  // a hint: fewer page faults while the weights are tested
  const double *w = static_cast<const double *>(zeros);
  for (const Case &c : cases) {
    double grad[1] = {kSentinel}, stat[5] = {kSentinel};
    char msg[TAVREL_L1G_MSG_SIZE];
    testing::StorageSeam seam(0);
    EXPECT_EQ(TavrelL1G(c.n, c.order, 1, 0, 0, w, w, grad, stat, nullptr, nullptr, msg), -2) << c.n;
    EXPECT_EQ(seam.Requests(), c.requests) << c.n;
    EXPECT_EQ(seam.Held(), 0) << c.n;
    EXPECT_EQ(grad[0], kSentinel) << c.n;
    EXPECT_EQ(std::string(msg).substr(0, 51), "rc=-2.  Program cannot allocate sufficient space.\r\n") << c.n;
  }
  munmap(zeros, bytes);
}

// The dense normal equations of the objective, in long double.
struct Normal {
  testing::Dense a;
  std::vector<long double> b;
};

Normal DenseSystem(const Problem &p) {
  const int n = p.n;
  const CoefRow c = DiffCoef(p.order, p.r);
  Normal s{testing::Gram(testing::DifferenceMatrix(n, p.order, c.data()), n - p.order, n),
           std::vector<long double>(static_cast<std::size_t>(n))};
  for (long double &x : s.a) x *= p.h;
  const long double f = p.factor, g = 1 - f;
  for (int i = 0; i < n; ++i) {
    s.a[static_cast<std::size_t>(i * n + i)] += g * p.weight[i] + (f == 0 ? 0 : f * p.tweight[i]);
    s.b[i] = g * p.weight[i] * p.raw[i] + (f == 0 ? 0 : f * p.tweight[i] * p.table[i]);
  }
  return s;
}

// F(g) from its definition, with S(g) = sum of the squared differences.
long double Objective(const Problem &p, const std::vector<double> &g, long double *fit, long double *smooth,
                      long double *tfit) {
  const CoefRow c = DiffCoef(p.order, p.r);
  *fit = *smooth = *tfit = 0;
  for (int i = 0; i < p.n; ++i) {
    *fit += p.weight[i] * (static_cast<long double>(g[i]) - p.raw[i]) * (static_cast<long double>(g[i]) - p.raw[i]);
    if (p.factor != 0)
      *tfit += p.tweight[i] * (static_cast<long double>(g[i]) - p.table[i]) * (static_cast<long double>(g[i]) - p.table[i]);
  }
  for (int i = 0; i + p.order < p.n; ++i) {
    long double t = 0;
    for (int k = 0; k <= p.order; ++k) t += c[k] * static_cast<long double>(g[i + k]);
    *smooth += t * t;
  }
  return (1 - p.factor) * *fit + p.h * *smooth + p.factor * *tfit;
}

TEST(TavrelL1G, AgreesWithADenseSolveAndReportsItsObjective) {
  testing::Random rng(31);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t order = rng.Int(1, 4);
    const int32_t n = rng.Int(2 * order + 1, 80);
    const double factor = trial % 3 == 0 ? 0.0 : rng.Uniform(0, 1);
    const Problem p = RandomProblem(rng, n, order, factor);
    const Problem p0 = p;
    const Result got = Graduate(p);
    ASSERT_EQ(got.rc, 0);
    const Normal s = DenseSystem(p);
    // h*||D'D|| <= h*4^order and the diagonal lies in [1, 2]: the condition is below 2 + 256.
    EXPECT_LT(testing::RelativeError(got.grad, testing::DenseSolve(s.a, s.b)), 258.0 * n * testing::kEps)
        << "n " << n << " order " << order;
    long double fit, smooth, tfit;
    const long double f = Objective(p, got.grad, &fit, &smooth, &tfit);
    const double tol = 8 * n * testing::kEps;
    EXPECT_NEAR(got.stat[0], static_cast<double>(f), tol * static_cast<double>(f));
    EXPECT_NEAR(got.stat[1], static_cast<double>(fit), tol * static_cast<double>(fit));
    EXPECT_NEAR(got.stat[2], static_cast<double>(smooth), 1e-6 * static_cast<double>(smooth) + 1e-30);
    EXPECT_EQ(got.stat[3], 0.0);
    EXPECT_NEAR(got.stat[4], static_cast<double>(tfit), tol * static_cast<double>(tfit));
    EXPECT_EQ(got.stat[0], (1 - factor) * got.stat[1] + p.h * got.stat[2] + factor * got.stat[4]);
    EXPECT_TRUE(SameBits(p.raw, p0.raw) && SameBits(p.weight, p0.weight) && SameBits(p.tweight, p0.tweight) &&
                SameBits(p.table, p0.table));
  }
}

// Strong smoothing makes the system ill-conditioned: on rates over 110 ages with weights 1/q, order 2
// and h = 1e4 (condition about 1e5) keep at least ten digits. A loose bound against regressions;
// docs/accuracy.md has the measured errors.
TEST(TavrelL1G, StrongSmoothingKeepsTenDigits) {
  testing::Random rng(5);
  Problem p = Simple(110, 2);
  p.h = 1e4;
  for (int i = 0; i < p.n; ++i) {
    p.raw[i] = 0.0002 * std::exp(0.085 * i) * rng.Uniform(0.8, 1.2);
    p.weight[i] = 1 / p.raw[i];
  }
  const Result got = Graduate(p);
  ASSERT_EQ(got.rc, 0);
  const Normal s = DenseSystem(p);
  EXPECT_LT(testing::RelativeError(got.grad, testing::DenseSolve(s.a, s.b)), 1e-10);
}

// The operator vanishes on (1 + r)^i for every order, order 1 included: such data comes back.
TEST(TavrelL1G, TrendDataIsReturnedUnchanged) {
  for (int32_t order = 1; order <= 4; ++order)
    for (double r : {-0.03, 0.07}) {
      Problem p = Simple(40, order);
      p.r = r;
      p.h = 1000;
      for (int i = 0; i < p.n; ++i) {
        p.raw[i] = std::pow(1 + r, i);
        p.weight[i] = 1;
      }
      const Result got = Graduate(p);
      ASSERT_EQ(got.rc, 0);
      for (int i = 0; i < p.n; ++i)
        EXPECT_NEAR(got.grad[i], p.raw[i], 1e5 * testing::kEps * p.raw[i]) << "order " << order << " r " << r;
    }
}

TEST(TavrelL1G, FactorOneFitsTheTableAlone) {
  Problem p = Simple(15, 3);
  p.factor = 1;
  const Result a = Graduate(p);
  for (double &x : p.raw) x *= 3;
  const Result b = Graduate(p);
  ASSERT_EQ(a.rc, 0);
  EXPECT_TRUE(SameBits(a.grad, b.grad));  // the observed values no longer enter the system
  EXPECT_NE(a.stat[1], b.stat[1]);        // but their fit is still reported
  EXPECT_EQ(a.stat[0], p.h * a.stat[2] + a.stat[4]);
}

// With every weight 0 the matrix is h*D'D alone, singular, and the right-hand side is 0. The
// pivot that is exactly zero in exact arithmetic (the last one for order 1, that of row n - order
// for orders 2 to 4) comes out as zero, negative or, by rounding, slightly positive: the call then
// fails with -21, or succeeds with every value 0, a minimiser of the singular system.
TEST(TavrelL1G, AllWeightsZero) {
  struct Case {
    int32_t n, order;
    double h;
    int32_t rc;
  };
  const Case cases[] = {{3, 1, 1, -21}, {3, 1, 7, 0}, {12, 1, 1, -21}, {12, 2, 1, -21},
                        {12, 3, 1, -21}, {12, 4, 1, -21}, {7, 3, 0.3, 0}};
  for (const Case &c : cases) {
    Problem p = Simple(c.n, c.order);
    p.h = c.h;
    p.weight.assign(static_cast<std::size_t>(c.n), 0.0);
    const std::string why = "n " + std::to_string(c.n) + ", order " + std::to_string(c.order) + ", h " +
                            std::to_string(c.h);
    const Result got = Graduate(p);
    if (c.rc != 0) {
      ExpectFailure(p, got, c.rc, why.c_str());
      continue;
    }
    ASSERT_EQ(got.rc, 0) << why;
    EXPECT_TRUE(SameBits(got.grad, std::vector<double>(p.raw.size(), 0.0))) << why;
    EXPECT_TRUE(SameBits(got.stat, std::vector<double>(5, 0.0))) << why;
  }
}

}  // namespace
}  // namespace tavrel
