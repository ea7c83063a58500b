// The age groups of a counts input (age_groups.h).
#include "age_groups.h"

#include <algorithm>
#include <exception>

#include "observe.h"

namespace tavrel_cli {

// The search for '-' starts at position 1, so a leading minus sign is not taken for a range: "-5"
// is no label, while "1-4" is, with its dash at 1. The empty test comes first because back() needs
// a character.
bool GroupLabel(const std::string &text) {
  const std::string t = Trimmed(text);
  return !t.empty() && (t.back() == '+' || t.find('-', 1) != std::string::npos);
}

// Works in two passes: the first parses each row alone, the second sorts the groups and compares
// neighbours. Because each group must start right after the one before it, comparing neighbours is
// enough to cover the whole span. No rows give an empty result.
std::vector<Group> Groups(const Csv &csv, const std::vector<const Record *> &rows, std::size_t ac, std::size_t dc,
                          std::size_t ec, std::int32_t openTo) {
  std::vector<Group> groups;
  for (const Record *r : rows) {
    const std::string t = Trimmed(r->fields[ac].text);
    Group g{0, 0, 0.0, 0.0, r->line, t};
    const std::size_t dash = t.find('-', 1);
    bool ok = false;
    try {
      // stoi stops quietly at the first character it cannot use, so the count it consumed is
      // compared with the length expected: "5x-9" consumes 1 character before a dash at 2 and is
      // refused.
      std::size_t used = 0;
      if (!t.empty() && t.back() == '+') {
        g.first = std::stoi(t.substr(0, t.size() - 1), &used);
        ok = used == t.size() - 1;
        // -1 marks the group as open until the second pass, which puts openTo in its place.
        g.last = -1;
      } else if (dash != std::string::npos) {
        g.first = std::stoi(t.substr(0, dash), &used);
        ok = used == dash;
        std::size_t more = 0;
        g.last = std::stoi(t.substr(dash + 1), &more);
        ok = ok && more == t.size() - dash - 1;
      } else {
        g.first = g.last = std::stoi(t, &used);
        ok = used == t.size();
      }
    } catch (const std::exception &) {
      // stoi throws on text without digits and on numbers out of range; both end in the same
      // refusal as a malformed label.
      ok = false;
    }
    if (!ok || g.first < 0)
      throw InputError(csv.Where(*r, ac) + "the age group '" + t + "' is not of the forms 0, 1-4 or 85+");
    g.deaths = csv.Number(*r, dc);
    g.exposure = ec == kNoColumn ? 0.0 : csv.Number(*r, ec);
    groups.push_back(g);
  }
  // Two groups with the same first age may come out in either order, but they share that age and
  // are refused below.
  std::sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.first < b.first; });
  for (std::size_t k = 0; k < groups.size(); ++k) {
    Group &g = groups[k];
    const std::string at = csv.Name() + ":" + std::to_string(g.line) + ": ";
    // Has to run before openTo replaces the mark, since afterwards an open group looks like a
    // closed one.
    if (g.last < 0 && k + 1 < groups.size())
      throw InputError(at + "the open group " + g.label + " comes before " + groups[k + 1].label +
                       ": only the last group may be open");
    if (g.last < 0) {
      if (openTo < g.first)
        throw InputError(at + "the open group " + g.label + " would end at --open-to " + std::to_string(openTo) +
                         ", before it starts");
      g.last = openTo;
    }
    if (g.last < g.first) throw InputError(at + "the group " + g.label + " ends before it starts: it has no ages");
    if (k == 0) continue;
    const Group &b = groups[k - 1];
    // For 0-4 and 3-9, 3 <= 4, so ages 3-4 are reported. Testing this before the gap also keeps
    // b.last + 1 from overflowing: no first age can exceed the largest 32-bit value.
    if (g.first <= b.last)
      throw InputError(at + "the groups " + b.label + " and " + g.label + " share ages " + std::to_string(g.first) +
                       "-" + std::to_string(std::min(b.last, g.last)));
    // For 1-4 followed by 10-14, 10 > 5, so ages 5-9 are reported.
    if (g.first > b.last + 1)
      throw InputError(at + "ages " + std::to_string(b.last + 1) + "-" + std::to_string(g.first - 1) +
                       " lie between the groups " + b.label + " and " + g.label + ", in neither");
  }
  return groups;
}

}  // namespace tavrel_cli
