// Fuzz target of TavrelL1G. Input: the storage request to fail, n, order, h, r, factor, whether
// the tables are given when factor is 0, then raw, weight (and tweight, table) element by element.
// Sizes that cannot be given arrays (n past kMaxN) are called only where the documented order of
// the tests refuses them before any array is read.
#include <cstdint>
#include <string>

#include "fuzz.h"
#include "tavrel.h"

namespace {

using namespace tavrel::fuzz;

constexpr std::int32_t kMaxN = 3000;

void Check(bool ok, const char *what) {
  if (!ok) Fail("TavrelL1G", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const std::int64_t failAt = FailAt(in);
  const std::int32_t n = in.Size(0, kMaxN);
  const std::int32_t order = in.Size(1, 4);
  const double h = in.Real(1e-3, 1e3), r = in.Real(-1, 1), factor = in.Real(0, 1);
  const bool tables = !(factor == 0.0) || in.Flag();  // with factor 0 they may be null

  const bool goodOrder = order >= 1 && order <= 4;
  const bool readable = n >= 0 && n <= kMaxN;
  if (!readable && goodOrder && n >= 2 * order + 1) return 0;  // all n weights would be read

  const std::size_t m = readable ? static_cast<std::size_t>(n) : 0;
  const Observations o(in, readable, m, tables);

  // The code of the argument tests in their documented order, 0 when all pass. An order outside
  // 1..4 may end as 11 or 12: 2*order + 1 is a 32-bit count that large orders wrap.
  std::int32_t want = 0;
  const bool notFinite = std::isnan(h) || std::isnan(factor) || o.NonFiniteWeight(factor);
  if (goodOrder && n < 2 * order + 1) want = 11;
  else if (!goodOrder) want = 12;
  else if (o.NegativeWeight()) want = 13;
  else if (h <= 0.0) want = 14;
  else if (factor < 0.0 || factor > 1.0) want = 15;

  // A problem that is positive definite with room to spare and cannot overflow.
  const bool wellPosed =
      want == 0 && factor >= 0 && factor <= 1 && h >= 1e-3 && h <= 1e3 && r >= -1 && r <= 1 && o.Moderate(factor);

  auto call = [&](std::int64_t k, Message &msg) {
    Graduated c(readable, m);
    tavrel::seam::Reset(k);
    c.rc = TavrelL1G(n, order, h, r, factor, o.raw.get(), o.weight.get(), c.grad.get(), c.stat.get(),
                     o.tweight.get(), o.table.get(), msg.get());
    Check(tavrel::seam::Held() == 0, "a storage block is still held after the call");
    return c;
  };
  Message msg(TAVREL_L1G_MSG_SIZE);
  const Graduated c = call(failAt, msg);
  const bool failed = SeamFailed(failAt);
  const std::int64_t requests = tavrel::seam::Requests();
  tavrel::seam::Reset(-1);

  Check(o.Unchanged(), "an input array was changed");
  if (want == 12) {
    Check(c.rc == 11 || c.rc == 12, "an order outside 1..4 did not give 11 or 12");
  } else if (want != 0) {
    Check(c.rc == want, "not the code of the first failing argument test");
  } else if (failed) {
    Check(c.rc == -2 || c.rc == -3 || c.rc == -4 || c.rc == -21,
          "a failed storage request did not give -2, -3, -4 or -21");
  } else {
    Check(c.rc == 0 || c.rc == -21, "a code other than 0 or -21 with arguments that pass and storage granted");
    Check(!wellPosed || c.rc == 0, "a well-posed problem was not solved");
    Check(!notFinite || c.rc == -21, "a NaN h or factor, or a weight that is not finite, did not give -21");
  }
  if (want != 0) Check(requests == 0, "storage was requested before the arguments were tested");

  if (c.rc != 0) {
    Check(msg.Holds(c.rc, 1), "the message is not the code's text and declaration, within 199 bytes");
    Check(c.Untouched(), "grad or stat was written on failure");
    return 0;
  }

  Check(msg.Untouched(), "the message buffer was written on success");
  Check(c.GradWritten(), "an element of grad was not written");
  const double *s = c.stat.get();
  Check(s[3] == 0.0, "stat[3] is not 0");
  Check(!(factor == 0.0) || s[4] == 0.0, "stat[4] is not 0 with factor 0");
  const double objective = (1.0 - factor) * s[1] + h * s[2] + factor * s[4];
  Check(Bits(objective) == Bits(s[0]) || (std::isnan(objective) && std::isnan(s[0])),
        "stat[0] is not (1 - factor)*stat[1] + h*stat[2] + factor*stat[4]");
  if (wellPosed)
    Check(AllFinite(c.grad.get(), m) && AllFinite(s, 5), "a well-posed problem gave non-finite results");

  // The same call again gives the same bits: nothing depends on the contents of fresh storage.
  Message again(TAVREL_L1G_MSG_SIZE);
  Check(call(-1, again).SameBits(c), "a repeated call gave other bits");
  // In place, grad in a copy of raw: the same bits, statistics included.
  Array<double> inPlace(m), statIn(5);
  for (std::size_t e = 0; e < m; ++e) inPlace[e] = o.raw[e];
  Message msgIn(TAVREL_L1G_MSG_SIZE);
  tavrel::seam::Reset(-1);
  const std::int32_t rcIn = TavrelL1G(n, order, h, r, factor, inPlace.get(), o.weight.get(), inPlace.get(),
                                      statIn.get(), o.tweight.get(), o.table.get(), msgIn.get());
  Check(rcIn == 0 && inPlace.Same(c.grad.Copy()) && statIn.Same(c.stat.Copy()), "graduating in place gave other bits");
  tavrel::seam::Reset(-1);
  return 0;
}
