// What the subcommands of the tavrel tool share apart from their command lines: the settings of
// the input and the outputs, how values get their weights, what a run produces, and the errors
// that decide the exit status (0 done, 1 the library or the machine failed, 2 bad command line or
// input).
#ifndef TAVREL_TOOLS_SETTINGS_H
#define TAVREL_TOOLS_SETTINGS_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv.h"

namespace tavrel_cli {

constexpr int kDone = 0;
constexpr int kFailed = 1;    // the library returned a code, memory ran out, or an output failed
constexpr int kBadInput = 2;  // the command line or the input

// A bad combination of options, found after parsing: exit 2, with a pointer to --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure code of the library, or results that are not finite: exit 1.
struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Storage that the machine cannot give, with how much was needed: exit 1.
struct ResourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The input, the outputs and the choice of rows, which every subcommand has. seFile: the matrix
// of standard errors of graduate-grid --wide, a third output; lifeTable: the life table of a
// counts graduation, a fourth.
struct Common {
  std::string file = "-", output, plot, seFile, lifeTable;
  bool stats = false, log = false;
  std::string sex, year;
  std::vector<std::string> where;
  Dialect dialect;
};

// What a value of 0 does under inverse weights: fail the run (listing every one), or enter with
// weight 0 as a missing value.
enum class ZeroRule { kError, kMissing };

// How observations and table values get their weights.
struct Weighting {
  std::string value = "q", weight, weights = "inverse", table, tweight;
  std::optional<double> factor;
  ZeroRule zeros = ZeroRule::kError;
};

// What the fit library is asked for: the criterion that chooses a smoothing not given, the
// standard errors, the columns of the deaths and exposures of the counts model, and the settings
// of its life table (--radix, --level, --last-age).
struct FitOptions {
  std::string criterion = "reml", deaths, exposure, lastAge = "open";
  bool se = false, overdispersion = false;
  double radix = 100000.0, level = 0.95;
  std::int32_t openTo = 110;  // the last age of an open age group ("85+")
  bool Counts() const { return !deaths.empty(); }
};

// What a run writes: the CSV (standard output or -o), the picture (--plot, as SVG), the matrix of
// standard errors (--se-file), the life table (--life-table), and for standard error the
// statistics (--stats), what was chosen ("chose h = 78.17 by REML ...") and the notes.
struct Outputs {
  std::string csv, plot, se, lifeTable, stats;
  std::vector<std::string> chosen, notes;
};

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_SETTINGS_H
