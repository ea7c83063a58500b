// Two-dimensional graduation: one band of width w = col*vorder + 1 over the n = row*col elements,
// solved by banded Cholesky; then the statistics of the solution. Row e = i*col + j of the band:
//
//   column   0      1 .. horder          horder+1 ..   col      ..   2*col    ..  vorder*col
//            diag   (i, j) - (i, j+c)    zeros         (i+1, j)  0   (i+2, j)  0   (i+vorder, j)
//
// The diagonal sums the horizontal part, the vertical part and the fit term, in that order. The
// horizontal block is built for grid row 0 and copied to the other grid rows; the vertical band
// (row rows of vorder + 1) is built once and spread over the grid columns. Positions are 64-bit.
#include "graduation/grad2.h"

#include <cstdint>

#include "band/band_solv.h"
#include "band/difference.h"
#include "common/storage.h"
#include "graduation/codes.h"
#include "graduation/fit_terms.h"

namespace tavrel {

int32_t Grad2System(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v,
                    double hr, double vr, double factor, const double *raw, const double *weight,
                    const double *tweight, const double *table, double *band, double *rhs) noexcept {
  const std::int64_t n = std::int64_t{row} * col;
  const std::int64_t w = std::int64_t{col} * vorder + 1;
  double pattern[kPatternRoom];

  // Horizontal: the rows of grid row 0, then the same block for every further grid row.
  int32_t prows = BandPat(horder, col, h, hr, pattern);
  BandFill(horder, prows, horder + 1, col, w, pattern, band);
  for (std::int64_t i = 1; i < row; ++i)
    for (std::int64_t j = 0; j < col; ++j) {
      const double *from = band + j * w;
      double *to = band + (i * col + j) * w;
      for (int32_t k = 0; k <= horder; ++k) to[k] = from[k];  // at most 5: a loop, not a library call
    }

  // Vertical: row i of the vertical band serves every element of grid row i.
  prows = BandPat(vorder, row, v, vr, pattern);
  const std::int64_t vw = vorder + 1;
  Block<double> vband = ObtainZeroed<double>(static_cast<std::size_t>(row) * static_cast<std::size_t>(vw));
  if (!vband) return kNoVerticalBand;
  BandFill(vorder, prows, vorder + 1, row, vw, pattern, vband.get());
  for (std::int64_t i = 0; i < row; ++i) {
    const double *d = vband.get() + i * vw;
    for (std::int64_t j = 0; j < col; ++j) {
      double *b = band + (i * col + j) * w;
      b[0] = b[0] + d[0];
      for (std::int64_t k = 1; k <= vorder; ++k) b[k * col] = d[k];  // still zero: store = add
    }
  }
  vband.reset();

  AddFitTerms(n, w, factor, raw, weight, tweight, table, band, rhs);
  return kOk;
}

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
  Block<double> band = ObtainZeroed<double>(static_cast<std::size_t>(n * w));
  if (!band) return kNoBand2;
  Block<double> rhs = ObtainZeroed<double>(static_cast<std::size_t>(n));
  if (!rhs) return kNoRhs2;

  int32_t rc = Grad2System(row, col, horder, vorder, h, v, hr, vr, factor, raw, weight, tweight, table,
                           band.get(), rhs.get());
  if (rc != kOk) return rc;
  // The solution replaces the right-hand side, and grad is written once the inputs have been read
  // for the last time: grad may be one of them.
  double *g = rhs.get();
  rc = BandSolv(static_cast<int32_t>(w), static_cast<int32_t>(n), g, g, band.get());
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
