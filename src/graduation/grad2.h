// Two-dimensional Whittaker-Henderson graduation of a row x col grid (row-major, (i, j) at i*col + j).
#ifndef TAVREL_GRADUATION_GRAD2_H
#define TAVREL_GRADUATION_GRAD2_H

#include <cstdint>

namespace tavrel {

// Tests the arguments, solves the banded normal equations of
//   (1 - factor)*sum weight*(g - raw)^2 + factor*sum tweight*(g - table)^2
//     + h*sum over grid rows of (Dh g)^2 + v*sum over grid columns of (Dv g)^2
// and fills stat; returns 0 or the code. Never touches a message. Meant for row >= col, where the
// band (width col*vorder + 1) is the narrower one; any row and col give a defined code. grad may
// be raw, weight, tweight or table: it is written once the inputs have been read.
int32_t Grad2(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v, double hr,
              double vr, double factor, const double *raw, const double *weight, double *grad,
              double *stat, const double *tweight, const double *table) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_GRAD2_H
