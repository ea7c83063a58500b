// Two-dimensional graduation: the band of graduation/assembly.cpp, of width w = col*vorder + 1
// over the n = row*col elements, solved by banded Cholesky in its own storage (on the threads that
// TAVREL_THREADS allows, the calling thread alone by default); then the statistics of the solution.
#include "graduation/grad2.h"

#include <cstdint>

#include "band/band_solv.h"
#include "band/difference.h"
#include "common/storage.h"
#include "common/threads.h"
#include "graduation/assembly.h"
#include "graduation/codes.h"
#include "graduation/fit_terms.h"

namespace tavrel {

int32_t Grad2(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v, double hr,
              double vr, double factor, const double *raw, const double *weight, double *grad,
              double *stat, const double *tweight, const double *table) noexcept {
  if (col < MinElements(horder)) return kTooFewElements;
  if (row < MinElements(vorder)) return kTooFewElements;
  if (horder < 1 || horder > kMaxOrder) return kBadOrder;
  if (vorder < 1 || vorder > kMaxOrder) return kBadOrder;
  // From here on row and col are at least 3: n is positive and fits in 64 bits.
  const std::int64_t n = std::int64_t{row} * col;
  for (std::int64_t e = 0; e < n; ++e)
    if (weight[e] < 0.0) return kNegativeWeight;  // NaN and -0 pass
  if (h <= 0.0) return kSmoothNotPositive;  // -0 fails, NaN passes
  if (v <= 0.0) return kSmoothNotPositive;
  if (factor < 0.0 || factor > 1.0) return kFactorRange;
  const bool blended = !(factor == 0.0);
  if (blended)
    for (std::int64_t e = 0; e < n; ++e)
      if (tweight[e] < 0.0) return kNegativeTableWeight;

  // The element count n*w is an unsigned 32-bit number: a count past it is refused unasked.
  // With w >= 4 and n >= 3*col this keeps n below 2^30 and w below 2^18, within the solver's int32.
  const std::int64_t w = std::int64_t{col} * vorder + 1;
  if (n > static_cast<std::int64_t>(kMaxBandElements) / w) return kNoBand2;
  // The band is assembled in the layout of its factor and factored where it lies: one band in all.
  // By rows the assembly writes every entry, so the band needs no zeros first.
  const bool byRows = FactorByRows(static_cast<int32_t>(w));
  const auto count = static_cast<std::size_t>(n * w);
  Block<double> band = byRows ? Obtain<double>(count) : ObtainZeroed<double>(count);
  if (!band) return kNoBand2;
  Block<double> rhs = ObtainZeroed<double>(static_cast<std::size_t>(n));
  if (!rhs) return kNoRhs2;

  const int32_t threads = HostThreads();
  int32_t rc = Grad2System(row, col, horder, vorder, h, v, hr, vr, factor, raw, weight, tweight, table, byRows,
                           band.get(), rhs.get(), threads);
  if (rc != kOk) return rc;
  // The solution replaces the right-hand side, and grad is written once the inputs have been read
  // for the last time: grad may be one of them.
  double *g = rhs.get();
  {
    Block<double> y = Obtain<double>(static_cast<std::size_t>(n));
    if (!y) return kBandNoStorage;
    rc = BandSolvInPlace(static_cast<int32_t>(w), static_cast<int32_t>(n), g, g, band.get(), y.get(), threads);
  }
  if (rc != kOk) return rc;

  const double s1 = WeightedSquares(n, weight, g, raw);
  const double s4 = blended ? WeightedSquares(n, tweight, g, table) : 0.0;
  double s2 = 0.0;
  for (std::int64_t i = 0; i < row; ++i) s2 += SmoothSum(horder, col, hr, g + i * col);
  for (std::int64_t e = 0; e < n; ++e) grad[e] = g[e];
  // With its copy in grad, the solution's storage takes the transposed grid, each grid column
  // contiguous.
  double *t = g;
  for (std::int64_t i = 0; i < row; ++i)
    for (std::int64_t j = 0; j < col; ++j) t[j * row + i] = grad[i * col + j];
  double s3 = 0.0;
  for (std::int64_t j = 0; j < col; ++j) s3 += SmoothSum(vorder, row, vr, t + j * row);

  stat[1] = s1;
  stat[2] = s2;
  stat[3] = s3;
  stat[4] = s4;
  stat[0] = (1.0 - factor) * s1 + h * s2 + v * s3 + factor * s4;
  return kOk;
}

}  // namespace tavrel
