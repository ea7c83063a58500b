// Exponential, logarithm and integer powers computed from IEEE basic operations only, so that
// every platform gives the same bits (the C runtimes' functions differ in the last place).
#ifndef TAVREL_MORTALITY_ELEMENTARY_H
#define TAVREL_MORTALITY_ELEMENTARY_H

#include <cstdint>

namespace tavrel {

double Exp(double x) noexcept;                // e^x
double Log(double x) noexcept;                // natural logarithm
double Pow(double z, std::int64_t e) noexcept;  // z^e for an integer exponent

}  // namespace tavrel

#endif  // TAVREL_MORTALITY_ELEMENTARY_H
