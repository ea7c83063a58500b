// LuDcmp and LuBksb: the pivot rule on small matrices worked by hand, the factors of random
// matrices against P*A, and the refusals that leave everything untouched.
#include "dense/lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dense/reference_lu.h"
#include "support/testing.h"

namespace tavrel {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::SameBits;
using testing::SameValues;

struct Factors {
  double rc;
  std::vector<double> lu;
  std::vector<int32_t> piv;
};

Factors Factor(std::vector<double> a, int32_t n) {
  Factors f{0, std::move(a), std::vector<int32_t>(static_cast<std::size_t>(n), -7)};
  f.rc = LuDcmp(f.lu.data(), n, f.piv.data());
  return f;
}

TEST(LuDcmp, PivotsAndFactorsWorkedByHand) {
  struct Case {
    const char *why;
    int32_t n;
    std::vector<double> a, lu;
    std::vector<int32_t> piv;
  };
  const double tiny = kTinyPivot;
  const Case cases[] = {
      {"one element", 1, {5}, {5}, {0}},
      {"singular: equal scaled candidates take the last row, then a zero last pivot",
       2, {1, 2, 2, 4}, {2, 4, 0.5, tiny}, {1, 1}},
      {"the scaled, not the absolute, magnitude decides", 2, {2, 1e6, 1, 1}, {1, 1, 2, 1e6 - 2}, {1, 1}},
      {"a pivot of -0 in the first column becomes +1e-20", 2, {-0.0, 1, -0.0, 1}, {tiny, 1, -0.0, 1}, {1, 1}},
      {"a pivot of -0 in the last column becomes +1e-20", 2, {1, -0.0, 1, 0}, {1, 0, 1, tiny}, {1, 1}},
      {"candidates that are all NaN leave the pivot on row j", 2, {kNaN, 1, kNaN, 2}, {kNaN, 1, kNaN, kNaN}, {0, 1}},
      {"a NaN candidate is never taken", 2, {kNaN, 1, 1, 1}, {1, 1, kNaN, kNaN}, {1, 1}},
      {"multipliers use the reciprocal of the pivot: 5*(1/3), not 5/3", 2, {3, 1, 5, 6},
       {3, 1, 1.6666666666666665, 4.333333333333334}, {0, 1}},
      {"the row that moves down takes its scale along", 3, {-1, 4, 2, 3, 1, 2, 1, -4, 4},
       {3, 1, 2, 0.3333333333333333, -4.333333333333333, 3.3333333333333335, -0.3333333333333333, -1, 6}, {1, 2, 2}},
      {"an all-zero column takes row n-1 and its multipliers stay 0", 3, {1, 0, 1, 2, 0, 1, 3, 0, 5},
       {2, 0, 1, 1.5, tiny, 3.5, 0.5, 0, 0.5}, {1, 2, 2}},
  };
  for (const Case &c : cases) {
    const Factors f = Factor(c.a, c.n);
    EXPECT_EQ(f.rc, 0.0) << c.why;
    EXPECT_EQ(f.piv, c.piv) << c.why;
    EXPECT_TRUE(SameValues(f.lu, c.lu)) << c.why;
  }
}

// A row without a non-zero element is found while the scales are formed, before anything is
// written; NaN elements do not count as non-zero.
TEST(LuDcmp, ZeroRowIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char *why;
    int32_t n;
    std::vector<double> a;
  };
  const Case cases[] = {
      {"one zero element", 1, {0}},
      {"one -0 element", 1, {-0.0}},
      {"zeros and NaN", 3, {1, 2, 3, 0, kNaN, -0.0, 4, 5, 7}},
      {"the last row, after rows that factor", 3, {1, 2, 3, 4, 5, 7, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    testing::StorageSeam seam;
    const Factors f = Factor(c.a, c.n);
    EXPECT_EQ(f.rc, kZeroRow) << c.why;
    EXPECT_TRUE(SameBits(f.lu, c.a)) << c.why;
    EXPECT_EQ(f.piv, std::vector<int32_t>(static_cast<std::size_t>(c.n), -7)) << c.why;
    EXPECT_EQ(seam.Held(), 0) << c.why;
  }
}

TEST(LuDcmp, ScaleVectorNotObtained) {
  const std::vector<double> a = {4, 1, 2, 3};
  testing::StorageSeam seam(0);
  const Factors f = Factor(a, 2);
  EXPECT_EQ(f.rc, kNoScale);
  EXPECT_TRUE(SameBits(f.lu, a));
  EXPECT_EQ(f.piv, std::vector<int32_t>(2, -7));
  EXPECT_EQ(seam.Held(), 0);
}

TEST(LuDcmp, EmptyMatrix) {
  testing::StorageSeam seam;
  EXPECT_EQ(LuDcmp(nullptr, 0, nullptr), 0.0);
  EXPECT_EQ(seam.Held(), 0);
}

// Random matrices with rows of very different sizes and some zeros off the diagonal: replaying
// the exchanges on A gives L*U up to the rounding of Crout's sums, element by element
// |P*A - L*U| <= (n + 2)*eps*|L|*|U|.
TEST(LuDcmp, FactorsReproduceTheExchangedMatrix) {
  testing::Random rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    const int32_t n = trial < 10 ? trial + 1 : rng.Int(2, 40);
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> a(m * m);
    for (std::size_t i = 0; i < m; ++i) {
      const double size = std::pow(10.0, rng.Uniform(-8, 8));
      for (std::size_t k = 0; k < m; ++k) a[i * m + k] = i != k && rng.Int(0, 5) == 0 ? 0.0 : size * rng.Uniform(-1, 1);
    }
    const Factors f = Factor(a, n);
    ASSERT_EQ(f.rc, 0.0);
    std::vector<double> pa = a;
    for (std::size_t j = 0; j < m; ++j) {
      ASSERT_GE(f.piv[j], static_cast<int32_t>(j));
      ASSERT_LT(f.piv[j], n);
      for (std::size_t k = 0; k < m; ++k) std::swap(pa[j * m + k], pa[static_cast<std::size_t>(f.piv[j]) * m + k]);
    }
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t k = 0; k < m; ++k) {
        long double lu = 0, bound = 0;
        for (std::size_t j = 0; j <= std::min(i, k); ++j) {
          const long double l = j == i ? 1.0L : f.lu[i * m + j], u = f.lu[j * m + k];
          lu += l * u;
          bound += std::fabs(l * u);
        }
        EXPECT_LE(std::fabs(pa[i * m + k] - lu), (n + 2) * testing::kEps * bound)
            << "n " << n << " at (" << i << ", " << k << ")";
      }
  }
}

// The blocked factorisation against Crout's column-by-column transcription, bit for bit, on every
// path the machine offers: sizes across several panels and ragged edges, matrices that are
// singular, hold zero pivots, rows of very different sizes, or NaN and infinite elements.
TEST(LuDcmp, BlockedMatchesCroutBitForBit) {
  testing::Random rng(8);
  std::vector<LuKernel> paths{LuKernel::kPortable};
  if (ChooseLuKernel() != LuKernel::kPortable) paths.push_back(ChooseLuKernel());  // AVX2 or NEON
  const int32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 31, 63, 64, 65, 66, 67, 100, 127, 128, 129, 130, 131, 133, 200, 257};
  for (int32_t n : sizes)
    for (int kind = 0; kind < 5; ++kind) {
      const std::size_t m = static_cast<std::size_t>(n);
      std::vector<double> a(m * m);
      for (std::size_t i = 0; i < m; ++i) {
        const double size = kind == 1 ? std::pow(10.0, rng.Uniform(-6, 6)) : 1.0;
        for (std::size_t k = 0; k < m; ++k) a[i * m + k] = size * rng.Uniform(-1, 1);
      }
      if (kind == 2 && n > 2)  // two equal rows: singular, the factorisation runs into a zero pivot
        for (std::size_t k = 0; k < m; ++k) a[(m - 1) * m + k] = a[k];
      if (kind == 3) a[static_cast<std::size_t>(rng.Int(0, n - 1)) * m + static_cast<std::size_t>(rng.Int(0, n - 1))] = kNaN;
      if (kind == 4) a[static_cast<std::size_t>(rng.Int(0, n - 1)) * m + static_cast<std::size_t>(rng.Int(0, n - 1))] = kInf;
      if (kind == 0 && n > 3)  // small integers: exact cancellations and pivot ties
        for (double &x : a) x = static_cast<double>(rng.Int(-2, 2));
      std::vector<double> want = a;
      std::vector<int32_t> wantPiv(m, -7);
      const double rc = testing::ReferenceLuDcmp(want.data(), n, wantPiv.data());
      for (LuKernel path : paths) {
        const int vector = path != LuKernel::kPortable;
        std::vector<double> got = a;
        std::vector<int32_t> piv(m, -7);
        ASSERT_EQ(LuDcmpWith(path, got.data(), n, piv.data()), rc) << "n " << n << " kind " << kind;
        EXPECT_EQ(piv, wantPiv) << "n " << n << " kind " << kind << " vector " << vector;
        EXPECT_TRUE(SameBits(got, want)) << "n " << n << " kind " << kind << " vector " << vector;
      }
    }
}

// Until the exchanged right-hand side has a non-zero value nothing is subtracted, and afterwards
// only the columns from that value on: the infinite multiplier L(2, 0) is never read when
// x(0) is zero, where 0*inf would make every value NaN.
TEST(LuBksb, SubtractsFromTheFirstNonZeroValueOn) {
  const std::vector<double> lu = {1, 0, 0, 5, 1, 0, kInf, 2, 1};
  const std::vector<int32_t> piv = {0, 1, 2};
  struct Case {
    const char *why;
    std::vector<double> b, x;
  };
  const Case cases[] = {
      {"leading zero", {0, 1, 1}, {0, 1, -1}},
      {"leading -0 counts as zero", {-0.0, 1, 1}, {0, 1, -1}},
      {"leading NaN counts as non-zero", {kNaN, 1, 1}, {kNaN, kNaN, kNaN}},
  };
  for (const Case &c : cases) {
    std::vector<double> x = c.b;
    LuBksb(lu.data(), 3, piv.data(), x.data());
    EXPECT_TRUE(SameValues(x, c.x)) << c.why;
  }
}

}  // namespace
}  // namespace tavrel
