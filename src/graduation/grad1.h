// One-dimensional Whittaker-Henderson graduation.
#ifndef TAVREL_GRADUATION_GRAD1_H
#define TAVREL_GRADUATION_GRAD1_H

#include <cstdint>

namespace tavrel {

// Tests the arguments, solves (h*D'D + diag(w))*grad = w*raw (blended with the table when factor
// is not 0) and fills stat; returns 0 or the code. Never touches a message. grad may be raw,
// weight, tweight or table: it is written once the inputs have been read.
int32_t Grad1(int32_t n, int32_t order, double h, double r, double factor, const double *raw,
              const double *weight, double *grad, double *stat, const double *tweight,
              const double *table) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_GRAD1_H
