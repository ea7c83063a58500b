// The Cholesky factor of a band whose rows reach back less far than its width: the system of
// grouped deaths on one sequence, whose band is as wide as the widest group (an open group 85+
// over 26 ages) while the other rows need only their group and the penalty. Row i of A has its
// entries in columns start[i] .. i (start rising with i, its envelope), and so has row i of L:
// the factor fills nothing outside the envelope, so that its work is sum_i (i - start[i])^2 / 2
// rather than m*width^2 / 2. The factor is held in the band's storage as the band factor holds
// it (Factor, by rows or by columns), the entries outside the envelope left 0, so that whatever
// reads a band factor (the solves, ln|A|, the condition estimate) reads this one.
#ifndef TAVREL_FIT_ENVELOPE_H
#define TAVREL_FIT_ENVELOPE_H

#include <cstdint>

namespace tavrel {

// The envelope of a sequence of m cells in k groups of cells first[g] .. first[g+1] - 1 (the last
// to m - 1) under a penalty of the given order: start[i] = min(first of i's group, i - order),
// at least 0.
void GroupsEnvelope(std::int64_t m, int32_t order, int32_t k, const int32_t *first, int32_t *start) noexcept;

// Factors the band a (m rows of width doubles in the layout of byRows, a(j, i) for j <= i in the
// place of L(i, j)) in place, its entries read within the envelope only, and solves L*L'*x = b
// (y receives the solution of L*y = b, r the reciprocals 1/L(i, i); x may be b). For row i,
// j = start[i] .. i - 1:
//   L(i, j) = (a(j, i) - sum_k L(i, k)*L(j, k)) * r(j),   L(i, i) = sqrt(a(i, i) - sum_k L(i, k)^2)
// each sum over k = max(start[i], start[j]) .. j - 1 (or i - 1), subtracting its terms from a in
// the order of k (the factor goes by columns, each column's terms taken at once from the entries
// after it); L*y = b the same way, y(i) = (b(i) - sum_k L(i, k)*y(k)) * r(i); and L'*x = y,
// x(i) = x(i) * r(i) for i falling, each x(k) then less L(i, k)*x(i). Returns false, with x
// untouched, at a pivot not positive and finite.
bool EnvelopeSolve(bool byRows, std::int64_t width, std::int64_t m, const int32_t *start, double *a, const double *b,
                   double *y, double *x, double *r) noexcept;

// The entries of Z = A^-1 within the envelope into u (m rows of width doubles, row i holding
// Z(i, i) .. Z(i, i+width-1), as SelectedInverseUpper writes them; UpperAt reads both sides), the
// others 0: for i = m-1 down to 0, last the last row whose envelope holds column i, and
// j = last down to i+1,
//   Z(i, j) = -(sum_k L(k, i)*Z(k, j)) * (1/L(i, i)),   Z(i, i) = (1/L(i, i) - sum_k L(k, i)*Z(k, i)) * (1/L(i, i))
// each sum over k = i+1 .. last, subtracting its terms from 0 (from 1/L(i, i)) in the order of k.
// The entries that the envelope holds are all that these sums read.
void EnvelopeInverse(bool byRows, std::int64_t width, std::int64_t m, const int32_t *start, const double *l,
                     double *u) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_ENVELOPE_H
