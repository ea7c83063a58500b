// RcMsg: the text of every code with either declaration, and the room that the longest needs.
#include "graduation/rc_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavrel.h"

namespace tavrel {
namespace {

const std::string kDeclare1 =
    "C Declare:\n"
    "int TavrelL1G(long n, long order, double h,\n"
    "   double *raw, double *weight,\n"
    "   double *grad, double *stat, char *msg)\n";
const std::string kDeclare2 =
    "C Declare:\n"
    "int TavrelL2G(long row, long col, long horder, long vorder, double h, double v,\n"
    "   double *raw, double *weight,\n"
    "   double *grad, double *stat, char *msg)\n";

std::string Message(int32_t code, MsgKind kind) {
  char msg[300];
  std::memset(msg, 'x', sizeof msg);
  RcMsg(code, kind, msg);
  return std::string(msg);
}

// Every code of the two functions, and codes that they never return.
TEST(RcMsg, EveryCodeText) {
  struct Case { int32_t code; const char *text; };
  const Case cases[] = {
      {11, "rc=11.  Order must be less than number of elements.\r\n"},
      {12, "rc=12.  Order must be 1, 2, 3, or 4.\r\n"},
      {13, "rc=13.  One or more of the weights is negative.\r\n"},
      {14, "rc=14.  The smoothness factor is not positive.\r\n"},
      {15, "rc=15.  The factor for fit to a table must be in the range [0,1].\r\n"},
      {16, "rc=16.  The weights must be non-negative.\r\n"},
      {-21, "rc=-21.  Difference matrix is not positive definite.  Cannot solve.\r\n"},
      {-2, "rc=-2.  Program cannot allocate sufficient space.\r\n"},
      {-3, "rc=-3.  Program cannot allocate sufficient space.\r\n"},
      {-4, "rc=-4.  Program cannot allocate sufficient space.\r\n"},
      {-5, "rc=-5.  Program cannot allocate sufficient space.\r\n"},
      {-11, "Unknown return code.  rc=-11\r\n"},
      {-12, "Unknown return code.  rc=-12\r\n"},
      {-31, "Unknown return code.  rc=-31\r\n"},
      {1, "Unknown return code.  rc=1\r\n"},
      {-1, "Unknown return code.  rc=-1\r\n"},
      {-6, "Unknown return code.  rc=-6\r\n"},
      {INT32_MIN, "Unknown return code.  rc=-2147483648\r\n"},
      {0, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Message(c.code, MsgKind::kL1G), c.text + kDeclare1) << c.code;
    EXPECT_EQ(Message(c.code, MsgKind::kL2G), c.text + kDeclare2) << c.code;
  }
}

// The buffer sizes of tavrel.h are those of the longest messages, -21's, to the byte; no code
// that the functions return needs more.
TEST(RcMsg, LongestMessagesFitTheStatedBuffers) {
  EXPECT_EQ(Message(-21, MsgKind::kL1G).size() + 1, std::size_t{TAVREL_L1G_MSG_SIZE});
  EXPECT_EQ(Message(-21, MsgKind::kL2G).size() + 1, std::size_t{TAVREL_L2G_MSG_SIZE});
  for (int32_t code : {11, 12, 13, 14, 15, 16, -2, -3, -4, -5, -11, -12, -31}) {
    EXPECT_LT(Message(code, MsgKind::kL1G).size() + 1, std::size_t{TAVREL_L1G_MSG_SIZE}) << code;
    EXPECT_LT(Message(code, MsgKind::kL2G).size() + 1, std::size_t{TAVREL_L2G_MSG_SIZE}) << code;
  }
}

}  // namespace
}  // namespace tavrel
