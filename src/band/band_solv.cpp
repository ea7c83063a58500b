// Banded Cholesky solve: A = L*L' without pivoting, then L*y = b and L'*x = y, for
//   L(i, i)   = sqrt(a(i, i) - L(i, i-1)^2 - L(i, i-2)^2 - ...)
//   L(i+k, i) = (a(i, i+k) - L(i+k, i-1)*L(i, i-1) - L(i+k, i-2)*L(i, i-2) - ...) / L(i, i)
//   y(i)      = (b(i) - L(i, i-1)*y(i-1) - L(i, i-2)*y(i-2) - ...) / L(i, i)
//   x(i)      = (y(i) - L(i+1, i)*x(i+1) - L(i+2, i)*x(i+2) - ...) / L(i, i)
// each sum subtracting its terms one at a time, nearest first; a reduced diagonal element that is
// not positive and finite ends it with kNotPosDef. The kernels (band_kernels.h) keep these
// operations entry by entry; the storage is width*m doubles for L (which may be the band's own)
// and m for y.
#include "band/band_solv.h"

#include "band/band_kernels.h"
#include "common/storage.h"

namespace tavrel {

int32_t BandSolvWithIn(BandKernel kernel, int32_t width, int32_t m, double *x, const double *rhs,
                       const double *band, double *l, double *y, int32_t threads) noexcept {
  int32_t rc = 0;
  const double *a = band != nullptr ? band : l;
#if !defined(__x86_64__)
  (void)threads;  // the column kernels run on the calling thread
#endif
  switch (kernel) {
    case BandKernel::kColumns: rc = FactorColumns(width, m, a, l, rhs, y); break;
    case BandKernel::kNarrow: rc = FactorNarrow(width, m, a, l, rhs, y); break;
#if defined(__x86_64__)
    case BandKernel::kBlocks: {
      const int32_t t = threads > 1 ? threads : 1;
      Block<double> slabs = Obtain<double>(static_cast<std::size_t>(t * BlocksSlab(width)));
      if (!slabs) return kBandNoStorage;
      rc = FactorBlocks(width, m, band, l, rhs, y, slabs.get(), t);
      break;
    }
#endif
  }
  if (rc != 0 || y == nullptr) return rc;
#if defined(__x86_64__)
  if (kernel == BandKernel::kBlocks) {
    BackBlocks(width, m, l, y, x);
    return 0;
  }
#endif
  BackColumns(width, m, l, y, x);
  return 0;
}

void ToKernelLayout(BandKernel kernel, int32_t width, int32_t m, const double *band, double *l) noexcept {
#if defined(__x86_64__)
  const bool byRows = kernel == BandKernel::kBlocks;
#else
  (void)kernel;
  const bool byRows = false;
#endif
  const std::int64_t w = width;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = 0; k < w && i + k < m; ++k) l[BandAt(byRows, w, i, k)] = band[i * w + k];
}

int32_t BandSolvWith(BandKernel kernel, int32_t width, int32_t m, double *x, const double *rhs,
                     const double *band) noexcept {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(m);
  Block<double> l = Obtain<double>(count);
  if (!l) return kBandNoStorage;
  // y is requested now so that the forward pass can run alongside the factorisation; without it
  // the factorisation still decides between -21 and -4, as if y had been requested afterwards.
  Block<double> y = Obtain<double>(static_cast<std::size_t>(m));
  const int32_t rc = BandSolvWithIn(kernel, width, m, x, rhs, band, l.get(), y.get());
  if (rc != 0) return rc;
  return y ? 0 : kBandNoStorage;
}

int32_t BandSolv(int32_t width, int32_t m, double *x, const double *rhs, const double *band) noexcept {
  return BandSolvWith(ChooseBandKernel(width), width, m, x, rhs, band);
}

int32_t BandSolvIn(int32_t width, int32_t m, double *x, const double *rhs, const double *band, double *l,
                   double *y) noexcept {
  return BandSolvWithIn(ChooseBandKernel(width), width, m, x, rhs, band, l, y);
}

int32_t BandSolvInPlace(int32_t width, int32_t m, double *x, const double *rhs, double *l, double *y,
                        int32_t threads) noexcept {
  return BandSolvWithIn(ChooseBandKernel(width), width, m, x, rhs, nullptr, l, y, ThreadsWorth(width, m, threads));
}

int32_t ThreadsWorth(std::int64_t width, std::int64_t m, int32_t threads) noexcept {
  if (threads <= 1 || width < 64 || width * width * m < (std::int64_t{1} << 23)) return 1;
  return threads;
}

bool FactorByRows(int32_t width) noexcept {
#if defined(__x86_64__)
  return ChooseBandKernel(width) == BandKernel::kBlocks;
#else
  (void)width;
  return false;  // the column kernels alone: every factor by columns
#endif
}

}  // namespace tavrel
