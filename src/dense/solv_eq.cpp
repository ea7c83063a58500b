// SolvEq: a*x = b through LuDcmp on a private copy of a, then LuBksb; the result is the largest
// residual max_i |sum_k a(i, k)*x(k) - b(i)| of the caller's own a and b, or a negative code.
// Working storage: the interchanges (n int32), and the copy (n*n doubles) followed by a copy of b
// (n doubles), so that the residual is that of the caller's b when x is b. Released on every path.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/storage.h"
#include "dense/lu.h"
#include "tavrel.h"

namespace tavrel {
namespace {

constexpr double kNoInterchange = TAVREL_SOLVEQ_NO_INTERCHANGE;  // the interchange record was not obtained
constexpr double kNoCopy = TAVREL_SOLVEQ_NO_COPY;                // the copy of the matrix was not obtained

// The byte counts of the working blocks, 8*n and 8*n*n, are unsigned 32-bit numbers: one that does
// not fit is a failed request. So a negative n (2^32 + n as unsigned) or n >= 2^29 has no
// interchange record, and n > TAVREL_SOLVEQ_MAX_N has no copy of the matrix. (The copy of b
// beside the matrix does not enter the count.)
bool Fits32(std::uint64_t bytes) noexcept { return bytes <= UINT32_MAX; }
static_assert(8ull * TAVREL_SOLVEQ_MAX_N * TAVREL_SOLVEQ_MAX_N <= UINT32_MAX &&
                  8ull * (TAVREL_SOLVEQ_MAX_N + 1) * (TAVREL_SOLVEQ_MAX_N + 1) > UINT32_MAX,
              "TAVREL_SOLVEQ_MAX_N is the largest n whose copy of a fits");

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_API double SolvEq(int32_t n, const double *a, const double *b, double *x) noexcept {
  using namespace tavrel;
  const std::uint64_t un = static_cast<std::uint32_t>(n);
  if (!Fits32(8 * un)) return kNoInterchange;
  Block<int32_t> piv = Obtain<int32_t>(static_cast<std::size_t>(un));
  if (!piv) return kNoInterchange;
  if (!Fits32(8 * un * un)) return kNoCopy;  // un < 2^29 here: no 64-bit wrap
  Block<double> lu = Obtain<double>(static_cast<std::size_t>(un * un + un));
  if (!lu) return kNoCopy;

  const std::int64_t m = n;
  double *b0 = lu.get() + m * m;  // b as it came, whatever is written into x
  for (std::int64_t e = 0; e < m * m; ++e) lu[e] = a[e];
  for (std::int64_t i = 0; i < m; ++i) b0[i] = b[i];
  for (std::int64_t i = 0; i < m; ++i) x[i] = b0[i];
  const double rc = LuDcmp(lu.get(), n, piv.get());
  if (rc < 0.0) return rc;  // kZeroRow or kNoScale; x holds the copy of b
  LuBksb(lu.get(), n, piv.get(), x);
  piv.reset();

  // A NaN residual would never raise the maximum and could pass a solution full of NaN as
  // perfect: it gives +infinity, the worst residual there is, instead.
  // Each row's sum runs in increasing k; four rows at a time, so that four sums advance at once.
  double max = 0.0;
  bool nan = false;
  auto residual = [&](std::int64_t i, double s) {
    const double r = std::fabs(s - b0[i]);
    if (r > max) max = r;
    if (std::isnan(r)) nan = true;
  };
  std::int64_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const double *a0 = a + i * m, *a1 = a0 + m, *a2 = a1 + m, *a3 = a2 + m;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::int64_t k = 0; k < m; ++k) {
      s0 = s0 + a0[k] * x[k];
      s1 = s1 + a1[k] * x[k];
      s2 = s2 + a2[k] * x[k];
      s3 = s3 + a3[k] * x[k];
    }
    residual(i, s0), residual(i + 1, s1), residual(i + 2, s2), residual(i + 3, s3);
  }
  for (; i < m; ++i) {
    double s = 0.0;
    for (std::int64_t k = 0; k < m; ++k) s = s + a[i * m + k] * x[k];
    residual(i, s);
  }
  return nan ? std::numeric_limits<double>::infinity() : max;
}
