/*
 * Connects the fit library to the subcommands: it adds the fitting options, refuses unusable
 * settings before a fit, turns failure codes into exceptions, and shapes results into messages,
 * statistics, columns and picture parts. The link between these steps is the diagnosis array,
 * indexed by the TAVREL_FIT_ constants, which the reporting functions read. Where the smoothing
 * was chosen in a separate earlier fit, Chosen must merge that fit's diagnosis before anything is
 * reported. Smoothing entries tell the reporters which slot to read and whether its value was
 * chosen or given.
 */
#include "fitting.h"

#include <cmath>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "command.h"
#include "csv.h"
#include "library_limits.h"
#include "numbers.h"
#include "observe.h"
#include "tavrel/fit.h"

namespace tavrel_cli {
namespace {

// 4 significant digits: the smoothing as a reader takes it in; --stats has every digit.
std::string Four(double x) {
  // The longest result of this format, such as -1.235e+308, has 11 characters, so the buffer
  // cannot be outgrown.
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", x);
  return text;
}

}  // namespace

void AddChoice(CLI::App *c, FitOptions &f, const std::string &what) {
  c->add_option("--criterion", f.criterion,
                "how " + what + " is chosen where it is not given: reml (default), gcv, aic or bic, in any case")
      ->transform(CLI::IsMember({"reml", "gcv", "aic", "bic"}, CLI::ignore_case))  // the value in lower case
      ->type_name("NAME");
  c->add_flag("--se", f.se, "add the columns se and edf, standard errors and effective degrees of freedom (always "
                            "there when a smoothing is chosen)");
}

// The two columns need each other, so after a successful parse either both are named or neither
// is. The dispersion is tied to --deaths because it belongs to the counts model alone.
void AddCounts(CLI::App *c, FitOptions &f) {
  CLI::Option *d =
      c->add_option("--deaths", f.deaths, "the column of the deaths: graduate deaths and exposures (Poisson)")
          ->type_name("COLUMN");
  CLI::Option *e =
      c->add_option("--exposure", f.exposure, "the column of the exposures, with --deaths")->type_name("COLUMN");
  d->needs(e);
  e->needs(d);
  c->add_flag("--overdispersion", f.overdispersion,
              "estimate a dispersion phi of the deaths from the Pearson statistic: the criteria read dev/phi and the "
              "standard errors widen by sqrt(phi) (population counts, whose variance exceeds the Poisson one)")
      ->needs(d);
}

// Compares each pair once and stops at the first clash: --exposure age with --age-column age is
// refused. Two empty names would also count as equal, so it is meant for runs where the columns
// are named.
void CheckCountColumns(const FitOptions &f, const std::vector<std::pair<std::string, std::string>> &others) {
  std::vector<std::pair<std::string, std::string>> named = {{"--deaths", f.deaths}, {"--exposure", f.exposure}};
  named.insert(named.end(), others.begin(), others.end());
  for (std::size_t a = 0; a < named.size(); ++a)
    for (std::size_t b = a + 1; b < named.size(); ++b)
      if (named[a].second == named[b].second)
        throw UsageError(named[a].first + " and " + named[b].first + " both name the column " + named[a].second +
                         ": each column has one role");
}

// Expects the lower-case names that the transform of --criterion produces. Everything not matched
// falls through to REML, so a new criterion needs its own line here as well as in the option's
// list.
std::int32_t CriterionCode(const std::string &criterion) {
  if (criterion == "gcv") return TAVREL_FIT_GCV;
  if (criterion == "aic") return TAVREL_FIT_AIC;
  if (criterion == "bic") return TAVREL_FIT_BIC;
  return TAVREL_FIT_REML;
}

// Shifts each character by the distance between the cases ("reml" becomes "REML"). Digits, dashes
// or capitals would come out as other characters, so names must stay within a to z.
std::string CriterionName(const std::string &criterion) {
  std::string name = criterion;
  for (char &c : name) c = static_cast<char>(c - 'a' + 'A');  // the names are lower-case letters
  return name;
}

// Gathers two texts in one pass, the chosen values and the remarks on bounds, and joins them at
// the end. Given smoothings appear in neither. The same edge test serves all smoothings, because
// the condition number belongs to the fit as a whole.
std::string ChoiceMessage(const std::vector<Smoothing> &s, const std::string &criterion, const double *diag) {
  std::string values, bounds;
  // The diagnosis stores its flags as a double; they must be an integer again before the bit tests
  // below.
  const auto at = static_cast<int>(diag[TAVREL_FIT_AT_BOUND]);
  // Near the conditioning limit the bound is its edge; otherwise an end of the search's range,
  // relative to the mean weight.
  const bool edge = diag[TAVREL_FIT_CONDITION] * TAVREL_FIT_NEAR_BOUND * TAVREL_FIT_NEAR_BOUND >= TAVREL_FIT_CONDITION_LIMIT;
  for (const Smoothing &m : s) {
    if (!m.chosen) continue;
    values += (values.empty() ? "" : " and ") + m.name + " = " + Four(diag[m.slot]);
    // Each smoothing has its own two bits, so age and year can be at different bounds in one fit.
    // Should both bits of one be set, the lower bound is the one worded.
    const bool low = (at & m.atMin) != 0, high = (at & m.atMax) != 0;
    if (low || high)
      bounds += (bounds.empty() ? "" : "; ") + m.name + " is at the " + (low ? "lower" : "upper") + " bound of the search, " +
                (edge ? std::string("the edge of what double precision computes soundly")
                      : Four(low ? TAVREL_FIT_H_MIN : TAVREL_FIT_H_MAX) + " times the mean weight") +
                ", where the criterion is lowest (" +
                (low ? "next to no smoothing: the fit all but interpolates" : "the smoothest fit there is") + ")";
  }
  // The empty text is the signal that nothing was chosen, so a caller can leave the message out.
  if (values.empty()) return values;
  // The count is stored as a double; to_string would print it as 17.000000 without this
  // conversion.
  const auto evaluations = static_cast<long long>(diag[TAVREL_FIT_EVALUATIONS]);
  return "chose " + values + " by " + CriterionName(criterion) + " in " + std::to_string(evaluations) +
         (evaluations == 1 ? " evaluation" : " evaluations") + (bounds.empty() ? "" : "; " + bounds);
}

// A chosen value is cut to 4 digits and names its criterion; a given one is shown in full, so that
// the reader recognises what was typed.
std::string ShownSmoothing(const Smoothing &s, const std::string &criterion, const double *diag) {
  return s.chosen ? Four(diag[s.slot]) + " by " + CriterionName(criterion) : Format(diag[s.slot]);
}

std::string SmoothingValues(const std::vector<Smoothing> &s, const double *diag) {
  std::string values;
  for (const Smoothing &m : s)
    values += (values.empty() ? "" : ", ") + m.name + " = " + (m.chosen ? Four(diag[m.slot]) : Format(diag[m.slot]));
  return values;
}

// The order of the calls is the order of the printed lines. Smoothings go by their tool names, so
// a fit over two dimensions prints one line for each.
void DiagnosisStats(Outputs &out, const std::vector<Smoothing> &s, const double *diag, bool counts) {
  for (const Smoothing &m : s) Stat(out, m.name, diag[m.slot]);
  Stat(out, "dev", diag[TAVREL_FIT_DEV]);
  Stat(out, "pen", diag[TAVREL_FIT_PEN]);
  Stat(out, "edf", diag[TAVREL_FIT_EDF]);
  Stat(out, "n-pos", diag[TAVREL_FIT_NPOS]);
  Stat(out, "aic", diag[TAVREL_FIT_AIC_VALUE]);
  Stat(out, "bic", diag[TAVREL_FIT_BIC_VALUE]);
  if (std::isnan(diag[TAVREL_FIT_GCV_VALUE]))  // n+ - edf is 0, or lost to rounding
    out.stats += "# gcv undefined\n";
  else
    Stat(out, "gcv", diag[TAVREL_FIT_GCV_VALUE]);
  Stat(out, "reml", diag[TAVREL_FIT_REML_VALUE]);
  Stat(out, "evaluations", diag[TAVREL_FIT_EVALUATIONS]);
  Stat(out, "at-bound", diag[TAVREL_FIT_AT_BOUND]);
  // The iteration counts and the dispersion are reported for the counts model only.
  if (!counts) return;
  Stat(out, "iterations", diag[TAVREL_FIT_ITERATIONS]);
  Stat(out, "all-iterations", diag[TAVREL_FIT_ALL_ITERATIONS]);
  // Left out when the dispersion is exactly 1. The negated comparison also lets a NaN through, so
  // that it shows in the statistics.
  if (!(diag[TAVREL_FIT_DISPERSION] == 1.0)) Stat(out, "dispersion", diag[TAVREL_FIT_DISPERSION]);
}

// To be called only once a fit has failed: it throws on each path, and a code of 0 would be thrown
// as a LibraryError. The sign of the code picks the type of the error.
void FitFailure(const char *msg, std::int32_t rc, const std::string &what, double bytes) {
  const std::string text = msg;
  if (rc > 0) throw InputError(text);
  throw LibraryError(text + (rc == TAVREL_FIT_NO_STORAGE ? " (" + what + " needs about " + Bytes(bytes) + ")" : ""));
}

// The order is tested first, so the size message is always about an order that is allowed. A bad
// order is a usage error, too few elements an input error, since the one lies in the options and
// the other in the data.
void CheckFitSize(const std::string &option, std::int32_t order, std::int64_t count, const std::string &span,
                  const std::string &noun) {
  if (order < 1 || order > limits::kMaxOrder)
    throw UsageError(option + " is " + std::to_string(order) + ": the orders of the differences are 1 to " +
                     std::to_string(limits::kMaxOrder));
  // With order 3, 2*3 + 1 = 7 elements are needed: 6 are refused and 7 pass.
  if (count < 2 * std::int64_t{order} + 1)
    throw InputError(span + ": " + std::to_string(count) + " " + noun + ", and " + option + " " +
                     std::to_string(order) + " needs at least " + std::to_string(2 * order + 1));
}

void Progress(const std::string &command, const std::string &text) {
#if defined(_WIN32)
  const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
  const bool terminal = isatty(STDERR_FILENO) != 0;
#endif
  if (!terminal) return;
  std::fprintf(stderr, "%s: %s ...\n", command.c_str(), text.c_str());
  // Brings the line out before the long computation starts, whatever buffering the stream has.
  std::fflush(stderr);
}

// Just "unit" is worded as weights of 1; each other rule reads as 1/value, so a third rule would
// need its own wording here.
std::string RuleWeightsNote(const std::string &rule, const std::string &weightOption, bool counts) {
  return "the weights are " + std::string(rule == "unit" ? "1" : "1/value") + " (--weights " + rule +
         "), not inverse variances, which the standard errors and the choice by REML, AIC or BIC take them to be;"
         " give " + weightOption + " with the inverse variances of the values" +
         (counts ? ", or graduate deaths and exposures with --deaths and --exposure" : "");
}

// se must be at least as long as theta, as both are read by the same index. A NaN standard error
// makes the bounds of that element NaN and leaves its rate and q alone.
Rates FromLog(const std::vector<double> &theta, const std::vector<double> &se) {
  const std::size_t n = theta.size();
  Rates r{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  constexpr double z = 1.96;  // the two-sided 95% point of the normal distribution, to the usual digits
  for (std::size_t i = 0; i < n; ++i) {
    r.rate[i] = std::exp(theta[i]);
    // At mu = 1e-10, e^-mu differs from 1 only near the end of a double's digits, and subtracting
    // would lose most of q; expm1 keeps it.
    r.q[i] = -std::expm1(-r.rate[i]);  // 1 - e^-mu without the cancellation of small mu
    // The bounds are formed on the log scale and then raised, so they cannot be negative and are
    // not symmetric about the rate: a rate of 0.01 with se 0.1 gives about 0.00822 and 0.01217.
    r.lower[i] = std::exp(theta[i] - z * se[i]);
    r.upper[i] = std::exp(theta[i] + z * se[i]);
  }
  return r;
}

std::vector<double> Observed(const std::vector<double> &deaths, const std::vector<double> &exposure) {
  // Starts all elements as NaN, so those without a positive exposure stay missing and no division
  // by 0 takes place. Deaths of 3 over an exposure of 150 give 0.02.
  std::vector<double> o(deaths.size(), std::nan(""));
  for (std::size_t e = 0; e < o.size(); ++e)
    if (exposure[e] > 0.0) o[e] = deaths[e] / exposure[e];
  return o;
}

// The bound flags are replaced, since they describe the search, while the counts are added to
// cover both fits: 17 evaluations and then 1 make 18. Because it adds, it must run once for each
// diagnosis.
void Chosen(const double *choice, double *diag) {
  diag[TAVREL_FIT_AT_BOUND] = choice[TAVREL_FIT_AT_BOUND];
  diag[TAVREL_FIT_EVALUATIONS] = choice[TAVREL_FIT_EVALUATIONS] + diag[TAVREL_FIT_EVALUATIONS];
  diag[TAVREL_FIT_ALL_ITERATIONS] = choice[TAVREL_FIT_ALL_ITERATIONS] + diag[TAVREL_FIT_ALL_ITERATIONS];
}

void AddCurve(tavrel_plot::Chart &chart, tavrel_plot::Series curve, const Reach &ages) {
  // With no ages beyond the data, one solid series does and nothing is shaded.
  if (!ages.Extended()) {
    chart.series.push_back(std::move(curve));
    return;
  }
  // The two parts in one colour: the palette's second, which the curve takes after the points.
  if (curve.colour.empty()) curve.colour = "#c8372d";
  // Copied before the loop blanks either part, so both start from the full curve and from the same
  // colour.
  tavrel_plot::Series beyond = curve;
  beyond.label = "extended beyond the data";
  beyond.mark = tavrel_plot::Mark::kDashed;
  // The nonPositive content of the curve stays with the solid part and is not repeated for the
  // dashed one.
  beyond.nonPositive.clear();
  for (std::size_t i = 0; i < curve.x.size(); ++i) {
    // With data for 20-90 and a curve to 100, the solid part keeps 20-90 and the dashed one keeps
    // 90-100 along with age 20. The end ages are kept in both, because strict comparisons blank
    // neither there.
    const double a = curve.x[i];
    // Each part ends at the data's first or last age, so that the two meet.
    if (a < ages.data.first || a > ages.data.last) curve.y[i] = kMissing;
    if (a > ages.data.first && a < ages.data.last) beyond.y[i] = kMissing;
  }
  chart.series.push_back(std::move(curve));
  chart.series.push_back(std::move(beyond));
  // One span can be shaded: the ages beyond the data on one side, as the fit's extrapolation is.
  const bool below = ages.all.first < ages.data.first, above = ages.data.last < ages.all.last;
  // True when exactly one side reaches beyond. In the example above, 90 to 100 is shaded; with
  // both sides extended there are dashes but no shading.
  if (below != above) {
    chart.shadeFrom = below ? ages.all.first : ages.data.last;
    chart.shadeTo = below ? ages.data.first : ages.all.last;
    chart.shadeLabel = "beyond the data";
  }
}

tavrel_plot::Band ErrorBand(const std::string &label, const std::vector<double> &x, const std::vector<double> &g,
                            const std::vector<double> &se, double k) {
  // lo and hi start as copies of g only to have its length; the loop overwrites each element. se
  // must be at least as long as g.
  tavrel_plot::Band b{label, x, g, g, ""};
  for (std::size_t i = 0; i < g.size(); ++i) {
    // With g = 2, se = 0.5 and k = 1.96 the band runs from 1.02 to 2.98. A NaN in g or se makes
    // both ends NaN at that point.
    b.lo[i] = g[i] - k * se[i];
    b.hi[i] = g[i] + k * se[i];
  }
  return b;
}

}  // namespace tavrel_cli
