/*
 * Splits the words of a command line into flags, valued options and one operand, and turns the
 * stored text into numbers, choices or ranges when asked. The constructor checks only the names
 * and whether a value is there; it keeps each value as plain text. The readers go through Text,
 * which throws when the option is absent, so an optional one is tested with Has first or read with
 * a fallback. Bad input leaves as a UsageError.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tavrel_cli {
namespace {

// The whole of s as a number; strtol and strtod would skip leading blanks and stop at junk.
bool ParseInt(const std::string &s, int32_t &v) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char *end = nullptr;
  // strtoll sets errno only on failure, so it is cleared first. The number is read wider than 32
  // bits so that 2147483648 is seen as too large and not cut down.
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT32_MIN || x > INT32_MAX) return false;
  v = static_cast<int32_t>(x);
  return true;
}

bool ParseReal(const std::string &s, double &v) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char *end = nullptr;
  // Overflow gives an infinity, and the words inf and nan parse too; isfinite refuses them. v is
  // overwritten even on failure.
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

}  // namespace

Options::Options(const std::vector<std::string> &args, const std::set<std::string> &valued,
                 const std::set<std::string> &flags) {
  for (const std::string &a : args)
    if (a == "--help") help_ = true;  // wins over every other word
  if (help_) return;
  bool operands = false;  // after "--" every word is an operand
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string &a = args[k];
    if (operands || a == "-" || a.empty() || a[0] != '-') {
      if (file_ != "-") throw UsageError("more than one input file: '" + file_ + "' and '" + a + "'");
      file_ = a;
      continue;
    }
    if (a == "--") {
      operands = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    // For --order=3, eq is 7 and the name is the 5 characters from position 2. A word with a
    // single dash, such as -x, gets an empty name.
    const std::string name = a.compare(0, 2, "--") == 0 ? a.substr(2, eq == std::string::npos ? eq : eq - 2) : "";
    if (flags.count(name) != 0) {
      if (eq != std::string::npos) throw UsageError("option --" + name + " takes no value");
      flags_.insert(name);
    } else if (valued.count(name) != 0) {
      std::string value;
      // The next word is taken unless it starts with two dashes, so -1-2 can be a value; the =
      // form takes any text.
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (k + 1 < args.size() && args[k + 1].compare(0, 2, "--") != 0) {
        value = args[++k];
      } else {
        throw UsageError("option --" + name + " needs a value");
      }
      if (!values_.emplace(name, value).second) throw UsageError("option --" + name + " is given twice");
    } else {
      throw UsageError("unknown option '" + a + "'");
    }
  }
}

std::string Options::Text(const std::string &name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) throw UsageError("option --" + name + " is required");
  return it->second;
}

std::string Options::Choice(const std::string &name, const std::vector<std::string> &allowed,
                            const std::string &otherwise) const {
  if (!Has(name)) return otherwise;
  const std::string v = Text(name);
  std::string list;
  for (const std::string &c : allowed) {
    if (v == c) return v;
    list += (list.empty() ? "" : " or ") + c;
  }
  throw UsageError("--" + name + ": '" + v + "' is not " + list);
}

int32_t Options::Int(const std::string &name) const {
  const std::string v = Text(name);
  int32_t x = 0;
  if (!ParseInt(v, x)) throw UsageError("--" + name + ": '" + v + "' is not a 32-bit integer");
  return x;
}

double Options::Real(const std::string &name) const {
  const std::string v = Text(name);
  double x = 0.0;
  if (!ParseReal(v, x))
    throw UsageError("--" + name + ": '" + v + "' is not a finite number");
  return x;
}

double Options::Real(const std::string &name, double otherwise) const {
  return Has(name) ? Real(name) : otherwise;
}

Range Options::Span(const std::string &name) const {
  const std::string v = Text(name);
  // -1-2 splits at position 2 into -1 and 2; a lone 7 has no dash and fills both ends.
  const std::size_t dash = v.find('-', 1);  // the first character may be a minus sign
  Range r;
  const bool ok = dash == std::string::npos
                      ? ParseInt(v, r.first) && ParseInt(v, r.last)
                      : ParseInt(v.substr(0, dash), r.first) && ParseInt(v.substr(dash + 1), r.last);
  if (!ok) throw UsageError("--" + name + ": '" + v + "' is not a range of integers A-B");
  if (r.last < r.first) throw UsageError("--" + name + ": " + v + " runs backwards");
  return r;
}

}  // namespace tavrel_cli
