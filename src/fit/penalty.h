// ln|P|+, the logarithm of the pseudo-determinant of the penalty (the product of its non-zero
// eigenvalues), and its derivatives in the logarithms of the smoothing factors.
//
// One dimension: P = h*D'D, whose non-zero eigenvalues are h times those of the band D*D', so
//   ln|P|+ = (n - q)*ln h + ln det(D*D').
// Two dimensions, rows of length c along h (order qh) and columns of length r down v (order qv):
// P = h*(I (x) Sh) + v*(Sv (x) I) has the eigenvalues h*s_a + v*t_b. With sigma_a > 0 the c - qh
// eigenvalues of Dh*Dh' and Mv = Dv*Dv' the (r - qv)-band of the column operator,
//   ln|P|+ = sum_a ln det(v*Mv + h*sigma_a*I) + qv*((c - qh)*ln h + ln det(Dh*Dh'))
//            + qh*((r - qv)*ln v + ln det(Mv))
// which counts every pair (a, b) not both zero once: both non-zero, then t_b = 0 (qv of them),
// then s_a = 0 (qh). The eigenvalues of the short side are computed once; each long-side
// determinant is a band factorisation of width qv + 1.
#ifndef TAVREL_FIT_PENALTY_H
#define TAVREL_FIT_PENALTY_H

#include <cstdint>

#include "common/storage.h"

namespace tavrel {

// D*D' of the difference operator of this order and trend over m points: m - order rows of
// order + 1 doubles, row i holding (i, i) .. (i, i + order), zero past the last column. D*D' is
// Toeplitz: (D*D')(i, i+k) = sum_a c[a]*c[a-k].
void DifferenceGram(int32_t order, double r, std::int64_t m, double *band) noexcept;

class Penalty {
 public:
  // One dimension, n points; returns 0 or a code of fit/codes.h.
  int32_t Prepare1(int32_t n, int32_t order, double r) noexcept;
  // Two dimensions, row x col in the orientation of the system (row >= col).
  int32_t Prepare2(int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr, double vr) noexcept;

  // ln|P|+ at h = e^rhoH, v = e^rhoV (v, rhoV unused in one dimension); with dh (and dv) not
  // null, also its derivatives in rhoH (and rhoV).
  double Value(double h, double v, double rhoH, double rhoV, double *dh, double *dv) noexcept;

 private:
  bool grid_ = false;
  std::int64_t c_ = 0, r_ = 0, qh_ = 0, qv_ = 0;  // one dimension: c_ = n, qh_ = order
  double ldetH_ = 0.0, ldetV_ = 0.0;
  Block<double> sigma_, gram_, band_, l_, z_, work_;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_PENALTY_H
