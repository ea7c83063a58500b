// One-dimensional graduation: the band h*D'D (width order + 1) plus the data terms on its
// diagonal, solved by banded Cholesky; then the statistics of the solution.
#include "graduation/grad1.h"

#include <cstdint>

#include "band/band_solv.h"
#include "band/difference.h"
#include "common/storage.h"
#include "graduation/assembly.h"
#include "graduation/codes.h"
#include "graduation/fit_terms.h"
#include "graduation/rc_msg.h"
#include "tavrel.h"

namespace tavrel {

int32_t Grad1(int32_t n, int32_t order, double h, double r, double factor, const double *raw,
              const double *weight, double *grad, double *stat, const double *tweight,
              const double *table) noexcept {
  if (n < MinElements(order)) return kTooFewElements;
  if (order < 1 || order > kMaxOrder) return kBadOrder;
  for (int32_t i = 0; i < n; ++i)
    if (weight[i] < 0.0) return kNegativeWeight;  // NaN and -0 pass
  if (h <= 0.0) return kSmoothNotPositive;  // -0 fails, NaN passes
  if (factor < 0.0 || factor > 1.0) return kFactorRange;

  const std::int64_t width = order + 1;
  const std::uint64_t count = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(width);
  if (count > kMaxBandElements) return kNoBand1;  // the element count is an unsigned 32-bit number
  Block<double> band = ObtainZeroed<double>(count);
  if (!band) return kNoBand1;
  Block<double> rhs = Obtain<double>(static_cast<std::size_t>(n));
  if (!rhs) return kNoRhs1;

  // The solution replaces the right-hand side, and grad is written last: grad may be one of the
  // inputs, which the statistics still read.
  Grad1System(n, order, h, r, factor, raw, weight, tweight, table, band.get(), rhs.get());
  double *g = rhs.get();
  const int32_t rc = BandSolv(order + 1, n, g, g, band.get());
  if (rc != 0) return rc;

  const double s1 = WeightedSquares(n, weight, g, raw);
  const double s2 = SmoothSum(order, n, r, g);
  const bool blended = !(factor == 0.0);  // the test of the fit terms: -0 counts as 0, NaN blends
  const double s4 = blended ? WeightedSquares(n, tweight, g, table) : 0.0;
  for (int32_t i = 0; i < n; ++i) grad[i] = g[i];
  stat[1] = s1;
  stat[2] = s2;
  stat[3] = 0.0;
  stat[4] = s4;
  stat[0] = (1.0 - factor) * s1 + h * s2 + factor * s4;
  return kOk;
}

}  // namespace tavrel

extern "C" TAVREL_API int32_t TavrelL1G(int32_t n, int32_t order, double h, double r, double factor,
                                        const double *raw, const double *weight, double *grad,
                                        double *stat, const double *tweight, const double *table,
                                        char *msg) noexcept {
  const int32_t rc = tavrel::Grad1(n, order, h, r, factor, raw, weight, grad, stat, tweight, table);
  if (rc != tavrel::kOk) tavrel::RcMsg(rc, tavrel::MsgKind::kL1G, msg);
  return rc;
}
