// tavrel: graduation of rates from the command line, over the shared library.
//
//   tavrel graduate | graduate-grid | fit | solve  [options] [FILE]
//
// Reads CSV with a header line of column names (from FILE, or standard input when FILE is absent
// or "-"), picks its columns by name and writes CSV, every number with 17 significant digits so
// that it reads back to the same double. A blank or NA value, and an age (or year) of the chosen
// range that has no row, enters with weight 0: the library's missing value. Nothing is written
// unless the whole run succeeds; files given with -o and --plot appear whole or not at all.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "csv.h"
#include "output.h"
#include "plot.h"
#include "tavrel.h"

namespace tavrel_cli {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;    // the library returned a code, memory ran out, or the output failed
constexpr int kBadInput = 2;  // the command line or the input

// NaN compares unequal to everything, itself included, so code below tests for a missing value
// with std::isfinite and never with ==.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// A failure code of the library: exit status 1, after the message.
struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// first..last, both included; written "A-B" or "A" (A may be negative: "-1-2" is -1 to 2).
struct Range {
  int32_t first = 0, last = 0;
  // The widening comes before the subtraction: the full 32-bit range has 4294967296 values, which
  // 32 bits cannot hold. The range 30-90 counts 61.
  int64_t Count() const { return int64_t{last} - first + 1; }
};

// Accepts a whole string that is one 32-bit integer and leaves v untouched otherwise. strtoll
// would skip leading white space, so that is refused first.
bool ParseInt(const std::string &s, int32_t &v) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise condemn
  // a good number.
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT32_MIN || x > INT32_MAX) return false;
  v = static_cast<int32_t>(x);
  return true;
}

// "" when text is a range A-B with A <= B, else what is wrong with it.
std::string ParseRange(const std::string &text, Range &r) {
  // In "-1-2" the search from index 1 finds the dash at 2 and gives -1 and 2. In "-5" it finds
  // none, and in "5--3" it splits into 5 and -3, which then runs backwards.
  const std::size_t dash = text.find('-', 1);  // the first character may be a minus sign
  // Without a dash the one number becomes both ends, so "7" is the range 7-7.
  const bool ok = dash == std::string::npos
                      ? ParseInt(text, r.first) && ParseInt(text, r.last)
                      : ParseInt(text.substr(0, dash), r.first) && ParseInt(text.substr(dash + 1), r.last);
  if (!ok) return "'" + text + "' is not a range of integers A-B";
  if (r.last < r.first) return text + " runs backwards";
  return "";
}

// CLI11 takes an empty string from a validator as acceptance and any other as the error text,
// which is just what ParseRange returns.
const CLI::Validator kRange(
    [](std::string &text) {
      Range r;
      return ParseRange(text, r);
    },
    "");

// strtod reads words such as nan and inf and turns 1e999 into infinity; these are refused here.
// Whether the text is a number at all is settled when CLI11 converts it for the double option.
const CLI::Validator kFinite(
    [](std::string &text) {
      char *end = nullptr;
      const double x = std::strtod(text.c_str(), &end);
      return std::isfinite(x) ? std::string() : "'" + text + "' is not a finite number";
    },
    "");

// Filters relies on this check when it splits a condition at its '='.
const CLI::Validator kCondition(
    [](std::string &text) {
      return text.find('=') == std::string::npos ? "'" + text + "' is not COLUMN=VALUE" : std::string();
    },
    "");

// Meant for text that kRange has accepted, because the verdict of ParseRange is dropped. An empty
// text is no range: callers deal with an option that was not given before they come here.
Range ToRange(const std::string &text) {
  Range r;
  ParseRange(text, r);  // checked when parsed
  return r;
}

// 17 significant digits are enough to recover any double, at the price of 0.1 printing as
// 0.10000000000000001. The longest result has 24 characters, so the buffer holds it.
std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// A number in a title: %g.
std::string Short(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// The library's message for a graduation code: its text, without the declaration block.
std::string LibraryText(const char *msg) {
  const std::string text = msg;
  // Without a line break find gives npos, and substr then keeps the whole message.
  return text.substr(0, text.find("\r\n"));
}

// The positive codes stand for arguments that do not fit together or lie out of bounds, -1 for a
// failure of the computation. The texts are literals, so the pointer stays valid.
const char *MortFnMeaning(int32_t code) {
  switch (code) {
    case 1: return "the highest power is below the lowest";
    case 2: return "fewer data ages than coefficients";
    case 3: return "the last output age is below the first";
    case 4: return "an output age below 0";
    case 5: return "a data age below 0";
    case 6: return "more than 10 coefficients";
    case 7: return "more than 121 data ages";
    case 8: return "a negative power of age 0";
    case -1: return "the normal equations could not be solved";
    default: return "unknown code";
  }
}

// For negative results only: RunSolve calls it after testing the sign, and whatever is not -1
// counts as a failure to get storage.
const char *SolvEqMeaning(double code) {
  if (code == -1.0) return "a row of the matrix has no non-zero element";
  return "storage could not be obtained";
}

// What every subcommand has: the input, the outputs and the choice of rows.
struct Common {
  // The initial values are the defaults of the options, as the parser writes to a field only when
  // its option is given. An empty string therefore means not given, for the files as for the
  // filters.
  std::string file = "-", output, plot;
  bool stats = false, log = false;
  std::string sex, year;
  std::vector<std::string> where;
};

// The options keep references to the fields of o, which must outlive the parse. solve passes rows
// = false, because its lines are equations and none may be left out. --year is not added here:
// graduate and fit add it as a filter, while for the grid the year is an axis.
void AddInput(CLI::App *c, Common &o, bool rows) {
  c->add_option("FILE", o.file, "the input CSV; absent or \"-\": standard input")->type_name("");
  c->add_option("-o,--output", o.output, "write the CSV to this file instead of standard output")->type_name("FILE");
  c->add_flag("--stats", o.stats, "print the statistics to standard error as \"# name value\" lines");
  if (!rows) return;
  c->add_option("--sex", o.sex, "only the rows whose column sex holds this value")->type_name("VALUE");
  c->add_option("--where", o.where, "only the rows whose COLUMN holds VALUE (may be repeated)")
      ->check(kCondition)
      ->type_name("COLUMN=VALUE")
      ->allow_extra_args(false);  // one condition a --where, so that a file after it stays the input
}

// The help of a subcommand: its one-line description, then the longer text given here.
class Help : public CLI::Formatter {
 public:
  // Keyed by the address of the subcommand and filled by the Add functions.
  std::map<const CLI::App *, std::string> details;
  std::string make_description(const CLI::App *app) const override {
    // The program itself has no entry, so its help shows the plain description.
    const auto it = details.find(app);
    const std::string line = CLI::Formatter::make_description(app);
    return it == details.end() ? line : line + "\n" + it->second + "\n\n";
  }
};

// One condition on the rows: the named column must hold the value, in the sense of Same.
struct Filter {
  std::string column, value;
};

// The grid passes year = false, since it needs the rows of many years. The order, sex then year
// then the conditions, is also the order in titles and in the key columns of the grid's output.
std::vector<Filter> Filters(const Common &o, bool year) {
  std::vector<Filter> f;
  if (!o.sex.empty()) f.push_back({"sex", o.sex});
  if (year && !o.year.empty()) f.push_back({"year", o.year});
  for (const std::string &w : o.where) {
    // Only the first '=' separates, so a value may contain more of them: "note=a=b" looks for
    // "a=b" in column note.
    const std::size_t eq = w.find('=');
    f.push_back({w.substr(0, eq), w.substr(eq + 1)});
  }
  return f;
}

// Equal text after trimming is enough; failing that, both sides must be numbers through to their
// last character. So 2014 matches 2014.0 and "07" matches "7", but "7a" matches neither.
bool Same(const std::string &cell, const std::string &value) {
  const auto trim = [](const std::string &s) {
    // A cell of blanks alone has no first character to keep and becomes the empty string.
    const std::size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  const std::string a = trim(cell), b = trim(value);
  if (a == b) return true;
  char *ea = nullptr, *eb = nullptr;  // 2014 and 2014.0 are the same year
  const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
  // The tests for empty text are needed: strtod on "" stops at once, at the terminator, and gives
  // 0, so a blank cell would otherwise equal the value 0.
  return !a.empty() && !b.empty() && *ea == '\0' && *eb == '\0' && x == y;
}

// The records that pass every filter, or an InputError naming the first filter that no record passes.
std::vector<const Record *> Chosen(const Csv &csv, const std::vector<Filter> &filters) {
  // Pointers to the records inside csv, not copies: csv must outlive the result and everything
  // built on it.
  std::vector<const Record *> rows;
  for (const Record &r : csv.Records()) rows.push_back(&r);
  // Filters are applied in turn to the rows still left. If sex male passes and year 1800 then
  // keeps nothing, the error names the year and lists the years of the male rows, not those of the
  // whole file.
  for (const Filter &f : filters) {
    const std::size_t c = csv.Column(f.column, "--" + (f.column == "sex" || f.column == "year" ? f.column : "where"));
    std::vector<const Record *> kept;
    std::set<std::string> present;
    for (const Record *r : rows) {
      if (Same(r->fields[c].text, f.value))
        kept.push_back(r);
      else
        present.insert(r->fields[c].text);
    }
    if (kept.empty()) {
      std::string list;
      std::size_t k = 0;
      for (const std::string &p : present) {
        // The list stops after eight distinct values. The set removes repeats and sorts them as
        // text, so 10 comes before 9.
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
  // Reached with no rows only when there are no filters and the file has no records. Callers can
  // thus rely on at least one row.
  if (rows.empty()) throw InputError(csv.Name() + " has no rows");
  return rows;
}

// The leading space is part of the result, so that a title can append it directly and stays
// unchanged without filters.
std::string Condition(const std::vector<Filter> &filters) {
  std::string s;
  for (const Filter &f : filters) s += (s.empty() ? "" : ", ") + f.column + " " + f.value;
  return s.empty() ? s : " (" + s + ")";
}

// How observations and table values get their weights.
struct Weighting {
  // The rule in weights applies only where no weight column is named. Its default must stay one of
  // the two names that AddWeighting allows.
  std::string value = "q", weight, weights = "inverse", table, tweight;
  // Optional, so that an absent factor can be told from a factor of 0: both enter the fit as 0,
  // but the checks on how options combine must see the difference.
  std::optional<double> factor;
};

void AddWeighting(CLI::App *c, Weighting &w, bool table) {
  c->add_option("--value", w.value, "the column of the observed values")->type_name("COLUMN")->capture_default_str();
  // Kept in a variable so that --weights can exclude it: a column of weights and a rule for
  // weights cannot both hold.
  CLI::Option *weight = c->add_option("--weight", w.weight, "the column of the weights")->type_name("COLUMN");
  c->add_option("--weights", w.weights, "without --weight: inverse (w = 1/value) or unit (w = 1)")
      ->check(CLI::IsMember({"inverse", "unit"}))
      ->type_name("RULE")
      ->capture_default_str()
      ->excludes(weight);
  if (!table) return;
  CLI::Option *t =
      c->add_option("--table", w.table, "the column of a standard table to blend towards")->type_name("COLUMN");
  c->add_option("--table-weight", w.tweight, "the column of the table's weights (default: the --weights rule)")
      ->type_name("COLUMN")
      ->needs(t);
  CLI::Option *f =
      c->add_option("--factor", w.factor, "the share of the fit given to the table, 0 to 1")->check(kFinite);
  // Only this direction can be left to the parser. The reverse, a factor without a table, is
  // checked by RunGraduate and RunGrid, because what counts as a table differs between them.
  t->needs(f);  // and --factor needs a table, from --table or --table-file
}

// The weight of an observed value v in field c of r under the --weights rule.
double Rule(const Csv &csv, const Record &r, std::size_t c, double v, const std::string &rule) {
  if (rule == "unit") return 1.0;
  // Written as a negation so that NaN is refused along with 0 and negative values; v <= 0.0 would
  // let NaN through.
  if (!(v > 0.0))
    throw InputError(csv.Where(r, c) + "inverse weights need " + csv.Header()[c] + " above 0, and it is " + Number(v) +
                     "; try --weights unit or --weight COLUMN");
  // A rate of 0.002 gets the weight 500, so small rates count for more than large ones.
  return 1.0 / v;
}

// The values of one cell: observed value, weight, table value and table weight; NaN and weight 0
// where missing.
struct Cell {
  // A cell left as constructed is a missing one, in its observation as in its table. Observe and
  // the grid fill in just the half for which there is data.
  double raw = kMissing, weight = 0.0, table = kMissing, tweight = 0.0;
};

// The arrays a graduation takes, one element per cell; a cell without an observation is missing.
struct Observations {
  // Four parallel arrays with one index, all of length n, because the library takes plain
  // pointers. They start out missing, so a position that is never Put needs no further handling.
  std::vector<double> raw, weight, table, tweight;
  explicit Observations(std::size_t n) : raw(n, kMissing), weight(n, 0.0), table(n, kMissing), tweight(n, 0.0) {}
  void Put(std::size_t at, const Cell &c) {
    raw[at] = c.raw;
    weight[at] = c.weight;
    table[at] = c.table;
    tweight[at] = c.tweight;
  }
  // ",observed[,table],graduated\n" of element e: an observation that is missing stays empty.
  std::string Cells(std::size_t e, bool hasTable, double graduated) const {
    std::string cells = ",";
    // A value that was given with weight 0 is still printed; the field stays empty when the weight
    // is 0 and the value is NaN. A missing observation with table 0.5 and graduated 0.25 yields
    // ",,0.5,0.25".
    if (weight[e] != 0.0 || std::isfinite(raw[e])) cells += Number(raw[e]);
    if (hasTable) cells += "," + (std::isfinite(table[e]) ? Number(table[e]) : std::string());
    return cells + "," + Number(graduated) + "\n";
  }
};

struct Columns {
  // An index means something only when its flag is set, as 0 is also the index of a real column.
  // value has no flag because it is always looked up.
  std::size_t value = 0, weight = 0, table = 0, tweight = 0;
  bool hasWeight = false, hasTable = false, hasTableWeight = false;
};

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

// Reads the observation and the table value independently of each other: one may be missing while
// the other counts. A present value must have a weight, from its column or from the rule, or the
// run ends with an error naming the cell.
Cell Observe(const Csv &csv, const Record &r, const Columns &c, const Weighting &w) {
  Cell e;
  if (!Csv::Missing(r.fields[c.value])) {
    e.raw = csv.Number(r, c.value);
    if (c.hasWeight) {
      if (Csv::Missing(r.fields[c.weight]))
        throw InputError(csv.Where(r, c.weight) + "the weight of a value is missing");
      e.weight = csv.Number(r, c.weight);
    } else {
      e.weight = Rule(csv, r, c.value, e.raw, w.weights);
    }
  }  // a missing value has weight 0, whatever its weight column says
  // Runs even when the observed value is missing, so the table can still steer the graduation at
  // that age.
  if (c.hasTable && !Csv::Missing(r.fields[c.table])) {
    e.table = csv.Number(r, c.table);
    if (c.hasTableWeight) {
      if (Csv::Missing(r.fields[c.tweight]))
        throw InputError(csv.Where(r, c.tweight) + "the weight of a table value is missing");
      e.tweight = csv.Number(r, c.tweight);
    } else {
      // Without its own column the table follows the --weights rule, even if the observations have
      // a column of weights. Under inverse a table value of 0 is therefore an error.
      e.tweight = Rule(csv, r, c.table, e.table, w.weights);
    }
  }
  return e;
}

// The rows by age; a second row for an age is an error.
std::map<int, const Record *> ByAge(const Csv &csv, const std::vector<const Record *> &rows, std::size_t ac) {
  // An ordered map, so that the first and last entries give the youngest and oldest age; the
  // callers take the range of the input from them.
  std::map<int, const Record *> byAge;
  for (const Record *r : rows) {
    const int a = csv.Integer(*r, ac);
    // On a duplicate nothing is inserted, and the iterator points to the record already there.
    // That is how the message can name both lines.
    const auto [it, fresh] = byAge.emplace(a, r);
    if (!fresh)
      throw InputError(csv.Name() + ":" + std::to_string(r->line) + ": a second row for " + csv.Header()[ac] + " " +
                       std::to_string(a) + " (the first is line " + std::to_string(it->second->line) +
                       "); choose the rows with --sex, --year or --where");
  }
  return byAge;
}

// The range of option name, or first..last, the range of the input, which it must lie within.
Range Within(const std::string &chosen, const char *name, int first, int last) {
  // Without the option the whole range of the input is used.
  if (chosen.empty()) return Range{first, last};
  const Range r = ToRange(chosen);
  // An option can narrow the range of the input but not widen it: with ages 0-100 in the file,
  // 20-60 passes and 20-110 is an error.
  if (r.first < first || r.last > last)
    throw InputError(std::string("--") + name + " " + chosen + " lies outside the " + name + " of the input, " +
                     std::to_string(first) + "-" + std::to_string(last));
  return r;
}

struct Outputs {
  std::string csv, plot, stats;
};

// Appends one line, such as "# fit 1.5". The text is always collected; Deliver decides whether to
// print it.
void Stat(Outputs &out, const std::string &name, double x) { out.stats += "# " + name + " " + Number(x) + "\n"; }

// ---- graduate: TavrelL1G over the rows of one sequence ----

struct Graduate {
  Common io;
  Weighting w;
  // tableYear stays text because it becomes the value of a filter, and Same then compares it as
  // --year is compared.
  std::string age = "age", ages, tableYear;
  int32_t order = 0;
  double h = 0.0, r = 0.0;
};

void AddGraduate(CLI::App &app, Help &help, Graduate &g) {
  CLI::App *c = app.add_subcommand("graduate", "Whittaker-Henderson graduation of a sequence (TavrelL1G)");
  help.details[c] =
      ("Graduates the values of one sequence (the rates of one year over the ages, say): the graduated\n"
       "values g minimise (1 - F)*sum w*(g - value)^2 + H*sum (D g)^2 + F*sum tw*(g - table)^2, with D\n"
       "the differences of order K, modified by the trend R so that D vanishes on (1 + R)^age.\n"
       "Writes AGE,observed[,table],graduated; the statistics are objective, fit (sum w*(g - value)^2),\n"
       "smoothness (sum (D g)^2) and table (sum tw*(g - table)^2).");
  AddInput(c, g.io, true);
  c->add_option("--year", g.io.year, "only the rows whose column year holds this value")->type_name("VALUE");
  AddWeighting(c, g.w, true);
  // This must come after AddWeighting: CLI11 resolves the name "--factor" at once and throws if
  // that option does not exist yet.
  c->add_option("--table-year", g.tableYear,
                "the table from the rows of this year (same --sex and --where), column --table or --value")
      ->type_name("VALUE")
      ->needs("--factor");
  c->add_option("--age-column", g.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option("--ages", g.ages, "the ages to graduate, within those of the input (default: all)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--order", g.order, "order of the differences, 1 to 4")->required();
  c->add_option("--h", g.h, "smoothness factor, above 0")->required()->check(kFinite);
  c->add_option("--r", g.r, "trend of the differences (default 0)")->check(kFinite);
  c->add_option("--plot", g.io.plot, "draw the observed values, the table and the graduation as SVG")
      ->type_name("FILE");
  c->add_flag("--log", g.io.log, "a logarithmic scale for the values in the picture");
  c->footer(
      "An age of the range without a row, and a blank or NA value, enter with weight 0.\n\n"
      "Examples:\n"
      "  tavrel graduate --sex male --year 2014 --order 3 --h 10 us-population-mortality.csv\n"
      "  tavrel graduate --sex male --year 2014 --table-year 2004 --factor 0.3 --order 3 --h 10 \\\n"
      "      us-population-mortality.csv\n"
      "  tavrel graduate --value deaths_rate --weight exposure --table std_q --table-weight w \\\n"
      "      --factor 0.2 --order 2 --h 100 --stats --plot fit.svg --log -o graduated.csv rates.csv");
}

Outputs RunGraduate(const Graduate &g) {
  // Tested before any input is opened. Main turns this exception into exit status 2 with a pointer
  // to --help.
  if (g.w.factor && g.w.table.empty() && g.tableYear.empty())
    throw CLI::ValidationError("--factor needs --table or --table-year");
  const Csv csv = Csv::Open(g.io.file);
  const std::vector<Filter> filters = Filters(g.io, true);
  const std::vector<const Record *> rows = Chosen(csv, filters);
  const std::size_t ac = csv.Column(g.age, "--age-column");
  Columns cols = Find(csv, g.w);
  // Taken before cols.hasTable may be cleared below, so it covers both sources of a table.
  const bool hasTable = cols.hasTable || !g.tableYear.empty();
  // The table of another year: the same columns in the rows of that year.
  std::map<int, const Record *> tableRows;
  // A second set of columns, because the rows of the table year may be read differently from those
  // of the observations.
  Columns tableCols = cols;
  if (!g.tableYear.empty()) {
    std::vector<Filter> other;
    // The year is replaced and the rest kept: --sex male --year 2014 with --table-year 2004
    // selects male and 2004. A --where on the column year is dropped as well, since the test goes
    // by the name of the column.
    for (const Filter &f : filters)
      if (f.column != "year") other.push_back(f);
    other.push_back({"year", g.tableYear});
    tableRows = ByAge(csv, Chosen(csv, other), ac);
    tableCols.hasTable = true;
    // Without --table the observed column of the other year serves as the table, so one year can
    // be blended towards another.
    if (g.w.table.empty()) tableCols.table = cols.value;
    // The table then comes from the other year's row alone, and the row of the observation is not
    // asked for one.
    cols.hasTable = false;
  }

  // Chosen has returned at least one row, so the map is not empty and its first and last entries
  // may be read.
  const std::map<int, const Record *> byAge = ByAge(csv, rows, ac);
  const Range ages = Within(g.ages, "ages", byAge.begin()->first, byAge.rbegin()->first);
  // The count is passed to TavrelL1G as a 32-bit integer; this also comes before the arrays are
  // sized by it.
  if (ages.Count() > INT32_MAX) throw InputError("too many ages");
  const auto n = static_cast<std::size_t>(ages.Count());
  Observations o(n);
  std::vector<double> grad(n), stat(5);
  for (const auto &[a, r] : byAge) {
    if (a < ages.first || a > ages.last) continue;
    Cell c = Observe(csv, *r, cols, g.w);
    // An age that the table year lacks keeps its missing table with weight 0.
    const auto t = tableRows.find(a);
    if (t != tableRows.end()) {
      // Observe reads the whole row, so an observed value or weight in it that cannot be used is
      // an error too. Just the table half of the result is taken.
      const Cell e = Observe(csv, *t->second, tableCols, g.w);
      c.table = e.table;
      c.tweight = e.tweight;
    }
    // Position 0 is the first chosen age: with --ages 25-90 the age 30 goes to position 5.
    o.Put(static_cast<std::size_t>(int64_t{a} - ages.first), c);
  }
  const double factor = g.w.factor.value_or(0.0);
  char msg[TAVREL_L1G_MSG_SIZE];
  // Null pointers tell the library that there is no table, and o.table, all NaN in that case, is
  // not passed. A result other than 0 means that grad and stat are not to be used, and msg holds
  // the reason.
  if (TavrelL1G(static_cast<int32_t>(n), g.order, g.h, g.r, factor, o.raw.data(), o.weight.data(), grad.data(),
                stat.data(), hasTable ? o.tweight.data() : nullptr, hasTable ? o.table.data() : nullptr, msg) != 0)
    throw LibraryError(LibraryText(msg));

  Outputs out;
  out.csv = g.age + ",observed" + (hasTable ? ",table" : "") + ",graduated\n";
  for (std::size_t i = 0; i < n; ++i) {
    // One line for every age of the range, also for those without a row, which show an empty
    // observation next to their graduated value.
    out.csv += std::to_string(int64_t{ages.first} + static_cast<int64_t>(i)) + o.Cells(i, hasTable, grad[i]);
  }
  Stat(out, "objective", stat[0]);
  Stat(out, "fit", stat[1]);
  Stat(out, "smoothness", stat[2]);
  // stat[4] is reported only when a table took part in the fit.
  if (hasTable) Stat(out, "table", stat[4]);

  if (!g.io.plot.empty()) {
    tavrel_plot::Chart chart;
    char heading[160];
    // snprintf cuts a long column name at the buffer instead of running over, and the filters are
    // appended afterwards as a string, so they are not cut. The temporaries behind c_str() live
    // until the call has ended.
    std::snprintf(heading, sizeof heading, "Graduation of %s: order %d, h = %g%s%s", g.w.value.c_str(), g.order, g.h,
                  g.r != 0.0 ? (", r = " + Short(g.r)).c_str() : "",
                  hasTable ? (", table share " + Short(factor)).c_str() : "");
    chart.title = heading + Condition(filters);
    chart.xlabel = g.age;
    chart.ylabel = g.w.value + (g.io.log ? " (log scale)" : "");
    chart.logy = g.io.log;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(int64_t{ages.first} + static_cast<int64_t>(i));
    // The weights go along with the points, so that the picture can show how much an observation
    // counted.
    chart.series.push_back({"observed (area by weight)", tavrel_plot::Mark::kPoints, x, o.raw, o.weight, ""});
    chart.series.push_back({"graduated", tavrel_plot::Mark::kLine, x, grad, {}, ""});
    if (hasTable)
      chart.series.push_back({"table (" + (g.tableYear.empty() ? g.w.table : g.tableYear) + ")",
                              tavrel_plot::Mark::kDashed,
                              x,
                              o.table,
                              {},
                              ""});
    out.plot = tavrel_plot::Svg(chart);
  }
  return out;
}

// ---- graduate-grid: TavrelL2G over ages x years ----

struct Grid {
  Common io;
  Weighting w;
  std::string age = "age", year = "year", ages, years, weightFile, tableFile;
  bool wide = false;
  // v stands for the direction of the ages, down a grid column, and h for that of the years, along
  // a grid row. The names vr and hr below follow the same split.
  int32_t vorder = 0, horder = 0;
  double v = 0.0, h = 0.0, vr = 0.0, hr = 0.0;
};

void AddGrid(CLI::App &app, Help &help, Grid &g) {
  CLI::App *c = app.add_subcommand("graduate-grid", "Whittaker-Henderson graduation of a grid (TavrelL2G)");
  help.details[c] =
      ("Graduates the values of ages x years at once (one grid row per age, one column per year): the\n"
       "graduated values g minimise (1 - F)*sum w*(g - value)^2 + V*sum (D g)^2 over the ages\n"
       "+ H*sum (E g)^2 over the years + F*sum tw*(g - table)^2, D of order K and E of order L.\n"
       "The input is long (one row per age and year, columns chosen by name) or, with --wide, a matrix:\n"
       "the first column holds the ages and the other columns are headed by their years.\n"
       "Writes [filter columns,]YEAR,AGE,observed[,table],graduated year by year, or with --wide the\n"
       "graduated matrix; the statistics are objective, fit, smoothness-years, smoothness-ages, table.");
  AddInput(c, g.io, true);
  AddWeighting(c, g.w, true);
  c->add_option("--age-column", g.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option("--year-column", g.year, "the column of the years, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_flag("--wide", g.wide, "the input is a matrix of ages (rows) x years (columns)");
  // Like a weight column, a matrix of weights leaves no room for a rule. AddWeighting must already
  // have run, as the name is looked up here.
  c->add_option("--weight-file", g.weightFile, "with --wide: a matrix of the weights, of the same shape")
      ->type_name("FILE")
      ->excludes("--weights");
  c->add_option("--table-file", g.tableFile, "with --wide: a matrix of the table, of the same shape")
      ->type_name("FILE");
  c->add_option("--ages", g.ages, "the ages, within those of the input (default: all)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--years", g.years, "the years, within those of the input (default: all)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--age-order", g.vorder, "order of the differences over the ages, 1 to 4")->required();
  c->add_option("--age-h", g.v, "smoothness factor over the ages, above 0")->required()->check(kFinite);
  c->add_option("--age-r", g.vr, "trend of the differences over the ages (default 0)")->check(kFinite);
  c->add_option("--year-order", g.horder, "order of the differences over the years, 1 to 4")->required();
  c->add_option("--year-h", g.h, "smoothness factor over the years, above 0")->required()->check(kFinite);
  c->add_option("--year-r", g.hr, "trend of the differences over the years (default 0)")->check(kFinite);
  c->add_option("--plot", g.io.plot, "draw heat maps of the observed and graduated values as SVG")->type_name("FILE");
  c->add_flag("--log", g.io.log, "a logarithmic colour scale in the picture");
  c->footer(
      "A cell without a row, and a blank or NA value, enter with weight 0.\n\n"
      "Examples:\n"
      "  tavrel graduate-grid --sex female --age-order 3 --age-h 0.1 --year-order 2 --year-h 100 \\\n"
      "      --plot surface.svg --log us-population-mortality.csv\n"
      "  tavrel graduate-grid --wide --weights unit --age-order 2 --age-h 1 --year-order 2 --year-h 1 q.csv");
}

// A wide matrix: ages down the first column, years across the header.
struct Matrix {
  // The axes and, for each pair of them, the place of the cell in the file. No value is read yet.
  // The pointers lead into the Csv passed to Wide, which must outlive the matrix.
  std::vector<int> ages, years;
  std::vector<std::vector<std::pair<const Record *, std::size_t>>> cells;  // [age][year]: record, column
};

// Insists that ages and years rise by exactly 1. A position then follows from a value by
// subtraction, and the first and last entries bound the axis.
Matrix Wide(const Csv &csv) {
  Matrix m;
  const std::vector<std::string> &head = csv.Header();
  if (head.size() < 2) throw InputError(csv.Name() + ": a matrix needs a column of ages and one column per year");
  // Starts at 1: the heading of the first column may be any text and comes back in the output.
  for (std::size_t c = 1; c < head.size(); ++c) {
    int32_t y = 0;
    if (!ParseInt(head[c], y))
      throw InputError(csv.Name() + ":1: the heading '" + head[c] + "' of column " + std::to_string(c + 1) +
                       " is not a year");
    // After 2000 only 2001 is accepted; a gap, a repeat or a falling order is an error. A year
    // without data must therefore be a column of blanks.
    if (!m.years.empty() && y != m.years.back() + 1)
      throw InputError(csv.Name() + ":1: the years must follow one another, and " + head[c] + " follows " +
                       std::to_string(m.years.back()));
    m.years.push_back(y);
  }
  for (const Record &r : csv.Records()) {
    const int a = csv.Integer(r, 0);
    if (!m.ages.empty() && a != m.ages.back() + 1)
      throw InputError(csv.Where(r, 0) + "the ages must follow one another, and " + std::to_string(a) + " follows " +
                       std::to_string(m.ages.back()));
    m.ages.push_back(a);
    std::vector<std::pair<const Record *, std::size_t>> row;
    // The pair keeps the column of the file, so position j of a row refers to column j + 1.
    for (std::size_t c = 1; c < head.size(); ++c) row.emplace_back(&r, c);
    m.cells.push_back(std::move(row));
  }
  if (m.ages.empty()) throw InputError(csv.Name() + " has no rows");
  return m;
}

Outputs RunGrid(const Grid &g) {
  // These tests concern combinations that depend on --wide and come before any file is read.
  if (!g.wide && (!g.weightFile.empty() || !g.tableFile.empty()))
    throw CLI::ValidationError("--weight-file and --table-file need --wide");
  // value is compared with its default because the field is never empty; the other fields are
  // empty unless their options were given.
  if (g.wide && (g.w.value != "q" || !g.w.weight.empty() || !g.w.table.empty() || !g.w.tweight.empty() ||
                 !g.io.sex.empty() || !g.io.where.empty()))
    throw CLI::ValidationError("--wide takes no columns or filters: --weight-file and --table-file give the rest");
  // True when exactly one of the two was given, as both sides are yes-or-no values.
  if (g.wide && g.w.factor.has_value() != !g.tableFile.empty())
    throw CLI::ValidationError("--table-file and --factor go together");
  if (!g.wide && g.w.factor && g.w.table.empty()) throw CLI::ValidationError("--factor needs --table");

  const Csv csv = Csv::Open(g.io.file);
  const std::vector<Filter> filters = Filters(g.io, false);
  int firstAge = 0, lastAge = 0, firstYear = 0, lastYear = 0;
  // (age, year) -> the observation
  std::map<std::pair<int, int>, Cell> cells;
  std::vector<std::pair<std::string, std::string>> keys;  // the filter columns, repeated in the output
  bool hasTable = false;
  if (g.wide) {
    const Matrix m = Wide(csv);
    // The files are kept in optionals of this scope because the matrices point into them. Each Csv
    // is put in its place before Wide takes addresses from it.
    std::optional<Csv> wcsv, tcsv;
    std::optional<Matrix> wm, tm;
    // Equal axes allow the same i and j to be used for all three matrices below.
    const auto same = [&](const Csv &other, const Matrix &o) {
      if (o.ages != m.ages || o.years != m.years)
        throw InputError(other.Name() + ": its ages and years are not those of " + csv.Name());
    };
    if (!g.weightFile.empty()) {
      wcsv.emplace(Csv::Open(g.weightFile));
      wm = Wide(*wcsv);
      same(*wcsv, *wm);
    }
    if (!g.tableFile.empty()) {
      tcsv.emplace(Csv::Open(g.tableFile));
      tm = Wide(*tcsv);
      same(*tcsv, *tm);
      hasTable = true;
    }
    for (std::size_t i = 0; i < m.ages.size(); ++i)
      for (std::size_t j = 0; j < m.years.size(); ++j) {
        Cell e;
        const auto [r, c] = m.cells[i][j];
        // The weight of a missing value is not looked at, so it may be missing too.
        if (!Csv::Missing(r->fields[c])) {
          e.raw = csv.Number(*r, c);
          if (wm) {
            const auto [wr, wc] = wm->cells[i][j];
            if (Csv::Missing(wr->fields[wc]))
              throw InputError(wcsv->Where(*wr, wc) + "the weight of a value is missing");
            e.weight = wcsv->Number(*wr, wc);
          } else {
            e.weight = Rule(csv, *r, c, e.raw, g.w.weights);
          }
        }
        if (tm) {
          const auto [tr, tc] = tm->cells[i][j];
          if (!Csv::Missing(tr->fields[tc])) {
            e.table = tcsv->Number(*tr, tc);
            // There is no matrix of table weights: the rule applies even when the observations
            // take theirs from --weight-file, and it is then inverse, its default.
            e.tweight = Rule(*tcsv, *tr, tc, e.table, g.w.weights);
          }
        }
        cells.emplace(std::make_pair(m.ages[i], m.years[j]), e);
      }
    // Wide has checked that both axes rise and are not empty, so the ends are the bounds.
    firstAge = m.ages.front();
    lastAge = m.ages.back();
    firstYear = m.years.front();
    lastYear = m.years.back();
  } else {
    const std::vector<const Record *> rows = Chosen(csv, filters);
    const std::size_t ac = csv.Column(g.age, "--age-column"), yc = csv.Column(g.year, "--year-column");
    const Columns cols = Find(csv, g.w);
    hasTable = cols.hasTable;
    // Holds all the chosen rows, whatever their age or year. A duplicate outside --ages and
    // --years is thus an error as well.
    std::map<std::pair<int, int>, const Record *> seen;
    for (const Record *r : rows) {
      const int a = csv.Integer(*r, ac), y = csv.Integer(*r, yc);
      const auto [it, fresh] = seen.emplace(std::make_pair(a, y), r);
      if (!fresh)
        throw InputError(csv.Name() + ":" + std::to_string(r->line) + ": a second row for " + g.age + " " +
                         std::to_string(a) + " in " + g.year + " " + std::to_string(y) + " (the first is line " +
                         std::to_string(it->second->line) + "); choose the rows with --sex or --where");
      // The first row sets the bounds. Starting from the zeros above would stretch the years of a
      // file for 1940-2014 down to year 0.
      if (seen.size() == 1) firstAge = lastAge = a, firstYear = lastYear = y;
      firstAge = std::min(firstAge, a);
      lastAge = std::max(lastAge, a);
      firstYear = std::min(firstYear, y);
      lastYear = std::max(lastYear, y);
    }
    const Range ages = Within(g.ages, "ages", firstAge, lastAge), years = Within(g.years, "years", firstYear, lastYear);
    for (const auto &[key, r] : seen)  // only the chosen cells: a row outside them may hold anything
      if (key.first >= ages.first && key.first <= ages.last && key.second >= years.first && key.second <= years.last)
        cells.emplace(key, Observe(csv, *r, cols, g.w));
    // The filters hold for all the rows, so their values can be repeated on each output line as
    // key columns.
    for (const Filter &f : filters) keys.emplace_back(f.column, f.value);
  }
  // Computed for both kinds of input. For a matrix this is where --ages and --years are first
  // checked and applied.
  const Range rowsRange = Within(g.ages, "ages", firstAge, lastAge);
  const Range colsRange = Within(g.years, "years", firstYear, lastYear);
  if (rowsRange.Count() * colsRange.Count() > INT32_MAX) throw InputError("the grid has too many cells");

  // One grid row per age, one column per year: element (i, j) at i*col + j.
  const auto row = static_cast<std::size_t>(rowsRange.Count()), col = static_cast<std::size_t>(colsRange.Count());
  Observations o(row * col);
  std::vector<double> grad(row * col), stat(5);
  for (const auto &[key, e] : cells) {
    // Needed for a matrix, whose cells were all collected above; those of a long input are already
    // narrowed.
    if (key.first < rowsRange.first || key.first > rowsRange.last || key.second < colsRange.first ||
        key.second > colsRange.last)
      continue;
    // With years 1940-2014 col is 75, so the cell two ages and three years from the start goes to
    // 2*75 + 3 = 153.
    o.Put(static_cast<std::size_t>(key.first - rowsRange.first) * col +
              static_cast<std::size_t>(key.second - colsRange.first),
          e);
  }
  const double factor = g.w.factor.value_or(0.0);
  char msg[TAVREL_L2G_MSG_SIZE];
  // The sizes go in as ages then years, but the orders, factors and trends with the years first.
  // Their types are the same, so the compiler would not notice a swap.
  if (TavrelL2G(static_cast<int32_t>(row), static_cast<int32_t>(col), g.horder, g.vorder, g.h, g.v, g.hr, g.vr, factor,
                o.raw.data(), o.weight.data(), grad.data(), stat.data(), hasTable ? o.tweight.data() : nullptr,
                hasTable ? o.table.data() : nullptr, msg) != 0)
    throw LibraryError(LibraryText(msg));

  Outputs out;
  // The graduated matrix has the layout that Wide reads, with the heading of the first column
  // taken from the input.
  if (g.wide) {
    out.csv = csv.Header()[0];
    for (std::size_t j = 0; j < col; ++j) out.csv += "," + std::to_string(colsRange.first + static_cast<int>(j));
    out.csv += "\n";
    for (std::size_t i = 0; i < row; ++i) {
      out.csv += std::to_string(rowsRange.first + static_cast<int>(i));
      for (std::size_t j = 0; j < col; ++j) out.csv += "," + Number(grad[i * col + j]);
      out.csv += "\n";
    }
  } else {
    for (const auto &k : keys) out.csv += k.first + ",";
    out.csv += g.year + "," + g.age + ",observed" + (hasTable ? ",table" : "") + ",graduated\n";
    // The outer loop runs over the years so that the lines of one year stay together. The arrays
    // are stored age by age, which is why the index is computed anew for each line.
    for (std::size_t j = 0; j < col; ++j)
      for (std::size_t i = 0; i < row; ++i) {
        const std::size_t e = i * col + j;
        for (const auto &k : keys) out.csv += k.second + ",";
        out.csv += std::to_string(colsRange.first + static_cast<int>(j)) + "," +
                   std::to_string(rowsRange.first + static_cast<int>(i)) + o.Cells(e, hasTable, grad[e]);
      }
  }
  Stat(out, "objective", stat[0]);
  Stat(out, "fit", stat[1]);
  // The year direction comes before the age direction here as in the arguments of the call.
  Stat(out, "smoothness-years", stat[2]);
  Stat(out, "smoothness-ages", stat[3]);
  if (hasTable) Stat(out, "table", stat[4]);

  if (!g.io.plot.empty()) {
    tavrel_plot::HeatMap map;
    char heading[160];
    std::snprintf(heading, sizeof heading, "Graduation over %s and %s: orders %d and %d, v = %g, h = %g", g.age.c_str(),
                  g.year.c_str(), g.vorder, g.horder, g.v, g.h);
    map.title = heading + Condition(filters);
    map.xlabel = g.year;
    map.ylabel = g.age;
    map.zlabel = (g.wide ? std::string("value") : g.w.value) + (g.io.log ? " (log scale)" : "");
    map.logz = g.io.log;
    map.rows = static_cast<int>(row);
    map.cols = static_cast<int>(col);
    map.x0 = colsRange.first;
    map.y0 = rowsRange.first;
    // A copy, because the CSV and the picture treat weight 0 differently: a value given with that
    // weight is printed in the CSV but hidden here.
    std::vector<double> shown(o.raw);
    for (std::size_t e = 0; e < shown.size(); ++e)
      if (o.weight[e] == 0.0) shown[e] = kMissing;  // grey: not observed
    map.panels.push_back({"observed", shown});
    map.panels.push_back({"graduated", grad});
    out.plot = tavrel_plot::Svg(map);
  }
  return out;
}

// ---- fit: MortFn over the ages of one year ----

struct Fit {
  Common io;
  // weight and out are empty by default: unit weights in the first case, the data ages in the
  // second. ages and powers have no default and are required options.
  std::string value = "q", weight, age = "age", ages, powers, out;
  bool logit = false, force = false;
};

void AddFit(CLI::App &app, Help &help, Fit &f) {
  CLI::App *c = app.add_subcommand("fit", "A polynomial in age fitted to log or logit rates (MortFn)");
  help.details[c] =
      ("Fits P(age) = sum c_k*age^k, k = P..Q, to ln q (or logit q) at the data ages A-B by weighted\n"
       "least squares (the weights are scaled to sum to the number of data ages) and evaluates the\n"
       "fitted rates at the output ages, which may reach beyond the data. Writes AGE,observed,fitted;\n"
       "the statistics are deviation-transformed (sum w*(P - ln q)^2), deviation-rates\n"
       "(sum w*(fitted - q)^2) and the coefficients age^k.");
  AddInput(c, f.io, true);
  c->add_option("--year", f.io.year, "only the rows whose column year holds this value")->type_name("VALUE");
  c->add_option("--value", f.value, "the column of the rates")->type_name("COLUMN")->capture_default_str();
  c->add_option("--weight", f.weight, "the column of the weights (default: 1 at every age)")->type_name("COLUMN");
  c->add_option("--age-column", f.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option("--ages", f.ages, "the data ages, within those of the input, at most 121 of them")
      ->required()
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--powers", f.powers, "the powers of age, at most 10; P may be negative (e.g. -1-2)")
      ->required()
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--out", f.out, "the output ages, at or above 0 (default: the data ages)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_flag("--logit", f.logit, "fit logit q = ln(q/(1 - q)) instead of ln q");
  c->add_flag("--force", f.force,
              "fit the force of mortality -ln(1 - q) at mid-year ages and return to rates by Simpson's rule");
  c->add_option("--plot", f.io.plot, "draw the rates and the fitted curve as SVG, the extrapolation dashed")
      ->type_name("FILE");
  c->add_flag("--log", f.io.log, "a logarithmic scale for the rates in the picture");
  c->footer(
      "A data age without a row, and a blank or NA rate, enter with weight 0.\n\n"
      "Example:\n"
      "  tavrel fit --sex male --year 2014 --ages 30-90 --out 30-100 --powers 0-2 --logit \\\n"
      "      --plot curve.svg --log us-population-mortality.csv");
}

// The observed rates at the data ages enter the fit; those at the output ages are looked up again
// for the CSV and the picture. The two ranges may overlap, be nested or lie apart.
Outputs RunFit(const Fit &f) {
  const Range powers = ToRange(f.powers), data = ToRange(f.ages);
  const Range out = f.out.empty() ? data : ToRange(f.out);
  const Csv csv = Csv::Open(f.io.file);
  const std::vector<Filter> filters = Filters(f.io, true);
  const std::vector<const Record *> rows = Chosen(csv, filters);
  const std::size_t ac = csv.Column(f.age, "--age-column"), vc = csv.Column(f.value, "--value");
  const std::size_t wc = f.weight.empty() ? 0 : csv.Column(f.weight, "--weight");
  const std::map<int, const Record *> byAge = ByAge(csv, rows, ac);
  // Called for its check alone: the range is already in data, and Within throws when it leaves the
  // ages of the input.
  Within(f.ages, "ages", byAge.begin()->first, byAge.rbegin()->first);

  // The observed rate at an age, NaN where there is none.
  const auto observed = [&](int64_t a, double *w) {
    // The test guards the narrowing to int; an age outside 32 bits cannot be in the map.
    const auto it = a >= INT32_MIN && a <= INT32_MAX ? byAge.find(static_cast<int>(a)) : byAge.end();
    // Set before the early return, so a missing rate always leaves with weight 0.
    if (w) *w = 0.0;
    if (it == byAge.end() || Csv::Missing(it->second->fields[vc])) return kMissing;
    const double q = csv.Number(*it->second, vc);
    // A null w asks for the rate only. The weight column is then not read, so a missing weight at
    // an output age outside the data ages is no error.
    if (w) {
      if (f.weight.empty()) {
        *w = 1.0;
      } else {
        if (Csv::Missing(it->second->fields[wc]))
          throw InputError(csv.Where(*it->second, wc) + "the weight of a rate is missing");
        *w = csv.Number(*it->second, wc);
      }
    }
    return q;
  };
  const auto nd = static_cast<std::size_t>(data.Count());
  std::vector<double> raw(nd), weight(nd);
  for (std::size_t i = 0; i < nd; ++i) raw[i] = observed(int64_t{data.first} + static_cast<int64_t>(i), &weight[i]);
  // MortFn writes nothing when there are more than 10 coefficients, so that is all the room needed.
  const int64_t nc = std::min<int64_t>(powers.Count(), 10);
  // At most 268435456 output ages are taken, tested before grad is allocated.
  if (out.Count() > (int64_t{1} << 28)) throw InputError("--out " + f.out + " has too many ages");
  // stat holds the two deviations and then one coefficient for each power: for powers -1-2 that is
  // nc = 4 and a length of 6.
  std::vector<double> grad(static_cast<std::size_t>(out.Count())), stat(static_cast<std::size_t>(2 + nc));
  const int32_t rc = MortFn(data.first, data.last, out.first, out.last, powers.first, powers.last, f.force ? 1 : 0,
                            f.logit ? 1 : 0, raw.data(), weight.data(), grad.data(), stat.data());
  if (rc != 0) throw LibraryError("MortFn returned " + std::to_string(rc) + ": " + MortFnMeaning(rc));

  Outputs o;
  o.csv = f.age + ",observed,fitted\n";
  std::vector<double> ox, oq;
  // A 64-bit counter, so that the loop also ends when out.last is the largest 32-bit integer.
  for (int64_t a = out.first; a <= out.last; ++a) {
    const double q = observed(a, nullptr);
    o.csv += std::to_string(a) + "," + (std::isfinite(q) ? Number(q) : std::string()) + "," +
             Number(grad[static_cast<std::size_t>(a - out.first)]) + "\n";
    ox.push_back(static_cast<double>(a));
    oq.push_back(q);
  }
  Stat(o, "deviation-transformed", stat[0]);
  Stat(o, "deviation-rates", stat[1]);
  // The coefficients lie in rising order of the power: for powers 0-2, stat[2] to stat[4] are
  // printed as age^0, age^1 and age^2.
  for (int64_t k = 0; k < nc; ++k)
    Stat(o, "age^" + std::to_string(powers.first + k), stat[static_cast<std::size_t>(2 + k)]);

  if (!f.io.plot.empty()) {
    tavrel_plot::Chart chart;
    char heading[160];
    std::snprintf(heading, sizeof heading, "%s of %s by powers %d to %d of %s, fitted at %d to %d",
                  f.logit ? "Logit" : "Logarithm", f.force ? "the force of mortality" : f.value.c_str(), powers.first,
                  powers.last, f.age.c_str(), data.first, data.last);
    chart.title = heading + Condition(filters);
    chart.xlabel = f.age;
    chart.ylabel = f.value + (f.io.log ? " (log scale)" : "");
    chart.logy = f.io.log;
    // Filled with NaN, so that each series holds values just for its own ages although all three
    // share the x values of the output.
    std::vector<double> dx(nd), inside(ox.size(), kMissing), outside(ox.size(), kMissing), beyond(ox.size(), kMissing);
    for (std::size_t i = 0; i < nd; ++i) dx[i] = static_cast<double>(int64_t{data.first} + static_cast<int64_t>(i));
    // With data 30-90 and output 30-100 the ages 30 to 90 go to inside and 91 to 100 to outside.
    // The grade at 90 goes to both, or a gap would open between the solid and the dashed line.
    for (std::size_t i = 0; i < ox.size(); ++i) {
      const bool in = ox[i] >= data.first && ox[i] <= data.last;
      (in ? inside : outside)[i] = grad[i];
      if (!in) beyond[i] = oq[i];
      // The dashed part starts where the solid one ends.
      if (in && ((i + 1 < ox.size() && ox[i + 1] > data.last) || (i > 0 && ox[i - 1] < data.first)))
        outside[i] = grad[i];
    }
    chart.series.push_back({"observed, fitted", tavrel_plot::Mark::kPoints, dx, raw, weight, ""});
    chart.series.push_back({"observed, not fitted", tavrel_plot::Mark::kPoints, ox, beyond, {}, "#9aa7b4"});
    chart.series.push_back({"fitted", tavrel_plot::Mark::kLine, ox, inside, {}, "#c8372d"});
    chart.series.push_back({"extrapolated", tavrel_plot::Mark::kDashed, ox, outside, {}, "#c8372d"});
    // A chart has one shaded band: when the output reaches beyond both ends of the data, it marks
    // the upper part.
    if (out.last > data.last) {
      chart.shadeFrom = data.last;
      chart.shadeTo = out.last;
    } else if (out.first < data.first) {
      chart.shadeFrom = out.first;
      chart.shadeTo = data.first;
    }
    chart.shadeLabel = "beyond the data ages";
    o.plot = tavrel_plot::Svg(chart);
  }
  return o;
}

// ---- solve: SolvEq on a dense system ----

struct Solve {
  Common io;
  // Empty means the last column, which RunSolve finds from the header.
  std::string rhs;
};

void AddSolve(CLI::App &app, Help &help, Solve &s) {
  CLI::App *c = app.add_subcommand("solve", "A dense linear system a*x = b with its residual (SolvEq)");
  help.details[c] =
      ("Solves a*x = b by LU decomposition with scaled partial pivoting. The input holds one equation\n"
       "a line: the header names the unknowns, one column each, and the right-hand side (the last\n"
       "column, or the one named by --rhs). Writes unknown,value, one line per unknown; the statistic\n"
       "is residual, the largest absolute residual max_i |(a*x)_i - b_i|.");
  AddInput(c, s.io, false);
  c->add_option("--rhs", s.rhs, "the column of the right-hand side (default: the last column)")->type_name("COLUMN");
  c->footer(
      "Example:\n"
      "  printf 'x,y,b\\n2,1,3\\n1,3,5\\n' | tavrel solve --stats");
}

Outputs RunSolve(const Solve &s) {
  const Csv csv = Csv::Open(s.io.file);
  const std::size_t m = csv.Header().size();
  const std::size_t bc = s.rhs.empty() ? m - 1 : csv.Column(s.rhs, "--rhs");
  const std::size_t n = m - 1;
  if (n == 0) throw InputError(csv.Name() + ": expected a column for each unknown and one for the right-hand side");
  // One column is the right-hand side, so m columns need m - 1 equations for a square system.
  if (csv.Records().size() != n)
    throw InputError(csv.Name() + ": " + std::to_string(csv.Records().size()) + " equations for " + std::to_string(n) +
                     " unknowns");
  // Comes before the allocation of n * n doubles.
  if (n > 23170) throw InputError(csv.Name() + ": more than 23170 unknowns");
  std::vector<double> a(n * n), b(n), x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Record &r = csv.Records()[i];
    for (std::size_t c = 0, k = 0; c < m; ++c) {
      if (c == bc)
        b[i] = csv.Number(r, c);
      else
        a[i * n + k++] = csv.Number(r, c);
    }
  }
  const double residual = SolvEq(static_cast<int32_t>(n), a.data(), b.data(), x.data());
  // A true residual is 0 or more, so the sign alone separates a code from a result.
  if (residual < 0.0) throw LibraryError("SolvEq returned " + Number(residual) + ": " + SolvEqMeaning(residual));
  Outputs out;
  out.csv = "unknown,value\n";
  // The unknowns are written in the order of the header, and k pairs them with x as it did with
  // the columns of the matrix.
  for (std::size_t c = 0, k = 0; c < m; ++c)
    if (c != bc) out.csv += csv.Header()[c] + "," + Number(x[k++]) + "\n";
  Stat(out, "residual", residual);
  return out;
}

// ---- the program ----

// Writes the outputs: the files first, each whole, then standard output.
int Deliver(const Common &io, const Outputs &out, const std::string &command) {
  // Both pending files are set up before either is committed. An exception while preparing the
  // picture thus comes before the CSV has been put in place.
  std::optional<PendingFile> csv, plot;
  if (!io.output.empty()) csv.emplace(io.output, out.csv);
  if (!io.plot.empty()) plot.emplace(io.plot, out.plot);
  if (csv) csv->Commit();
  if (plot) plot->Commit();
  if (io.output.empty()) std::fwrite(out.csv.data(), 1, out.csv.size(), stdout);
  if (io.stats) std::fputs(out.stats.c_str(), stderr);
  // stdout is buffered, so a full disk or a closed pipe may show only at the flush. ferror also
  // catches a failure of the fwrite above, whose result is not tested.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tavrel %s: cannot write the output\n", command.c_str());
    return kFailed;
  }
  return kDone;
}

int Main(int argc, char **argv) {
  CLI::App app("Graduation of mortality rates with the Tavrel library.", "tavrel");
  app.set_help_flag("--help", "print this help and exit");
  // Exactly one subcommand: the code after the parse takes the front of the list without testing
  // whether it is empty.
  app.require_subcommand(1);
  app.footer(
      "Input: CSV with a header line; columns are chosen by name. Output: CSV on standard output or\n"
      "in the file of -o, numbers with 17 significant digits; --stats prints the statistics to\n"
      "standard error. 'tavrel COMMAND --help' shows the options and an example of each command.\n"
      "Exit status: 0 done; 1 the library returned a code (its message on standard error) or the\n"
      "output could not be written; 2 a bad command line or input.");
  // The options refer to the fields of these four objects, which must therefore live through the
  // parse and the run. Only the one that belongs to the chosen subcommand is used.
  Graduate graduate;
  Grid grid;
  Fit fit;
  Solve solve;
  const auto help = std::make_shared<Help>();
  // Set before the subcommands are added, since CLI11 hands the formatter on to a subcommand when
  // it is created.
  app.formatter(help);
  AddGraduate(app, *help, graduate);
  AddGrid(app, *help, grid);
  AddFit(app, *help, fit);
  AddSolve(app, *help, solve);
  // With an empty filter get_subcommands lists all that are defined; without an argument, as used
  // further down, it lists those found on the command line.
  for (CLI::App *c : app.get_subcommands({})) c->set_help_flag("--help", "print this help and exit");

  const std::string name = argc > 1 ? argv[1] : "";
  if (name == "help") {
    std::fputs(app.help().c_str(), stdout);
    return kDone;
  }
  const std::vector<CLI::App *> commands = app.get_subcommands({});
  // Caught before the parse to give a message of its own. A word that starts with '-' is an option
  // and is left to the parser.
  if (argc > 1 && name[0] != '-' &&
      std::none_of(commands.begin(), commands.end(), [&](CLI::App *c) { return c->get_name() == name; })) {
    std::fprintf(stderr, "tavrel: unknown command '%s'\nTry 'tavrel --help'.\n", name.c_str());
    return kBadInput;
  }
  CLI::App *command = nullptr;
  try {
    // The inner block deals with the command line and returns from both of its handlers, so that
    // what follows it runs only after a successful parse.
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
      // CallForHelp derives from ParseError, so its handler must stand first, or a request for
      // help would end with status 2. The chosen subcommand decides whose help is shown.
      const std::vector<CLI::App *> chosen = app.get_subcommands();
      std::fputs((chosen.empty() ? app.help() : chosen.front()->help("tavrel")).c_str(), stdout);
      return kDone;
    } catch (const CLI::ParseError &e) {
      const std::vector<CLI::App *> chosen = app.get_subcommands();
      // Without any argument the whole help goes to standard error, and the status is still that
      // of a bad command line.
      if (chosen.empty()) {
        if (argc > 1)
          std::fprintf(stderr, "tavrel: %s\nTry 'tavrel --help'.\n", e.what());
        else
          std::fputs(app.help().c_str(), stderr);
      } else {
        const std::string sub = chosen.front()->get_name();
        std::fprintf(stderr, "tavrel %s: %s\nTry 'tavrel %s --help'.\n", sub.c_str(), e.what(), sub.c_str());
      }
      return kBadInput;
    }
    // Set before the run begins, so that the outer handlers can name the subcommand in their
    // messages.
    command = app.get_subcommands().front();
    const std::string sub = command->get_name();
    // A separate block for the combinations that the Run functions reject themselves. They get the
    // same form of message as an error of the parser.
    try {
      if (sub == "graduate") return Deliver(graduate.io, RunGraduate(graduate), sub);
      if (sub == "graduate-grid") return Deliver(grid.io, RunGrid(grid), sub);
      if (sub == "fit") return Deliver(fit.io, RunFit(fit), sub);
      // The three other names have been tested and the parser admits no fifth, so this is solve.
      return Deliver(solve.io, RunSolve(solve), sub);
    } catch (const CLI::ValidationError &e) {
      std::fprintf(stderr, "tavrel %s: %s\nTry 'tavrel %s --help'.\n", sub.c_str(), e.what(), sub.c_str());
      return kBadInput;
    }
  } catch (const InputError &e) {
    // Bad input gives 2, while the handlers below give 1. The handler for std::exception must stay
    // last, as it would also catch the more specific types.
    std::fprintf(stderr, "tavrel %s: %s\n", command->get_name().c_str(), e.what());
    return kBadInput;
  } catch (const LibraryError &e) {
    std::fprintf(stderr, "tavrel %s: %s\n", command->get_name().c_str(), e.what());
    return kFailed;
  } catch (const OutputError &e) {
    std::fprintf(stderr, "tavrel %s: %s\n", command->get_name().c_str(), e.what());
    return kFailed;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "tavrel: out of memory\n");
    return kFailed;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavrel: %s\n", e.what());
    return kFailed;
  }
}

}  // namespace
}  // namespace tavrel_cli

int main(int argc, char **argv) { return tavrel_cli::Main(argc, argv); }
