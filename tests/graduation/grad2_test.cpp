// TavrelL2G end to end, on both orientations: argument codes, messages, storage failures, the band
// against the dense normal equations built from Kronecker products, the solution against a dense
// solve, the statistics against their definitions, and the grids too large to address.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "band/band_solv.h"
#include "band/difference.h"
#include "graduation/assembly.h"
#include "graduation/grad2.h"
#include "support/testing.h"
#include "tavrel.h"

namespace tavrel {
namespace {

using testing::kEps;
using testing::kNaN;
using testing::kSentinel;
using testing::SameBits;

struct Problem {
  int32_t row, col, horder, vorder;
  double h, v, hr, vr, factor;
  std::vector<double> raw, weight, tweight, table;
  std::size_t Size() const { return static_cast<std::size_t>(std::max(0, row) * std::max(0, col)); }
};

struct Result {
  int32_t rc;
  std::vector<double> grad, stat;
  std::string msg;
};

constexpr char kUntouched[] = "untouched";
const std::string kDeclare2 =
    "C Declare:\n"
    "int TavrelL2G(long row, long col, long horder, long vorder, double h, double v,\n"
    "   double *raw, double *weight,\n"
    "   double *grad, double *stat, char *msg)\n";

Result Graduate(const Problem &p) {
  Result out{0, std::vector<double>(p.Size(), kSentinel), std::vector<double>(5, kSentinel), {}};
  char msg[TAVREL_L2G_MSG_SIZE];
  std::strcpy(msg, kUntouched);
  out.rc = TavrelL2G(p.row, p.col, p.horder, p.vorder, p.h, p.v, p.hr, p.vr, p.factor, p.raw.data(),
                     p.weight.data(), out.grad.data(), out.stat.data(), p.tweight.data(), p.table.data(), msg);
  out.msg = msg;
  return out;
}

// A mortality-like surface over age (rows) and year (columns) with noise, weights like exposures.
Problem RandomProblem(testing::Random &rng, int32_t row, int32_t col, int32_t horder, int32_t vorder,
                      double factor) {
  Problem p{row, col, horder, vorder, rng.Uniform(0.05, 1), rng.Uniform(0.05, 1), rng.Uniform(-0.05, 0.05),
            rng.Uniform(-0.05, 0.05), factor, {}, {}, {}, {}};
  for (int32_t i = 0; i < row; ++i)
    for (int32_t j = 0; j < col; ++j) {
      const double q = 0.001 * std::exp(0.08 * i - 0.01 * j);
      p.raw.push_back(q * rng.Uniform(0.8, 1.2));
      p.weight.push_back(rng.Uniform(1, 2));
      p.table.push_back(q);
      p.tweight.push_back(rng.Uniform(1, 2));
    }
  return p;
}

Problem Simple(int32_t row, int32_t col, int32_t horder, int32_t vorder) {
  testing::Random rng(7);
  Problem p = RandomProblem(rng, std::max(row, 0), std::max(col, 0), horder, vorder, 0.0);
  p.row = row;
  p.col = col;
  p.h = 1;
  p.v = 2;
  p.hr = p.vr = 0;
  return p;
}

std::vector<double> Transposed(const std::vector<double> &x, int32_t row, int32_t col) {
  std::vector<double> t(x.size());
  for (int32_t i = 0; i < row; ++i)
    for (int32_t j = 0; j < col; ++j) t[static_cast<std::size_t>(j * row + i)] = x[static_cast<std::size_t>(i * col + j)];
  return t;
}

// The same problem on the transposed grid, with every per-direction setting exchanged.
Problem Exchanged(const Problem &p) {
  return Problem{p.col, p.row, p.vorder, p.horder, p.v, p.h, p.vr, p.hr, p.factor,
                 Transposed(p.raw, p.row, p.col), Transposed(p.weight, p.row, p.col),
                 Transposed(p.tweight, p.row, p.col), Transposed(p.table, p.row, p.col)};
}

// Everything the call may do on failure: return the code, write its message, touch nothing else.
void ExpectFailure(const Problem &p, const Result &got, int32_t rc, const std::string &why) {
  EXPECT_EQ(got.rc, rc) << why;
  EXPECT_EQ(got.grad, std::vector<double>(p.Size(), kSentinel)) << why;
  EXPECT_EQ(got.stat, std::vector<double>(5, kSentinel)) << why;
  ASSERT_GE(got.msg.size(), kDeclare2.size()) << why;
  EXPECT_EQ(got.msg.substr(got.msg.size() - kDeclare2.size()), kDeclare2) << why;
}

// Bad arguments give the code of the caller's own arguments on either path. The tests come before
// any storage, except the transposed grids (3, or 5 with a table), which the transposed path
// obtains first; a negative row*col is refused before any request.
TEST(TavrelL2G, ArgumentCodesInTheirOrder) {
  struct Case {
    const char *why;
    int32_t row, col, horder, vorder;
    double h, v, factor;
    int weightAt;  // index of the changed weight, -1 for none
    double weightTo;
    int tweightAt;  // index of the changed table weight, -1 for none
    double tweightTo;
    int32_t rc;
  };
  const double next1 = std::nextafter(1.0, 2.0), neg = -1e-300, inf = testing::kInf;
  const Case cases[] = {
      {"smallest grid: 3 x 3, orders 1", 3, 3, 1, 1, 1, 1, 0, -1, 0, -1, 0, 0},
      {"horder 4 with col 9", 9, 9, 4, 4, 1, 1, 0, -1, 0, -1, 0, 0},
      {"horder 4 with col 8", 9, 8, 4, 1, 1, 1, 0, -1, 0, -1, 0, 11},
      {"vorder 3 with row 6", 6, 5, 2, 3, 1, 1, 0, -1, 0, -1, 0, 11},
      {"both element counts before the orders", 6, 5, 0, 3, 1, 1, 0, -1, 0, -1, 0, 11},
      {"horder 5 with col 10", 11, 10, 5, 1, 1, 1, 0, -1, 0, -1, 0, 11},
      {"horder 5 with col 11", 11, 11, 5, 1, 1, 1, 0, -1, 0, -1, 0, 12},
      {"horder 0", 5, 5, 0, 1, 1, 1, 0, -1, 0, -1, 0, 12},
      {"2*horder + 1 wraps for horder 2^30", 10, 10, 1 << 30, 1, 1, 1, 0, -1, 0, -1, 0, 12},
      {"vorder 5 with row 11", 11, 11, 1, 5, 1, 1, 0, -1, 0, -1, 0, 12},
      {"negative vorder", 5, 5, 1, -2, 1, 1, 0, -1, 0, -1, 0, 12},
      {"empty grid", 0, 0, 1, 1, 1, 1, 0, -1, 0, -1, 0, 11},
      {"negative row and col", -3, -5, 1, 1, 1, 1, 0, -1, 0, -1, 0, 11},
      {"negative weight before h, v and factor", 7, 5, 2, 2, -1, 0, 2, 34, -1e-300, -1, 0, 13},
      {"h = 0", 7, 5, 2, 2, 0, 1, 0, -1, 0, -1, 0, 14},
      {"v = -0", 7, 5, 2, 2, 1, -0.0, 0, -1, 0, -1, 0, 14},
      {"v before factor", 7, 5, 2, 2, 1, -1, 2, -1, 0, -1, 0, 14},
      {"factor just above 1", 7, 5, 2, 2, 1, 1, next1, -1, 0, -1, 0, 15},
      {"factor below 0, before the table weights", 7, 5, 2, 2, 1, 1, -1e-300, -1, 0, 3, neg, 15},
      {"negative table weight", 7, 5, 2, 2, 1, 1, 0.5, -1, 0, 34, neg, 16},
      {"negative table weight with factor 0", 7, 5, 2, 2, 1, 1, 0, -1, 0, 3, neg, 0},
      {"negative table weight with factor -0", 7, 5, 2, 2, 1, 1, -0.0, -1, 0, 3, neg, 0},
      {"weight -0 passes", 7, 5, 2, 2, 1, 1, 0, 3, -0.0, -1, 0, 0},
      {"NaN weight passes the tests", 7, 5, 2, 2, 1, 1, 0, 3, kNaN, -1, 0, -21},
      {"NaN h passes the tests", 7, 5, 2, 2, kNaN, 1, 0, -1, 0, -1, 0, -21},
      {"NaN v passes the tests", 7, 5, 2, 2, 1, kNaN, 0, -1, 0, -1, 0, -21},
      {"NaN factor passes the tests", 7, 5, 2, 2, 1, 1, kNaN, -1, 0, -1, 0, -21},
      {"infinite weight", 3, 3, 1, 1, 1, 1, 0, 4, inf, -1, 0, -21},
      {"infinite table weight", 3, 3, 1, 1, 1, 1, 0.5, -1, 0, 4, inf, -21},
      // Fewer rows than columns: the transposed path.
      {"transposed: 3 x 4, orders 1", 3, 4, 1, 1, 1, 1, 0, -1, 0, -1, 0, 0},
      {"transposed: vorder 3 with row 6", 6, 9, 2, 3, 1, 1, 0, -1, 0, -1, 0, 11},
      {"transposed: horder 3 with col 6", 5, 6, 3, 2, 1, 1, 0, -1, 0, -1, 0, 11},
      {"transposed: both counts before the orders", 4, 6, 3, 0, 1, 1, 0, -1, 0, -1, 0, 11},
      {"transposed: row 0 < col", 0, 5, 1, 1, 1, 1, 0, -1, 0, -1, 0, 11},
      {"transposed: row < 0 < col", -1, 5, 1, 1, 1, 1, 0, -1, 0, -1, 0, -31},
      {"transposed: horder 5 with col 11", 5, 11, 5, 2, 1, 1, 0, -1, 0, -1, 0, 12},
      {"transposed: vorder 0", 5, 7, 1, 0, 1, 1, 0, -1, 0, -1, 0, 12},
      {"transposed: negative weight", 5, 7, 2, 2, 0, 0, 2, 34, -1, -1, 0, 13},
      {"transposed: h = 0", 5, 7, 2, 2, 0, 1, 0, -1, 0, -1, 0, 14},
      {"transposed: v = 0", 5, 7, 2, 2, 1, 0, 0, -1, 0, -1, 0, 14},
      {"transposed: factor above 1", 5, 7, 2, 2, 1, 1, 2, -1, 0, -1, 0, 15},
      {"transposed: negative table weight", 5, 7, 2, 2, 1, 1, 0.5, -1, 0, 0, neg, 16},
      {"transposed: NaN v", 5, 7, 2, 2, 1, kNaN, 0, -1, 0, -1, 0, -21},
      {"transposed: infinite weight", 3, 4, 1, 1, 1, 1, 0, 5, inf, -1, 0, -21},
      {"transposed: infinite table weight", 3, 4, 1, 1, 1, 1, 0.5, -1, 0, 5, inf, -21},
  };
  for (const Case &c : cases) {
    Problem p = Simple(c.row, c.col, c.horder, c.vorder);
    p.h = c.h;
    p.v = c.v;
    p.factor = c.factor;
    if (c.weightAt >= 0) p.weight[static_cast<std::size_t>(c.weightAt)] = c.weightTo;
    if (c.tweightAt >= 0) p.tweight[static_cast<std::size_t>(c.tweightAt)] = c.tweightTo;
    testing::StorageSeam seam;
    const Result got = Graduate(p);
    if (c.rc == 0) {
      EXPECT_EQ(got.rc, 0) << c.why;
      EXPECT_EQ(got.msg, kUntouched) << c.why;
    } else {
      ExpectFailure(p, got, c.rc, c.why);
    }
    if (c.rc > 0) {
      const bool transposed = c.row < c.col;
      EXPECT_EQ(seam.Requests(), transposed ? (c.factor == 0 ? 3 : 5) : 0) << c.why;
    }
    EXPECT_EQ(seam.Held(), 0) << c.why;
  }
}

// With every weight 0 the matrix is the smoothness alone, singular on the constants: refused.
TEST(TavrelL2G, SingularSystemIsRefused) {
  for (const auto &[row, col] : {std::pair{7, 5}, std::pair{5, 7}}) {
    Problem p = Simple(row, col, 2, 2);
    p.weight.assign(p.Size(), 0.0);
    ExpectFailure(p, Graduate(p), -21, "all weights zero");
  }
}

TEST(TavrelL2G, MessageOfACodeWithoutText) {
  testing::StorageSeam seam(0);
  const Problem p = Simple(7, 5, 2, 2);
  EXPECT_EQ(Graduate(p).msg, "Unknown return code.  rc=-11\r\n" + kDeclare2);
}

// Requests in order: on the transposed path the grids of raw, weight, grad (then tweight and
// table when factor is not 0); then the system band, the right-hand side, the vertical band and
// the solver's intermediate vector (the factor takes the band's place). These bands are narrower
// than the block kernel's, which also requests its slab (-4).
TEST(TavrelL2G, StorageFailures) {
  struct Case {
    const char *why;
    int32_t row, col;
    double factor;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {"direct", 7, 5, 0.3, {-11, -12, -5, -4}},
      {"square grids go direct", 6, 6, 0.3, {-11, -12, -5, -4}},
      {"transposed, factor 0", 5, 7, 0, {-31, -31, -31, -11, -12, -5, -4}},
      {"transposed with a table", 5, 7, 0.3, {-31, -31, -31, -31, -31, -11, -12, -5, -4}},
  };
  for (const Case &c : cases) {
    Problem p = Simple(c.row, c.col, 2, 2);
    p.factor = c.factor;
    for (std::size_t k = 0; k < c.codes.size(); ++k) {
      const int32_t rc = c.codes[k];
      const std::string why = std::string(c.why) + ", request " + std::to_string(k);
      testing::StorageSeam seam(static_cast<std::int64_t>(k));
      const Result got = Graduate(p);
      ExpectFailure(p, got, rc, why);
      const std::string text = rc == -4 || rc == -5
                                   ? "rc=" + std::to_string(rc) + ".  Program cannot allocate sufficient space.\r\n"
                                   : "Unknown return code.  rc=" + std::to_string(rc) + "\r\n";
      EXPECT_EQ(got.msg, text + kDeclare2) << why;
      EXPECT_EQ(seam.Held(), 0) << why;
    }
    testing::StorageSeam seam;
    const Result got = Graduate(p);
    EXPECT_EQ(got.rc, 0) << c.why;
    EXPECT_EQ(got.msg, kUntouched) << c.why;
    EXPECT_EQ(seam.Requests(), static_cast<std::int64_t>(c.codes.size())) << c.why;
    EXPECT_EQ(seam.Held(), 0) << c.why;
  }
}

// Grids whose positions do not fit 32 bits are refused before any storage is requested. On the
// direct path n*w past 2^32 - 1 gives -11 (here 1300^2*5201 is about 2^33, with arrays small
// enough to pass the weight test); on the transposed path row*col of 2^31 or more, or negative,
// gives -31 before the arrays are touched, so they may be absent.
TEST(TavrelL2G, GridsTooLargeToAddressAreRefused) {
  {
    const int32_t side = 1300;
    const std::vector<double> ones(static_cast<std::size_t>(side * side), 1.0);
    double grad[1] = {kSentinel}, stat[5] = {kSentinel};
    char msg[TAVREL_L2G_MSG_SIZE];
    testing::StorageSeam seam;
    EXPECT_EQ(TavrelL2G(side, side, 1, 4, 1, 1, 0, 0, 0, ones.data(), ones.data(), grad, stat, nullptr, nullptr, msg),
              -11);
    EXPECT_EQ(seam.Requests(), 0);
    EXPECT_EQ(grad[0], kSentinel);
    EXPECT_EQ(stat[0], kSentinel);
    EXPECT_EQ(std::string(msg), "Unknown return code.  rc=-11\r\n" + kDeclare2);
  }
  struct Case {
    int32_t row, col;
  };
  const Case cases[] = {{2, (1 << 30) + 8}, {46341, 46342}, {-1, 5}, {INT32_MIN, INT32_MAX}, {-70000, 40000}};
  for (const Case &c : cases) {
    char msg[TAVREL_L2G_MSG_SIZE];
    testing::StorageSeam seam;
    EXPECT_EQ(TavrelL2G(c.row, c.col, 1, 1, 1, 1, 0, 0, 0.5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        msg),
              -31)
        << c.row << " x " << c.col;
    EXPECT_EQ(seam.Requests(), 0);
    EXPECT_EQ(std::string(msg), "Unknown return code.  rc=-31\r\n" + kDeclare2);
  }
}

// The limits themselves, with the seam refusing the first request so that nothing is really
// obtained. Direct path: n*w up to 2^32 - 1 is requested, past it refused unasked (the weights,
// tested first, lie in untouched zero pages). Transposed path: row*col up to 2^31 - 1 is
// requested, its first grid before any argument test, so a bad order still gives -31, and no
// array is read; 2^31 is refused unasked.
TEST(TavrelL2G, SizesAtThirtyTwoBits) {
  struct Case {
    const char *why;
    int32_t row, col, horder;
    std::int64_t requests;
    int32_t rc;
  };
  const Case cases[] = {
      {"n*w = 2^32 - 4", 357913941, 3, 1, 1, -11},
      {"n*w = 2^32 + 8", 357913942, 3, 1, 0, -11},
      {"transposed: row*col = 2^31 - 1", 1, INT32_MAX, 1, 1, -31},
      {"transposed: row*col = 2^31 - 2, bad order", 3, 715827882, 0, 1, -31},
      {"transposed: row*col = 2^31", 2, 1 << 30, 1, 0, -31},
  };
  const std::size_t bytes = std::size_t{357913942} * 3 * sizeof(double);
  void *zeros = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zeros == MAP_FAILED) GTEST_SKIP() << "no address space for the weights";
  madvise(zeros, bytes, MADV_HUGEPAGE);  // a hint: fewer page faults while the weights are tested
  const double *w = static_cast<const double *>(zeros);
  for (const Case &c : cases) {
    const bool transposed = c.row < c.col;
    double grad[1] = {kSentinel}, stat[5] = {kSentinel};
    char msg[TAVREL_L2G_MSG_SIZE];
    testing::StorageSeam seam(0);
    EXPECT_EQ(TavrelL2G(c.row, c.col, c.horder, 1, 1, 1, 0, 0, 0, transposed ? nullptr : w, transposed ? nullptr : w,
                        grad, stat, nullptr, nullptr, msg),
              c.rc)
        << c.why;
    EXPECT_EQ(seam.Requests(), c.requests) << c.why;
    EXPECT_EQ(seam.Held(), 0) << c.why;
    EXPECT_EQ(grad[0], kSentinel) << c.why;
    EXPECT_EQ(std::string(msg), "Unknown return code.  rc=" + std::to_string(c.rc) + "\r\n" + kDeclare2) << c.why;
  }
  munmap(zeros, bytes);
}

// The dense normal equations of the objective, in long double, for the caller's grid:
//   A = diag(fit) + h*(I_row (x) Dh'Dh) + v*(Dv'Dv (x) I_col).
struct Normal {
  testing::Dense a;
  std::vector<long double> b;
};

testing::Dense Kron(const testing::Dense &x, int m, const testing::Dense &y, int p) {
  const int n = m * p;
  testing::Dense k(static_cast<std::size_t>(n * n));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < p; ++j)
      for (int i2 = 0; i2 < m; ++i2)
        for (int j2 = 0; j2 < p; ++j2)
          k[static_cast<std::size_t>((i * p + j) * n + i2 * p + j2)] = x[static_cast<std::size_t>(i * m + i2)] *
                                                                     y[static_cast<std::size_t>(j * p + j2)];
  return k;
}

testing::Dense Identity(int m) {
  testing::Dense e(static_cast<std::size_t>(m * m), 0.0L);
  for (int i = 0; i < m; ++i) e[static_cast<std::size_t>(i * m + i)] = 1;
  return e;
}

Normal DenseSystem(const Problem &p) {
  const int n = p.row * p.col;
  const CoefRow ch = DiffCoef(p.horder, p.hr), cv = DiffCoef(p.vorder, p.vr);
  const testing::Dense gh = testing::Gram(testing::DifferenceMatrix(p.col, p.horder, ch.data()), p.col - p.horder, p.col);
  const testing::Dense gv = testing::Gram(testing::DifferenceMatrix(p.row, p.vorder, cv.data()), p.row - p.vorder, p.row);
  const testing::Dense sh = Kron(Identity(p.row), p.row, gh, p.col), sv = Kron(gv, p.row, Identity(p.col), p.col);
  Normal s{testing::Dense(static_cast<std::size_t>(n * n)), std::vector<long double>(static_cast<std::size_t>(n))};
  for (std::size_t e = 0; e < s.a.size(); ++e) s.a[e] = p.h * sh[e] + p.v * sv[e];
  const long double f = p.factor, g = 1 - f;
  for (int e = 0; e < n; ++e) {
    s.a[static_cast<std::size_t>(e * n + e)] += g * p.weight[e] + (f == 0 ? 0 : f * p.tweight[e]);
    s.b[e] = g * p.weight[e] * p.raw[e] + (f == 0 ? 0 : f * p.tweight[e] * p.table[e]);
  }
  return s;
}

// A smoothness measure in long double with a bound on the error of its double evaluation: each
// difference t is off by at most (order + 2)*eps*sum |c*u|, and the sum of N squares by N*eps.
struct Measure {
  long double value = 0, bound = 0;
};

void AddLine(Measure &m, int32_t order, const CoefRow &c, const std::vector<double> &g, int first, int step, int len) {
  for (int i = 0; i + order < len; ++i) {
    long double t = 0, size = 0;
    for (int k = 0; k <= order; ++k) {
      const long double term = c[k] * static_cast<long double>(g[static_cast<std::size_t>(first + (i + k) * step)]);
      t += term;
      size += std::fabs(term);
    }
    const long double d = (order + 2) * kEps * size;
    m.value += t * t;
    m.bound += 2 * std::fabs(t) * d + d * d;
  }
}

struct Definition {
  long double fit = 0, tfit = 0;
  Measure along, across;  // along the grid rows, along the grid columns
  long double objective = 0, bound = 0;
};

// F(g) and its parts from the definition, on the caller's grid.
Definition Objective(const Problem &p, const std::vector<double> &g) {
  Definition d;
  const int n = p.row * p.col;
  for (int e = 0; e < n; ++e) {
    const long double x = g[e];
    d.fit += p.weight[e] * (x - p.raw[e]) * (x - p.raw[e]);
    if (p.factor != 0) d.tfit += p.tweight[e] * (x - p.table[e]) * (x - p.table[e]);
  }
  const CoefRow ch = DiffCoef(p.horder, p.hr), cv = DiffCoef(p.vorder, p.vr);
  for (int i = 0; i < p.row; ++i) AddLine(d.along, p.horder, ch, g, i * p.col, 1, p.col);
  for (int j = 0; j < p.col; ++j) AddLine(d.across, p.vorder, cv, g, j, p.col, p.row);
  const long double sums = 8 * n * kEps;
  d.along.bound += sums * d.along.value;
  d.across.bound += sums * d.across.value;
  d.objective = (1 - p.factor) * d.fit + p.h * d.along.value + p.v * d.across.value + p.factor * d.tfit;
  d.bound = sums * d.objective + p.h * d.along.bound + p.v * d.across.bound;
  return d;
}

// Sum of |c|: the operator norm of D is at most that, so ||D'D|| is at most its square.
double Spread(const CoefRow &c) {
  double s = 0;
  for (double x : c) s += std::fabs(x);
  return s * s;
}

// The assembled band is the upper band of the dense matrix: non-zeros only in columns 0..horder
// and k*col, none across the end of a grid row or past the last grid row, and the right-hand side
// is b. In the factor's layout by rows, which the assembly writes whole (over a sentinel here),
// every entry inside the matrix has the bits of band storage.
TEST(Grad2System, BandIsTheUpperBandOfTheNormalEquations) {
  testing::Random rng(5);
  struct Shape {
    int32_t row, col, horder, vorder;
  };
  for (const Shape s : {Shape{9, 7, 3, 2}, Shape{7, 7, 1, 3}, Shape{11, 9, 4, 4}, Shape{5, 3, 1, 1}})
    for (double factor : {0.0, 0.4}) {
      const Problem p = RandomProblem(rng, s.row, s.col, s.horder, s.vorder, factor);
      const int n = p.row * p.col, w = p.col * p.vorder + 1;
      std::vector<double> band(static_cast<std::size_t>(n * w), 0.0), rhs(static_cast<std::size_t>(n), kSentinel);
      ASSERT_EQ(Grad2System(p.row, p.col, p.horder, p.vorder, p.h, p.v, p.hr, p.vr, p.factor, p.raw.data(),
                            p.weight.data(), p.tweight.data(), p.table.data(), false, band.data(), rhs.data()),
                0);
      std::vector<double> rows(band.size(), kSentinel), rhs2(rhs.size(), kSentinel);
      ASSERT_EQ(Grad2System(p.row, p.col, p.horder, p.vorder, p.h, p.v, p.hr, p.vr, p.factor, p.raw.data(),
                            p.weight.data(), p.tweight.data(), p.table.data(), true, rows.data(), rhs2.data()),
                0);
      EXPECT_TRUE(SameBits(rhs, rhs2));
      const Normal d = DenseSystem(p);
      long double big = 0;
      for (long double x : d.a) big = std::max(big, std::fabs(x));
      for (int e = 0; e < n; ++e) {
        const int i = e / p.col, j = e % p.col;
        for (int k = 0; k < w; ++k) {
          const double got = band[static_cast<std::size_t>(e * w + k)];
          if (e + k < n) {
            const double byRows = rows[static_cast<std::size_t>(BandAt(true, w, e, k))];
            EXPECT_TRUE(SameBits(std::vector<double>{byRows}, std::vector<double>{got})) << "by rows, " << e << ", " << k;
          }
          const bool horizontal = k <= p.horder && j + k < p.col;
          const bool vertical = k > 0 && k % p.col == 0 && k / p.col <= p.vorder && i + k / p.col < p.row;
          if (!horizontal && !vertical) {
            EXPECT_EQ(got, 0.0) << "row " << e << " column " << k;
            continue;
          }
          const long double want = d.a[static_cast<std::size_t>(e * n + e + k)];
          EXPECT_NEAR(got, static_cast<double>(want), static_cast<double>(16 * kEps * big)) << "row " << e << " column " << k;
        }
        EXPECT_NEAR(rhs[static_cast<std::size_t>(e)], static_cast<double>(d.b[static_cast<std::size_t>(e)]),
                    static_cast<double>(4 * kEps * std::fabs(d.b[static_cast<std::size_t>(e)])));
      }
    }
}

TEST(TavrelL2G, AgreesWithADenseSolveAndReportsItsObjective) {
  testing::Random rng(41);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t horder = rng.Int(1, 4), vorder = rng.Int(1, 4);
    const int32_t row = rng.Int(2 * vorder + 1, 15), col = rng.Int(2 * horder + 1, 15);
    const double factor = trial % 4 == 0 ? 0.0 : trial % 4 == 1 ? 1.0 : rng.Uniform(0, 1);
    const Problem p = RandomProblem(rng, row, col, horder, vorder, factor);
    const Problem p0 = p;
    const Result got = Graduate(p);
    const std::string why = std::to_string(row) + " x " + std::to_string(col) + ", orders " +
                            std::to_string(horder) + ", " + std::to_string(vorder);
    ASSERT_EQ(got.rc, 0) << why;
    const Normal s = DenseSystem(p);
    // The diagonal of the fit lies in [1, 2]: the condition is below 2 + h*||Dh'Dh|| + v*||Dv'Dv||.
    const double cond = 2 + p.h * Spread(DiffCoef(horder, p.hr)) + p.v * Spread(DiffCoef(vorder, p.vr));
    const int n = row * col;
    EXPECT_LT(testing::RelativeError(got.grad, testing::DenseSolve(s.a, s.b)), cond * n * kEps) << why;

    const Definition d = Objective(p, got.grad);
    const double tol = 8 * n * kEps;
    EXPECT_NEAR(got.stat[0], static_cast<double>(d.objective), static_cast<double>(d.bound)) << why;
    EXPECT_NEAR(got.stat[1], static_cast<double>(d.fit), tol * static_cast<double>(d.fit)) << why;
    EXPECT_NEAR(got.stat[2], static_cast<double>(d.along.value), static_cast<double>(d.along.bound)) << why;
    EXPECT_NEAR(got.stat[3], static_cast<double>(d.across.value), static_cast<double>(d.across.bound)) << why;
    EXPECT_NEAR(got.stat[4], static_cast<double>(d.tfit), tol * static_cast<double>(d.tfit)) << why;
    // Added left to right as the graduated orientation has them: the transposed path adds v*stat[3]
    // before h*stat[2], which may differ in the last bit.
    const double *t = got.stat.data();
    EXPECT_EQ(t[0], row >= col ? (1 - factor) * t[1] + p.h * t[2] + p.v * t[3] + factor * t[4]
                               : (1 - factor) * t[1] + p.v * t[3] + p.h * t[2] + factor * t[4]);
    EXPECT_TRUE(SameBits(p.raw, p0.raw) && SameBits(p.weight, p0.weight) && SameBits(p.tweight, p0.tweight) &&
                SameBits(p.table, p0.table));
  }
}

// Fewer rows than columns: exactly the transpose of the call on the transposed arrays with the
// directions exchanged, stat[2] and stat[3] exchanged, the rest equal.
TEST(TavrelL2G, OrientationIsATransposeToTheBit) {
  testing::Random rng(17);
  for (int trial = 0; trial < 12; ++trial) {
    const int32_t horder = rng.Int(1, 4), vorder = rng.Int(1, 4);
    const int32_t row = rng.Int(2 * vorder + 1, 14);
    const int32_t col = rng.Int(std::max(row + 1, 2 * horder + 1), 20);
    const Problem p = RandomProblem(rng, row, col, horder, vorder, trial % 2 == 0 ? 0.0 : rng.Uniform(0, 1));
    const Result wide = Graduate(p), tall = Graduate(Exchanged(p));
    ASSERT_EQ(wide.rc, 0);
    ASSERT_EQ(tall.rc, 0);
    EXPECT_TRUE(SameBits(wide.grad, Transposed(tall.grad, col, row))) << row << " x " << col;
    EXPECT_TRUE(SameBits(wide.stat, {tall.stat[0], tall.stat[1], tall.stat[3], tall.stat[2], tall.stat[4]}));
  }
}

// (1 + hr)^j along the rows times (1 + vr)^i down the columns is in the null space of both
// operators only when hr acts along the rows and vr along the columns: such data comes back.
TEST(TavrelL2G, TrendsActAlongTheCallersRowsAndColumns) {
  const double hr = 0.07, vr = -0.03;
  for (int32_t order = 1; order <= 4; ++order)
    for (const auto &[row, col] : {std::pair{13, 10}, std::pair{10, 13}}) {
      Problem p = Simple(row, col, order, 5 - order);
      p.hr = hr;
      p.vr = vr;
      p.h = p.v = 1000;
      for (int32_t i = 0; i < row; ++i)
        for (int32_t j = 0; j < col; ++j) {
          p.raw[static_cast<std::size_t>(i * col + j)] = std::pow(1 + hr, j) * std::pow(1 + vr, i);
          p.weight[static_cast<std::size_t>(i * col + j)] = 1;
        }
      const Result got = Graduate(p);
      ASSERT_EQ(got.rc, 0);
      for (std::size_t e = 0; e < p.Size(); ++e)
        EXPECT_NEAR(got.grad[e], p.raw[e], 1e5 * kEps * p.raw[e]) << row << " x " << col << ", order " << order;
      p.hr = vr;  // the trends exchanged: now the data is smoothed away from
      p.vr = hr;
      const Result swapped = Graduate(p);
      EXPECT_GT(testing::RelativeError(swapped.grad, std::vector<long double>(p.raw.begin(), p.raw.end())),
                1e7 * kEps);
    }
}

}  // namespace
}  // namespace tavrel
