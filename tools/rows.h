// Choosing the rows of a long input: by --sex, --year and --where conditions, then by age (one row
// an age for a sequence), and the ranges of ages and years that the options narrow.
#ifndef TAVREL_TOOLS_ROWS_H
#define TAVREL_TOOLS_ROWS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "csv.h"
#include "numbers.h"
#include "settings.h"

namespace tavrel_cli {

struct Filter {
  std::string column, value;
};

// The conditions of --sex, --year (when year) and every --where.
std::vector<Filter> Filters(const Common &io, bool year);

// The records that pass every filter, or an InputError naming the first filter that no record
// passes. A cell and a value match as text or as equal numbers (2014 and 2014.0).
std::vector<const Record *> Chosen(const Csv &csv, const std::vector<Filter> &filters);

// " (sex male, year 2014)": the filters for a title; empty without any.
std::string Condition(const std::vector<Filter> &filters);

// The rows by age, in column ac; a second row for an age is an error.
std::map<std::int32_t, const Record *> ByAge(const Csv &csv, const std::vector<const Record *> &rows, std::size_t ac);

// The range of the option --name as given (chosen), or first..last, the range of the input,
// which it must lie within.
Range Within(const std::string &chosen, const char *name, std::int32_t first, std::int32_t last);

// The cells asked for by --name (as given, or first..last, the input's), and the part of them
// that the input's range covers. Beyond it the cells are missing cells of the same system, which
// the graduation extends; an InputError when the two do not meet.
struct Reach {
  Range all, data;
  bool Extended() const { return all.first != data.first || all.last != data.last; }
};
Reach Beyond(const std::string &chosen, const char *name, std::int32_t first, std::int32_t last);

// The note of the cells of noun ("age", "year") beyond the data: "ages 110-120 lie beyond the
// data's ages 0-109: they are missing cells, graduated how", and with se "; their standard errors
// widen with the distance from the data".
std::string BeyondNote(const std::string &noun, const Reach &r, const std::string &how, bool se);

// The values of the range r that are not in present (sorted, unique), as runs: "1951-1996, 2003".
// Counts the gaps between the values present, never the range itself.
std::string Gaps(const Range &r, const std::vector<std::int32_t> &present, std::int64_t &missing);

// The note of missing values of noun ("age", "year") at gaps: "years 1951-1996 have no rows: they
// enter with weight 0", or "... are not in the matrix" for a wide matrix.
std::string GapNote(const std::string &noun, const std::string &gaps, std::int64_t missing, bool matrix);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_ROWS_H
