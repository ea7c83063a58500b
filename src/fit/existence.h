// Whether the counts model has a finite fit, decided from the data before any iteration. The
// penalised likelihood sum [D*theta - E*e^theta] - pen/2 rises without end along theta + t*v,
// t -> infinity, exactly when v is in the penalty's null space, 0 at every cell with deaths,
// at or below 0 at every cell with exposure and not 0 at all of them: the rates of those cells
// fall to 0 and no finite maximum exists. Otherwise one does.
//
// In one dimension with 1 + r > 0 the null space (the polynomials of degree below q, or below
// q - 1 and (1 + r)^i) is an extended Chebyshev system: a member that is not 0 has at most q - 1
// zeros counted with multiplicity, and members with any such zeros and either sign exist. Along
// the exposed cells in order, a maximal run of L cells with deaths then needs L zeros if it
// touches the first or last exposed cell, and otherwise L, or L + 1 for an odd L so that the sign
// does not change across it: there is no finite fit exactly when some exposed cell has no deaths
// and the runs need at most q - 1 zeros in all.
//
// On a grid (the tensor products of the two directions' null spaces, q = qh*qv) and for
// 1 + r <= 0 the same question is a small linear problem. Most data have deaths in enough cells
// that only v = 0 vanishes on them (the Gram matrix of the null space over those cells has full
// rank); otherwise, by Stiemke's alternative, a finite fit exists exactly when some y > 0 on the
// exposed cells without deaths and some z on those with deaths give
//   sum_c y_c*phi(c) + sum_c z_c*phi(c) = 0        (phi(c): the basis of the null space at c),
// which phase I of the simplex method (Bland's rule, q rows) decides. Cells that v may leave at
// or below 0 without their falling counting (those of a group of deaths, other than the one that
// holds it at 0) add their phi(c) with a weight >= 0 only.
#ifndef TAVREL_FIT_EXISTENCE_H
#define TAVREL_FIT_EXISTENCE_H

#include <cstdint>

#include "fit/system.h"

namespace tavrel {

// What the test found where no finite fit exists: the cells with deaths (and the first run of
// them, in one dimension), the exposed cells without, and the neutral ones.
struct Divergence {
  std::int64_t deathCells = 0, others = 0, neutral = 0;
  std::int64_t runs = 0, first = 0, last = 0;  // one dimension, ordinary trend: the runs of deaths
  bool chebyshev = false;                       // decided by the runs rather than the linear problem
};

// TAVREL_FIT_OK where a finite fit exists, TAVREL_FIT_NO_DEATHS (with why) where none does,
// TAVREL_FIT_NO_STORAGE. deaths and exposure in the system's orientation; neutral, where not
// null, marks exposed cells without deaths that v may leave at or below 0 and whose falling does
// not count (the linear problem decides then, also in one dimension).
int32_t FiniteFit(const Shape &s, const double *deaths, const double *exposure, Divergence &why,
                  const bool *neutral = nullptr) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_EXISTENCE_H
