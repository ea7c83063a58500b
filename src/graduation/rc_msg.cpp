// Message texts. Code texts end in "\r\n"; the declaration block after them ends its lines in "\n".
#include "graduation/rc_msg.h"

#include <cstdio>
#include <cstring>

#include "band/band_solv.h"
#include "graduation/codes.h"

namespace tavrel {
namespace {

// Appends text at end and returns the new end, where the terminating zero stands.
char *Append(char *end, const char *text) noexcept {
  const std::size_t n = std::strlen(text);
  std::memcpy(end, text, n + 1);
  return end + n;
}

}  // namespace

void RcMsg(int32_t code, MsgKind kind, char *msg) noexcept {
  char formatted[64];  // a formatted text has at most 51 characters
  const char *text = formatted;
  switch (code) {
    case kOk: text = ""; break;
    case kTooFewElements: text = "rc=11.  Order must be less than number of elements.\r\n"; break;
    case kBadOrder: text = "rc=12.  Order must be 1, 2, 3, or 4.\r\n"; break;
    case kNegativeWeight: text = "rc=13.  One or more of the weights is negative.\r\n"; break;
    case kSmoothNotPositive: text = "rc=14.  The smoothness factor is not positive.\r\n"; break;
    case kFactorRange: text = "rc=15.  The factor for fit to a table must be in the range [0,1].\r\n"; break;
    case kNegativeTableWeight: text = "rc=16.  The weights must be non-negative.\r\n"; break;
    case kNotPosDef: text = "rc=-21.  Difference matrix is not positive definite.  Cannot solve.\r\n"; break;
    case kNoBand1:
    case kNoRhs1:
    case kBandNoStorage:
    case kNoVerticalBand:
      std::snprintf(formatted, sizeof formatted, "rc=%d.  Program cannot allocate sufficient space.\r\n",
                    static_cast<int>(code));
      break;
    default:  // kNoBand2, kNoRhs2 and kNoTransposed among them: they have no text of their own
      std::snprintf(formatted, sizeof formatted, "Unknown return code.  rc=%d\r\n", static_cast<int>(code));
  }
  char *end = Append(msg, text);
  end = Append(end, "C Declare:\n");
  end = Append(end, kind == MsgKind::kL1G ? "int TavrelL1G(long n, long order, double h,\n"
                                          : "int TavrelL2G(long row, long col, long horder, long vorder, "
                                            "double h, double v,\n");
  end = Append(end, "   double *raw, double *weight,\n");
  Append(end, "   double *grad, double *stat, char *msg)\n");
}

}  // namespace tavrel
