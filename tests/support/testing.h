// Helpers shared by the tests: bit comparisons, random problems, dense reference algebra.
#ifndef TAVREL_TESTS_SUPPORT_TESTING_H
#define TAVREL_TESTS_SUPPORT_TESTING_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/storage.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TAVREL_TESTS_HAVE_VALGRIND 1
#endif

namespace tavrel::testing {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::uint64_t Bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Bit-for-bit equality, so that -0 differs from +0 and a NaN equals the same NaN.
inline bool SameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same, except that any NaN matches any NaN.
inline bool SameValues(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && Bits(a[i]) != Bits(b[i])) return false;
  return true;
}

// Valgrind runs a test some 50 times slower and computes long double in double precision.
inline bool UnderValgrind() {
#ifdef TAVREL_TESTS_HAVE_VALGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// A value that no computation here produces, to show that an output was left alone.
constexpr double kSentinel = -7.25e300;

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  std::vector<double> Vector(std::size_t n, double lo, double hi) {
    std::vector<double> v(n);
    for (double &x : v) x = Uniform(lo, hi);
    return v;
  }

 private:
  std::mt19937_64 engine_;
};

// Makes the k-th storage request of the scope fail (none for -1) and reports what is still held.
class StorageSeam {
 public:
  explicit StorageSeam(std::int64_t failAt = -1) { seam::Reset(failAt); }
  ~StorageSeam() { seam::Reset(-1); }
  std::int64_t Requests() const { return seam::Requests(); }
  std::int64_t Held() const { return seam::Held(); }
  std::int64_t FromHeap() const { return seam::FromHeap(); }
};

// Dense n x n matrices, row-major, in long double for references.
using Dense = std::vector<long double>;

// Solves a*x = b by Gaussian elimination with partial pivoting in long double.
inline std::vector<long double> DenseSolve(Dense a, std::vector<long double> b) {
  const std::size_t n = b.size();
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t p = j;
    for (std::size_t i = j + 1; i < n; ++i)
      if (std::fabs(a[i * n + j]) > std::fabs(a[p * n + j])) p = i;
    for (std::size_t k = 0; k < n; ++k) std::swap(a[j * n + k], a[p * n + k]);
    std::swap(b[j], b[p]);
    for (std::size_t i = j + 1; i < n; ++i) {
      const long double f = a[i * n + j] / a[j * n + j];
      for (std::size_t k = j; k < n; ++k) a[i * n + k] -= f * a[j * n + k];
      b[i] -= f * b[j];
    }
  }
  std::vector<long double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    long double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= a[i * n + k] * x[k];
    x[i] = s / a[i * n + i];
  }
  return x;
}

// The (m - order) x m difference matrix of the coefficient row c (order + 1 entries).
inline Dense DifferenceMatrix(int m, int order, const double *c) {
  Dense d(static_cast<std::size_t>((m - order) * m), 0.0L);
  for (int i = 0; i < m - order; ++i)
    for (int k = 0; k <= order; ++k) d[static_cast<std::size_t>(i * m + i + k)] = c[k];
  return d;
}

// D'D for a difference matrix of rows x m.
inline Dense Gram(const Dense &d, int rows, int m) {
  Dense g(static_cast<std::size_t>(m * m), 0.0L);
  for (int r = 0; r < rows; ++r)
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) g[a * m + b] += d[r * m + a] * d[r * m + b];
  return g;
}

// Largest |x - y| over max |y|, the forward error of x against the reference y.
inline double RelativeError(const std::vector<double> &x, const std::vector<long double> &y) {
  long double diff = 0, size = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    diff = std::fmax(diff, std::fabs(x[i] - y[i]));
    size = std::fmax(size, std::fabs(y[i]));
  }
  return static_cast<double>(diff / size);
}

}  // namespace tavrel::testing

#endif  // TAVREL_TESTS_SUPPORT_TESTING_H
