// Many series in one call of the fit library: on 1, 2 and 8 threads every series gets the bits of
// its own call, a bad series fails alone, and arguments that all the series share are refused
// before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tavrel/fit.h"

namespace {

// A finite value far outside what a fit gives: an output that still holds it was never written.
// NaN would not serve, since NaN differs from itself and the EXPECT_EQ checks of untouched arrays
// would fail.
constexpr double kSentinel = -7.25e300;

// The four arrays have one length, one entry per age. h is the smoothing to use, where 0 means
// that it is not fixed.
struct Series {
  std::vector<double> raw, weight, tweight, table;
  double h;
};

// Series of 9 to 60 ages of rates that rise, with weights; every third smoothing fixed.
std::vector<Series> Make(int k, bool counts) {
  // The number of draws does not depend on counts, so both models get the same ages, exposures and
  // deaths, and every run sees the same data.
  std::vector<Series> all;
  std::uint32_t seed = 11;
  // Unsigned arithmetic wraps modulo 2^32, so the product may overflow without harm.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int s = 0; s < k; ++s) {
    Series x;
    const int n = 9 + static_cast<int>(next() % 52u);
    // The first rate runs from 0.0005 to 0.0008 over seven successive series. Growing by 8% an
    // age, it stays below 0.08 even at the 60th age.
    double q = 0.0005 * (1.0 + static_cast<double>(s % 7) / 10.0);
    for (int i = 0; i < n; ++i) {
      const double exposure = 300.0 + static_cast<double>(next() % 4000u);
      // The shift leaves 24 bits, and dividing by 2^24 gives a number in [0, 1), so the noise
      // factor lies in [0.8, 1.2). The floor can give 0 deaths: 300 exposed at 0.0005 expect only
      // 0.15.
      const double deaths = std::floor(exposure * q * (0.8 + 0.4 * static_cast<double>(next() >> 8) / 16777216.0));
      // The added 0.5 keeps the logarithm finite when there are no deaths: 0 of 300 gives log(0.5
      // / 300), about -6.4. The Gaussian weight gets the same 0.5, so it stays positive.
      x.raw.push_back(counts ? deaths : std::log((deaths + 0.5) / exposure));
      x.weight.push_back(counts ? exposure : deaths + 0.5);
      x.table.push_back(std::log(q));
      x.tweight.push_back(1.0 + static_cast<double>(i % 3));
      q *= 1.08;
    }
    x.h = s % 3 == 2 ? 50.0 : 0.0;
    all.push_back(x);
  }
  return all;
}

// The series laid end to end, as the library takes them. Series s holds the entries from start[s]
// up to but not including start[s + 1], so start has one entry more than h: lengths 9 and 12 give
// {0, 9, 21}.
struct Flat {
  std::vector<int32_t> start{0};
  std::vector<double> raw, weight, tweight, table, h;
  void Add(const Series &x) {
    raw.insert(raw.end(), x.raw.begin(), x.raw.end());
    weight.insert(weight.end(), x.weight.begin(), x.weight.end());
    tweight.insert(tweight.end(), x.tweight.begin(), x.tweight.end());
    table.insert(table.end(), x.table.begin(), x.table.end());
    h.push_back(x.h);
    // Taken after raw has grown, this is the end of the series just added and the start of the
    // next. The offset serves every array, so all four of a series must be equally long.
    start.push_back(static_cast<int32_t>(raw.size()));
  }
};

struct Result {
  int32_t rc;
  std::vector<double> grad, se, edf, diag;
  std::vector<int32_t> codes;
  std::string msg;
};

// Runs all the series in one call with order 2 and REML. Every output is filled beforehand with a
// value that no test expects back from a successful series, so entries left alone can be told from
// results.
Result Many(const Flat &f, int32_t model, double factor, int32_t threads) {
  const std::size_t n = f.raw.size(), k = f.h.size();
  Result r{0, std::vector<double>(n, kSentinel), std::vector<double>(n, kSentinel), std::vector<double>(n, kSentinel),
           std::vector<double>(k * TAVREL_FIT_DIAG_SIZE, kSentinel), std::vector<int32_t>(k, 99), ""};
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  r.rc = TavrelFitMany(static_cast<int32_t>(k), f.start.data(), model, 2, TAVREL_FIT_REML, 0.01, factor, 0.0, 0, 0,
                       threads, f.h.data(), f.raw.data(), f.weight.data(), r.grad.data(), r.se.data(), r.edf.data(),
                       r.diag.data(), r.codes.data(), f.tweight.data(), f.table.data(), msg);
  r.msg = msg;
  return r;
}

// Compares bytes, so 0.0 and -0.0 differ and a NaN equals the same NaN. b must have at least
// a.size() entries.
bool Same(const std::vector<double> &a, const double *b) { return std::memcmp(a.data(), b, a.size() * sizeof(double)) == 0; }

TEST(FitMany, EverySeriesIsItsOwnCallOnAnyNumberOfThreads) {
  for (const bool counts : {false, true}) {
    const std::vector<Series> all = Make(40, counts);
    Flat f;
    for (const Series &x : all) f.Add(x);
    const int32_t model = counts ? TAVREL_FIT_POISSON : TAVREL_FIT_GAUSSIAN;
    // A factor other than 0 brings the table into the Gaussian fit. The counts model refuses one,
    // so it gets 0.
    const double factor = counts ? 0.0 : 0.2;
    for (const int32_t threads : {1, 2, 8}) {
      const Result r = Many(f, model, factor, threads);
      ASSERT_EQ(r.rc, 0) << r.msg;
      for (std::size_t s = 0; s < all.size(); ++s) {
        const Series &x = all[s];
        const int32_t n = static_cast<int32_t>(x.raw.size());
        std::vector<double> grad(x.raw.size()), se(grad.size()), edf(grad.size()), diag(TAVREL_FIT_DIAG_SIZE);
        // The settings must be those that Many passes, or the bits could differ for reasons
        // unrelated to threads.
        const int32_t rc = counts ? TavrelFitCounts1(n, 2, TAVREL_FIT_REML, x.h, 0.01, 0.0, 0, 0, x.raw.data(),
                                                     x.weight.data(), grad.data(), se.data(), edf.data(), diag.data(),
                                                     nullptr)
                                  : TavrelFit1(n, 2, TAVREL_FIT_REML, x.h, 0.01, factor, x.raw.data(), x.weight.data(),
                                               grad.data(), se.data(), edf.data(), diag.data(), x.tweight.data(),
                                               x.table.data(), nullptr);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(r.codes[s], 0);
        // The per-age outputs are found through start, while diag has a fixed number of entries
        // per series and is found through s.
        const std::size_t a = static_cast<std::size_t>(f.start[s]);
        EXPECT_TRUE(Same(grad, r.grad.data() + a)) << "series " << s << ", " << threads << " threads";
        EXPECT_TRUE(Same(se, r.se.data() + a)) << "series " << s;
        EXPECT_TRUE(Same(edf, r.edf.data() + a)) << "series " << s;
        EXPECT_TRUE(Same(diag, r.diag.data() + s * TAVREL_FIT_DIAG_SIZE)) << "series " << s;
      }
    }
  }
}

TEST(FitMany, ABadSeriesFailsAlone) {
  std::vector<Series> all = Make(6, false);
  all[2].weight[3] = -1.0;          // refused by its arguments
  // All four arrays shrink together. Otherwise the offsets, taken from raw, would give series 5
  // shifted weights and table values.
  all[4].raw.resize(4);             // too short for order 2
  all[4].weight.resize(4);
  all[4].tweight.resize(4);
  all[4].table.resize(4);
  Flat f;
  for (const Series &x : all) f.Add(x);
  const Result r = Many(f, TAVREL_FIT_GAUSSIAN, 0.0, 3);
  EXPECT_EQ(r.rc, TAVREL_FIT_SERIES_FAILED);
  EXPECT_EQ(r.codes, (std::vector<int32_t>{0, 0, TAVREL_FIT_BAD_WEIGHT, 0, TAVREL_FIT_TOO_FEW, 0}));
  // Two series fail, and the message tells of the one with the lower index. Searching backwards
  // from position 0 tests for a prefix.
  EXPECT_EQ(r.msg.rfind("TavrelFitMany rc=-4: series 2: TavrelFit1 rc=7: weight[3] is -1", 0), 0u) << r.msg;
  for (const int s : {2, 4})
    for (int32_t e = f.start[s]; e < f.start[s + 1]; ++e) EXPECT_EQ(r.grad[e], kSentinel) << s;
  for (const int s : {0, 1, 3, 5}) EXPECT_NE(r.grad[f.start[s]], kSentinel) << s;
}

TEST(FitMany, RefusesWhatTheSeriesShare) {
  const std::vector<Series> all = Make(3, false);
  Flat f;
  for (const Series &x : all) f.Add(x);
  // One call to be refused, with the code and a piece of the message that it must give.
  struct Case {
    const char *why;
    int32_t k, model, order, threads;
    double factor, tol;
    int32_t maxit, rc;
    int null;  // 1: start, 2: raw, 3: grad, 4: codes, 5: table NULL
    const char *says;
  };
  // NaN is not below 0, so a check for negative values alone would let it pass.
  const double nan = std::nan("");
  const Case cases[] = {
      {"negative count", -1, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_BAD_SERIES, 0, "k is -1"},
      {"unknown model", 3, 3, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_BAD_MODEL, 0, "model is 3"},
      {"negative threads", 3, TAVREL_FIT_GAUSSIAN, 2, -2, 0.0, 0.0, 0, TAVREL_FIT_BAD_THREADS, 0, "threads is -2"},
      {"a table for counts", 3, TAVREL_FIT_POISSON, 2, 1, 0.5, 0.0, 0, TAVREL_FIT_TABLE_WITH_COUNTS, 0, "factor is 0.5"},
      {"order 5", 3, TAVREL_FIT_GAUSSIAN, 5, 1, 0.0, 0.0, 0, TAVREL_FIT_BAD_ORDER, 0, "order is 5"},
      {"factor above 1", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 1.5, 0.0, 0, TAVREL_FIT_BAD_FACTOR, 0, "factor is 1.5"},
      // The Gaussian model has no iterations: its tol and maxit must be 0.
      {"Gaussian, tol NaN", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, nan, 0, TAVREL_FIT_BAD_ITERATION, 0, "tol is nan"},
      {"Gaussian, tol -1", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, -1.0, 0, TAVREL_FIT_BAD_ITERATION, 0, "tol is -1"},
      {"Gaussian, maxit -5", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, -5, TAVREL_FIT_BAD_ITERATION, 0, "maxit is -5"},
      {"counts, tol -1, shared", 3, TAVREL_FIT_POISSON, 2, 1, 0.0, -1.0, 0, TAVREL_FIT_BAD_ITERATION, 0, "tol is -1"},
      {"start NULL", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 1, "start is NULL"},
      {"start NULL, no series", 0, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 1, "start is NULL"},
      {"raw NULL", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 2, "raw is NULL"},
      {"deaths NULL", 3, TAVREL_FIT_POISSON, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 2, "raw (the deaths) is NULL"},
      {"grad NULL", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 3, "grad is NULL"},
      {"codes NULL", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.0, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 4, "codes is NULL"},
      {"table NULL with a factor", 3, TAVREL_FIT_GAUSSIAN, 2, 1, 0.5, 0.0, 0, TAVREL_FIT_NULL_ARGUMENT, 5,
       "table is NULL"},
  };
  for (const Case &c : cases) {
    std::vector<double> grad(f.raw.size(), kSentinel);
    std::vector<int32_t> codes(3, 99);
    char msg[TAVREL_FIT_MSG_SIZE] = "";
    // h, se, edf and diag are NULL in each case, yet the code and message must name the case's own
    // argument.
    EXPECT_EQ(TavrelFitMany(c.k, c.null == 1 ? nullptr : f.start.data(), c.model, c.order, TAVREL_FIT_REML, 0.0,
                            c.factor, c.tol, c.maxit, 0, c.threads, nullptr, c.null == 2 ? nullptr : f.raw.data(),
                            f.weight.data(), c.null == 3 ? nullptr : grad.data(), nullptr, nullptr, nullptr,
                            c.null == 4 ? nullptr : codes.data(), f.tweight.data(),
                            c.null == 5 ? nullptr : f.table.data(), msg),
              c.rc)
        << c.why;
    EXPECT_EQ(std::string(msg).rfind("TavrelFitMany rc=" + std::to_string(c.rc), 0), 0u) << msg;
    EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.why << ": " << msg;
    EXPECT_EQ(grad, std::vector<double>(f.raw.size(), kSentinel)) << c.why;
    // Even the codes stay at 99, because the refusal concerns the whole call and no series is
    // judged.
    EXPECT_EQ(codes, std::vector<int32_t>(3, 99)) << c.why;
  }
  std::vector<int32_t> bad = f.start;
  // Series 1 would have length -1. The call also passes no message buffer, and the code must still
  // come back.
  bad[2] = bad[1] - 1;  // falling
  std::vector<double> grad(f.raw.size());
  std::vector<int32_t> codes(3);
  EXPECT_EQ(TavrelFitMany(3, bad.data(), TAVREL_FIT_GAUSSIAN, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, 1, nullptr,
                          f.raw.data(), f.weight.data(), grad.data(), nullptr, nullptr, nullptr, codes.data(), nullptr,
                          nullptr, nullptr),
            TAVREL_FIT_BAD_SERIES);
  // With no series, start is still needed but the data, outputs and codes may all be NULL, and 0
  // threads is accepted.
  EXPECT_EQ(TavrelFitMany(0, f.start.data(), TAVREL_FIT_GAUSSIAN, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, 0, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            TAVREL_FIT_OK);
}

}  // namespace
