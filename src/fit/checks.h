// The argument tests of the fit functions, in the order each function makes them; the first that
// fails decides the code and writes the message, and every later test is skipped. All are made
// before any storage is obtained.
#ifndef TAVREL_FIT_CHECKS_H
#define TAVREL_FIT_CHECKS_H

#include <cstdint>

#include "fit/message.h"

namespace tavrel {

class Checks {
 public:
  explicit Checks(const char *function) noexcept : function_(function), m_(function, 0) {}
  bool ok() const noexcept { return code_ == 0; }
  int32_t Report(char *msg) const noexcept { return m_.To(msg); }

  void Order(const char *name, int32_t order) noexcept;
  void Length(const char *name, int32_t n, const char *order, int32_t value) noexcept;  // n >= 2*value + 1
  void Criterion(int32_t criterion) noexcept;
  void Smoothing(const char *name, double h) noexcept;  // 0 (chosen), or positive and finite
  void Trend(const char *name, double r) noexcept;
  void Blend(double factor) noexcept;
  void Iteration(double tol, int32_t maxit) noexcept;  // the counts model's tol in [0, 1), maxit >= 0
  void Dispersion(int32_t dispersion) noexcept;        // 0 (the Poisson variance) or 1 (estimated)
  void Threads(int32_t threads) noexcept;              // 0 or above
  void Size(std::int64_t m, std::int64_t width) noexcept;  // within the 32-bit counts of the solver
  // Each element finite and not negative.
  void NotNegative(const char *name, std::int64_t n, const double *x, int32_t code) noexcept;
  // x finite wherever w is above 0.
  void FiniteWhere(const char *name, std::int64_t n, const double *x, const char *wname, const double *w) noexcept;
  // At least q elements of w above 0 (count them as npos).
  void Enough(const char *what, std::int64_t npos, int32_t q, int32_t code) noexcept;
  // A required array that is NULL (TAVREL_FIT_NULL_ARGUMENT).
  void Given(const char *name, const void *a) noexcept;
  // GCV chosen where n+ = q leaves n+ - edf = 0 at every smoothing.
  void GcvDefined(bool chosen, int32_t criterion, std::int64_t npos, int32_t q, const char *what) noexcept;
  // A dispersion asked for where every fit interpolates (n+ at most q), at any smoothing.
  void DispersionDefined(int32_t dispersion, std::int64_t npos, int32_t q, const char *what) noexcept;
  // No x above 0 where w is 0.
  void ZeroWhere(const char *name, std::int64_t n, const double *x, const char *wname, const double *w) noexcept;
  Message &Fail(int32_t code) noexcept;

 private:
  const char *function_;
  int32_t code_ = 0;
  Message m_;
};

// How many of the n elements of w are above 0.
std::int64_t CountPositive(std::int64_t n, const double *w) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_CHECKS_H
