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

// The code that runs the updates of the factorisation; all give the same bits. Only the target's
// own vector kernel exists beside the portable one.
enum class LuKernel {
  kPortable,  // any processor
#if defined(__x86_64__)
  kAvx2,      // where the processor has AVX2
#elif defined(__aarch64__)
  kNeon,      // every aarch64 processor
#endif
};

// The kernel that LuDcmp takes on this processor.
LuKernel ChooseLuKernel() noexcept;

// LuDcmp with the updates of the kernel given.
double LuDcmpWith(LuKernel kernel, double *a, int32_t n, int32_t *piv) noexcept;

// a(i, c) -= a(i, k0)*a(k0, c) + ... + a(i, k1-1)*a(k1-1, c), the products subtracted one at a time
// in increasing k, for rows i and columns c in [k1, n): the update of the trailing matrix by the
// panel of columns k0 .. k1-1.
void LuTrailing(double *a, std::int64_t n, std::int64_t k0, std::int64_t k1) noexcept;

// ai[c] -= lik*uk[c] for c in [c0, c1): one product of the update on one row.
void LuRow(double *ai, const double *uk, double lik, std::int64_t c0, std::int64_t c1) noexcept;

#if defined(__x86_64__)
void LuTrailingAvx2(double *a, std::int64_t n, std::int64_t k0, std::int64_t k1) noexcept;
void LuRowAvx2(double *ai, const double *uk, double lik, std::int64_t c0, std::int64_t c1) noexcept;
#elif defined(__aarch64__)
void LuTrailingNeon(double *a, std::int64_t n, std::int64_t k0, std::int64_t k1) noexcept;
void LuRowNeon(double *ai, const double *uk, double lik, std::int64_t c0, std::int64_t c1) noexcept;
#endif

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
