#include "graduation/rc_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

std::string Message(int32_t code, int32_t kind) {
  char msg[300];
  std::memset(msg, 'x', sizeof msg);
  RcMsg(code, kind, msg);
  return std::string(msg);
}

TEST(RcMsg, EveryCodeText) {
  struct Case { int32_t code; const char *text; std::size_t length; };
  const Case cases[] = {
      {11, "rc=11.  Order must be less than number of elements.\r\n", 53},
      {12, "rc=12.  Order must be 1, 2, 3, or 4.\r\n", 38},
      {13, "rc=13.  One or more of the weights is negative.\r\n", 49},
      {14, "rc=14.  The smoothness factor is not positive.\r\n", 48},
      {15, "rc=15.  The factor for fit to a table must be in the range [0,1].\r\n", 67},
      {16, "rc=16.  The weights must be non-negative.\r\n", 43},
      {-21, "rc=-21.  Difference matrix is not positive definite.  Cannot solve.\r\n", 69},
      {-2, "rc=-2.  Program cannot allocate sufficient space.\r\n", 51},
      {-3, "rc=-3.  Program cannot allocate sufficient space.\r\n", 51},
      {-4, "rc=-4.  Program cannot allocate sufficient space.\r\n", 51},
      {-5, "rc=-5.  Program cannot allocate sufficient space.\r\n", 51},
      {-11, "Unknown return code.  rc=-11\r\n", 30},
      {-12, "Unknown return code.  rc=-12\r\n", 30},
      {-31, "Unknown return code.  rc=-31\r\n", 30},
      {1, "Unknown return code.  rc=1\r\n", 28},
      {-6, "Unknown return code.  rc=-6\r\n", 29},
      {INT32_MIN, "Unknown return code.  rc=-2147483648\r\n", 38},
      {0, "", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(std::strlen(c.text), c.length) << c.code;
    EXPECT_EQ(Message(c.code, 1), c.text + kDeclare1) << c.code;
    EXPECT_EQ(Message(c.code, 2), c.text + kDeclare2) << c.code;
  }
}

TEST(RcMsg, LongestMessagesFitTheStatedBuffers) {
  EXPECT_EQ(Message(-21, 1).size() + 1, 199u);
  EXPECT_EQ(Message(-21, 2).size() + 1, 235u);
  EXPECT_EQ(Message(13, 1).size() + 1, 179u);
  EXPECT_EQ(Message(0, 1).size() + 1, 130u);
  EXPECT_EQ(Message(-21, 7), Message(-21, 2));  // every kind but 1 declares TavrelL2G
}

}  // namespace
}  // namespace tavrel
