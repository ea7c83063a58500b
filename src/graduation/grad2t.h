// The transposed path of two-dimensional graduation, for grids with fewer rows than columns.
#ifndef TAVREL_GRADUATION_GRAD2T_H
#define TAVREL_GRADUATION_GRAD2T_H

#include <cstdint>

namespace tavrel {

// Grad2 on the col x row transposed grids with every per-direction setting exchanged, so that the
// band width is row*horder + 1; the result is transposed back and stat[2], stat[3] exchanged, so
// that they stay the measures along the caller's rows and columns. Returns kNoTransposed when
// row*col is negative or 2^31 or more, or a transposed grid cannot be obtained; then Grad2's codes.
int32_t Grad2T(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v, double hr,
               double vr, double factor, const double *raw, const double *weight, double *grad,
               double *stat, const double *tweight, const double *table) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_GRAD2T_H
