// Fuzz target of MortFn. Input: the storage request to fail, dfirst and the number of data ages,
// ofirst and the number of output ages, plow and the number of coefficients, force, logit, then
// raw and weight age by age. Every code but -1 follows from the integers, in the documented order,
// before any array is read; arrays are given at their documented sizes wherever those are
// meaningful, null elsewhere, and a call that would write more than kMaxOut rates is left out.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz.h"
#include "tavrel.h"

namespace {

using namespace tavrel::fuzz;

constexpr std::int64_t kMaxOut = 4096;

void Check(bool ok, const char *what) {
  if (!ok) Fail("MortFn", what);
}

// first + count - 1 in 32-bit two's complement, as a caller's arithmetic would wrap.
std::int32_t Last(std::int32_t first, std::int32_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(count) - 1u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const std::int64_t failAt = FailAt(in);
  const std::int32_t dfirst = in.Size(0, 130), dlast = Last(dfirst, in.Size(0, 122));
  const std::int32_t ofirst = in.Size(0, 140), olast = Last(ofirst, in.Size(0, 150));
  const std::int32_t plow = in.Size(-3, 3), phigh = Last(plow, in.Size(0, 11));
  const std::int32_t force = in.Size(0, 1), logit = in.Size(0, 1);

  const std::int64_t nd = std::int64_t{dlast} - dfirst + 1, no = std::int64_t{olast} - ofirst + 1;
  const std::int64_t nc = std::int64_t{phigh} - plow + 1;
  std::int32_t want = 0;
  if (nc < 1) want = 1;
  else if (nd < nc) want = 2;
  else if (olast < ofirst) want = 3;
  else if (ofirst < 0) want = 4;
  else if (dfirst < 0) want = 5;
  else if (nc > 10) want = 6;
  else if (nd > 121) want = 7;
  else if (plow < 0 && (dfirst == 0 || ofirst == 0)) want = 8;
  if (want == 0 && no > kMaxOut) return 0;

  Array<double> raw, weight, grad, stat;
  if (nd >= 1 && nd <= 121) {
    raw = Array<double>(static_cast<std::size_t>(nd));
    weight = Array<double>(static_cast<std::size_t>(nd));
    for (std::int64_t i = 0; i < nd; ++i) {
      raw[i] = in.Real(1e-5, 0.5);
      weight[i] = in.Real(1e-3, 1e3);
    }
  }
  if (no >= 1 && no <= kMaxOut) grad = Array<double>(static_cast<std::size_t>(no));
  if (nc >= 1 && nc <= 10) stat = Array<double>(static_cast<std::size_t>(2 + nc));
  grad.Fill(kSentinel);
  stat.Fill(kSentinel);
  const std::string raw0 = raw.Copy(), weight0 = weight.Copy(), grad0 = grad.Copy(), stat0 = stat.Copy();

  double sw = 0.0;
  for (std::size_t i = 0; i < weight.size(); ++i) sw = sw + weight[i];
  // Few coefficients, low powers, ordinary ages, rates and weights: the fit and its statistics
  // over the data ages are finite. Rates far from the data may still overflow, so grad is not held to it.
  const bool wellPosed = want == 0 && nc <= 3 && plow >= 0 && plow <= 1 && dfirst >= 1 && dlast <= 130 &&
                         Within(raw.get(), raw.size(), 1e-5, 0.5) &&
                         Within(weight.get(), weight.size(), 1e-3, 1e3);

  tavrel::seam::Reset(failAt);
  const std::int32_t rc = MortFn(dfirst, dlast, ofirst, olast, plow, phigh, force, logit, raw.get(),
                                 weight.get(), grad.get(), stat.get());
  const bool failed = SeamFailed(failAt);
  Check(tavrel::seam::Held() == 0, "a storage block is still held after the call");
  const std::int64_t requests = tavrel::seam::Requests();
  tavrel::seam::Reset(-1);

  Check(raw.Same(raw0) && weight.Same(weight0), "raw or weight was changed");
  if (want != 0) {
    Check(rc == want && requests == 0, "not the code of the first failing test, before any request");
  } else if (failed) {
    Check(rc == -1, "a failed storage request did not give -1");
  } else if (sw == 0.0) {
    Check(rc == -1, "weights summing to 0 did not give -1");
  } else {
    Check(rc == 0 || rc == -1, "a code other than 0 or -1 with arguments that pass");
    Check(!wellPosed || rc == 0, "a well-posed fit was not solved");
  }
  if (rc != 0) {
    Check(grad.Same(grad0) && stat.Same(stat0), "grad or stat was written on failure");
    return 0;
  }

  for (std::size_t j = 0; j < grad.size(); ++j)
    Check(Bits(grad[j]) != Bits(kSentinel), "a rate of grad was not written");
  for (std::size_t k = 0; k < stat.size(); ++k)
    Check(Bits(stat[k]) != Bits(kSentinel), "a value of stat was not written");
  if (wellPosed) {
    Check(std::isfinite(stat[0]), "a well-posed fit gave a non-finite stat[0]");
    Check(AllFinite(stat.get() + 2, stat.size() - 2), "a well-posed fit gave non-finite coefficients");
  }

  Array<double> grad2(grad.size()), stat2(stat.size());
  tavrel::seam::Reset(-1);
  const std::int32_t again = MortFn(dfirst, dlast, ofirst, olast, plow, phigh, force, logit, raw.get(),
                                    weight.get(), grad2.get(), stat2.get());
  Check(again == 0 && grad2.Same(grad.Copy()) && stat2.Same(stat.Copy()), "a repeated call gave other bits");
  return 0;
}
