// The two-dimensional entry: a grid with row >= col goes to Grad2 as it is, one with fewer rows than
// columns through its transpose (element (i, j) at j*row + i), so that the band width, (row
// length)*(vertical order) + 1, is always set by the shorter side.
#include "graduation/grad2t.h"

#include <cstdint>
#include <utility>

#include "common/storage.h"
#include "graduation/codes.h"
#include "graduation/grad2.h"
#include "graduation/rc_msg.h"
#include "tavrel.h"

namespace tavrel {
namespace {

// to[j*row + i] = from[i*col + j]: each grid column of from becomes a contiguous row of to.
void Transpose(std::int64_t row, std::int64_t col, const double *from, double *to) noexcept {
  for (std::int64_t i = 0; i < row; ++i)
    for (std::int64_t j = 0; j < col; ++j) to[j * row + i] = from[i * col + j];
}

}  // namespace

int32_t Grad2T(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v, double hr,
               double vr, double factor, const double *raw, const double *weight, double *grad,
               double *stat, const double *tweight, const double *table) noexcept {
  // Grids that 32-bit positions cannot address are refused before anything is obtained.
  const std::int64_t n = std::int64_t{row} * col;
  if (n < 0 || n > kMaxTransposedElements) return kNoTransposed;
  const auto count = static_cast<std::size_t>(n);
  Block<double> traw = Obtain<double>(count);
  if (!traw) return kNoTransposed;
  Block<double> tw = Obtain<double>(count);
  if (!tw) return kNoTransposed;
  Block<double> tgrad = Obtain<double>(count);
  if (!tgrad) return kNoTransposed;
  Transpose(row, col, raw, traw.get());
  Transpose(row, col, weight, tw.get());

  Block<double> ttw, ttable;
  if (!(factor == 0.0)) {  // -0 counts as 0, NaN blends: the test that Grad2 makes
    ttw = Obtain<double>(count);
    if (!ttw) return kNoTransposed;
    ttable = Obtain<double>(count);
    if (!ttable) return kNoTransposed;
    Transpose(row, col, tweight, ttw.get());
    Transpose(row, col, table, ttable.get());
  }

  const int32_t rc = Grad2(col, row, vorder, horder, v, h, vr, hr, factor, traw.get(), tw.get(),
                           tgrad.get(), stat, ttw.get(), ttable.get());
  if (rc != kOk) return rc;
  Transpose(col, row, tgrad.get(), grad);
  std::swap(stat[2], stat[3]);  // Grad2 measured the caller's columns as its rows
  return kOk;
}

}  // namespace tavrel

extern "C" TAVREL_API int32_t TavrelL2G(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h,
                                        double v, double hr, double vr, double factor, const double *raw,
                                        const double *weight, double *grad, double *stat,
                                        const double *tweight, const double *table, char *msg) noexcept {
  const int32_t rc = row < col ? tavrel::Grad2T(row, col, horder, vorder, h, v, hr, vr, factor, raw, weight,
                                                grad, stat, tweight, table)
                               : tavrel::Grad2(row, col, horder, vorder, h, v, hr, vr, factor, raw, weight,
                                               grad, stat, tweight, table);
  if (rc != tavrel::kOk) tavrel::RcMsg(rc, tavrel::MsgKind::kL2G, msg);
  return rc;
}
