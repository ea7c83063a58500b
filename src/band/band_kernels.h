// Kernels of the banded Cholesky solve. Every kernel gives each factor entry exactly the operations
// of the row-by-row algorithm in band_solv.cpp, in the same order, so all of them return the same
// bits; they differ only in the layout of the factor inside its width*m doubles and in how
// independent entries are grouped into vectors.
#ifndef TAVREL_BAND_BAND_KERNELS_H
#define TAVREL_BAND_BAND_KERNELS_H

#include <cstdint>
#include <limits>

namespace tavrel {

// Factor layouts and the kernels that use them. The block kernel exists on x86-64 targets alone.
enum class BandKernel {
  kColumns,  // column c holds L(c, c), L(c+1, c), ..., any width, portable
  kNarrow,   // the same layout, unrolled for widths 1..8 with the forward pass fused in
#if defined(__x86_64__)
  kBlocks,   // row q holds L(q, q), L(q, q-1), ...; AVX2 vectors across 16 or 32 rows, widths of 16 and more
#endif
};

// The kernel that BandSolv takes on this processor for this width.
BandKernel ChooseBandKernel(int32_t width) noexcept;

// A reduced diagonal element that ends the factorisation with kNotPosDef: one that is not positive
// (NaN and zero, which cannot be divided by, included) or is infinite, whose root would turn
// every entry below it into 0 and the solution into NaN. Marked as the rare case: without it the
// block kernel's loops come out some 10 % slower (bench/, width 201).
inline bool RefusedPivot(double d) noexcept {
  return __builtin_expect(!(d > 0.0 && d <= std::numeric_limits<double>::max()), 0);
}

// Factor a band of m rows into l (width*m doubles); when y is not null, also solve L*y = rhs on
// the way. band may be l itself: the column kernels read each entry of the band just before they
// write the factor's entry in its place. Returns 0 or kNotPosDef.
int32_t FactorColumns(int32_t width, int32_t m, const double *band, double *l, const double *rhs,
                      double *y) noexcept;
int32_t FactorNarrow(int32_t width, int32_t m, const double *band, double *l, const double *rhs,
                     double *y) noexcept;
#if defined(__x86_64__)
// The block kernel reads band in band storage or, when band is null, finds the band in l in the
// factor's layout (row q holding a(q, q), a(q-1, q), ...) and factors it there. slabs holds
// BlocksSlab(width) doubles for each of the threads, which share the blocks as a pipeline.
int32_t FactorBlocks(int32_t width, int32_t m, const double *band, double *l, const double *rhs, double *y,
                     double *slabs, int32_t threads) noexcept;
std::int64_t BlocksSlab(int32_t width) noexcept;
#endif

// The back substitution L'*x = y for the factor of the same kernel (kColumns and kNarrow share it).
void BackColumns(int32_t width, int32_t m, const double *l, const double *y, double *x) noexcept;
#if defined(__x86_64__)
void BackBlocks(int32_t width, int32_t m, const double *l, const double *y, double *x) noexcept;
#endif

// BandSolv with the kernel given, for the tests that hold every kernel to the same bits.
int32_t BandSolvWith(BandKernel kernel, int32_t width, int32_t m, double *x, const double *rhs,
                     const double *band) noexcept;

// The same in the caller's storage (l: width*m doubles, y: m doubles; y may be null, and then
// the factorisation alone decides between 0 and kNotPosDef and x is not written). A null band
// means l holds it already, in the kernel's layout. threads: as BandSolvInPlace.
int32_t BandSolvWithIn(BandKernel kernel, int32_t width, int32_t m, double *x, const double *rhs,
                       const double *band, double *l, double *y, int32_t threads = 1) noexcept;

// The band in band storage into the layout of the kernel's factor.
void ToKernelLayout(BandKernel kernel, int32_t width, int32_t m, const double *band, double *l) noexcept;

}  // namespace tavrel

#endif  // TAVREL_BAND_BAND_KERNELS_H
