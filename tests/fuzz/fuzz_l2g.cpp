// Fuzz target of TavrelL2G. Input: the storage request to fail, row, col, horder, vorder, h, v, hr,
// vr, factor, whether the tables are given when factor is 0, then raw, weight (and table, tweight)
// element by element. Grids past kMaxGrid elements are called only where the documented order of
// the tests refuses them before any array is read: -31 for row < col with row*col negative or
// 2^31 and more, 11 or 12 for row >= col with a size or an order that fails, and row < col with
// row <= 0, whose transposed grids hold nothing.
#include <cstdint>
#include <string>

#include "fuzz.h"
#include "tavrel.h"

namespace {

using namespace tavrel::fuzz;

constexpr std::int64_t kMaxGrid = 3600;

void Check(bool ok, const char *what) {
  if (!ok) Fail("TavrelL2G", what);
}

bool GoodOrder(std::int32_t order) { return order >= 1 && order <= 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const std::int64_t failAt = FailAt(in);
  const std::int32_t row = in.Size(0, 60), col = in.Size(0, 60);
  const std::int32_t horder = in.Size(1, 4), vorder = in.Size(1, 4);
  const double h = in.Real(1e-3, 1e3), v = in.Real(1e-3, 1e3);
  const double hr = in.Real(-1, 1), vr = in.Real(-1, 1), factor = in.Real(0, 1);
  const bool tables = !(factor == 0.0) || in.Flag();

  const std::int64_t n = std::int64_t{row} * col;
  const bool goodOrders = GoodOrder(horder) && GoodOrder(vorder);
  const bool sizesPass = goodOrders && col >= 2 * horder + 1 && row >= 2 * vorder + 1;
  const bool readable = row >= 0 && col >= 0 && n <= kMaxGrid;
  const bool tooLarge = row < col && (n < 0 || n > INT32_MAX);
  if (!readable && !tooLarge) {
    const bool refused = row < col ? row <= 0 && n <= kMaxGrid : !sizesPass;
    if (!refused) return 0;
  }

  const std::size_t m = readable ? static_cast<std::size_t>(n) : 0;
  const Observations o(in, readable, m, tables);

  // The code of the argument tests in their documented order, 0 when all pass; with row < col the
  // transposed grids come first, and the tests are the same on them.
  const bool notFinite = std::isnan(h) || std::isnan(v) || std::isnan(factor) || o.NonFiniteWeight(factor);
  std::int32_t want = 0;
  if (tooLarge) want = -31;
  else if (goodOrders && !sizesPass) want = 11;
  else if (!goodOrders) want = 12;  // or 11: 2*order + 1 wraps for large orders
  else if (o.NegativeWeight()) want = 13;
  else if (h <= 0.0 || v <= 0.0) want = 14;
  else if (factor < 0.0 || factor > 1.0) want = 15;
  else if (!(factor == 0.0) && o.NegativeTableWeight()) want = 16;

  const bool wellPosed = want == 0 && factor >= 0 && factor <= 1 && h >= 1e-3 && h <= 1e3 && v >= 1e-3 &&
                         v <= 1e3 && hr >= -1 && hr <= 1 && vr >= -1 && vr <= 1 && o.Moderate(factor);

  auto call = [&](std::int64_t k, Message &msg) {
    Graduated c(readable, m);
    tavrel::seam::Reset(k);
    c.rc = TavrelL2G(row, col, horder, vorder, h, v, hr, vr, factor, o.raw.get(), o.weight.get(),
                     c.grad.get(), c.stat.get(), o.tweight.get(), o.table.get(), msg.get());
    Check(tavrel::seam::Held() == 0, "a storage block is still held after the call");
    return c;
  };
  Message msg(TAVREL_L2G_MSG_SIZE);
  const Graduated c = call(failAt, msg);
  const bool failed = SeamFailed(failAt);
  const std::int64_t requests = tavrel::seam::Requests();
  tavrel::seam::Reset(-1);

  Check(o.Unchanged(), "an input array was changed");
  const bool storage = c.rc == -4 || c.rc == -5 || c.rc == -11 || c.rc == -12 || c.rc == -31;
  if (want == -31) {
    Check(c.rc == -31 && requests == 0,
          "a grid past 32-bit positions was not refused with -31 before any request");
  } else if (failed) {
    Check(storage || c.rc == -21, "a failed storage request did not give a storage code or -21");
  } else if (want == 12) {
    Check(c.rc == 11 || c.rc == 12, "an order outside 1..4 did not give 11 or 12");
  } else if (want != 0) {
    Check(c.rc == want, "not the code of the first failing argument test");
  } else {
    Check(c.rc == 0 || c.rc == -21, "a code other than 0 or -21 with arguments that pass and storage granted");
    Check(!wellPosed || c.rc == 0, "a well-posed problem was not solved");
    Check(!notFinite || c.rc == -21, "a NaN h, v or factor, or a weight that is not finite, did not give -21");
  }
  if (want > 0 && row >= col) Check(requests == 0, "storage was requested before the arguments were tested");

  if (c.rc != 0) {
    Check(msg.Holds(c.rc, 2), "the message is not the code's text and declaration, within 235 bytes");
    Check(c.Untouched(), "grad or stat was written on failure");
    return 0;
  }

  Check(msg.Untouched(), "the message buffer was written on success");
  Check(c.GradWritten(), "an element of grad was not written");
  const double *s = c.stat.get();
  Check(!(factor == 0.0) || s[4] == 0.0, "stat[4] is not 0 with factor 0");
  // With row < col the v term is added before the h term.
  const double fit = (1.0 - factor) * s[1];
  const double objective =
      row < col ? fit + v * s[3] + h * s[2] + factor * s[4] : fit + h * s[2] + v * s[3] + factor * s[4];
  Check(Bits(objective) == Bits(s[0]) || (std::isnan(objective) && std::isnan(s[0])),
        "stat[0] is not the documented sum of the other statistics");
  if (wellPosed)
    Check(AllFinite(c.grad.get(), m) && AllFinite(s, 5), "a well-posed problem gave non-finite results");

  if (n > 400) return 0;
  // The same call again gives the same bits: nothing depends on the contents of fresh storage.
  Message again(TAVREL_L2G_MSG_SIZE);
  Check(call(-1, again).SameBits(c), "a repeated call gave other bits");
  // In place, grad in a copy of raw: the same bits, statistics included.
  {
    Array<double> inPlace(m), statIn(5);
    for (std::size_t e = 0; e < m; ++e) inPlace[e] = o.raw[e];
    Message msgIn(TAVREL_L2G_MSG_SIZE);
    tavrel::seam::Reset(-1);
    const std::int32_t rcIn = TavrelL2G(row, col, horder, vorder, h, v, hr, vr, factor, inPlace.get(), o.weight.get(),
                                        inPlace.get(), statIn.get(), o.tweight.get(), o.table.get(), msgIn.get());
    Check(rcIn == 0 && inPlace.Same(c.grad.Copy()) && statIn.Same(c.stat.Copy()),
          "graduating in place gave other bits");
  }

  // The transposed problem, every setting of a direction exchanged, gives the transposed grid and
  // the two smoothness measures exchanged, bit for bit: one of the two calls takes the transposed
  // path, which solves the other's system. A square grid takes the direct path both times.
  if (row == col) return 0;
  Array<double> rawT(m), weightT(m), gradT(m), tweightT, tableT, statT(5);
  if (tables) tweightT = Array<double>(m), tableT = Array<double>(m);
  for (std::int64_t i = 0; i < row; ++i)
    for (std::int64_t j = 0; j < col; ++j) {
      const std::size_t from = static_cast<std::size_t>(i * col + j),
                        to = static_cast<std::size_t>(j * row + i);
      rawT[to] = o.raw[from];
      weightT[to] = o.weight[from];
      if (tables) tweightT[to] = o.tweight[from], tableT[to] = o.table[from];
    }
  Message msgT(TAVREL_L2G_MSG_SIZE);
  tavrel::seam::Reset(-1);
  const std::int32_t rcT = TavrelL2G(col, row, vorder, horder, v, h, vr, hr, factor, rawT.get(), weightT.get(),
                                     gradT.get(), statT.get(), tweightT.get(), tableT.get(), msgT.get());
  Check(tavrel::seam::Held() == 0, "a storage block is still held after the call");
  Check(rcT == 0, "the transposed problem was not solved");
  bool same = Bits(statT[0]) == Bits(s[0]) && Bits(statT[1]) == Bits(s[1]) && Bits(statT[2]) == Bits(s[3]) &&
              Bits(statT[3]) == Bits(s[2]) && Bits(statT[4]) == Bits(s[4]);
  for (std::int64_t i = 0; i < row; ++i)
    for (std::int64_t j = 0; j < col; ++j)
      same = same && Bits(gradT[static_cast<std::size_t>(j * row + i)]) ==
                         Bits(c.grad[static_cast<std::size_t>(i * col + j)]);
  Check(same, "the transposed problem gave other bits");
  return 0;
}
