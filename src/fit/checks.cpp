/*
 * Checks arguments one rule at a time and turns the first breach into an error code with a
 * readable message. The object carries that state: a nonzero code makes ok() false, and each test
 * asks ok() before looking at its argument, so the order of the calls decides which error is told.
 * The tests over arrays stop at the first bad element and quote its index. CountPositive supplies
 * the count that the tests on positive weights compare with q.
 */
#include "fit/checks.h"

#include <cmath>
#include <limits>

#include "tavrel/fit.h"

namespace tavrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool Finite(double x) { return x > -kInf && x < kInf; }  // NaN fails

}  // namespace

// Does not ask ok() itself, so a second call would replace the first failure; callers must test
// first. The reference is to the member that Report later writes out, so text streamed into it
// becomes part of the report.
Message &Checks::Fail(int32_t code) noexcept {
  code_ = code;
  m_ = Message(function_, code);
  return m_;
}

void Checks::Order(const char *name, int32_t order) noexcept {
  if (ok() && (order < 1 || order > 4)) Fail(TAVREL_FIT_BAD_ORDER) << name << " is " << order << "; it must be 1 to 4";
}

void Checks::Length(const char *name, int32_t n, const char *order, int32_t value) noexcept {
  // The bound is formed in 32 bits, so Order should see the value first: a refused order then
  // never reaches the product. Order 4 needs n >= 9.
  if (ok() && n < 2 * value + 1)
    Fail(TAVREL_FIT_TOO_FEW) << name << " is " << n << "; " << order << " " << value << " needs at least "
                             << 2 * value + 1;
}

void Checks::Criterion(int32_t criterion) noexcept {
  // A range test suffices only while the criterion codes are consecutive from REML to BIC.
  if (ok() && (criterion < TAVREL_FIT_REML || criterion > TAVREL_FIT_BIC))
    Fail(TAVREL_FIT_BAD_CRITERION) << "criterion is " << criterion << "; it must be 1 (REML), 2 (GCV), 3 (AIC) or 4 (BIC)";
}

void Checks::Smoothing(const char *name, double h) noexcept {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (ok() && !(h >= 0.0 && h < kInf))
    Fail(TAVREL_FIT_BAD_SMOOTHING) << name << " is " << h << "; it must be above 0, or 0 to choose it";
}

void Checks::Trend(const char *name, double r) noexcept {
  if (ok() && !Finite(r)) Fail(TAVREL_FIT_BAD_TREND) << name << " is " << r << "; it must be finite";
}

void Checks::Blend(double factor) noexcept {
  if (ok() && !(factor >= 0.0 && factor <= 1.0))
    Fail(TAVREL_FIT_BAD_FACTOR) << "factor is " << factor << "; it must be in [0, 1]";
}

void Checks::Iteration(double tol, int32_t maxit) noexcept {
  if (ok() && !(tol >= 0.0 && tol < 1.0))
    Fail(TAVREL_FIT_BAD_ITERATION) << "tol is " << tol << "; it must be in [0, 1), 0 for the default";
  // ok() is asked again so that a bad maxit cannot overwrite the message about tol.
  if (ok() && maxit < 0)
    Fail(TAVREL_FIT_BAD_ITERATION) << "maxit is " << maxit << "; it must be 0 (the default) or above";
}

void Checks::Size(std::int64_t m, std::int64_t width) noexcept {
  // The test on m comes first and short-circuits, which keeps the 64-bit product from overflowing
  // for 32-bit widths. With m = 2147483647, width 2 gives 4294967294 and passes; width 3 is
  // refused.
  if (ok() && (m > INT32_MAX || m * width > std::int64_t{UINT32_MAX}))
    Fail(TAVREL_FIT_TOO_LARGE) << m << " elements in a band of width " << width
                               << " are more than 32-bit counts hold";
}

void Checks::NotNegative(const char *name, std::int64_t n, const double *x, int32_t code) noexcept {
  if (!ok()) return;
  for (std::int64_t e = 0; e < n; ++e)
    if (!(x[e] >= 0.0 && x[e] < kInf)) {
      Fail(code) << name << "[" << e << "] is " << x[e] << "; it must be finite and not negative";
      return;
    }
}

void Checks::FiniteWhere(const char *name, std::int64_t n, const double *x, const char *wname,
                         const double *w) noexcept {
  if (!ok()) return;
  // A NaN weight compares false and skips its element, so the weights need their own test.
  for (std::int64_t e = 0; e < n; ++e)
    if (w[e] > 0.0 && !Finite(x[e])) {
      Fail(TAVREL_FIT_BAD_VALUE) << name << "[" << e << "] is " << x[e] << " with " << wname << " " << w[e]
                                 << "; a value with a positive weight must be finite";
      return;
    }
}

void Checks::Enough(const char *what, std::int64_t npos, int32_t q, int32_t code) noexcept {
  // Equality passes here: with q = 2, two positive weights are enough, yet GcvDefined and
  // DispersionDefined can still refuse them.
  if (ok() && npos < q)
    Fail(code) << npos << " " << what << ", fewer than the " << q
               << " that the differences need: the system is singular";
}

void Checks::Dispersion(int32_t dispersion) noexcept {
  if (ok() && dispersion != 0 && dispersion != 1)
    Fail(TAVREL_FIT_BAD_DISPERSION) << "dispersion is " << dispersion
                                    << "; it must be 0 (the Poisson variance) or 1 (estimated)";
}

void Checks::Threads(int32_t threads) noexcept {
  if (ok() && threads < 0) Fail(TAVREL_FIT_BAD_THREADS) << "threads is " << threads << "; it must be 0 or above";
}

// Must come before the array tests, which read their pointers unchecked.
void Checks::Given(const char *name, const void *a) noexcept {
  if (ok() && a == nullptr) Fail(TAVREL_FIT_NULL_ARGUMENT) << name << " is NULL; it must point to the array";
}

void Checks::GcvDefined(bool chosen, int32_t criterion, std::int64_t npos, int32_t q, const char *what) noexcept {
  if (ok() && chosen && criterion == TAVREL_FIT_GCV && npos <= q)
    Fail(TAVREL_FIT_GCV_UNDEFINED) << "GCV is undefined: n+ = " << npos << " " << what << ", as many as the " << q
                                   << " functions that the differences leave unpenalised, so every fit interpolates "
                                      "and n+ - edf is 0; choose the smoothing by REML, AIC or BIC, or fix it";
}

void Checks::DispersionDefined(int32_t dispersion, std::int64_t npos, int32_t q, const char *what) noexcept {
  if (ok() && dispersion == 1 && npos <= q)
    Fail(TAVREL_FIT_DISPERSION_UNDEFINED)
        << "the dispersion cannot be estimated at any smoothing: the fit interpolates the data (n+ = " << npos << " "
        << what << ", as many as the " << q << " unpenalised functions, so n+ - edf is 0); fit with the Poisson variance";
}

void Checks::ZeroWhere(const char *name, std::int64_t n, const double *x, const char *wname,
                       const double *w) noexcept {
  if (!ok()) return;
  for (std::int64_t e = 0; e < n; ++e)
    if (x[e] > 0.0 && w[e] == 0.0) {
      Fail(TAVREL_FIT_UNEXPOSED_DEATHS) << name << "[" << e << "] is " << x[e] << " where " << wname
                                        << " is 0";
      return;
    }
}

std::int64_t CountPositive(std::int64_t n, const double *w) noexcept {
  std::int64_t k = 0;
  for (std::int64_t e = 0; e < n; ++e) k += w[e] > 0.0 ? 1 : 0;
  return k;
}

}  // namespace tavrel
