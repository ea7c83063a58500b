// A mixed set of calls to the four exported functions, each with its own inputs, and what a call
// gives: the code or residual, every output element and every byte of the message buffer. The
// concurrency tests make the same calls from many threads at once and compare the bits.
#ifndef TAVREL_TESTS_CONCURRENCY_CALLS_H
#define TAVREL_TESTS_CONCURRENCY_CALLS_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavrel.h"

namespace tavrel::concurrency {

enum class Kind { kL1G, kL2G, kSolvEq, kMortFn };

struct Call {
  std::string why;
  Kind kind;
  std::vector<int32_t> ints;              // the integer arguments, in the order of the declaration
  std::vector<double> reals;              // the real arguments, likewise
  std::vector<std::vector<double>> arrays;  // the input arrays, likewise (empty for NULL)
  std::size_t gradSize, statSize;         // room of the outputs
  int repeat;                             // how often each thread makes the call a round; 0: once in all
};

struct Outcome {
  std::uint64_t value;  // the bits of the code (as a double) or of the residual
  std::vector<double> grad, stat;
  std::vector<char> msg;

  bool operator==(const Outcome &o) const {
    auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    return value == o.value && same(grad, o.grad) && same(stat, o.stat) && msg == o.msg;
  }
};

constexpr double kSentinel = -7.25e300;
constexpr std::size_t kMsgRoom = TAVREL_L2G_MSG_SIZE + 16;

inline std::uint64_t Bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline const double *Data(const std::vector<double> &v) { return v.empty() ? nullptr : v.data(); }

// Makes the call on the given inputs (the caller's own copy of c.arrays), outputs and message
// buffer starting from sentinels, so that whatever is written or left alone shows in the outcome.
inline Outcome Make(const Call &c, const std::vector<std::vector<double>> &in) {
  Outcome o{0, std::vector<double>(std::max<std::size_t>(c.gradSize, 1), kSentinel),
            std::vector<double>(std::max<std::size_t>(c.statSize, 1), kSentinel), std::vector<char>(kMsgRoom, '#')};
  const std::vector<int32_t> &i = c.ints;
  const std::vector<double> &r = c.reals;
  char *msg = o.msg.data();
  switch (c.kind) {
    case Kind::kL1G:
      o.value = Bits(TavrelL1G(i[0], i[1], r[0], r[1], r[2], Data(in[0]), Data(in[1]), o.grad.data(), o.stat.data(),
                               Data(in[2]), Data(in[3]), msg));
      break;
    case Kind::kL2G:
      o.value = Bits(TavrelL2G(i[0], i[1], i[2], i[3], r[0], r[1], r[2], r[3], r[4], Data(in[0]), Data(in[1]),
                               o.grad.data(), o.stat.data(), Data(in[2]), Data(in[3]), msg));
      break;
    case Kind::kSolvEq:
      o.value = Bits(SolvEq(i[0], Data(in[0]), Data(in[1]), o.grad.data()));
      break;
    case Kind::kMortFn:
      o.value = Bits(MortFn(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], Data(in[0]), Data(in[1]), o.grad.data(),
                            o.stat.data()));
      break;
  }
  return o;
}

class Builder {
 public:
  explicit Builder(std::uint64_t seed) : rng_(seed) {}
  double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  // Mortality-like rates growing along the sequence (or grid rows), with noise.
  std::vector<double> Rates(std::size_t n, double growth) {
    std::vector<double> v(n);
    for (std::size_t e = 0; e < n; ++e) v[e] = 0.0005 * std::exp(growth * static_cast<double>(e)) * U(0.8, 1.2);
    return v;
  }
  std::vector<double> Weights(std::size_t n) {
    std::vector<double> v(n);
    for (double &x : v) x = U(0.5, 2);
    return v;
  }

  Call L1G(std::string why, int32_t n, int32_t order, double h, double r, double factor, int repeat) {
    const std::size_t m = static_cast<std::size_t>(std::max(n, 0));
    std::vector<std::vector<double>> a = {Rates(m, 0.05), Weights(m), {}, {}};
    if (factor != 0) a[2] = Weights(m), a[3] = Rates(m, 0.05);
    return {std::move(why), Kind::kL1G, {n, order}, {h, r, factor}, std::move(a), m, 5, repeat};
  }

  Call L2G(std::string why, int32_t row, int32_t col, int32_t horder, int32_t vorder, double factor, int repeat) {
    const std::size_t m = static_cast<std::size_t>(std::max(row, 0)) * static_cast<std::size_t>(std::max(col, 0));
    std::vector<std::vector<double>> a = {Rates(m, 0.002), Weights(m), {}, {}};
    if (factor != 0) a[2] = Weights(m), a[3] = Rates(m, 0.002);
    return {std::move(why), Kind::kL2G, {row, col, horder, vorder},
            {U(0.1, 10), U(0.1, 10), U(-0.02, 0.02), U(-0.02, 0.02), factor}, std::move(a), m, 5, repeat};
  }

  // A diagonally dominant system of order n.
  Call Solve(std::string why, int32_t n, int repeat) {
    const std::size_t m = static_cast<std::size_t>(std::max(n, 0));
    std::vector<double> a(m * m), b(m);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t k = 0; k < m; ++k) a[i * m + k] = i == k ? U(2, 3) * static_cast<double>(m) : U(-1, 1);
      b[i] = U(-1, 1);
    }
    return {std::move(why), Kind::kSolvEq, {n}, {}, {a, b}, m, 0, repeat};
  }

  Call Mort(std::string why, int32_t dfirst, int32_t dlast, int32_t ofirst, int32_t olast, int32_t plow, int32_t phigh,
            int32_t force, int32_t logit, int repeat) {
    const std::size_t ages = static_cast<std::size_t>(std::clamp(dlast - dfirst + 1, 1, 200));
    std::vector<double> raw(ages), weight = Weights(ages);
    for (std::size_t i = 0; i < ages; ++i)
      raw[i] = std::exp(-9.5 + 0.08 * (dfirst + static_cast<double>(i))) * U(0.9, 1.1);
    const std::size_t outputs = static_cast<std::size_t>(std::clamp(olast - ofirst + 1, 1, 200));
    const std::size_t stats = static_cast<std::size_t>(std::clamp(phigh - plow + 3, 3, 14));
    return {std::move(why), Kind::kMortFn, {dfirst, dlast, ofirst, olast, plow, phigh, force, logit}, {},
            {raw, weight}, outputs, stats, repeat};
  }

 private:
  std::mt19937_64 rng_;
};

// Every kernel and every path: the narrow band kernel (widths up to 8), the column kernel (9 to
// 15, or any width without AVX2), the block kernel (16 and up, and past 320 its blocks of 32
// rows), the transposed grids, the unblocked and blocked LU, the curve fits with each switch,
// and failures of every kind with their messages. repeat sets the mix.
inline std::vector<Call> MixedCalls() {
  Builder b(20240611);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Call> c;
  for (int32_t order = 1; order <= 4; ++order) {
    c.push_back(b.L1G("sequence, short", 2 * order + 1, order, 1, 0, 0, 4));
    c.push_back(b.L1G("sequence", 110, order, std::pow(10.0, order), 0.01, 0, 4));
    c.push_back(b.L1G("sequence with a table", 300, order, 50, -0.02, 0.3, 2));
  }
  c.push_back(b.L1G("too few elements", 8, 4, 1, 0, 0, 2));
  c.push_back(b.L1G("order 5", 20, 5, 1, 0, 0, 2));
  Call negative = b.L1G("negative weight", 20, 2, 1, 0, 0, 2);
  negative.arrays[1][7] = -1;
  c.push_back(negative);
  c.push_back(b.L1G("h not positive", 20, 2, 0, 0, 0, 2));
  c.push_back(b.L1G("factor above 1", 20, 2, 1, 0, 1.5, 2));
  c.push_back(b.L1G("NaN h", 20, 2, nan, 0, 0, 2));

  c.push_back(b.L2G("grid, narrow band", 12, 3, 1, 2, 0, 4));
  c.push_back(b.L2G("grid, column kernel", 20, 5, 2, 2, 0.2, 3));
  c.push_back(b.L2G("grid, block kernel", 40, 16, 3, 1, 0, 3));
  c.push_back(b.L2G("grid, wide block kernel", 50, 24, 2, 4, 0.4, 1));
  c.push_back(b.L2G("transposed grid, block kernel", 16, 45, 2, 2, 0, 2));
  c.push_back(b.L2G("transposed grid, narrow band", 3, 30, 2, 1, 0.5, 3));
  c.push_back(b.L2G("grid, blocks of 32 rows", 84, 81, 1, 4, 0, 0));  // 80 ms: once a thread
  c.push_back(b.L2G("grid, order 5", 11, 11, 5, 1, 0, 2));
  c.push_back(b.L2G("transposed grid, too few rows", 4, 11, 1, 2, 0, 2));
  Call tnegative = b.L2G("negative table weight", 9, 7, 1, 1, 0.5, 2);
  tnegative.arrays[2][30] = -1;
  c.push_back(tnegative);
  Call tnan = b.L2G("transposed grid, NaN v", 5, 9, 2, 2, 0, 2);
  tnan.reals[1] = nan;
  c.push_back(tnan);
  Call zero = b.L2G("all weights zero", 7, 7, 2, 2, 0, 2);
  std::fill(zero.arrays[1].begin(), zero.arrays[1].end(), 0.0);
  c.push_back(zero);

  for (int32_t n : {0, 1, 7, 63, 64, 97}) c.push_back(b.Solve("dense system", n, n >= 64 ? 1 : 4));
  c.push_back(b.Solve("dense system, two panels and a tail", 150, 1));
  Call row = b.Solve("zero row", 10, 3);
  std::fill(row.arrays[0].begin() + 30, row.arrays[0].begin() + 40, 0.0);
  c.push_back(row);
  Call singular = b.Solve("singular, no zero row", 70, 1);
  for (std::size_t k = 0; k < 70; ++k) singular.arrays[0][5 * 70 + k] = singular.arrays[0][6 * 70 + k];
  c.push_back(singular);
  Call poisoned = b.Solve("NaN element", 12, 3);
  poisoned.arrays[0][13] = nan;
  c.push_back(poisoned);
  c.push_back({"negative order", Kind::kSolvEq, {-3}, {}, {{}, {}}, 3, 0, 3});

  for (int32_t force = 0; force <= 1; ++force)
    for (int32_t logit = 0; logit <= 1; ++logit) {
      c.push_back(b.Mort("curve fit", 30, 90, 20, 110, 0, 2, force, logit, 4));
      c.push_back(b.Mort("curve fit, ten powers", 20, 100, 0, 120, 0, 9, force, logit, 2));
    }
  c.push_back(b.Mort("curve fit, negative powers", 1, 60, 1, 80, -2, 1, 0, 1, 3));
  c.push_back(b.Mort("phigh < plow", 30, 60, 30, 60, 2, 1, 0, 0, 2));
  c.push_back(b.Mort("olast < ofirst", 30, 60, 60, 30, 0, 1, 0, 0, 2));
  c.push_back(b.Mort("too many ages", 0, 121, 0, 10, 0, 1, 0, 0, 2));
  c.push_back(b.Mort("power of age 0", 0, 60, 0, 60, -1, 1, 0, 0, 2));
  Call unweighted = b.Mort("weights summing to 0", 30, 60, 30, 60, 0, 2, 0, 0, 2);
  std::fill(unweighted.arrays[1].begin(), unweighted.arrays[1].end(), 0.0);
  c.push_back(unweighted);
  return c;
}

// A start line for threads: each arrives and waits until all have, so that their calls overlap.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void ArriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

#if defined(__SANITIZE_THREAD__)
#define TAVREL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVREL_UNDER_TSAN 1
#endif
#endif

#if defined(TAVREL_UNDER_TSAN)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif

}  // namespace tavrel::concurrency

#endif  // TAVREL_TESTS_CONCURRENCY_CALLS_H
