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
// In the factor's layout by rows, row q holds the same entries a(q-e, q) at e, the rest +0 as in
// the zero-filled band storage.
#include "graduation/assembly.h"

#include <cstdint>

#include "band/band_solv.h"
#include "band/difference.h"
#include "common/threads.h"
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

namespace {

// The pattern row of grid column j, as BandFill places them.
int32_t PatternRow(int32_t order, int32_t prows, int32_t m, std::int64_t j) noexcept {
  if (prows == m || j < order) return static_cast<int32_t>(j);
  if (j < m - order) return order;
  return static_cast<int32_t>(j - (m - 1 - 2 * order));
}

// The smoothness of both directions over grid row i, by rows: row q = i*col + j holds a(q-e, q)
// at e, that is the horizontal entry e of grid column j - e for e <= horder (while j - e >= 0),
// the vertical entry k of grid row i - k at e = k*col (while i - k >= 0), and on the diagonal the
// horizontal and the vertical element, summed in that order.
void SmoothnessByRows(std::int64_t i, std::int64_t col, int32_t horder, int32_t vorder, int32_t hprows,
                      const double *hpattern, const double *vband, double *band) noexcept {
  const std::int64_t w = col * vorder + 1, hw = horder + 1, vw = vorder + 1;
  for (std::int64_t j = 0; j < col; ++j) {
    double *r = band + (i * col + j) * w;
    for (std::int64_t e = 0; e < w; ++e) r[e] = 0.0;
    for (std::int64_t e = 1; e <= horder && e <= j; ++e)
      r[e] = hpattern[PatternRow(horder, hprows, static_cast<int32_t>(col), j - e) * hw + e];
    for (std::int64_t k = 1; k <= vorder && k <= i; ++k) r[k * col] = vband[(i - k) * vw + k];
    r[0] = hpattern[PatternRow(horder, hprows, static_cast<int32_t>(col), j) * hw];
    r[0] = r[0] + vband[i * vw];
  }
}

}  // namespace

int32_t Grad2System(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v,
                    double hr, double vr, double factor, const double *raw, const double *weight,
                    const double *tweight, const double *table, bool byRows, double *band, double *rhs,
                    int32_t threads) noexcept {
  const std::int64_t n = std::int64_t{row} * col;
  const std::int64_t w = std::int64_t{col} * vorder + 1;
  double pattern[kPatternRoom];
  if (byRows) {
    const int32_t hprows = BandPat(horder, col, h, hr, pattern);
    double vpattern[kPatternRoom];
    const int32_t vprows = BandPat(vorder, row, v, vr, vpattern);
    const std::int64_t vw = vorder + 1;
    Block<double> vband = ObtainZeroed<double>(static_cast<std::size_t>(row) * static_cast<std::size_t>(vw));
    if (!vband) return kNoVerticalBand;
    BandFill(vorder, vprows, vorder + 1, row, vw, vpattern, vband.get());
    // Each grid row's rows apart from the others: on threads, for a band worth them.
    const double *vb = vband.get();
    auto gridRow = [&](std::int64_t i) { SmoothnessByRows(i, col, horder, vorder, hprows, pattern, vb, band); };
    ForEach(ThreadsWorth(w, n, threads), row, gridRow);
    vband.reset();
    AddFitTerms(n, w, factor, raw, weight, tweight, table, band, rhs);
    return kOk;
  }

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
