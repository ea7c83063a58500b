// What graduate and graduate-grid share over the fit library (tavrel/fit.h): the smoothing chosen
// by --criterion where it is not given, the standard errors (--se), the counts model of --deaths
// and --exposure, the message of what was chosen, the diagnosis as statistics, the columns of the
// counts model and the band of a picture. The counts model graduates theta = ln mu; its columns
// are the rate mu = e^theta, q = 1 - e^-mu, the standard error of theta and the 95% bounds
// e^(theta -+ 1.96*se) of the rate.
#ifndef TAVREL_TOOLS_FITTING_H
#define TAVREL_TOOLS_FITTING_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "plot.h"
#include "rows.h"
#include "settings.h"

namespace tavrel_cli {

// --criterion and --se; what names the smoothing that is chosen ("h", "--age-h or --year-h").
void AddChoice(CLI::App *c, FitOptions &f, const std::string &what);
// --deaths and --exposure, each needing the other.
void AddCounts(CLI::App *c, FitOptions &f);

// The columns of the counts model, and others (option, column) that the run reads beside them
// ("--age-column", "age"), name distinct columns: a UsageError where two are the same.
void CheckCountColumns(const FitOptions &f, const std::vector<std::pair<std::string, std::string>> &others);

// The criterion's code in the library (TAVREL_FIT_REML ...) and its name in messages ("REML").
std::int32_t CriterionCode(const std::string &criterion);
std::string CriterionName(const std::string &criterion);

// A smoothing of a fit: its name as the tool calls it ("h", "age-h"), its slot in the diagnosis
// (TAVREL_FIT_H or _V), whether it was chosen, and the TAVREL_FIT_AT_BOUND flags of its bounds.
struct Smoothing {
  std::string name;
  int slot;
  bool chosen;
  int atMin, atMax;
};

// "chose h = 78.17 by REML in 17 evaluations", with a value at a bound of the search said so
// (the edge of the conditioning limit, or an end of the range relative to the mean weight);
// empty when nothing was chosen.
std::string ChoiceMessage(const std::vector<Smoothing> &s, const std::string &criterion, const double *diag);

// A smoothing for titles: 4 digits, and how it came ("78.17 by REML").
std::string ShownSmoothing(const Smoothing &s, const std::string &criterion, const double *diag);

// The smoothings for a note: "h = 50.87", "age-h = 1.754, year-h = 100" (4 digits where chosen).
std::string SmoothingValues(const std::vector<Smoothing> &s, const double *diag);

// The diagnosis as statistics: each smoothing by its name, then dev, pen, edf, n-pos, aic, bic,
// gcv ("undefined" where the library reports NaN), reml, evaluations and at-bound; for counts
// also iterations and all-iterations.
void DiagnosisStats(Outputs &out, const std::vector<Smoothing> &s, const double *diag, bool counts);

// A failure code of the fit library, thrown with its message: a positive code refuses the input
// (InputError, exit 2), a negative one says that the fit could not be finished (LibraryError,
// exit 1); for storage, with what needed how much.
[[noreturn]] void FitFailure(const char *msg, std::int32_t rc, const std::string &what, double bytes);

// The refusals of the fit library that the tool can word in its own terms, before the call: an
// order outside 1 to 4 (option: "--order"), and fewer elements than 2*order + 1 (span: "ages
// 0-3", noun: "ages").
void CheckFitSize(const std::string &option, std::int32_t order, std::int64_t count, const std::string &span,
                  const std::string &noun);

// On a terminal, "tavrel graduate-grid: text ..." on standard error before a search that may take
// a while; nothing where standard error is a file or a pipe.
void Progress(const std::string &command, const std::string &text);

// The note for standard errors or a choice over weights of a rule, which are not inverse
// variances: rule is the --weights rule, weightOption where weights could come from instead, and
// counts whether the counts model could be used instead.
std::string RuleWeightsNote(const std::string &rule, const std::string &weightOption, bool counts);

// The counts model's columns from theta and its standard errors.
struct Rates {
  std::vector<double> rate, q, lower, upper;
};
Rates FromLog(const std::vector<double> &theta, const std::vector<double> &se);

// The observed rates deaths/exposure, missing (NaN) without exposure.
std::vector<double> Observed(const std::vector<double> &deaths, const std::vector<double> &exposure);

// The diagnosis of a fit at a smoothing chosen by an earlier fit on the data's cells alone (the
// cells beyond them graduated at it): the evaluations, iterations and bound flags of the choice
// carried into it.
void Chosen(const double *choice, double *diag);

// The graduated curve of a picture, solid over the data's ages and, where they reach beyond,
// dashed there, under the label "extended beyond the data", the span shaded when it lies on one
// side of the data.
void AddCurve(tavrel_plot::Chart &chart, tavrel_plot::Series curve, const Reach &ages);

// The band g -+ k*se of a picture.
tavrel_plot::Band ErrorBand(const std::string &label, const std::vector<double> &x, const std::vector<double> &g,
                            const std::vector<double> &se, double k);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_FITTING_H
