// Banded Cholesky solve of A*x = b, A symmetric positive definite in band storage (m rows of
// width doubles, row i holding (i, i) .. (i, i+width-1); entries past column m-1 are never read).
#ifndef TAVREL_BAND_BAND_SOLV_H
#define TAVREL_BAND_BAND_SOLV_H

#include <cstdint>

namespace tavrel {

constexpr int32_t kBandNoStorage = -4;   // factor or intermediate vector not obtained
constexpr int32_t kNotPosDef = -21;      // a reduced diagonal element is not positive

// Returns 0 with x written, or one of the codes above with x untouched. band and rhs are read only.
int32_t BandSolv(int32_t width, int32_t m, double *x, const double *rhs, const double *band) noexcept;

}  // namespace tavrel

#endif  // TAVREL_BAND_BAND_SOLV_H
