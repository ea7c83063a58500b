// Eigenvalues of a small dense symmetric matrix, from IEEE basic operations and square roots
// only, so that every platform gives the same bits.
#ifndef TAVREL_FIT_EIGEN_H
#define TAVREL_FIT_EIGEN_H

#include <cstdint>

namespace tavrel {

// The eigenvalues of the symmetric n x n matrix a (row-major; destroyed) into d, ascending.
// e: n doubles of work. Returns false when the iterations do not settle (not seen in practice).
bool SymmetricEigenvalues(std::int64_t n, double *a, double *d, double *e) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_EIGEN_H
