// Many series in one call: the arguments they share tested once, then each series handed to the
// single-series entry point on a pool of threads. Each series reads and writes only its own slice
// of the arrays, so the threads share nothing but the counter of src/common/threads.h, and every
// series gets the bits of its own call.
#include <cstdint>

#include "common/threads.h"
#include "fit/checks.h"
#include "fit/message.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

struct Batch {
  int32_t model, order, criterion, maxit, dispersion;
  double r, factor, tol;
  const int32_t *start;
  const double *h, *raw, *weight, *tweight, *table;
  double *grad, *se, *edf, *diag;
  int32_t *codes;

  // Series s through its single-series entry point; msg may be null.
  int32_t Run(i64 s, char *msg) const noexcept {
    const i64 a = start[s];
    const int32_t n = start[s + 1] - start[s];
    const double hs = h != nullptr ? h[s] : 0.0;
    double *out = diag != nullptr ? diag + s * TAVREL_FIT_DIAG_SIZE : nullptr;
    double *e = se != nullptr ? se + a : nullptr, *f = edf != nullptr ? edf + a : nullptr;
    if (model == TAVREL_FIT_POISSON)
      return TavrelFitCounts1(n, order, criterion, hs, r, tol, maxit, dispersion, raw + a, weight + a, grad + a, e, f,
                              out, msg);
    const bool blended = !(factor == 0.0);
    return TavrelFit1(n, order, criterion, hs, r, factor, raw + a, weight + a, grad + a, e, f, out,
                      blended ? tweight + a : nullptr, blended ? table + a : nullptr, msg);
  }
};

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_FIT_API int32_t TavrelFitMany(int32_t k, const int32_t *start, int32_t model, int32_t order,
                                                int32_t criterion, double r, double factor, double tol, int32_t maxit,
                                                int32_t dispersion, int32_t threads, const double *h, const double *raw,
                                                const double *weight, double *grad, double *se, double *edf,
                                                double *diag, int32_t *codes, const double *tweight,
                                                const double *table, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFitMany");
  if (k < 0) c.Fail(TAVREL_FIT_BAD_SERIES) << "k is " << k << "; it must be 0 or above";
  c.Given("start", start);
  if (c.ok() && start[0] != 0) c.Fail(TAVREL_FIT_BAD_SERIES) << "start[0] is " << start[0] << "; it must be 0";
  for (int32_t s = 0; c.ok() && s < k; ++s)
    if (start[s + 1] < start[s])
      c.Fail(TAVREL_FIT_BAD_SERIES) << "start[" << s + 1 << "] is " << start[s + 1] << ", below start[" << s
                                    << "] = " << start[s];
  if (c.ok() && model != TAVREL_FIT_GAUSSIAN && model != TAVREL_FIT_POISSON)
    c.Fail(TAVREL_FIT_BAD_MODEL) << "model is " << model << "; it must be 1 (Gaussian) or 2 (Poisson)";
  c.Threads(threads);
  if (c.ok() && model == TAVREL_FIT_POISSON && !(factor == 0.0))
    c.Fail(TAVREL_FIT_TABLE_WITH_COUNTS) << "factor is " << factor
                                         << "; the counts model has no table to blend with";
  c.Order("order", order);
  c.Criterion(criterion);
  c.Trend("r", r);
  if (model == TAVREL_FIT_GAUSSIAN) c.Blend(factor);
  if (c.ok() && model == TAVREL_FIT_GAUSSIAN && !(tol == 0.0))  // NaN fails
    c.Fail(TAVREL_FIT_BAD_ITERATION) << "tol is " << tol << "; the Gaussian model has no iterations: it must be 0";
  if (c.ok() && model == TAVREL_FIT_GAUSSIAN && maxit != 0)
    c.Fail(TAVREL_FIT_BAD_ITERATION) << "maxit is " << maxit << "; the Gaussian model has no iterations: it must be 0";
  if (model == TAVREL_FIT_POISSON) c.Iteration(tol, maxit);
  if (c.ok() && model == TAVREL_FIT_GAUSSIAN && dispersion != 0)
    c.Fail(TAVREL_FIT_BAD_DISPERSION) << "dispersion is " << dispersion << "; the Gaussian model takes none: it must be 0";
  if (model == TAVREL_FIT_POISSON) c.Dispersion(dispersion);
  // The arrays that hold elements to read or write.
  const bool elements = c.ok() && start[k] > 0;
  if (elements) {
    const bool poisson = model == TAVREL_FIT_POISSON;
    c.Given(poisson ? "raw (the deaths)" : "raw", raw);
    c.Given(poisson ? "weight (the exposures)" : "weight", weight);
    c.Given("grad", grad);
    if (!poisson && !(factor == 0.0)) {
      c.Given("tweight", tweight);
      c.Given("table", table);
    }
  }
  if (k > 0) c.Given("codes", codes);
  if (!c.ok()) return c.Report(msg);

  const Batch b{model, order, criterion, maxit, dispersion, r, factor, tol, start, h, raw, weight, tweight, table,
                grad, se, edf, diag, codes};
  auto one = [&b](std::int64_t s) { b.codes[s] = b.Run(s, nullptr); };
  ForEach(threads, k, one);
  // The message of the first series that failed, from that series again: its outputs were not
  // written and are not now.
  for (int32_t s = 0; s < k; ++s) {
    if (codes[s] == TAVREL_FIT_OK) continue;
    char text[TAVREL_FIT_MSG_SIZE];
    codes[s] = b.Run(s, text);
    if (codes[s] == TAVREL_FIT_OK) continue;  // it failed for want of storage, which it now had
    return (Message("TavrelFitMany", TAVREL_FIT_SERIES_FAILED) << "series " << s << ": " << text).To(msg);
  }
  return TAVREL_FIT_OK;
}
