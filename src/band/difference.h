// Trend-modified difference operators and the band of the smoothness matrix s*D'D.
//
// D is the (m - order) x m matrix whose row i applies c[0]*u[i] + ... + c[order]*u[i + order].
// Band storage is row-major: row i holds the elements (i, i), (i, i+1), ..., (i, i+width-1).
#ifndef TAVREL_BAND_DIFFERENCE_H
#define TAVREL_BAND_DIFFERENCE_H

#include <array>
#include <cstdint>

namespace tavrel {

using CoefRow = std::array<double, 5>;

// Room for the widest pattern: 2*4 + 1 rows of 4 + 1 doubles.
constexpr int kPatternRoom = 45;

// Coefficients of the difference of this order (1..4), less r times the difference of the order
// below; order 1 takes the identity row as its order 0, giving (-1 - r, 1).
CoefRow DiffCoef(int32_t order, double r) noexcept;

// Writes the min(2*order + 1, m) distinct upper-band rows of s*D'D, each order + 1 wide, into
// pattern (kPatternRoom doubles) and returns how many there are.
int32_t BandPat(int32_t order, int32_t m, double s, double r, double *pattern) noexcept;

// Overwrites the first pwidth entries of band rows 0..m-1 (row i at i*stride) with their pattern
// rows: the first order rows, the interior row repeated, then the last order rows.
void BandFill(int32_t order, int32_t prows, int32_t pwidth, int32_t m, std::int64_t stride,
              const double *pattern, double *band) noexcept;

// Sum over i = 0..m-order-1 of (sum_k c[k]*u[i+k])^2, the measure that s*D'D weighs; 0 if m <= order.
double SmoothSum(int32_t order, int32_t m, double r, const double *u) noexcept;

}  // namespace tavrel

#endif  // TAVREL_BAND_DIFFERENCE_H
