// tavrel fit: MortFn over the ages of one year. P(age) = sum c_k*age^k, k = P..Q, is fitted to
// ln q (or logit q) at the data ages by weighted least squares and evaluated at the output ages,
// which may reach beyond the data.
#include <cmath>
#include <map>

#include "command.h"
#include "library_limits.h"
#include "numbers.h"
#include "observe.h"
#include "plot.h"
#include "rows.h"
#include "sizes.h"
#include "tavrel.h"

namespace tavrel_cli {
namespace {

// The options as typed. ages, powers and out stay text until Run parses them. An empty weight
// means weight 1 wherever there is a rate, and an empty out means the data ages.
struct FitSettings {
  Common io;
  std::string value = "q", weight, age = "age", ages, powers, out;
  bool logit = false, force = false;
  ZeroRule zeros = ZeroRule::kError;
};

// The command works in two steps: Add binds the options to f_, and once the command line is parsed
// Run reads f_ and does the whole fit, from the file to the CSV, notes, statistics and picture.
class Fit : public Command {
 public:
  CLI::App *Add(CLI::App &app, Help &help) override;
  Outputs Run() override;
  const Common &Io() const override { return f_.io; }

 private:
  FitSettings f_;
};

// CLI11 keeps references to the members of f_ given here and writes to them while parsing, so this
// object must stay alive and in place from Add until parsing is done.
CLI::App *Fit::Add(CLI::App &app, Help &help) {
  CLI::App *c = app.add_subcommand("fit", "A polynomial in age fitted to log or logit rates (MortFn)");
  help.details[c] =
      ("Fits P(age) = sum c_k*age^k, k = P..Q, to ln q (or logit q) at the data ages A-B by weighted\n"
       "least squares (the weights are scaled to sum to the number of data ages) and evaluates the\n"
       "fitted rates at the output ages, which may reach beyond the data. Writes AGE,observed,fitted;\n"
       "the statistics are deviation-transformed (sum w*(P - ln q)^2), deviation-rates\n"
       "(sum w*(fitted - q)^2) and the coefficients age^k.");
  AddInput(c, f_.io, true);
  c->add_option("--year", f_.io.year, "only the rows whose column year holds this value")->type_name("VALUE");
  c->add_option("--value", f_.value, "the column of the rates")->type_name("COLUMN")->capture_default_str();
  c->add_option("--weight", f_.weight, "the column of the weights (default: 1 at every age)")->type_name("COLUMN");
  // IsMember lets just the two words through, so the fallback to kError in the callback stands for
  // "error".
  c->add_option_function<std::string>(
       "--zeros", [this](const std::string &z) { f_.zeros = z == "missing" ? ZeroRule::kMissing : ZeroRule::kError; },
       "rates of 0, whose logarithm is -infinity: error (default; the fit fails, naming them) or missing "
       "(weight 0, noted)")
      ->check(CLI::IsMember({"error", "missing"}))
      ->type_name("RULE");
  c->add_option("--age-column", f_.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option(
       "--ages", f_.ages,
       "the data ages, within those of the input, at most " + std::to_string(limits::kMaxDataAges) + " of them")
      ->required()
      ->check(kRange)
      ->type_name("A-B");
  c->add_option(
       "--powers", f_.powers,
       "the powers of age, at most " + std::to_string(limits::kMaxCoefficients) + "; P may be negative (e.g. -1-2)")
      ->required()
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--out", f_.out, "the output ages, at or above 0 (default: the data ages)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_flag("--logit", f_.logit, "fit logit q = ln(q/(1 - q)) instead of ln q");
  c->add_flag("--force", f_.force,
              "fit the force of mortality -ln(1 - q) at mid-year ages and return to rates by Simpson's rule");
  AddPicture(c, f_.io, "the rates and the fitted curve, the extrapolation dashed",
             "a logarithmic scale for the rates in the picture");
  c->footer(
      "A data age without a row, and a blank or NA rate, enter with weight 0.\n\n"
      "Example:\n"
      "  tavrel fit --sex male --year 2014 --ages 30-90 --out 30-100 --powers 0-2 --logit \\\n"
      "      --plot curve.svg --log us-population-mortality.csv");
  return c;
}

// Why a fit came out not finite: the data ages whose rates the transformation cannot take.
std::string Reason(const FitSettings &f, const Range &data, const std::vector<double> &raw,
                   const std::vector<double> &weight) {
  // An age goes into at most one list, and ages without weight into none, since they had no part
  // in the fit. Index i is age data.first + i, so with --ages 30-90 i = 5 is age 35. A rate of 1
  // or more is a cause only under --logit or --force; ln q alone can take it.
  std::vector<std::int64_t> zero, negative, one;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!(weight[i] > 0.0)) continue;
    const std::int64_t a = std::int64_t{data.first} + static_cast<std::int64_t>(i);
    if (raw[i] == 0.0)
      zero.push_back(a);
    else if (raw[i] < 0.0)
      negative.push_back(a);
    else if ((f.logit || f.force) && raw[i] >= 1.0)
      one.push_back(a);
  }
  // Stays empty when no rate explains the failure; Run then puts a general reason in its place.
  std::string why;
  const auto add = [&](const std::string &s) { why += (why.empty() ? "" : "; ") + s; };
  if (!zero.empty())
    add("ln 0 is -infinity, and the rate is 0 at " + AgeList(zero) +
        " (give such rates weight 0 with --zeros missing, or leave their ages out with --ages)");
  if (!negative.empty()) add("a rate below 0 has no logarithm, at " + AgeList(negative));
  if (!one.empty())
    add(std::string(f.force ? "-ln(1 - q)" : "logit q") + " is not finite for a rate of 1 or more, at " + AgeList(one));
  return why;
}

// The order matters: ranges and limits are checked before the file is opened, the observed rates
// and weights are gathered before MortFn is called, and nothing is written or drawn until its
// return code and results have passed.
Outputs Fit::Run() {
  const FitSettings &f = f_;
  Range powers, data, out;
  ParseRange(f.powers, powers);  // checked when parsed
  ParseRange(f.ages, data);
  if (f.out.empty())
    out = data;
  else
    ParseRange(f.out, out);
  // The library's limits, before anything is read or stored.
  if (powers.Count() > limits::kMaxCoefficients)
    throw InputError("--powers " + f.powers + " gives " + std::to_string(powers.Count()) +
                     " coefficients, more than the " + std::to_string(limits::kMaxCoefficients) + " that MortFn takes");
  if (data.Count() > limits::kMaxDataAges)
    throw InputError("--ages " + f.ages + " holds " + std::to_string(data.Count()) + " data ages, more than the " +
                     std::to_string(limits::kMaxDataAges) + " that MortFn takes");
  // The storage for the fitted rates is taken before the input is read, so an output range too
  // long for memory fails at once. The 8 is the size of one double in grad.
  const double bytes = static_cast<double>(out.Count()) * (8 + 60);
  const std::string what = "fitting at " + std::to_string(out.Count()) + " output ages";
  std::vector<double> grad =
      Obtain(bytes, what, [&] { return std::vector<double>(static_cast<std::size_t>(out.Count())); });

  const Csv csv = Csv::Open(f.io.file, f.io.dialect);
  const std::vector<Filter> filters = Filters(f.io, true);
  const std::vector<const Record *> rows = Chosen(csv, filters);
  const std::size_t ac = csv.Column(f.age, "--age-column"), vc = csv.Column(f.value, "--value");
  // The 0 is only a filler: wc is used in observed solely when f.weight is not empty.
  const std::size_t wc = f.weight.empty() ? 0 : csv.Column(f.weight, "--weight");
  const std::map<std::int32_t, const Record *> byAge = ByAge(csv, rows, ac);
  // The map is sorted by age, so its first and last keys are the lowest and highest age of the
  // chosen rows. Both need at least one entry in the map.
  Within(f.ages, "ages", byAge.begin()->first, byAge.rbegin()->first);

  Outputs o;
  std::vector<std::int64_t> zeros;
  // The observed rate at an age, NaN where there is none; its weight when w is given.
  const auto observed = [&](std::int64_t a, double *w) {
    // An age outside 32 bits cannot be a key, and the cast would turn it into some other age, so
    // it counts as not found.
    const auto it = a >= INT32_MIN && a <= INT32_MAX ? byAge.find(static_cast<std::int32_t>(a)) : byAge.end();
    // Set before the early return, so that an age without a row or with a missing rate keeps
    // weight 0 beside its NaN.
    if (w) *w = 0.0;
    if (it == byAge.end() || Csv::Missing(it->second->fields[vc])) return kMissing;
    const double q = csv.Number(*it->second, vc);
    if (w) {
      if (f.weight.empty()) {
        *w = 1.0;
      } else {
        // A missing weight is an error only where there is a rate; with the rate missing too, the
        // return above comes first.
        if (Csv::Missing(it->second->fields[wc]))
          throw InputError(csv.Where(*it->second, wc) + "the weight of a rate is missing");
        *w = csv.Number(*it->second, wc);
      }
      // Only the weight changes: the rate returned is still 0, so the CSV and the picture show it.
      // Calls without w skip this and add nothing to zeros.
      if (q == 0.0 && *w > 0.0 && f.zeros == ZeroRule::kMissing) {
        zeros.push_back(a);
        *w = 0.0;
      }
    }
    return q;
  };
  const auto nd = static_cast<std::size_t>(data.Count());
  std::vector<double> raw(nd), weight(nd);
  for (std::size_t i = 0; i < nd; ++i)
    raw[i] = observed(std::int64_t{data.first} + static_cast<std::int64_t>(i), &weight[i]);
  if (!zeros.empty())
    o.notes.push_back(std::to_string(zeros.size()) + (zeros.size() == 1 ? " rate of 0 enters" : " rates of 0 enter") +
                      " with weight 0 (--zeros missing): " + AgeList(zeros));
  const std::int64_t nc = powers.Count();
  std::int64_t positive = 0;
  // The comparison adds 1 or 0, so this counts the ages that really take part; a weight of 0 or
  // below does not.
  for (const double w : weight) positive += w > 0.0;
  // Fewer ages with weight than coefficients leave the fit undetermined (where MortFn's own tests pass).
  const bool ageZero = powers.first < 0 && (data.first == 0 || out.first == 0);  // MortFn's code 8
  // When one of these conditions fails the check is skipped, so that MortFn refuses the call and
  // its own code is reported. Otherwise --powers 0-2 gives nc = 3 and calls for three data ages
  // with weight above 0.
  if (static_cast<std::int64_t>(nd) >= nc && out.first >= 0 && data.first >= 0 && !ageZero)
    CheckPositive(positive, static_cast<std::int64_t>(nd), "data ages", nc, std::to_string(nc) + " coefficients need",
                  "fit");
  // Two deviations come first, then the coefficients from the lowest power up. For --powers 0-2
  // that is five values, with c_0 in stat[2] and c_2 in stat[4].
  std::vector<double> stat(static_cast<std::size_t>(2 + nc));
  const std::int32_t rc = MortFn(data.first, data.last, out.first, out.last, powers.first, powers.last, f.force ? 1 : 0,
                                 f.logit ? 1 : 0, raw.data(), weight.data(), grad.data(), stat.data());
  if (rc != 0) throw LibraryError("MortFn returned " + std::to_string(rc) + ": " + limits::MortFnText(rc));
  // A return code of 0 does not mean finite results, so the fitted rates and the statistics are
  // both tested. If only a statistic fails, bad is empty and the message names no output ages.
  const std::vector<std::int64_t> bad = AgesWhere(grad, out.first, NotFinite);
  bool finite = bad.empty();
  for (const double s : stat) finite = finite && std::isfinite(s);
  if (!finite) {
    const std::string why = Reason(f, data, raw, weight);
    throw LibraryError("the fit is not finite" + (bad.empty() ? std::string() : " at " + AgeList(bad)) + ": " +
                       (why.empty() ? "the rates or weights are too extreme for its arithmetic" : why));
  }
  // A finite fitted rate that is not above 0 does not stop the command; it stays in the output and
  // is named in a note.
  const std::vector<std::int64_t> low = AgesWhere(grad, out.first, NotPositive);
  if (!low.empty()) o.notes.push_back(NotAboveZero(low.size(), "fitted rate", AgeList(low)));

  CsvWriter w(f.io.dialect);
  w.Text(f.age).Text("observed").Text("fitted").End();
  std::vector<double> ox, oq;
  // The counter has 64 bits, so stepping past out.last cannot overflow even at the largest 32-bit
  // age.
  for (std::int64_t a = out.first; a <= out.last; ++a) {
    // The rate is looked up again because the output ages may differ from the data ages. Rates
    // outside the data ages are shown too, and one that is not a number is an InputError here
    // although it took no part in the fit.
    const double q = observed(a, nullptr);
    w.Integer(a);
    if (std::isfinite(q))
      w.Number(q);
    else
      w.Empty();
    w.Number(grad[static_cast<std::size_t>(a - out.first)]).End();
    ox.push_back(static_cast<double>(a));
    oq.push_back(q);
  }
  // The text is moved out of the writer, so w must not be used after this.
  o.csv = std::move(w.Result());
  Stat(o, "deviation-transformed", stat[0]);
  Stat(o, "deviation-rates", stat[1]);
  // The label carries the power, not the index: --powers -1-2 gives age^-1, age^0, age^1 and
  // age^2.
  for (std::int64_t k = 0; k < nc; ++k)
    Stat(o, "age^" + std::to_string(powers.first + k), stat[static_cast<std::size_t>(2 + k)]);

  if (!f.io.plot.empty()) {
    tavrel_plot::Chart chart;
    chart.title = std::string(f.logit ? "Logit" : "Logarithm") + " of " +
                  (f.force ? "the force of mortality" : f.value) + " by powers " + std::to_string(powers.first) +
                  " to " + std::to_string(powers.last) + " of " + f.age + ", fitted at " + std::to_string(data.first) +
                  " to " + std::to_string(data.last) + Condition(filters);
    chart.xlabel = f.age;
    chart.ylabel = f.value + (f.io.log ? " (log scale)" : "");
    chart.logy = f.io.log;
    // Except for dx, these have one entry per output age and start as missing, so they all share
    // ox as their x values and hold a number only where their series applies.
    std::vector<double> dx(nd), inside(ox.size(), kMissing), outside(ox.size(), kMissing), beyond(ox.size(), kMissing);
    for (std::size_t i = 0; i < nd; ++i)
      dx[i] = static_cast<double>(std::int64_t{data.first} + static_cast<std::int64_t>(i));
    for (std::size_t i = 0; i < ox.size(); ++i) {
      // With data ages 30-90 and output 30-100, ages 30 to 90 go to inside and 91 to 100 to
      // outside. Age 90 is then put into outside as well, so the dashed line has a point in common
      // with the solid one. The same happens at the lower end.
      const bool in = ox[i] >= data.first && ox[i] <= data.last;
      (in ? inside : outside)[i] = grad[i];
      // Points beyond the data ages only; those within them are drawn from raw with their weights.
      if (!in) beyond[i] = oq[i];
      // The dashed part starts where the solid one ends.
      if (in && ((i + 1 < ox.size() && ox[i + 1] > data.last) || (i > 0 && ox[i - 1] < data.first)))
        outside[i] = grad[i];
    }
    chart.series.push_back({"observed, fitted", tavrel_plot::Mark::kPoints, dx, raw, weight, "", ""});
    chart.series.push_back({"observed, not fitted", tavrel_plot::Mark::kPoints, ox, beyond, {}, "#9aa7b4", ""});
    chart.series.push_back({"fitted", tavrel_plot::Mark::kLine, ox, inside, {}, "#c8372d", "fitted, not above 0"});
    chart.series.push_back(
        {"extrapolated", tavrel_plot::Mark::kDashed, ox, outside, {}, "#c8372d", "fitted, not above 0"});
    // One span is shaded, and the upper side goes first when the output reaches past both ends.
    // Output 30-100 over data 30-90 shades 90 to 100.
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

}  // namespace

// Fit is local to this file, so other code gets it through this function, as a Command.
std::unique_ptr<Command> MakeFit() { return std::make_unique<Fit>(); }

}  // namespace tavrel_cli
