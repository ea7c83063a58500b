/*
 * Registers the options that subcommands share on a CLI11 subcommand, checks their text during the
 * parse, and words common notes, errors and statistics. The parse writes option values straight
 * into the Common and Weighting objects passed by reference, so these must outlive it. Validators
 * return an empty string to accept and a message to refuse; one of them also rewrites its text.
 * After the parse, the remaining helpers turn numbers and library codes into text, appending to
 * the notes or statistics they are handed.
 */
#include "command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "library_limits.h"
#include "numbers.h"

namespace tavrel_cli {

// The longer text is looked up by the address of the subcommand, so details must be keyed by the
// pointer CLI11 formats. A subcommand without an entry gets the standard one-line description.
std::string Help::make_description(const CLI::App *app) const {
  const auto it = details.find(app);
  const std::string line = CLI::Formatter::make_description(app);
  return it == details.end() ? line : line + "\n" + it->second + "\n\n";
}

// The parsed range is discarded here: ParseRange's message serves directly as the verdict, and
// whoever uses the option parses the text again.
const CLI::Validator kRange(
    [](std::string &text) {
      Range r;
      return ParseRange(text, r);
    },
    "");

// The mark is fixed to '.', so --decimal governs the numbers of the CSV and not those on the
// command line.
const CLI::Validator kFinite(
    [](std::string &text) {
      double x = 0.0;
      return ParseReal(text, '.', x) && std::isfinite(x) ? std::string() : "'" + text + "' is not a finite number";
    },
    "");

const CLI::Validator kSmoothing(
    [](std::string &text) {
      double x = 0.0;
      if (!ParseReal(text, '.', x) || !std::isfinite(x)) return "'" + text + "' is not a finite number";
      // Refuses 0 as well as negative values. NaN never gets here, as the finite test above has
      // already turned it away.
      if (!(x > 0.0)) return "'" + text + "' is not above 0 (leave the option out to choose the smoothing)";
      return std::string();
    },
    "");

namespace {

// Asks only for an '=' somewhere, so "=x" and "a=" pass this check; splitting the condition is
// left to its reader.
const CLI::Validator kCondition(
    [](std::string &text) {
      return text.find('=') == std::string::npos ? "'" + text + "' is not COLUMN=VALUE" : std::string();
    },
    "");

// A delimiter: one character other than a quote or a line end; "tab" or "\t" for a tab.
const CLI::Validator kDelimiter(
    [](std::string &text) {
      // Rewrites the text in place, which takes effect because the option attaches this validator
      // with transform and not with check. It must precede the length test, which would refuse the
      // three letters of "tab".
      if (text == "tab" || text == "\\t") text = "\t";
      if (text.size() != 1 || text[0] == '"' || text[0] == '\n' || text[0] == '\r')
        return "'" + text + "' is not a delimiter: one character, not a quote (or 'tab')";
      return std::string();
    },
    "");

// Accepting exactly these one-character texts is what lets the --decimal callback take d[0]
// without looking at the length.
const CLI::Validator kDecimal(
    [](std::string &text) {
      return text == "." || text == "," ? std::string() : "'" + text + "' is not a decimal mark: '.' or ','";
    },
    "");

}  // namespace

void AddInput(CLI::App *c, Common &io, bool rows) {
  c->add_option("FILE", io.file, "the input CSV; absent or \"-\": standard input")->type_name("");
  c->add_option("-o,--output", io.output, "write the CSV to this file instead of standard output (\"-\": that)")
      ->type_name("FILE");
  c->add_flag("--stats", io.stats, "print the statistics to standard error as \"# name value\" lines");
  // The callback runs on the text after kDelimiter has reduced it to one character, so d[0] is the
  // whole delimiter: "tab" arrives here as a tab character.
  c->add_option_function<std::string>(
       "--delimiter", [&io](const std::string &d) { io.dialect.delimiter = d[0]; },
       "the separator of the fields, in and out (default ','; e.g. ';', or tab)")
      ->transform(kDelimiter)
      ->type_name("CHAR");
  c->add_option_function<std::string>(
       "--decimal", [&io](const std::string &d) { io.dialect.decimal = d[0]; },
       "the decimal mark of the numbers, '.' or ',', in and out (default '.')")
      ->check(kDecimal)
      ->type_name("CHAR");
  // Subcommands that do not select rows stop here and do not know --sex and --where, so giving
  // either is a usage error there.
  if (!rows) return;
  c->add_option("--sex", io.sex, "only the rows whose column sex holds this value")->type_name("VALUE");
  c->add_option("--where", io.where, "only the rows whose COLUMN holds VALUE (may be repeated)")
      ->check(kCondition)
      ->type_name("COLUMN=VALUE")
      ->allow_extra_args(false);  // one condition a --where, so that a file after it stays the input
}

void AddPicture(CLI::App *c, Common &io, const std::string &what, const std::string &log) {
  c->add_option("--plot", io.plot,
                "draw " + what + ": SVG (FILE ending in .svg or in no ending; \"-\": standard output), or PNG or PDF "
                "(.png, .pdf)")
      ->type_name("FILE");
  c->add_flag("--log", io.log, log);
}

void AddWeighting(CLI::App *c, Weighting &w, bool table) {
  c->add_option("--value", w.value, "the column of the observed values")->type_name("COLUMN")->capture_default_str();
  // The pointer is kept so that --weights can exclude this option: a column of weights and a rule
  // for making them cannot both be given.
  CLI::Option *weight = c->add_option("--weight", w.weight, "the column of the weights")->type_name("COLUMN");
  c->add_option("--weights", w.weights, "without --weight: inverse (w = 1/value) or unit (w = 1)")
      ->check(CLI::IsMember({"inverse", "unit"}))
      ->type_name("RULE")
      ->capture_default_str()
      ->excludes(weight);
  // The membership check admits just two words, so everything other than "missing" here is
  // "error". Without the option the callback does not run and w.zeros keeps its initial value.
  c->add_option_function<std::string>(
       "--zeros", [&w](const std::string &z) { w.zeros = z == "missing" ? ZeroRule::kMissing : ZeroRule::kError; },
       "values of 0 under inverse weights: error (default; list them all) or missing (weight 0, noted)")
      ->check(CLI::IsMember({"error", "missing"}))
      ->type_name("RULE");
  if (!table) return;
  CLI::Option *t =
      c->add_option("--table", w.table, "the column of a standard table to blend towards")->type_name("COLUMN");
  // The table's own weights mean nothing without a table, hence the dependence on --table.
  c->add_option("--table-weight", w.tweight, "the column of the table's weights (default: the --weights rule)")
      ->type_name("COLUMN")
      ->needs(t);
  CLI::Option *f =
      c->add_option("--factor", w.factor, "the share of the fit given to the table, 0 to 1")->check(kFinite);
  t->needs(f);  // and --factor needs a table, which each subcommand checks
}

std::string Shown(double x) { return Format(x); }

// Keeps the message up to its first CR LF; where there is none, find gives npos and substr keeps
// all of it. The storage estimate is added for storage codes alone, since memory explains no other
// failure.
LibraryError GraduationError(const char *msg, std::int32_t rc, const std::string &what, double bytes) {
  const std::string text = msg;
  return LibraryError(text.substr(0, text.find("\r\n")) +
                      (limits::StorageCode(rc) ? " (" + what + " needs about " + Bytes(bytes) + ")" : ""));
}

// The plural is made by adding "s", so noun must be a singular that takes one: 1 gives "1 value is
// not above 0", 3 gives "3 values are not above 0".
std::string NotAboveZero(std::size_t count, const std::string &noun, const std::string &where) {
  return std::to_string(count) + " " + noun + (count == 1 ? " is" : "s are") + " not above 0, at " + where;
}

bool LogScale(bool log, const std::vector<const std::vector<double> *> &values, std::vector<std::string> &notes) {
  if (!log) return false;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const std::vector<double> *v : values)
    for (const double x : *v)
      if (std::isfinite(x)) {
        // lo and hi cover the finite values of all the vectors together, so a single positive
        // value in one of them is enough for a log scale.
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  if (!(hi <= 0.0)) return true;  // a value above 0, or none at all
  char range[64];
  // Where lo and hi are equal the format has one conversion and printf ignores the spare argument.
  // Values from -3 to -1.5 read "-3 to -1.5"; when all are -2, just "-2".
  std::snprintf(range, sizeof range, lo == hi ? "%.4g" : "%.4g to %.4g", lo, hi);
  notes.push_back(std::string("--log: no value is above 0 (") + (lo == hi ? "every one is " : "they run from ") +
                  range + "), and a log scale places only values above 0: the picture's scale is linear instead");
  return false;
}

// Lines appear in the order of the calls, so callers fix the layout of the statistics by the order
// in which they call.
void Stat(Outputs &out, const std::string &name, double x) { out.stats += "# " + name + " " + Format(x) + "\n"; }

}  // namespace tavrel_cli
