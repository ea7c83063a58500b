// LU decomposition with scaled partial pivoting (Crout), and the substitutions that solve with it.
// Matrices are n x n doubles, row-major: element (i, k) at i*n + k.
#ifndef TAVREL_DENSE_LU_H
#define TAVREL_DENSE_LU_H

#include <cstdint>

#include "tavrel.h"

namespace tavrel {

constexpr double kZeroRow = TAVREL_SOLVEQ_ZERO_ROW;  // a row of the matrix has no non-zero element
constexpr double kNoScale = TAVREL_SOLVEQ_NO_SCALE;  // the scale vector was not obtained
constexpr double kTinyPivot = 1e-20;  // stands in for a pivot that is exactly zero

// Factors a in place, P*a = L*U: below the diagonal the multipliers of L (unit diagonal not
// stored), on and above it U. piv[j] is the row exchanged with row j at step j, a sequence of
// exchanges to replay in increasing j, not a permutation. Returns 0 (also for n <= 0), kZeroRow
// before a or piv is written, or kNoScale with nothing written.
double LuDcmp(double *a,       // n*n, overwritten by the factors
              int32_t n,       // order
              int32_t *piv     // n interchanges, written
              ) noexcept;

// LuDcmp with the trailing updates in AVX2 vectors or in portable code; the same bits either way.
double LuDcmpWith(bool avx2, double *a, int32_t n, int32_t *piv) noexcept;

// a(i, c) -= a(i, k0)*a(k0, c) + ... + a(i, k1-1)*a(k1-1, c), the products subtracted one at a time
// in increasing k, for rows i and columns c in [k1, n): the update of the trailing matrix by the
// panel of columns k0 .. k1-1.
void LuTrailing(double *a, std::int64_t n, std::int64_t k0, std::int64_t k1) noexcept;
void LuTrailingAvx2(double *a, std::int64_t n, std::int64_t k0, std::int64_t k1) noexcept;

// ai[c] -= lik*uk[c] for c in [c0, c1): one product of the update on one row.
void LuRow(double *ai, const double *uk, double lik, std::int64_t c0, std::int64_t c1) noexcept;
void LuRowAvx2(double *ai, const double *uk, double lik, std::int64_t c0, std::int64_t c1) noexcept;

// The same products for rows i0 .. i1-1 and columns c0 .. c1-1 alone, one row at a time.
void LuUpdate(double *a, std::int64_t n, std::int64_t i0, std::int64_t i1, std::int64_t c0,
              std::int64_t c1, std::int64_t k0, std::int64_t k1) noexcept;

// Solves with the factors of LuDcmp: x holds the right-hand side on entry, the solution on return.
void LuBksb(const double *a,    // n*n factors from LuDcmp, read only
            int32_t n,          // order
            const int32_t *piv, // n interchanges from LuDcmp, read only
            double *x           // n values, overwritten
            ) noexcept;

}  // namespace tavrel

#endif  // TAVREL_DENSE_LU_H
