/*
 * Converts numbers, ranges and lists between text and values for the tool's input and messages.
 * The parsers accept a text only if it is consumed to its end, and report failure by their result
 * rather than by throwing. ParseRange builds on the integer parser, while AgeList and CellList
 * both put their numbers through Runs, which does the sorting and merging.
 */
#include "numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>

namespace tavrel_cli {

std::string Format(double x, char decimal) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and its error code is not tested.
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
  std::string s(text, r.ptr);
  if (decimal != '.') std::replace(s.begin(), s.end(), '.', decimal);
  return s;
}

bool ParseReal(std::string_view text, char decimal, double &x) {
  std::string s(text);
  if (decimal != '.') {
    if (s.find('.') != std::string::npos) return false;  // with a decimal comma a point is no mark
    std::replace(s.begin(), s.end(), decimal, '.');
  }
  std::size_t at = 0;
  if (!s.empty() && s[0] == '+') at = 1;  // from_chars takes '-' only
  // Refuses an empty text, a lone "+" and "+-5", which would pass as -5 once the plus is skipped.
  if (at == s.size() || (at == 1 && s[1] == '-')) return false;
  const char *end = s.data() + s.size();
  const std::from_chars_result r = std::from_chars(s.data() + at, end, x, std::chars_format::general);
  // Out of range: an overflow is infinite, which the callers refuse; an underflow is a number.
  if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
    // from_chars leaves x unchanged when out of range, so the value is taken again here: "1e400"
    // gives infinity and "1e-400" gives 0.
    x = std::strtod(s.c_str(), nullptr);  // the correctly rounded value: infinity, or a subnormal or 0
    return true;
  }
  return r.ec == std::errc() && r.ptr == end;
}

// Use x only when the result is true: "12x" is refused, but x already holds 12 by then.
bool ParseInteger(std::string_view text, std::int64_t &x) {
  std::size_t at = 0;
  if (!text.empty() && text[0] == '+') at = 1;
  if (at == text.size() || (at == 1 && text[1] == '-')) return false;
  const char *end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data() + at, end, x, 10);
  return r.ec == std::errc() && r.ptr == end;
}

namespace {

bool ParseInt32(const std::string &s, std::int32_t &v) {
  std::int64_t x = 0;
  if (!ParseInteger(s, x) || x < INT32_MIN || x > INT32_MAX) return false;
  v = static_cast<std::int32_t>(x);
  return true;
}

}  // namespace

// The search for the dash starts at the second character, so "-5--2" splits into -5 and -2, and
// "-1" alone is a range of one. An empty text finds no dash and fails to parse. On an error r may
// be partly written.
std::string ParseRange(const std::string &text, Range &r) {
  const std::size_t dash = text.find('-', 1);  // the first character may be a minus sign
  const bool ok = dash == std::string::npos
                      ? ParseInt32(text, r.first) && ParseInt32(text, r.last)
                      : ParseInt32(text.substr(0, dash), r.first) && ParseInt32(text.substr(dash + 1), r.last);
  if (!ok) return "'" + text + "' is not a range A-B of integers";
  if (r.last < r.first) return text + " runs backwards";
  return "";
}

std::string Span(const std::string &noun, const Range &r) {
  if (r.first == r.last) return noun + " " + std::to_string(r.first);
  return noun + "s " + std::to_string(r.first) + "-" + std::to_string(r.last);
}

// Takes a copy to sort and strip of duplicates, so callers may pass any order. From 5, 0, 2, 1, 1
// the first run reaches from 0 to 2 and the next starts at 5, giving "0-2, 5".
std::string Runs(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::string s;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    s += (s.empty() ? "" : ", ") + std::to_string(values[i]);
    if (j > i) s += "-" + std::to_string(values[j]);
    i = j + 1;
  }
  return s;
}

std::string AgeList(const std::vector<std::int64_t> &ages) {
  const std::string runs = Runs(ages);
  // A comma or dash after the first character means more than one age; starting there keeps the
  // sign of "-4" from making it plural.
  return (runs.find_first_of(",-", 1) == std::string::npos ? "age " : "ages ") + runs;
}

std::string CellList(std::vector<std::pair<std::int64_t, std::int64_t>> cells) {
  std::map<std::int64_t, std::vector<std::int64_t>> byAge;
  for (const auto &[age, year] : cells) byAge[age].push_back(year);
  std::string s;
  for (const auto &[age, years] : byAge)
    s += (s.empty() ? "age " : "; age ") + std::to_string(age) + " in " + Runs(years);
  return s;
}

// Steps are of 1000, and one decimal is kept only below 10 of a unit above bytes: 1234567 becomes
// "1.2 MB". The limit on k keeps the index inside the table of units.
std::string Bytes(double bytes) {
  const char *units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  int k = 0;
  while (bytes >= 1000.0 && k < 6) bytes /= 1000.0, ++k;
  char text[48];
  std::snprintf(text, sizeof text, bytes < 10.0 && k > 0 ? "%.1f %s" : "%.0f %s", bytes, units[k]);
  return text;
}

}  // namespace tavrel_cli
