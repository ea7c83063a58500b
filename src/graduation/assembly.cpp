// The graduation systems without their solution. One dimension: the band h*D'D (width
// order + 1) with the fit terms on its diagonal. Two dimensions: one band of width
// w = col*vorder + 1 over the n = row*col elements, row e = i*col + j holding
//
//   column   0      1 .. horder          horder+1 ..   col      ..   2*col    ..  vorder*col
//            diag   (i, j) - (i, j+c)    zeros         (i+1, j)  0   (i+2, j)  0   (i+vorder, j)
//
// The diagonal sums the horizontal part, the vertical part and the fit term, in that order. The
// horizontal block is built for grid row 0 and copied to the other grid rows; the vertical band
// (row rows of vorder + 1) is built once and spread over the grid columns. Positions are 64-bit.
#include "graduation/assembly.h"

#include <cstdint>

#include "band/difference.h"
#include "common/storage.h"
#include "graduation/codes.h"
#include "graduation/fit_terms.h"

namespace tavrel {

void Grad1System(int32_t n, int32_t order, double h, double r, double factor, const double *raw,
                 const double *weight, const double *tweight, const double *table, double *band,
                 double *rhs) noexcept {
  double pattern[kPatternRoom];
  const int32_t prows = BandPat(order, n, h, r, pattern);
  BandFill(order, prows, order + 1, n, order + 1, pattern, band);
  AddFitTerms(n, order + 1, factor, raw, weight, tweight, table, band, rhs);
}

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

}  // namespace tavrel
