// Banded Cholesky solve of A*x = b, A symmetric positive definite in band storage (m rows of
// width doubles, row i holding (i, i) .. (i, i+width-1); entries past column m-1 are never read).
#ifndef TAVREL_BAND_BAND_SOLV_H
#define TAVREL_BAND_BAND_SOLV_H

#include <cstdint>

#include "tavrel.h"

namespace tavrel {

constexpr int32_t kBandNoStorage = TAVREL_NO_FACTOR;  // factor or intermediate vector not obtained
constexpr int32_t kNotPosDef = TAVREL_NOT_POS_DEF;    // a reduced diagonal element not positive and finite

// Returns 0 with x written, or one of the codes above with x untouched. band and rhs are read only;
// x may be rhs.
int32_t BandSolv(int32_t width, int32_t m, double *x, const double *rhs, const double *band) noexcept;

// The same solve in the caller's storage, with the same bits: l (width*m doubles) receives the
// factor and y (m doubles) the solution of L*y = rhs. Returns 0 with x written, or kNotPosDef
// with x untouched; l and y are then partly written. x may be rhs: rhs is read before x is written.
int32_t BandSolvIn(int32_t width, int32_t m, double *x, const double *rhs, const double *band, double *l,
                   double *y) noexcept;

// How the factor that BandSolvIn leaves in l is laid out for this width: by rows (row q holds
// L(q, q), L(q, q-1), ..., L(q, q-width+1)) or, when false, by columns (column c holds L(c, c),
// L(c+1, c), ..., L(c+width-1, c)). Entries outside the matrix are not defined.
bool FactorByRows(int32_t width) noexcept;

// The solve with the factor in the band's place: l holds the band in the factor's layout (by rows,
// a(q, q), a(q-1, q), ... in row q; by columns, the band storage itself) and receives the factor,
// y (m doubles) the solution of L*y = rhs, so that one band is all the storage the solve holds.
// Entries outside the matrix are not read. Bands wide and long enough are factored on up to
// `threads` threads (1: the calling thread alone), with the same bits for every count. Returns 0
// with x written, kNotPosDef with x untouched, or kBandNoStorage (nothing written) when the
// kernel's scratch cannot be obtained. x may be rhs.
int32_t BandSolvInPlace(int32_t width, int32_t m, double *x, const double *rhs, double *l, double *y,
                        int32_t threads) noexcept;

// The threads worth starting for a band's factorisation or inverse: the caller's alone for a band
// whose work is shorter than threads take to start and pass its blocks along (about 1 ms).
int32_t ThreadsWorth(std::int64_t width, std::int64_t m, int32_t threads) noexcept;

// The position of a(i, i+k), 0 <= k < width, in the layout BandSolvInPlace takes: i*width + k by
// columns, (i+k)*width + k by rows (where i + k < m).
inline std::int64_t BandAt(bool byRows, std::int64_t width, std::int64_t i, std::int64_t k) noexcept {
  return byRows ? (i + k) * width + k : i * width + k;
}

}  // namespace tavrel

#endif  // TAVREL_BAND_BAND_SOLV_H
