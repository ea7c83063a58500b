// One solve on several threads, with the bits of one: the block kernel's pipeline, the selected
// inverse's, and a grid's system through both. Labelled with the concurrency tests, so that it runs
// under ThreadSanitizer and not under valgrind, which runs threads one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "band/band_kernels.h"
#include "band/band_solv.h"
#include "band/reference_band_solv.h"
#include "fit/inverse.h"
#include "fit/system.h"
#include "support/testing.h"

namespace tavrel {
namespace {

using testing::kSentinel;
using testing::SameBits;

// The factor of a random diagonally dominant band, in the layout its width takes.
std::vector<double> Factored(int w, int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> band(static_cast<std::size_t>(w) * m), l(band.size()), y(static_cast<std::size_t>(m));
  std::vector<double> x(y.size()), rhs(y.size(), 1.0);
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < w; ++k) band[static_cast<std::size_t>(i) * w + k] = k == 0 ? 2.0 * w + u(gen) : u(gen);
  EXPECT_EQ(BandSolvIn(w, m, x.data(), rhs.data(), band.data(), l.data(), y.data()), 0);
  return l;
}

#if defined(__x86_64__)
// The block kernel on 1 to 8 threads, from band storage and in the band's place, against the
// transcription bit for bit, code included: bands of a few blocks and of many, both block sizes,
// a pivot refused early, late and in the last rows (the other threads must stop, not wait).
TEST(SolveThreads, TheBlockKernelOnAnyNumberOfThreads) {
  if (ChooseBandKernel(16) != BandKernel::kBlocks) GTEST_SKIP() << "no AVX2 here: the block kernel is not used";
  struct Case {
    const char *why;
    int width, m, refusedAt;  // refusedAt: the row whose diagonal is 0, or -1
  };
  const Case cases[] = {
      {"two blocks and the last rows", 16, 64, -1},   {"many narrow blocks", 20, 900, -1},
      {"blocks of 16 rows", 131, 1200, -1},           {"blocks of 32 rows", 333, 1500, -1},
      {"a pivot refused early", 40, 800, 50},         {"a pivot refused late", 40, 800, 700},
      {"a pivot refused in the last rows", 40, 800, 790},
  };
  testing::Random rng(24);
  for (const Case &c : cases) {
    std::vector<double> band = rng.Vector(static_cast<std::size_t>(c.m) * c.width, -1, 1);
    for (int i = 0; i < c.m; ++i) band[static_cast<std::size_t>(i) * c.width] = c.width + rng.Uniform(0, 1);
    if (c.refusedAt >= 0) {
      for (int k = 0; k < c.width; ++k) band[static_cast<std::size_t>(c.refusedAt) * c.width + k] = 0.0;
      for (int k = 1; k < c.width && k <= c.refusedAt; ++k)
        band[static_cast<std::size_t>(c.refusedAt - k) * c.width + k] = 0.0;
    }
    const std::vector<double> rhs = rng.Vector(static_cast<std::size_t>(c.m), -1, 1);
    std::vector<double> want(static_cast<std::size_t>(c.m), kSentinel);
    const int32_t rc = testing::ReferenceBandSolv(c.width, c.m, want.data(), rhs.data(), band.data());
    ASSERT_EQ(rc, c.refusedAt >= 0 ? kNotPosDef : 0) << c.why;
    if (rc != 0) want.assign(static_cast<std::size_t>(c.m), kSentinel);
    for (int threads = 1; threads <= 8; ++threads)
      for (bool inPlace : {false, true}) {
        const std::string why = std::string(c.why) + ", " + std::to_string(threads) + " threads" +
                                (inPlace ? ", in place" : "");
        std::vector<double> l(band.size(), kSentinel), y(static_cast<std::size_t>(c.m));
        std::vector<double> x(static_cast<std::size_t>(c.m), kSentinel);
        if (inPlace) ToKernelLayout(BandKernel::kBlocks, c.width, c.m, band.data(), l.data());
        ASSERT_EQ(BandSolvWithIn(BandKernel::kBlocks, c.width, c.m, x.data(), rhs.data(),
                                 inPlace ? nullptr : band.data(), l.data(), y.data(), threads),
                  rc)
            << why;
        ASSERT_TRUE(SameBits(x, want)) << why;
      }
  }
}
#endif

// The upper half, computed through a ring of full rows on 1 to 8 threads, has the bits of the full
// rows on one: widths narrower than a block, one block wide, and wide enough for the pipeline to
// run several blocks at once, in both layouts of the factor.
TEST(SolveThreads, TheUpperHalfOfTheInverseOnAnyNumberOfThreads) {
  const int shapes[][2] = {{1, 9}, {2, 30}, {3, 5}, {5, 70}, {9, 200}, {16, 41}, {40, 123}, {91, 300}, {130, 700}};
  for (const auto &s : shapes) {
    const int w = s[0], m = s[1];
    const std::vector<double> l = Factored(w, m, static_cast<unsigned>(w * 7 + m));
    const Factor f{l.data(), w, m, FactorByRows(w)};
    std::vector<double> z(static_cast<std::size_t>(m) * (2 * w - 1), 0.0);
    std::vector<double> work(static_cast<std::size_t>(SelectedInverseWork(w)));
    SelectedInverse(f, z.data(), work.data());
    for (int threads = 1; threads <= 8; ++threads) {
      std::vector<double> u(static_cast<std::size_t>(m) * w, testing::kSentinel);
      std::vector<double> uwork(static_cast<std::size_t>(SelectedInverseUpperWork(w, threads)));
      SelectedInverseUpper(f, u.data(), uwork.data(), threads);
      for (int i = 0; i < m; ++i)
        for (int d = -(w - 1); d < w; ++d) {
          if (i + d < 0 || i + d >= m) continue;
          const double got = UpperAt(u.data(), w, i, d), want = InverseAt(z.data(), w, i, d);
          ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
              << "w " << w << " m " << m << " threads " << threads << " (" << i << ", " << d << ")";
        }
    }
  }
}

// A grid's system on 1 to 8 threads, wide enough for both the factorisation and the inverse to
// take them: the solution, ln|A|, the diagonal of A^-1 and the traces keep their bits.
TEST(SolveThreads, AGridsSystemOnAnyNumberOfThreads) {
  const int32_t row = 90, col = 40;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(0.5, 1.5);
  std::vector<double> raw(static_cast<std::size_t>(row * col)), weight(raw.size());
  for (std::size_t e = 0; e < raw.size(); ++e) {
    raw[e] = std::log(1e-3 * u(gen));
    weight[e] = 100.0 * u(gen);
  }
  struct Outcome {
    std::vector<double> x, diag;
    double logDet, traceH, traceV;
  };
  auto run = [&](int32_t threads) {
    System s(Shape::Grid(row, col, 2, 2, 0.0, 0.01));
    s.SetThreads(threads);
    EXPECT_EQ(s.Obtain(), 0);
    EXPECT_EQ(s.Solve(30.0, 2.0, 0.0, raw.data(), weight.data(), nullptr, nullptr), 0);
    EXPECT_EQ(s.Invert(), 0);
    Outcome o{std::vector<double>(s.Solution(), s.Solution() + raw.size()), {}, LogDet(s.Factored()), s.TraceH(),
              s.TraceV()};
    for (std::int64_t e = 0; e < row * col; ++e) o.diag.push_back(s.InverseDiag(e));
    return o;
  };
  const Outcome one = run(1);
  for (int32_t threads = 2; threads <= 8; ++threads) {
    const Outcome o = run(threads);
    EXPECT_TRUE(SameBits(o.x, one.x)) << threads;
    EXPECT_TRUE(SameBits(o.diag, one.diag)) << threads;
    EXPECT_TRUE(SameBits({o.logDet, o.traceH, o.traceV}, {one.logDet, one.traceH, one.traceV})) << threads;
  }
}


}  // namespace
}  // namespace tavrel
