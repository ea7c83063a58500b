/*
 * Narrows the records of a parsed input to those the options select, and words the notes on ages
 * or years that the input lacks. Filters turns the options into column and value pairs, Chosen
 * applies them one after another, and ByAge indexes the surviving rows, refusing duplicates. The
 * rows are passed on as pointers into the Csv's own records, so the Csv must outlive them. Within
 * and Beyond set the range to work on, the first refusing anything outside the input and the
 * second allowing overhang, which BeyondNote describes; Gaps and GapNote do the same for holes
 * inside a range.
 */
#include "rows.h"

#include <algorithm>
#include <set>

namespace tavrel_cli {

std::vector<Filter> Filters(const Common &io, bool year) {
  std::vector<Filter> f;
  if (!io.sex.empty()) f.push_back({"sex", io.sex});
  if (year && !io.year.empty()) f.push_back({"year", io.year});
  for (const std::string &w : io.where) {
    // Only the first '=' splits, so a value may contain more of them: "a=b=c" gives column a and
    // value b=c.
    const std::size_t eq = w.find('=');
    f.push_back({w.substr(0, eq), w.substr(eq + 1)});
  }
  return f;
}

namespace {

// Text is compared first, so cells that are not numbers can match. The numeric comparison is
// exact, and it reads both sides with the input's decimal mark, the option's value included.
bool Same(const std::string &cell, const std::string &value, const Dialect &d) {
  const std::string a = Trimmed(cell), b = Trimmed(value);
  if (a == b) return true;
  double x = 0.0, y = 0.0;  // 2014 and 2014.0 are the same year
  return ParseReal(a, d.decimal, x) && ParseReal(b, d.decimal, y) && x == y;
}

}  // namespace

std::vector<const Record *> Chosen(const Csv &csv, const std::vector<Filter> &filters) {
  std::vector<const Record *> rows;
  for (const Record &r : csv.Records()) rows.push_back(&r);
  for (const Filter &f : filters) {
    const std::size_t c = csv.Column(f.column, "--" + (f.column == "sex" || f.column == "year" ? f.column : "where"));
    std::vector<const Record *> kept;
    // Holds the rejected values of rows that passed the earlier filters, so the error lists what
    // is available in that combination and not in the whole input.
    std::set<std::string> present;
    for (const Record *r : rows) {
      if (Same(r->fields[c].text, f.value, csv.Format()))
        kept.push_back(r);
      else
        present.insert(r->fields[c].text);
    }
    if (kept.empty()) {
      std::string list;
      std::size_t k = 0;
      for (const std::string &p : present) {
        // Eight values are listed; a ninth turns into "...". The set sorts them as text, so 10
        // comes before 9.
        if (k++ == 8) {
          list += ", ...";
          break;
        }
        list += (list.empty() ? "" : ", ") + p;
      }
      throw InputError("no row of " + csv.Name() + " has " + f.column + " " + f.value +
                       (present.empty() ? std::string() : " (it has " + list + ")"));
    }
    rows.swap(kept);
  }
  // Reached with no rows only when there are no filters, since a filter that keeps nothing has
  // already thrown.
  if (rows.empty()) throw InputError(csv.Name() + " has no rows");
  return rows;
}

std::string Condition(const std::vector<Filter> &filters) {
  std::string s;
  for (const Filter &f : filters) s += (s.empty() ? "" : ", ") + f.column + " " + f.value;
  return s.empty() ? s : " (" + s + ")";
}

std::map<std::int32_t, const Record *> ByAge(const Csv &csv, const std::vector<const Record *> &rows, std::size_t ac) {
  std::map<std::int32_t, const Record *> byAge;
  for (const Record *r : rows) {
    const std::int32_t a = csv.Integer(*r, ac);
    // emplace leaves an existing entry alone, so on a duplicate it->second is still the first row,
    // whose line the error reports.
    const auto [it, fresh] = byAge.emplace(a, r);
    if (!fresh)
      throw InputError(csv.Name() + ":" + std::to_string(r->line) + ": a second row for " + csv.Header()[ac] + " " +
                       std::to_string(a) + " (the first is line " + std::to_string(it->second->line) +
                       "); choose the rows with --sex, --year or --where");
  }
  return byAge;
}

Range Within(const std::string &chosen, const char *name, std::int32_t first, std::int32_t last) {
  if (chosen.empty()) return Range{first, last};
  Range r;
  ParseRange(chosen, r);  // checked when parsed
  if (r.first < first || r.last > last)
    throw InputError(std::string("--") + name + " " + chosen + " lies outside the " + name + " of the input, " +
                     std::to_string(first) + "-" + std::to_string(last));
  return r;
}

Reach Beyond(const std::string &chosen, const char *name, std::int32_t first, std::int32_t last) {
  Reach r{Range{first, last}, Range{first, last}};
  if (chosen.empty()) return r;
  ParseRange(chosen, r.all);  // checked when parsed
  // The overlap of request and input: 60-120 on ages 0-109 gives data 60-109, while 110-120 gives
  // 110-109, which is empty and throws.
  r.data = Range{std::max(r.all.first, first), std::min(r.all.last, last)};
  if (r.data.first > r.data.last)
    throw InputError(std::string("--") + name + " " + chosen + " holds none of the " + name + " of the input, " +
                     std::to_string(first) + "-" + std::to_string(last) +
                     ": the smoothing is chosen on the data, and the range must reach into them");
  return r;
}

std::string BeyondNote(const std::string &noun, const Reach &r, const std::string &how, bool se) {
  std::string runs;
  std::int64_t count = 0;
  const auto run = [&](std::int64_t a, std::int64_t b) {  // a..b beyond
    if (a > b) return;
    count += b - a + 1;
    runs += (runs.empty() ? "" : " and ") + std::to_string(a) + (b > a ? "-" + std::to_string(b) : "");
  };
  // Widened to 64 bits before the step, so a bound at the end of the 32-bit range cannot overflow.
  // A side without overhang gives a > b and adds nothing.
  run(r.all.first, std::int64_t{r.data.first} - 1);
  run(std::int64_t{r.data.last} + 1, r.all.last);
  const bool one = count == 1;
  return noun + (one ? " " : "s ") + runs + (one ? " lies" : " lie") + " beyond the data's " + Span(noun, r.data) +
         ": " + (one ? "it is a missing cell" : "they are missing cells") + ", graduated " + how +
         (se ? "; the standard errors widen with the distance from the data" : "");
}

// Walks present once, which must be in ascending order because next simply follows the last value
// seen. For 1950-2003 with 1950 and 1997-2002 present, it returns "1951-1996, 2003" and sets
// missing to 47.
std::string Gaps(const Range &r, const std::vector<std::int32_t> &present, std::int64_t &missing) {
  std::string s;
  missing = 0;
  std::int64_t next = r.first;                            // the first value not yet accounted for
  const auto gap = [&](std::int64_t a, std::int64_t b) {  // a..b missing
    if (a > b) return;
    missing += b - a + 1;
    s += (s.empty() ? "" : ", ") + std::to_string(a) + (b > a ? "-" + std::to_string(b) : "");
  };
  for (const std::int32_t p : present) {
    // A value outside r must not move next, or the gaps would start or end outside the range.
    if (!r.Holds(p)) continue;
    gap(next, std::int64_t{p} - 1);
    next = std::int64_t{p} + 1;
  }
  // Closes the run after the last value present; with none present, this is the whole range.
  gap(next, r.last);
  return s;
}

std::string GapNote(const std::string &noun, const std::string &gaps, std::int64_t missing, bool matrix) {
  const bool one = missing == 1;
  return noun + (one ? " " : "s ") + gaps + " " +
         (matrix ? std::string(one ? "is" : "are") + " not in the matrix"
                 : std::string(one ? "has" : "have") + " no rows") +
         (one ? ": it enters" : ": they enter") + " with weight 0";
}

}  // namespace tavrel_cli
