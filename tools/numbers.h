// Numbers as the tool reads and writes them. Out: the shortest text that reads back to the same
// double (std::to_chars), so 0.002404086948 stays 0.002404086948. In: the whole text is the
// number or it is refused, so "0.02x" and "0.02\0junk" fail alike; no locale is consulted. The
// decimal mark is '.' or ','.
#ifndef TAVREL_TOOLS_NUMBERS_H
#define TAVREL_TOOLS_NUMBERS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel_cli {

// The shortest round-trip text of x, with decimal as its decimal mark.
std::string Format(double x, char decimal = '.');

// x from the whole of text (an optional sign, digits, a decimal mark, an exponent; "inf" and
// "nan" too, which the callers refuse where a finite number is needed). False on anything else.
bool ParseReal(std::string_view text, char decimal, double &x);

// A whole number in 64 bits from the whole of text, with an optional sign.
bool ParseInteger(std::string_view text, std::int64_t &x);

// first..last, both included; written "A-B" or "A" (A may be negative: "-1-2" is -1 to 2). Its
// count is taken in 64 bits: the span of two 32-bit ends does not fit 32.
struct Range {
  std::int32_t first = 0, last = 0;
  std::int64_t Count() const { return std::int64_t{last} - first + 1; }
  bool Holds(std::int64_t x) const { return x >= first && x <= last; }
};

// "" when text is a range A-B of 32-bit integers with A <= B, else what is wrong with it.
std::string ParseRange(const std::string &text, Range &r);

// "ages 0-109", or "age 4" for a range of one.
std::string Span(const std::string &noun, const Range &r);

// Sorted whole numbers as runs: "0-2, 5, 7-9".
std::string Runs(std::vector<std::int64_t> values);

// "age 4" or "ages 0-2, 5": the ages of a list, as runs.
std::string AgeList(const std::vector<std::int64_t> &ages);

// Cells of a grid as (age, year) pairs, by age with the years in runs: "age 5 in 2011-2012; age 6
// in 2011".
std::string CellList(std::vector<std::pair<std::int64_t, std::int64_t>> cells);

// A count of bytes for a person: "80 GB", "470 MB", "12 kB".
std::string Bytes(double bytes);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_NUMBERS_H
