// The age groups of a counts input ("0", "1-4", ..., "85+" in the age column), for graduate and
// graduate-grid: each group's first and last age (an open group to --open-to), its deaths and
// exposure, and the tests that every age of first .. last lies in exactly one group.
#ifndef TAVREL_TOOLS_AGE_GROUPS_H
#define TAVREL_TOOLS_AGE_GROUPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "csv.h"

namespace tavrel_cli {

// An age group of the input: "5-9" (first 5, last 9), "85+" (open: last -1), or "7" alone.
struct Group {
  std::int32_t first, last;
  double deaths, exposure;
  long line;
  std::string label;
};

constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// Whether an age field is a group's label: "5-9" or "85+" (a single age is not).
bool GroupLabel(const std::string &text);

// The age groups of the rows (ac the age column, dc the deaths', ec the exposures' or kNoColumn),
// by their first age, with every age of first .. last (an open group to openTo) in exactly one;
// InputError where they overlap, leave a gap, are empty or an open group is not the last.
std::vector<Group> Groups(const Csv &csv, const std::vector<const Record *> &rows, std::size_t ac, std::size_t dc,
                          std::size_t ec, std::int32_t openTo);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_AGE_GROUPS_H
