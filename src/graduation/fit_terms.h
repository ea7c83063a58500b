// What one- and two-dimensional graduation share: the element count that an order needs, the fit
// terms that join the smoothness band, and the weighted squares of the statistics.
#ifndef TAVREL_GRADUATION_FIT_TERMS_H
#define TAVREL_GRADUATION_FIT_TERMS_H

#include <cstdint>

namespace tavrel {

// 2*order + 1 in 32-bit two's complement: an order of 2^30 or more wraps to a negative count.
int32_t MinElements(int32_t order) noexcept;

// For e = 0 .. n-1, with diag(e) = band[e*stride]: diag(e) += weight[e] and rhs[e] = weight[e]*raw[e]
// when factor is 0 (+0 or -0; tweight and table not read), otherwise, a NaN factor included,
// diag(e) += (1 - factor)*weight[e] + factor*tweight[e] and
// rhs[e] = (1 - factor)*(weight[e]*raw[e]) + factor*(tweight[e]*table[e]).
void AddFitTerms(std::int64_t n, std::int64_t stride, double factor, const double *raw,
                 const double *weight, const double *tweight, const double *table, double *band,
                 double *rhs) noexcept;

// Sum of w*(g - y)^2 from 0 in increasing e, each term the squared difference times the weight.
double WeightedSquares(std::int64_t n, const double *w, const double *g, const double *y) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_FIT_TERMS_H
