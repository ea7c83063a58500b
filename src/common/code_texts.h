// What the codes of SolvEq and MortFn mean, one text a code. The two functions write no message
// of their own, so the programs around the library print these: the tool includes this header
// from the source tree (it depends on tavrel.h alone), and the Python package's _codes.py holds
// the same texts, which its test reads from here. The limits in the texts are the header's own.
#ifndef TAVREL_COMMON_CODE_TEXTS_H
#define TAVREL_COMMON_CODE_TEXTS_H

#include <cstddef>
#include <cstdint>

#include "tavrel.h"

// The digits of a limit of tavrel.h, as a string literal.
#define TAVREL_DIGITS(limit) TAVREL_DIGITS_(limit)
#define TAVREL_DIGITS_(limit) #limit

namespace tavrel {

struct CodeText {
  int32_t code;
  const char *text;
};

// Each entry is {code, text}, the text made of string literals and TAVREL_DIGITS alone: the
// Python test reads them so.
inline constexpr CodeText kSolvEqTexts[] = {
    {TAVREL_SOLVEQ_ZERO_ROW, "a row of a has no non-zero element"},
    {TAVREL_SOLVEQ_NO_INTERCHANGE, "storage could not be obtained (always for n < 0)"},
    {TAVREL_SOLVEQ_NO_COPY,
     "storage could not be obtained (always for n > " TAVREL_DIGITS(TAVREL_SOLVEQ_MAX_N) ")"},
    {TAVREL_SOLVEQ_NO_SCALE, "storage could not be obtained"},
};

inline constexpr CodeText kMortFnTexts[] = {
    {TAVREL_MORTFN_NO_POWERS, "phigh < plow"},
    {TAVREL_MORTFN_TOO_FEW_AGES, "fewer data ages than coefficients"},
    {TAVREL_MORTFN_OUTPUT_REVERSED, "olast < ofirst"},
    {TAVREL_MORTFN_NEGATIVE_OUTPUT_AGE, "ofirst < 0"},
    {TAVREL_MORTFN_NEGATIVE_DATA_AGE, "dfirst < 0"},
    {TAVREL_MORTFN_TOO_MANY_COEFFICIENTS,
     "more than " TAVREL_DIGITS(TAVREL_MORTFN_MAX_COEFFICIENTS) " coefficients"},
    {TAVREL_MORTFN_TOO_MANY_AGES, "more than " TAVREL_DIGITS(TAVREL_MORTFN_MAX_AGES) " data ages"},
    {TAVREL_MORTFN_POWER_OF_ZERO, "plow < 0 with an age 0 among the data or output ages"},
    {TAVREL_MORTFN_NOT_SOLVED,
     "the normal equations could not be solved (weights summing to 0, or to so little that they "
     "cannot be scaled, or no storage)"},
};

inline constexpr const char kUnknownCode[] = "unknown code";

template <std::size_t N>
constexpr const char *TextOf(const CodeText (&texts)[N], int32_t code) noexcept {
  for (const CodeText &t : texts)
    if (t.code == code) return t.text;
  return kUnknownCode;
}

// The text of a negative result of SolvEq; kUnknownCode for any other value.
constexpr const char *SolvEqText(double result) noexcept {
  const bool code = result < 0.0 && result >= INT32_MIN &&
                    result == static_cast<double>(static_cast<int32_t>(result));
  return code ? TextOf(kSolvEqTexts, static_cast<int32_t>(result)) : kUnknownCode;
}

// The text of a code of MortFn other than 0; kUnknownCode for any other value.
constexpr const char *MortFnText(int32_t code) noexcept { return TextOf(kMortFnTexts, code); }

}  // namespace tavrel

#endif  // TAVREL_COMMON_CODE_TEXTS_H
