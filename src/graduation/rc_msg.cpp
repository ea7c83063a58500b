// Message texts. Code texts end in "\r\n"; the declaration block after them ends its lines in "\n".
#include "graduation/rc_msg.h"

#include <cstdio>
#include <cstring>

#include "band/band_solv.h"
#include "graduation/codes.h"

namespace tavrel {
namespace {

const char *FixedText(int32_t code) noexcept {
  switch (code) {
    case kTooFewElements: return "rc=11.  Order must be less than number of elements.\r\n";
    case kBadOrder: return "rc=12.  Order must be 1, 2, 3, or 4.\r\n";
    case kNegativeWeight: return "rc=13.  One or more of the weights is negative.\r\n";
    case kSmoothNotPositive: return "rc=14.  The smoothness factor is not positive.\r\n";
    case kFactorRange: return "rc=15.  The factor for fit to a table must be in the range [0,1].\r\n";
    case kNegativeTableWeight: return "rc=16.  The weights must be non-negative.\r\n";
    case kNotPosDef: return "rc=-21.  Difference matrix is not positive definite.  Cannot solve.\r\n";
    default: return nullptr;
  }
}

// Appends text at end and returns the new end, where the terminating zero stands.
char *Append(char *end, const char *text) noexcept {
  const std::size_t n = std::strlen(text);
  std::memcpy(end, text, n + 1);
  return end + n;
}

}  // namespace

void RcMsg(int32_t code, int32_t kind, char *msg) noexcept {
  char *end = msg;
  *end = '\0';
  char formatted[64];  // a formatted text has at most 51 characters
  if (const char *text = FixedText(code)) {
    end = Append(end, text);
  } else if (code >= -5 && code <= -2) {
    std::snprintf(formatted, sizeof formatted, "rc=%d.  Program cannot allocate sufficient space.\r\n",
                  static_cast<int>(code));
    end = Append(end, formatted);
  } else if (code != kOk) {
    std::snprintf(formatted, sizeof formatted, "Unknown return code.  rc=%d\r\n", static_cast<int>(code));
    end = Append(end, formatted);
  }
  end = Append(end, "C Declare:\n");
  end = Append(end, kind == 1 ? "int TavrelL1G(long n, long order, double h,\n"
                                   : "int TavrelL2G(long row, long col, long horder, long vorder, "
                                     "double h, double v,\n");
  end = Append(end, "   double *raw, double *weight,\n");
  Append(end, "   double *grad, double *stat, char *msg)\n");
}

}  // namespace tavrel
