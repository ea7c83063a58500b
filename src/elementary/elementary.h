// Exponential, logarithm and integer powers computed from IEEE basic operations only, so that
// every platform gives the same bits (the C runtimes' functions differ in the last place). Each
// result is the correctly rounded one (to nearest, ties to even; exp.cpp, log.cpp and pow.cpp
// state the method and the exact guarantee of each). Special values as C's exp, log and pow:
// Exp(-inf) = +0, Log(+-0) = -inf, Log(x < 0) = NaN, Log(1) = +0, Pow(z, 0) = 1 even for a NaN z,
// Pow(+-0, e < 0) = +inf (-inf for -0 and odd e), and the sign of a negative z's power follows
// the parity of e. Used by the curve fit and the fit library; depends on nothing else here.
#ifndef TAVREL_ELEMENTARY_ELEMENTARY_H
#define TAVREL_ELEMENTARY_ELEMENTARY_H

#include <cstdint>

namespace tavrel {

double Exp(double x) noexcept;                // e^x
double Log(double x) noexcept;                // natural logarithm
double Pow(double z, std::int64_t e) noexcept;  // z^e for an integer exponent, any int64

// For the tests: each function with its fast phase skipped, and the fast phase's error
// relative to the exact result, over the bound that its rounding test assumes (so below 1).
namespace elementary {
double ExpAccurate(double x) noexcept;
double LogAccurate(double x) noexcept;
double PowAccurate(double z, std::int64_t e) noexcept;
double ExpFastError(double x) noexcept;
double LogFastError(double x) noexcept;
double PowFastError(double z, std::int64_t e) noexcept;
}  // namespace elementary

}  // namespace tavrel

#endif  // TAVREL_ELEMENTARY_ELEMENTARY_H
