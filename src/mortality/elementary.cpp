// Placeholder: the C runtime's functions, until the library's own are in.
#include "mortality/elementary.h"

#include <cmath>

namespace tavrel {

double Exp(double x) noexcept { return std::exp(x); }
double Log(double x) noexcept { return std::log(x); }
double Pow(double z, std::int64_t e) noexcept { return std::pow(z, static_cast<double>(e)); }

}  // namespace tavrel
