// The texts of the SolvEq and MortFn codes: each code of tavrel.h has its own, the limits in them
// are the header's, and anything else is an unknown code.
#include "common/code_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tavrel {
namespace {

TEST(CodeTexts, EveryCodeHasItsText) {
  struct Case {
    double code;
    const char *text;
  };
  const Case solvEq[] = {
      {-1, "a row of a has no non-zero element"},
      {-11, "storage could not be obtained (always for n < 0)"},
      {-12, "storage could not be obtained (always for n > 23170)"},
      {-13, "storage could not be obtained"},
      {-2, "unknown code"},
      {-1.5, "unknown code"},
      {0, "unknown code"},
      {-1e300, "unknown code"},
      {-INFINITY, "unknown code"},
      {NAN, "unknown code"},
  };
  for (const Case &c : solvEq) EXPECT_EQ(std::string(SolvEqText(c.code)), c.text) << c.code;
  const Case mortFn[] = {
      {1, "phigh < plow"},
      {2, "fewer data ages than coefficients"},
      {3, "olast < ofirst"},
      {4, "ofirst < 0"},
      {5, "dfirst < 0"},
      {6, "more than 10 coefficients"},
      {7, "more than 121 data ages"},
      {8, "plow < 0 with an age 0 among the data or output ages"},
      {-1, "the normal equations could not be solved (weights summing to 0, or to so little that they "
           "cannot be scaled, or no storage)"},
      {0, "unknown code"},
      {9, "unknown code"},
      {-21, "unknown code"},
  };
  for (const Case &c : mortFn)
    EXPECT_EQ(std::string(MortFnText(static_cast<int32_t>(c.code))), c.text) << c.code;
}

}  // namespace
}  // namespace tavrel
