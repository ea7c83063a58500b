// The quantile of the standard normal distribution, for the intervals of the fit's results: the
// rational approximations of Wichura's algorithm AS241 (relative error below 1e-16), from IEEE
// basic operations, the square root and the library's correctly rounded logarithm, so that every
// platform gives the same bits.
#ifndef TAVREL_FIT_NORMAL_H
#define TAVREL_FIT_NORMAL_H

namespace tavrel {

// x with Phi(x) = p, for 0 < p < 1.
double NormalQuantile(double p) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_NORMAL_H
