/*
 * Turns CSV records into cells of value, weight and table, and answers questions about the filled
 * arrays. Weigher and Counter do not stop at the first unusable value: they give back a cell,
 * remember the place, and report the whole list in Finish. A reader therefore observes all its
 * cells first and calls Finish before using them. A missing weight or exposure beside a present
 * value is thrown at once.
 */
#include "observe.h"

#include <cmath>

#include "numbers.h"

namespace tavrel_cli {

// Counts a cell once if either weight takes part: the cell's own weights drop out at factor 1, the
// table's at factor 0. At 0.5, a cell of weight 0 with a table weight of 2 counts.
std::int64_t Observations::Positive(double factor) const {
  std::int64_t k = 0;
  for (std::size_t e = 0; e < raw.size(); ++e)
    k += (factor != 1.0 && weight[e] > 0.0) || (factor != 0.0 && tweight[e] > 0.0);
  return k;
}

bool Observations::AnyNegativeWeight() const {
  for (std::size_t e = 0; e < raw.size(); ++e)
    if (weight[e] < 0.0 || tweight[e] < 0.0) return true;
  return false;
}

// Values without positive weight are ignored, so a grid with none weighted gives true. The negated
// comparison also turns down a NaN.
bool Observations::Rates() const {
  for (std::size_t e = 0; e < raw.size(); ++e)
    if (weight[e] > 0.0 && !(raw[e] > 0.0)) return false;
  return true;
}

// A finite value is written even at weight 0; only one that is both unweighted and not finite
// becomes an empty field. The table's field depends on finiteness alone, and without a table no
// field is written for it, so the number of fields must match the header's.
void Observations::Write(CsvWriter &w, std::size_t e, bool hasTable) const {
  if (weight[e] != 0.0 || std::isfinite(raw[e]))
    w.Number(raw[e]);
  else
    w.Empty();
  if (!hasTable) return;
  if (std::isfinite(table[e]))
    w.Number(table[e]);
  else
    w.Empty();
}

void CheckPositive(std::int64_t positive, std::int64_t total, const std::string &noun, std::int64_t need,
                   const std::string &needs, const std::string &result, const std::string &having) {
  if (positive >= need) return;
  const std::string of = " of the " + std::to_string(total) + " " + noun;
  // No weighted value at all gets its own text, because lowering the orders would not help there.
  if (positive == 0)
    throw InputError("none" + of + " has " + having + " (every value is missing): there is nothing to " + result);
  throw InputError("only " + std::to_string(positive) + of + (positive == 1 ? " has " : " have ") + having +
                   ", and " + needs + " at least " + std::to_string(need) + ": the " + result +
                   " would not be determined");
}

// An index for the weight, table or table weight means something only when its has-flag is set;
// the Observe methods test the flag first.
Columns Find(const Csv &csv, const Weighting &w) {
  Columns c;
  c.value = csv.Column(w.value, "--value");
  c.hasWeight = !w.weight.empty();
  if (c.hasWeight) c.weight = csv.Column(w.weight, "--weight");
  c.hasTable = !w.table.empty();
  if (c.hasTable) c.table = csv.Column(w.table, "--table");
  c.hasTableWeight = !w.tweight.empty();
  if (c.hasTableWeight) c.tweight = csv.Column(w.tweight, "--table-weight");
  return c;
}

// The place must already carry its csv, record and column. Columns count from 0 inside and from 1
// in the message. In a matrix the heading is a year, so the text says "the value" instead of
// naming the column.
std::string Describe(const Place &p, double v) {
  const std::string where = p.csv->Where(*p.record, p.column);
  if (p.wide)
    return where + "the value " + Format(v) + " in column " + std::to_string(p.column + 1) + " (age " +
           std::to_string(p.age) + ", year " + std::to_string(p.year) + ")";
  return where + p.csv->Header()[p.column] + " is " + Format(v) + " (age " + std::to_string(p.age) +
         (p.grid ? ", year " + std::to_string(p.year) : std::string()) + ")";
}

// The weight is 1/value, so 0.02 weighs 50. Under "unit" the value is not looked at, and zeros or
// negatives pass. A tiny value such as 1e-310 is refused because its inverse overflows to
// infinity. The 0 returned for a refused value lets the reading go on.
double Weigher::Rule(double v, const Place &p) {
  if (w_.weights == "unit") return 1.0;
  if (v > 0.0 && std::isfinite(1.0 / v)) return 1.0 / v;
  refused_.push_back({p, v});  // Finish decides what becomes of them
  return 0.0;
}

// The caller fills in the age, year and shape of the place; the source and column are set here on
// a copy. A weight read from a column does not go through Rule, so it is never refused by Finish.
Cell Weigher::Observe(const Csv &csv, const Record &r, const Columns &c, Place p) {
  p.csv = &csv;
  p.record = &r;
  Cell e;
  if (!Csv::Missing(r.fields[c.value])) {
    e.raw = csv.Number(r, c.value);
    if (c.hasWeight) {
      if (Csv::Missing(r.fields[c.weight]))
        throw InputError(csv.Where(r, c.weight) + "the weight of a value is missing");
      e.weight = csv.Number(r, c.weight);
    } else {
      p.column = c.value;
      e.weight = Rule(e.raw, p);
    }
  }  // a missing value has weight 0, whatever its weight column says
  // Read whether or not the value was missing, so a cell may carry a table value alone.
  const Cell t = ObserveTable(csv, r, c, p);
  e.table = t.table;
  e.tweight = t.tweight;
  return e;
}

Cell Weigher::ObserveTable(const Csv &csv, const Record &r, const Columns &c, Place p) {
  p.csv = &csv;
  p.record = &r;
  Cell e;
  if (c.hasTable && !Csv::Missing(r.fields[c.table])) {
    e.table = csv.Number(r, c.table);
    if (c.hasTableWeight) {
      if (Csv::Missing(r.fields[c.tweight]))
        throw InputError(csv.Where(r, c.tweight) + "the weight of a table value is missing");
      e.tweight = csv.Number(r, c.tweight);
    } else {
      p.column = c.table;
      e.tweight = Rule(e.table, p);
    }
  }
  return e;
}

void Weigher::Finish(std::vector<std::string> &notes) const {
  const bool missing = w_.zeros == ZeroRule::kMissing;
  std::vector<Refused> errors, zeros;
  // Zeros are set apart only under --zeros missing; negatives and values too small to invert
  // remain errors. A single error makes Finish throw, and the note about zeros is then not
  // written.
  for (const Refused &r : refused_) (r.value == 0.0 && missing ? zeros : errors).push_back(r);
  if (errors.empty()) {
    if (zeros.empty()) return;
    std::vector<std::int64_t> ages;
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;
    for (const Refused &z : zeros) {
      ages.push_back(z.place.age);
      cells.emplace_back(z.place.age, z.place.year);
    }
    // The first place decides the wording for all, so one Weigher should not serve both a grid and
    // a sequence.
    const bool grid = zeros.front().place.grid;
    notes.push_back(std::to_string(zeros.size()) + (zeros.size() == 1 ? " value of 0 enters" : " values of 0 enter") +
                    " with weight 0 (--zeros missing): " + (grid ? CellList(cells) : AgeList(ages)));
    return;
  }
  std::string text = "inverse weights (1/value) need values above 0, and " + std::to_string(errors.size()) +
                     (errors.size() == 1 ? " is not:" : " are not:");
  // Zeros reach this list only when --zeros missing is not in force, so the advice to use it is
  // not given to someone who already has.
  bool zero = false;
  for (const Refused &r : errors) {
    text += "\n  " + Describe(r.place, r.value);
    if (r.value == 0.0)
      zero = true;
    else if (r.value > 0.0)
      text += ", too small: 1/value is infinite";
  }
  text += std::string("\n") + (zero ? "Give the zeros weight 0 with --zeros missing, or choose" : "Choose") +
          " the weights with " + weightOption_ + " or --weights unit.";
  if (zero && counts_)
    text += "\nWith the deaths and exposures behind the rates, graduate those with --deaths COLUMN --exposure COLUMN"
            " (the counts model), where no death is ordinary data.";
  throw InputError(text);
}

CountColumns FindCounts(const Csv &csv, const std::string &deaths, const std::string &exposure) {
  return {csv.Column(deaths, "--deaths"), csv.Column(exposure, "--exposure")};
}

// A refused cell is still returned with its numbers, so its data must not be used until Finish has
// passed. No deaths over exposure 0 is accepted and simply carries weight 0.
Cell Counter::Observe(const Csv &csv, const Record &r, const CountColumns &c, Place p) {
  p.csv = &csv;
  p.record = &r;
  Cell e;
  if (Csv::Missing(r.fields[c.deaths])) return e;  // missing whatever the exposure says
  if (Csv::Missing(r.fields[c.exposure]))
    throw InputError(csv.Where(r, c.exposure) + "the exposure of deaths is missing");
  e.raw = csv.Number(r, c.deaths);
  e.weight = csv.Number(r, c.exposure);
  if (e.raw < 0.0 || e.weight < 0.0 || (e.raw > 0.0 && e.weight == 0.0)) {
    // Negative deaths point to the deaths column, even if the exposure is negative too. Otherwise
    // the exposure is at fault: 3 deaths over exposure 0 are reported there.
    p.column = e.raw < 0.0 || e.weight > 0.0 ? c.deaths : c.exposure;
    refused_.push_back({p, e.raw, e.weight});
  }
  return e;
}

void Counter::Finish() const {
  if (refused_.empty()) return;
  std::string text = "the counts model needs deaths and exposures of 0 or more, and deaths only where there is "
                     "exposure; " + std::to_string(refused_.size()) +
                     (refused_.size() == 1 ? " cell is not so:" : " cells are not so:");
  for (const Refused &r : refused_) {
    const std::string where = r.place.csv->Where(*r.place.record, r.place.column) + "age " +
                              std::to_string(r.place.age) +
                              (r.place.grid ? ", year " + std::to_string(r.place.year) : std::string());
    text += "\n  " + where + ": " + Format(r.deaths) + (r.deaths == 1.0 ? " death" : " deaths") + " over exposure " +
            Format(r.exposure);
  }
  throw InputError(text);
}

// Cells without exposure above 0 get 0 deaths, whatever raw holds, so a missing cell's placeholder
// does not reach the result.
std::vector<double> Deaths(const Observations &o) {
  std::vector<double> d(o.raw.size(), 0.0);
  for (std::size_t e = 0; e < d.size(); ++e)
    if (o.weight[e] > 0.0) d[e] = o.raw[e];
  return d;
}

std::vector<std::int64_t> AgesWhere(const std::vector<double> &x, std::int64_t firstAge, bool (*test)(double)) {
  std::vector<std::int64_t> ages;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (test(x[i])) ages.push_back(firstAge + static_cast<std::int64_t>(i));
  return ages;
}

// Undoes the row-major index: with 10 columns, first age 60 and first year 2000, element 23 is age
// 62 in 2003. cols must not be 0, and must be the width the array was filled with.
std::vector<std::pair<std::int64_t, std::int64_t>> CellsWhere(const std::vector<double> &x, std::int64_t firstAge,
                                                              std::int64_t firstYear, std::size_t cols,
                                                              bool (*test)(double)) {
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  for (std::size_t e = 0; e < x.size(); ++e)
    if (test(x[e]))
      cells.emplace_back(firstAge + static_cast<std::int64_t>(e / cols),
                         firstYear + static_cast<std::int64_t>(e % cols));
  return cells;
}

bool NotFinite(double x) { return !std::isfinite(x); }
// Written as a negation so that NaN counts as not positive; x <= 0.0 would be false for it.
bool NotPositive(double x) { return !(x > 0.0); }

}  // namespace tavrel_cli
