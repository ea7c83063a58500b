// The peer a user would pick instead: LAPACK's banded and dense solvers from OpenBLAS, called
// through their Fortran interfaces and run single-threaded.
#ifndef TAVREL_BENCH_PEER_H
#define TAVREL_BENCH_PEER_H

#include <cstring>
#include <vector>

#if TAVREL_BENCH_PEER
extern "C" {
void dpbsv_(const char *uplo, const int *n, const int *kd, const int *nrhs, double *ab, const int *ldab,
            double *b, const int *ldb, int *info);
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb,
            int *info);
void openblas_set_num_threads(int num_threads);
}

namespace peer {

// OpenBLAS starts its worker threads when it loads; they must not compete with the other cases.
inline void SingleThreaded() { openblas_set_num_threads(1); }
inline const bool kSingleThreaded = (SingleThreaded(), true);

// Solves with dpbsv on copies, as a caller who keeps the band must. The band storage of Tavrel
// (row i holds (i, i) .. (i, i+width-1)) is LAPACK's lower band storage with ldab = width.
struct BandSolver {
  std::vector<double> ab, b;
  int Solve(int width, int m, const double *band, const double *rhs) {
    ab.assign(band, band + static_cast<std::size_t>(width) * m);
    b.assign(rhs, rhs + m);
    const int kd = width - 1, nrhs = 1;
    int info = 0;
    dpbsv_("L", &m, &kd, &nrhs, ab.data(), &width, b.data(), &m, &info);
    return info;
  }
};

// Solves with dgesv on copies. LAPACK reads the row-major matrix as its transpose, a system of the
// same cost, which is all a timing needs.
struct DenseSolver {
  std::vector<double> a, b;
  std::vector<int> ipiv;
  int Solve(int n, const double *matrix, const double *rhs) {
    a.assign(matrix, matrix + static_cast<std::size_t>(n) * n);
    b.assign(rhs, rhs + n);
    ipiv.resize(static_cast<std::size_t>(n));
    const int nrhs = 1;
    int info = 0;
    dgesv_(&n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, &info);
    return info;
  }
};

}  // namespace peer
#endif

#endif  // TAVREL_BENCH_PEER_H
