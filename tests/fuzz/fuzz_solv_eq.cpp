// Fuzz target of SolvEq. Input: the storage request to fail, n, the shape of the matrix (general,
// made diagonally dominant, with a row of zeros), then a and b element by element. Orders past kMaxN
// are called only where they are refused before any request that could be granted: n < 0,
// n >= 2^29 (-11) and 23170 < n < 2^29 (-12, after n int32 interchanges; n is brought below 2^20
// there to keep that request small), with one-element arrays.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz.h"
#include "tavrel.h"

namespace {

using namespace tavrel::fuzz;

constexpr std::int32_t kMaxN = 64;

void Check(bool ok, const char *what) {
  if (!ok) Fail("SolvEq", what);
}

bool Zero(double x) { return x == 0.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const std::int64_t failAt = FailAt(in);
  std::int32_t n = in.Size(0, kMaxN);
  if (n >= (1 << 20) && n < (1 << 29)) n = 23171 + n % ((1 << 20) - 23171);
  if (n > kMaxN && n <= 23170) return 0;  // an n*n copy too large for a quick call
  const std::uint8_t shape = in.Byte();

  const bool readable = n >= 0 && n <= kMaxN;
  const std::size_t m = readable ? static_cast<std::size_t>(n) : 1;
  Array<double> a(m * m), b(m), x(m);
  for (std::size_t e = 0; e < m * m; ++e) a[e] = in.Real(-10, 10);
  for (std::size_t i = 0; i < m; ++i) b[i] = in.Real(-1e3, 1e3);
  if (readable && (shape & 1)) {  // each diagonal element the sum of its row's magnitudes, and more
    for (std::size_t i = 0; i < m; ++i) {
      double s = 1.0;
      for (std::size_t k = 0; k < m; ++k) s += std::fabs(a[i * m + k]);
      a[i * m + i] = (shape & 4) ? -s : s;
    }
  }
  if (readable && m > 0 && (shape & 2)) {  // a row of zeros, +0 or -0 by element
    const std::size_t i = in.Byte() % m;
    for (std::size_t k = 0; k < m; ++k) a[i * m + k] = in.Flag() ? -0.0 : 0.0;
  }
  x.Fill(kSentinel);
  const std::string a0 = a.Copy(), b0 = b.Copy(), x0 = x.Copy();

  // Rows of zeros give -1; rows of zeros and NaN are not settled here.
  bool zeroRow = false, zeroOrNanRow = false, wellPosed = readable;
  for (std::size_t i = 0; readable && i < m; ++i) {
    bool zeros = true, zerosOrNan = true;
    double off = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      const double e = a[i * m + k];
      zeros = zeros && Zero(e);
      zerosOrNan = zerosOrNan && (Zero(e) || std::isnan(e));
      if (k != i) off += std::fabs(e);
    }
    zeroRow = zeroRow || zeros;
    zeroOrNanRow = zeroOrNanRow || zerosOrNan;
    // Rows dominated by their diagonal with a margin of 1, bounded elements: |x| <= max |b|.
    wellPosed = wellPosed && Within(a.get() + i * m, m, -1e6, 1e6) && std::fabs(a[i * m + i]) >= off + 1.0;
  }
  wellPosed = wellPosed && Within(b.get(), m, -1e6, 1e6);

  tavrel::seam::Reset(failAt);
  const double rc = SolvEq(n, a.get(), b.get(), x.get());
  const bool failed = SeamFailed(failAt);
  Check(tavrel::seam::Held() == 0, "a storage block is still held after the call");
  const std::int64_t requests = tavrel::seam::Requests();
  tavrel::seam::Reset(-1);

  Check(a.Same(a0) && b.Same(b0), "a or b was changed");
  if (n < 0 || n >= (1 << 29)) {
    Check(rc == -11 && requests == 0, "an order outside 0..2^29-1 was not refused with -11 before any request");
  } else if (n > 23170) {
    Check(rc == (failed ? -11 : -12), "an order past 23170 was not refused with -12");
  } else if (failed) {
    Check(rc == -11 || rc == -12 || rc == -13, "a failed storage request did not give -11, -12 or -13");
  } else if (zeroRow) {
    Check(rc == -1, "a row of zeros did not give -1");
  } else if (!zeroOrNanRow) {
    Check(rc >= 0.0, "a matrix without a zero row was refused, or the residual is NaN");
  } else {
    Check(rc == -1 || rc >= 0.0, "neither -1 nor a residual");
  }
  if (n == 0 && !failed) Check(rc == 0.0, "n = 0 did not give 0");

  if (rc == -11 || rc == -12) {
    Check(x.Same(x0), "x was written with -11 or -12");
    return 0;
  }
  if (rc < 0.0) {
    Check(x.Same(b0), "x does not hold a copy of b with -1 or -13");
    return 0;
  }

  // The residual as documented: each row's sum in increasing k from 0, the largest magnitude,
  // +infinity when any is NaN.
  double max = 0.0;
  bool nan = false;
  for (std::size_t i = 0; i < m; ++i) {
    double s = 0.0;
    for (std::size_t k = 0; k < m; ++k) s = s + a[i * m + k] * x[k];
    const double r = std::fabs(s - b[i]);
    if (r > max) max = r;
    nan = nan || std::isnan(r);
  }
  if (nan) max = std::numeric_limits<double>::infinity();
  Check(Bits(rc) == Bits(max), "the result is not the largest residual of x");
  if (wellPosed) Check(AllFinite(x.get(), m) && std::isfinite(rc), "a dominant system gave non-finite results");

  Array<double> y(m);
  y.Fill(kSentinel);
  tavrel::seam::Reset(-1);
  const double again = SolvEq(n, a.get(), b.get(), y.get());
  Check(Bits(again) == Bits(rc) && y.Same(x.Copy()), "a repeated call gave other bits");
  // In place, x in a copy of b: the same bits, residual included.
  for (std::size_t i = 0; i < m; ++i) y[i] = b[i];
  const double inPlace = SolvEq(n, a.get(), y.get(), y.get());
  Check(Bits(inPlace) == Bits(rc) && y.Same(x.Copy()), "solving in place gave other bits");
  return 0;
}
