// Observations and their weights. Each value enters with the weight of its column, or the weight
// of the --weights rule: 1 (unit) or 1/value (inverse). A value that the inverse rule cannot take
// (0, below 0, or so small that 1/value is infinite) is gathered with the others of the input, so
// that one message lists them all; under --zeros missing a 0 enters with weight 0 instead, and a
// note says which. A blank or NA value, and a cell without a row, enters with weight 0.
//
// Deaths and exposures, for the counts model, enter the same arrays: deaths as the value and the
// exposure as the weight. A cell without exposure is missing (the model interpolates it); deaths
// or an exposure below 0, and deaths above 0 without exposure, are gathered and listed together.
#ifndef TAVREL_TOOLS_OBSERVE_H
#define TAVREL_TOOLS_OBSERVE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "csv.h"
#include "settings.h"

namespace tavrel_cli {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The values of one cell: observed value, weight, table value and table weight; NaN and weight 0
// where missing.
struct Cell {
  double raw = kMissing, weight = 0.0, table = kMissing, tweight = 0.0;
};

// Where a value lies, for the messages: its field, its age and (in a grid) its year. In a wide
// matrix the column is a year, not a name.
struct Place {
  const Csv *csv = nullptr;
  const Record *record = nullptr;
  std::size_t column = 0;
  std::int64_t age = 0, year = 0;
  bool grid = false, wide = false;
};

// The arrays a graduation takes, one element per cell.
struct Observations {
  std::vector<double> raw, weight, table, tweight;
  explicit Observations(std::size_t n) : raw(n, kMissing), weight(n, 0.0), table(n, kMissing), tweight(n, 0.0) {}
  void Put(std::size_t at, const Cell &c) {
    raw[at] = c.raw;
    weight[at] = c.weight;
    table[at] = c.table;
    tweight[at] = c.tweight;
  }
  // The elements that the fit sees: a positive weight where 1 - factor is not 0, or a positive
  // table weight where factor is not 0.
  std::int64_t Positive(double factor) const;
  bool AnyNegativeWeight() const;
  // Whether every value with weight is above 0: rates, whose graduation should stay above 0 too.
  bool Rates() const;
  // The observed value of element e (and its table value): empty where missing.
  void Write(CsvWriter &w, std::size_t e, bool hasTable) const;
};

// The columns of the value, its weight, the table and its weight.
struct Columns {
  std::size_t value = 0, weight = 0, table = 0, tweight = 0;
  bool hasWeight = false, hasTable = false, hasTableWeight = false;
};
Columns Find(const Csv &csv, const Weighting &w);

// Refuses a run in which fewer than need of total elements (called noun, plural) carry weight:
// "only 1 of the 5 ages has a positive weight, and order 2 needs at least 2: the graduation would
// not be determined", with needs saying what needs them ("order 2 needs") and result what it is;
// having is what they lack ("exposure above 0" for counts).
void CheckPositive(std::int64_t positive, std::int64_t total, const std::string &noun, std::int64_t need,
                   const std::string &needs, const std::string &result,
                   const std::string &having = "a positive weight");

// Weights by the rule, and what the rule could not take.
class Weigher {
 public:
  // weightOption names where else weights can come from, for the advice ("--weight COLUMN");
  // counts, whether the input could give deaths and exposures instead (the long format).
  Weigher(const Weighting &w, std::string weightOption, bool counts = false)
      : w_(w), weightOption_(std::move(weightOption)), counts_(counts) {}

  // The weight of value v at p under the --weights rule; 0 for a value that it cannot take.
  double Rule(double v, const Place &p);
  // The cell of record r: value and table columns by cols, weights by column or rule.
  Cell Observe(const Csv &csv, const Record &r, const Columns &cols, Place p);
  // Only the table of that cell (table and tweight; another year's rates as a table).
  Cell ObserveTable(const Csv &csv, const Record &r, const Columns &cols, Place p);

  // After every value: an InputError listing the values that the rule could not take, or a note
  // for the zeros that --zeros missing let in with weight 0.
  void Finish(std::vector<std::string> &notes) const;

 private:
  struct Refused {
    Place place;
    double value;
  };
  const Weighting &w_;
  std::string weightOption_;
  bool counts_;
  std::vector<Refused> refused_;  // in the order of the input
};

// The columns of the deaths and the exposures.
struct CountColumns {
  std::size_t deaths = 0, exposure = 0;
};
CountColumns FindCounts(const Csv &csv, const std::string &deaths, const std::string &exposure);

// Deaths and exposures, and the cells that the model cannot take.
class Counter {
 public:
  // The cell of record r: deaths in raw, exposure in weight. Blank or NA deaths are missing
  // (exposure 0); a blank exposure beside deaths is an InputError at once.
  Cell Observe(const Csv &csv, const Record &r, const CountColumns &c, Place p);
  // After every cell: an InputError listing the deaths and exposures that the model cannot take.
  void Finish() const;

 private:
  struct Refused {
    Place place;
    double deaths, exposure;
  };
  std::vector<Refused> refused_;
};

// The deaths of a graduation's arrays (raw, NaN where missing) as the counts model takes them: 0
// where there is no exposure.
std::vector<double> Deaths(const Observations &o);

// "rates.csv:6:13: q is 0 (age 4)", or in a wide matrix "q.csv:7:12: the value 0 in column 3
// (age 5, year 2011)".
std::string Describe(const Place &p, double v);

// The ages of a sequence, or the (age, year) cells of a grid, of the positions at which test(x)
// holds; a grid is row-major, one row per age.
std::vector<std::int64_t> AgesWhere(const std::vector<double> &x, std::int64_t firstAge, bool (*test)(double));
std::vector<std::pair<std::int64_t, std::int64_t>> CellsWhere(const std::vector<double> &x, std::int64_t firstAge,
                                                              std::int64_t firstYear, std::size_t cols,
                                                              bool (*test)(double));
bool NotFinite(double x);
bool NotPositive(double x);  // NaN included

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_OBSERVE_H
