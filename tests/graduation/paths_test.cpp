// What the three graduation paths share, held on each: TavrelL1G, TavrelL2G with row >= col and
// TavrelL2G with row < col (the transposed path). Each case makes two calls that must give the
// same bits: with the table arrays present or absent at factor 0, at factor +0 or -0, with a
// missing value holding 0, NaN or an infinity, and with grad in its own array or in an input's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/testing.h"
#include "tavrel.h"

namespace tavrel {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::kSentinel;
using testing::SameBits;

// A sequence of col elements (row 0) or a row x col grid.
struct Path {
  const char *name;
  int32_t row, col;
};
constexpr Path kPaths[] = {{"sequence", 0, 20}, {"grid, row >= col", 9, 7}, {"grid, row < col", 7, 9}};

enum class Into { kOwn, kRaw, kWeight, kTweight, kTable };  // the array that receives grad

struct Call {
  double factor;
  bool tables;     // false: tweight and table are null
  double missing;  // what raw and table hold where their weight is 0
  Into into;
};

struct Outcome {
  int32_t rc;
  std::vector<double> grad, stat;
};

// Mortality-like values with two missing observations and one missing table value.
Outcome Make(const Path &p, const Call &c) {
  const std::size_t n = static_cast<std::size_t>(p.row == 0 ? p.col : p.row * p.col);
  testing::Random rng(3);
  std::vector<double> raw(n), weight(n), tweight(n), table(n), own(n, kSentinel), stat(5, kSentinel);
  for (std::size_t e = 0; e < n; ++e) {
    table[e] = 0.001 * std::exp(0.05 * static_cast<double>(e));
    raw[e] = table[e] * rng.Uniform(0.8, 1.2);
    weight[e] = rng.Uniform(1, 2);
    tweight[e] = rng.Uniform(1, 2);
  }
  weight[3] = weight[n - 2] = tweight[7] = 0;
  raw[3] = raw[n - 2] = table[7] = c.missing;
  double *grad = c.into == Into::kRaw       ? raw.data()
                 : c.into == Into::kWeight  ? weight.data()
                 : c.into == Into::kTweight ? tweight.data()
                 : c.into == Into::kTable   ? table.data()
                                            : own.data();
  const double *tw = c.tables ? tweight.data() : nullptr, *tb = c.tables ? table.data() : nullptr;
  char msg[TAVREL_L2G_MSG_SIZE];
  const int32_t rc =
      p.row == 0 ? TavrelL1G(p.col, 2, 0.5, 0.01, c.factor, raw.data(), weight.data(), grad, stat.data(), tw, tb, msg)
                 : TavrelL2G(p.row, p.col, 2, 3, 0.5, 2.0, 0.01, -0.02, c.factor, raw.data(), weight.data(), grad,
                             stat.data(), tw, tb, msg);
  return {rc, std::vector<double>(grad, grad + n), stat};
}

TEST(Graduation, CallsThatGiveTheSameBitsOnEveryPath) {
  struct Case {
    const char *why;
    Call a, b;
  };
  const Call blended{0.25, true, 0.0, Into::kOwn};
  const Case cases[] = {
      {"factor 0 reads no table", {0.0, true, 0.0, Into::kOwn}, {0.0, false, 0.0, Into::kOwn}},
      {"factor -0 is factor 0", {0.0, false, 0.0, Into::kOwn}, {-0.0, false, 0.0, Into::kOwn}},
      {"a missing NaN counts as 0", blended, {0.25, true, kNaN, Into::kOwn}},
      {"a missing +inf counts as 0", blended, {0.25, true, kInf, Into::kOwn}},
      {"a missing -inf counts as 0", blended, {0.25, true, -kInf, Into::kOwn}},
      {"grad in raw", blended, {0.25, true, 0.0, Into::kRaw}},
      {"grad in weight", blended, {0.25, true, 0.0, Into::kWeight}},
      {"grad in tweight", blended, {0.25, true, 0.0, Into::kTweight}},
      {"grad in table", blended, {0.25, true, 0.0, Into::kTable}},
      {"grad in raw, missing NaN, no table", {0.0, false, kNaN, Into::kOwn}, {0.0, false, kNaN, Into::kRaw}},
  };
  for (const Path &p : kPaths)
    for (const Case &c : cases) {
      const std::string why = std::string(p.name) + ": " + c.why;
      const Outcome a = Make(p, c.a), b = Make(p, c.b);
      ASSERT_EQ(a.rc, 0) << why;
      EXPECT_EQ(b.rc, 0) << why;
      EXPECT_TRUE(SameBits(a.grad, b.grad)) << why;
      EXPECT_TRUE(SameBits(a.stat, b.stat)) << why;
    }
}

}  // namespace
}  // namespace tavrel
