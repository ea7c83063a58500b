// ln|P|+, the logarithm of the pseudo-determinant of the penalty (the product of its non-zero
// eigenvalues), and its derivatives in the logarithms of the smoothing factors.
//
// One dimension: P = h*D'D, whose non-zero eigenvalues are h times those of D*D', so
//   ln|P|+ = (n - q)*ln h + ln det(D*D').
// D*D' is far too ill-conditioned to factor for long sequences (order 4 from n = 1095): its
// determinant comes from the null space of D instead. For any basis N (n x q) of that null space,
//   det(D*D') = det(N'N) / det(N_top)^2      (N_top the first q rows of N)
// because the last n - q columns of D form a triangle with c[order] = 1 on its diagonal. Without a
// trend the monomials give the closed form
//   det(D*D') = prod_{k<q} [(k!)^4/((2k)!(2k+1)!) * prod_{j=-k..k} (n + j)] / (prod_{k<q} k!)^2;
// with one, the basis binom(i, k) (k < q - 1) and g(i) = sum_{k>=q-1} binom(i, k)*r^(k-q+1), the
// trend's (1 + r)^i less its first q - 1 binomial terms over r^(q-1), has N_top = I, so that
// det(D*D') = det(N'N), a q x q Gram matrix.
//
// Two dimensions, rows of length c along h (order qh) and columns of length r down v (order qv):
// P = h*(I (x) Sh) + v*(Sv (x) I) has the eigenvalues h*s_a + v*t_b. With sigma_a > 0 the c - qh
// eigenvalues of Dh*Dh' and Mv = Dv*Dv' the (r - qv)-band of the column operator,
//   ln|P|+ = sum_a ln det(v*Mv + h*sigma_a*I) + qv*((c - qh)*ln h + ln det(Dh*Dh'))
//            + qh*((r - qv)*ln v + ln det(Mv))
// which counts every pair (a, b) not both zero once: both non-zero, then t_b = 0 (qv of them),
// then s_a = 0 (qh). The sigma_a are the squares of the singular values of Dh, the positive
// eigenvalues of [0 Dh'; Dh 0] (their error is eps*|Dh| on sqrt(sigma_a), not on sigma_a). Each
// long-side determinant is a band factor of width qv + 1: by Cholesky where v*Mv + mu*I is well
// conditioned, otherwise as the triangle of a QR factorisation of [sqrt(v)*Dv', sqrt(mu)*I] by
// Givens rotations, whose error is relative to Dv rather than to Mv.
#ifndef TAVREL_FIT_PENALTY_H
#define TAVREL_FIT_PENALTY_H

#include <cstdint>

#include "common/storage.h"

namespace tavrel {

// ln det(D*D') for the difference operator of this order (1..4) and trend over n > order points,
// by the identity above: the closed form without a trend, the Gram matrix of the null space with
// one. No storage; O(n*order^2) with a trend, O(order^2) without.
double LogDetGram(int32_t order, double r, std::int64_t n) noexcept;

class Penalty {
 public:
  // One dimension, n points: TAVREL_FIT_OK (or _NOT_POSDEF should the Gram matrix of the null
  // space not be positive definite, which a full-rank D rules out).
  int32_t Prepare1(int32_t n, int32_t order, double r) noexcept;
  // Two dimensions, row x col in the orientation of the system (row >= col): TAVREL_FIT_OK or
  // _NO_STORAGE (or _NOT_POSDEF should the eigenvalues of the short side not settle).
  int32_t Prepare2(int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr, double vr) noexcept;

  // ln|P|+ at h = e^rhoH, v = e^rhoV (v, rhoV unused in one dimension); with dh (and dv) not
  // null, also its derivatives in rhoH (and rhoV). NaN if a long-side factor has no positive
  // diagonal, which a positive mu rules out.
  double Value(double h, double v, double rhoH, double rhoV, double *dh, double *dv) noexcept;

 private:
  // The band factor of v*Mv + mu*I into l_ (by columns); false if it has a diagonal entry that
  // is not positive.
  bool FactorLong(double v, double mu) noexcept;

  bool grid_ = false;
  std::int64_t c_ = 0, r_ = 0, qh_ = 0, qv_ = 0;  // one dimension: c_ = n, qh_ = order
  double vr_ = 0.0, ldetH_ = 0.0, ldetV_ = 0.0, normV_ = 0.0;  // normV_: a bound of |Mv|
  Block<double> sigma_, gram_, band_, l_, z_, work_;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_PENALTY_H
