// BandSolv and its kernels: stated systems, the pivots that are refused, every kernel bit for bit
// against the transcription, the backward error, and storage failures.
#include "band/band_solv.h"

#include "band/band_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "band/difference.h"
#include "band/reference_band_solv.h"
#include "support/testing.h"

namespace tavrel {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::kSentinel;
using testing::SameBits;

// The smoothness band of the given order (s = 1) with `add` on every diagonal element.
std::vector<double> SmoothnessBand(int order, int m, double r, double add) {
  double pattern[kPatternRoom];
  const int prows = BandPat(order, m, 1.0, r, pattern);
  std::vector<double> band(static_cast<std::size_t>(m * (order + 1)), 0.0);
  BandFill(order, prows, order + 1, m, order + 1, pattern, band.data());
  for (int i = 0; i < m; ++i) band[static_cast<std::size_t>(i * (order + 1))] += add;
  return band;
}

TEST(BandSolv, StatedSevenByOneSystem) {
  const std::vector<double> band = SmoothnessBand(2, 7, 0, 1);
  std::vector<double> rhs(7), x(7);
  for (int i = 0; i < 7; ++i) rhs[i] = i * i;
  ASSERT_EQ(BandSolv(3, 7, x.data(), rhs.data(), band.data()), 0);
  const double want[] = {-1, 1.25, 4.5, 9.5, 16.5, 25.25, 35};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(x[i], want[i], 8 * testing::kEps * 35) << i;
}

TEST(BandSolv, SingleEquationDividesTwiceByTheRoot) {
  const double a = 2.0, b = 3.0;
  double x = 0;
  ASSERT_EQ(BandSolv(1, 1, &x, &b, &a), 0);
  EXPECT_EQ(x, (b / std::sqrt(a)) / std::sqrt(a));
  // Width 1 is a diagonal system handled the same way on every row.
  const double diag[] = {2, 3, 5}, rhs[] = {1, 1, 1};
  double xs[3];
  ASSERT_EQ(BandSolv(1, 3, xs, rhs, diag), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(xs[i], (1 / std::sqrt(diag[i])) / std::sqrt(diag[i]));
}

// The kernels that can run here for this width: the portable ones, and the one that BandSolv
// takes on this processor (the block kernel, where it has AVX2).
std::vector<BandKernel> KernelsFor(int width) {
  std::vector<BandKernel> k{BandKernel::kColumns};
  if (width <= 8) k.push_back(BandKernel::kNarrow);
  const BandKernel chosen = ChooseBandKernel(width);
  if (chosen != BandKernel::kColumns && chosen != BandKernel::kNarrow) k.push_back(chosen);
  return k;
}

const char *Name(BandKernel k) {
  switch (k) {
    case BandKernel::kColumns: return "columns";
    case BandKernel::kNarrow: return "narrow";
#if defined(__x86_64__)
    case BandKernel::kBlocks: return "blocks";
#endif
  }
  return "?";
}

// A band of m rows whose diagonal is 2 except for value at row at, with nothing off the diagonal.
std::vector<double> Diagonal(int width, int m, int at, double value) {
  std::vector<double> band(static_cast<std::size_t>(m) * width, 0.0);
  for (int i = 0; i < m; ++i) band[static_cast<std::size_t>(i) * width] = i == at ? value : 2.0;
  return band;
}

// A pivot that is negative, NaN, exactly zero or infinite is refused by every kernel, and x keeps
// its contents. The diagonal bands put the pivot where each kernel's own loops reach it: the
// narrow kernel's rows past the first width - 1, the block kernel's blocks and its last rows.
TEST(BandSolv, RefusesAMatrixThatIsNotPositiveDefinite) {
  struct Case { const char *why; int width, m; std::vector<double> band; };
  const Case cases[] = {
      {"negative a(0,0)", 2, 3, {-1, 0, 2, 0, 2, 0}},
      {"NaN a(0,0)", 2, 3, {kNaN, 0, 2, 0, 2, 0}},
      {"infinite a(0,0)", 1, 1, {kInf}},
      {"infinite pivot after a finite one", 2, 2, {1, 0, kInf, 0}},
      {"zero pivot, width 1", 1, 2, {1, 0}},
      {"negative zero pivot", 1, 2, {1, -0.0}},
      {"zero pivot in the middle", 2, 3, {1, 1, 1, 1, 1, 0}},
      {"zero pivot at the last row", 2, 2, {1, 1, 1, 0}},
      {"order 1 smoothness band alone", 2, 6, SmoothnessBand(1, 6, 0, 0)},
      {"order 3 smoothness band alone", 4, 9, SmoothnessBand(3, 9, 0, 0)},
      {"infinite pivot, width 3, row 6", 3, 10, Diagonal(3, 10, 6, kInf)},
      {"NaN pivot, width 3, row 6", 3, 10, Diagonal(3, 10, 6, kNaN)},
      {"infinite pivot, width 16, in a block", 16, 40, Diagonal(16, 40, 5, kInf)},
      {"infinite pivot, width 16, in the last rows", 16, 40, Diagonal(16, 40, 35, kInf)},
      {"infinite pivot, width 340, in a block of 32 rows", 340, 700, Diagonal(340, 700, 40, kInf)},
      {"zero pivot, width 16, in a block", 16, 40, Diagonal(16, 40, 20, 0.0)},
  };
  for (const Case &c : cases)
    for (BandKernel k : KernelsFor(c.width)) {
      std::vector<double> rhs(static_cast<std::size_t>(c.m), 1.0), x(static_cast<std::size_t>(c.m), kSentinel);
      EXPECT_EQ(BandSolvWith(k, c.width, c.m, x.data(), rhs.data(), c.band.data()), kNotPosDef)
          << c.why << ", " << Name(k);
      EXPECT_EQ(x, std::vector<double>(static_cast<std::size_t>(c.m), kSentinel)) << c.why << ", " << Name(k);
    }
}

// Random positive definite bands of every shape, widths past m included: the library matches the
// transcription bit for bit and leaves its inputs alone.
TEST(BandSolv, MatchesTheTranscriptionBitForBit) {
  testing::Random rng(21);
  for (int trial = 0; trial < 300; ++trial) {
    const int m = rng.Int(1, 60), width = rng.Int(1, 70);
    std::vector<double> band = rng.Vector(static_cast<std::size_t>(m * width), -1, 1);
    for (int i = 0; i < m; ++i) band[static_cast<std::size_t>(i * width)] = 2.0 * width + rng.Uniform(0, 1);
    const std::vector<double> rhs = rng.Vector(static_cast<std::size_t>(m), -10, 10);
    const std::vector<double> band0 = band, rhs0 = rhs;
    std::vector<double> x(static_cast<std::size_t>(m)), want(static_cast<std::size_t>(m));
    ASSERT_EQ(testing::ReferenceBandSolv(width, m, want.data(), rhs.data(), band.data()), 0);
    ASSERT_EQ(BandSolv(width, m, x.data(), rhs.data(), band.data()), 0) << "m " << m << " width " << width;
    EXPECT_TRUE(SameBits(x, want)) << "m " << m << " width " << width;
    EXPECT_TRUE(SameBits(band, band0) && SameBits(rhs, rhs0));
  }
}

// Scale-free check: ||A x - b|| / (||A|| ||x|| + ||b||) stays within a small multiple of width*eps.
TEST(BandSolv, BackwardErrorIsOfTheOrderOfRounding) {
  testing::Random rng(22);
  for (int trial = 0; trial < 20; ++trial) {
    const int m = rng.Int(50, 400), width = rng.Int(2, 40);
    std::vector<double> band = rng.Vector(static_cast<std::size_t>(m * width), -1, 1);
    for (int i = 0; i < m; ++i) band[static_cast<std::size_t>(i * width)] = width + rng.Uniform(0, 1);
    const std::vector<double> rhs = rng.Vector(static_cast<std::size_t>(m), -1, 1);
    std::vector<double> x(static_cast<std::size_t>(m));
    ASSERT_EQ(BandSolv(width, m, x.data(), rhs.data(), band.data()), 0);
    long double res = 0, anorm = 0, xnorm = 0, bnorm = 0;
    for (int i = 0; i < m; ++i) {
      long double s = -rhs[i], row = 0;
      for (int j = std::max(0, i - width + 1); j < std::min(m, i + width); ++j) {
        const double aij = j >= i ? band[static_cast<std::size_t>(i * width + j - i)]
                                  : band[static_cast<std::size_t>(j * width + i - j)];
        s += static_cast<long double>(aij) * x[j];
        row += std::fabs(aij);
      }
      res = std::fmax(res, std::fabs(s));
      anorm = std::fmax(anorm, row);
      xnorm = std::fmax(xnorm, std::fabs(x[i]));
      bnorm = std::fmax(bnorm, std::fabs(rhs[i]));
    }
    EXPECT_LT(res / (anorm * xnorm + bnorm), 4.0L * width * testing::kEps) << "m " << m << " width " << width;
  }
}

// Every kernel against the transcription, bit for bit, code included: all widths up to past the
// block size, widths beyond m, bands that are barely positive definite, singular or poisoned by
// NaN and infinity. BandSolv, with the kernel it chooses here, gives the same, and so does
// BandSolvIn with the solution written over the right-hand side.
TEST(BandSolv, EveryKernelMatchesTheTranscription) {
  testing::Random rng(23);
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  for (int w : {96, 127, 128, 129, 200, 201, 257, 333, 401, 450}) widths.push_back(w);
  for (int width : widths)
    for (int trial = 0; trial < 4; ++trial) {
      const int m = trial == 0 ? rng.Int(1, width + 3) : rng.Int(1, width < 64 ? 200 : 2 * width + 40);
      std::vector<double> band = rng.Vector(static_cast<std::size_t>(m) * width, -1, 1);
      const int kind = rng.Int(0, 5);
      for (int i = 0; i < m; ++i)
        band[static_cast<std::size_t>(i) * width] = kind == 1 ? 0.05 * width : width + rng.Uniform(0, 1);
      if (kind == 2) band[static_cast<std::size_t>(rng.Int(0, m - 1)) * width + rng.Int(0, width - 1)] = kNaN;
      if (kind == 3) band[static_cast<std::size_t>(rng.Int(0, m - 1)) * width + rng.Int(0, width - 1)] = kInf;
      if (kind == 4) band[static_cast<std::size_t>(rng.Int(0, m - 1)) * width] = 0.0;
      const std::vector<double> rhs = rng.Vector(static_cast<std::size_t>(m), -1, 1);
      std::vector<double> want(static_cast<std::size_t>(m), kSentinel);
      const int32_t rc = testing::ReferenceBandSolv(width, m, want.data(), rhs.data(), band.data());
      if (rc != 0) want.assign(static_cast<std::size_t>(m), kSentinel);
      const std::string why = " width " + std::to_string(width) + " m " + std::to_string(m) + " kind " +
                              std::to_string(kind);
      for (BandKernel k : KernelsFor(width)) {
        std::vector<double> x(static_cast<std::size_t>(m), kSentinel);
        ASSERT_EQ(BandSolvWith(k, width, m, x.data(), rhs.data(), band.data()), rc) << Name(k) << why;
        ASSERT_TRUE(SameBits(x, want)) << Name(k) << why;
      }
      std::vector<double> x(static_cast<std::size_t>(m), kSentinel);
      ASSERT_EQ(BandSolv(width, m, x.data(), rhs.data(), band.data()), rc) << "BandSolv" << why;
      ASSERT_TRUE(SameBits(x, want)) << "BandSolv" << why;
      std::vector<double> l(static_cast<std::size_t>(m) * width), y(static_cast<std::size_t>(m));
      std::vector<double> xr = rhs;
      ASSERT_EQ(BandSolvIn(width, m, xr.data(), xr.data(), band.data(), l.data(), y.data()), rc) << "in place" << why;
      if (rc == 0) {
        ASSERT_TRUE(SameBits(xr, want)) << "in place" << why;
      }
    }
}

TEST(BandSolv, StorageFailuresReleaseEverything) {
  const std::vector<double> band = SmoothnessBand(2, 7, 0, 1);
  const std::vector<double> rhs(7, 1.0);
  for (int k = 0; k < 2; ++k) {  // the factor, then the intermediate vector
    std::vector<double> x(7, kSentinel);
    testing::StorageSeam seam(k);
    EXPECT_EQ(BandSolv(3, 7, x.data(), rhs.data(), band.data()), kBandNoStorage) << k;
    EXPECT_EQ(seam.Held(), 0);
    EXPECT_EQ(x, std::vector<double>(7, kSentinel));
  }
  // Without the intermediate vector a matrix that is not positive definite still says so.
  const std::vector<double> singular = SmoothnessBand(2, 7, 0, 0);
  {
    testing::StorageSeam seam(1);
    std::vector<double> x(7, kSentinel);
    EXPECT_EQ(BandSolv(3, 7, x.data(), rhs.data(), singular.data()), kNotPosDef);
    EXPECT_EQ(seam.Held(), 0);
  }
  testing::StorageSeam seam;
  std::vector<double> x(7);
  EXPECT_EQ(BandSolv(3, 7, x.data(), rhs.data(), band.data()), 0);
  EXPECT_EQ(seam.Requests(), 2);
  EXPECT_EQ(seam.Held(), 0);
}

}  // namespace
}  // namespace tavrel
