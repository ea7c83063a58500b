// e^x and ln x for the inner loops of the fit: from IEEE basic operations only (no libm, no
// fused multiply-add), so every platform gives the same bits, at some 30 operations a call. They
// are not correctly rounded as tavrel::Exp and tavrel::Log are, but within one unit in the last
// place of the exact result. Special values as C's exp and log.
#ifndef TAVREL_FIT_FAST_MATH_H
#define TAVREL_FIT_FAST_MATH_H

#include <cstdint>

namespace tavrel {

double FastExp(double x) noexcept;
double FastLog(double x) noexcept;

// y[i] = FastExp(x[i]) for i = 0 .. n-1, the same bits, in a loop that the compiler turns into
// vectors (x and y must not overlap).
void FastExpArray(std::int64_t n, const double *x, double *y) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_FAST_MATH_H
