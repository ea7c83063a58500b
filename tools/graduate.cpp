// tavrel graduate: TavrelL1G over the rows of one sequence, one row an age. The graduated values
// g minimise (1 - F)*sum w*(g - value)^2 + H*sum (D g)^2 + F*sum tw*(g - table)^2, D the
// differences of order K with the trend R; the table is a column, or the rates of another year.
// Without --h, or with --se, the fit library's TavrelFit1 graduates instead: the same values at a
// given H, H chosen by --criterion where it is not given, and the standard errors. With --deaths
// and --exposure, TavrelFitCounts1 graduates theta = ln mu of deaths ~ Poisson(exposure*mu).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "age_groups.h"
#include "command.h"
#include "fitting.h"
#include "library_limits.h"
#include "life_table.h"
#include "numbers.h"
#include "observe.h"
#include "plot.h"
#include "rows.h"
#include "sizes.h"
#include "tavrel.h"
#include "tavrel/fit.h"

namespace tavrel_cli {
namespace {

// The options of one run, filled in by Graduate::Add and read by Run and GraduateGroups. The zero
// in h doubles as a mark: GraduateGroups takes h = 0 as not given and lets the fit library choose.
// An empty ages, tableYear or exposures likewise means that the option was left out.
struct GraduateSettings {
  Common io;
  Weighting w;
  FitOptions fit;
  std::string age = "age", ages, tableYear, exposures;
  std::int32_t order = 2;
  double h = 0.0, r = 0.0;
};


// The counts of age groups graduated into single ages (TavrelFitGrouped1), each group's exposure
// spread evenly over its ages.
Outputs GraduateGroups(const GraduateSettings &g, const Csv &csv, const std::vector<const Record *> &rows,
                       std::size_t ac, const std::string &condition) {
  // With --exposures FILE the groups' own exposures are not read (nor needed).
  const std::size_t ec = g.exposures.empty() ? csv.Column(g.fit.exposure, "--exposure") : kNoColumn;
  // The groups are used as runs of ages in rising order, since the first age is read from the
  // front group and the last from the back one. An open group ends at openTo: 0, 1-4, 5-9, ...,
  // 85+ with openTo 110 covers the ages 0 to 110.
  const std::vector<Group> groups = Groups(csv, rows, ac, csv.Column(g.fit.deaths, "--deaths"), ec, g.fit.openTo);
  const std::int32_t first = groups.front().first, last = groups.back().last;
  // Widened to 64 bits before the subtraction, so that extreme ages cannot overflow it. Both ends
  // count, hence the + 1: 0 to 110 gives 111. The two checks come before the count is narrowed and
  // used as the size of the arrays.
  const std::int64_t count = std::int64_t{last} - first + 1;
  CheckSequence(count, g.order, Span("age", Range{first, last}));
  CheckFitSize("--order", g.order, count, Span("age", Range{first, last}), "ages");
  const auto n = static_cast<std::size_t>(count);
  const auto k = static_cast<std::int32_t>(groups.size());
  std::vector<std::int32_t> starts(groups.size());
  // Two lengths are in play: deaths runs over the k groups, while exposure, theta, se and edf run
  // over the n single ages. The library is handed both, and starts tells it where each group
  // begins among the ages.
  std::vector<double> deaths(groups.size()), exposure(n), theta(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
  // The exposures by single age from --exposures FILE (its rows chosen as the input's), or each
  // group's spread evenly over its ages.
  std::vector<double> groupExposure(groups.size());
  if (!g.exposures.empty()) {
    const Csv single = Csv::Open(g.exposures, g.io.dialect);
    const std::size_t sa = single.Column(g.age, "--age-column"), sc = single.Column(g.fit.exposure, "--exposure");
    // The same filters as for the main input, so that one sex and year of the exposures meets the
    // same sex and year of the deaths. The map is then looked up age by age, so the rows of the
    // file may stand in any order and ages outside the groups are ignored.
    const std::map<std::int32_t, const Record *> byAge = ByAge(single, Chosen(single, Filters(g.io, true)), sa);
    // A missing age is an error here and not a gap: the group's expected deaths are made of the
    // exposures of all its ages, and a zero left in the array would pass for a real exposure of 0.
    for (std::int32_t a = first; a <= last; ++a) {
      const auto r = byAge.find(a);
      if (r == byAge.end())
        throw InputError(single.Name() + ": no row for " + g.age + " " + std::to_string(a) + ", which the group of it "
                         "needs (the open group runs to --open-to " + std::to_string(g.fit.openTo) + ")");
      exposure[static_cast<std::size_t>(a - first)] = single.Number(*r->second, sc);
    }
  }
  // Fills the arrays by group and, without --exposures, the exposures by age as well. The groups
  // have to cover first to last without holes for this to set each age. With 0, 1-4, 5-9 the
  // starts are 0, 1 and 5.
  for (std::size_t j = 0; j < groups.size(); ++j) {
    const Group &gr = groups[j];
    starts[j] = gr.first - first;
    deaths[j] = gr.deaths;
    groupExposure[j] = gr.exposure;
    // The group's own exposure was not read in this case (its column is kNoColumn), so the total
    // is rebuilt from the single ages. It feeds the group_exposure column and the observed rate,
    // which then agree with what the library was given.
    if (!g.exposures.empty()) {
      groupExposure[j] = 0.0;
      for (std::int32_t a = gr.first; a <= gr.last; ++a) groupExposure[j] += exposure[static_cast<std::size_t>(a - first)];
      continue;
    }
    // An even spread: a group 5-9 with exposure 1000 gives 200 to each of its five ages. The sum
    // over the group stays the exposure read, so the observed rate of the group is not changed by
    // the spreading.
    for (std::int32_t a = gr.first; a <= gr.last; ++a)
      exposure[static_cast<std::size_t>(a - first)] = gr.exposure / static_cast<double>(gr.last - gr.first + 1);
  }
  // Decides both whether the library chooses h and whether the choice is reported below. The 0
  // handed over for an absent h is the library's request to choose one by the criterion.
  const bool given = g.h > 0.0;
  char msg[TAVREL_FIT_MSG_SIZE];
  const std::int32_t rc = TavrelFitGrouped1(static_cast<std::int32_t>(n), g.order, CriterionCode(g.fit.criterion),
                                            given ? g.h : 0.0, g.r, 0.0, 0, g.fit.overdispersion ? 1 : 0, k,
                                            starts.data(), deaths.data(), exposure.data(), theta.data(), se.data(),
                                            edf.data(), diag.data(), msg);
  if (rc != 0) FitFailure(msg, rc, "graduating " + std::to_string(n) + " ages", static_cast<double>(n) * 400.0);
  Outputs out;
  // Names the smoothing for the messages and statistics and says where its value and its two bound
  // marks lie in diag. The third field tells whether it was chosen, which keeps a given h from
  // being reported as a choice.
  const std::vector<Smoothing> smoothing = {{"h", TAVREL_FIT_H, !given, TAVREL_FIT_H_AT_MIN, TAVREL_FIT_H_AT_MAX}};
  if (!given) out.chosen.push_back(ChoiceMessage(smoothing, g.fit.criterion, diag.data()));
  // The label, not the ages, tells whether the last group was open: 85+ ends in a plus sign, while
  // 85-110 covers the same ages with a true upper end. The note then says how far the open group
  // was drawn out.
  out.notes.push_back(std::to_string(k) + " age groups graduated into the single ages " + std::to_string(first) + "-" +
                      std::to_string(last) + (groups.back().label.back() == '+'
                                                  ? " (the open group " + groups.back().label + " to --open-to " +
                                                        std::to_string(last) + ")"
                                                  : std::string()) +
                      (g.exposures.empty()
                           ? "; each group's exposure is spread evenly over its ages, an approximation that is biased "
                             "where the population is not even over them (as over an open group): give them by "
                             "single age with --exposures FILE where they are known"
                           : "; the exposures by single age from " + g.exposures));
  // The fit is on the log scale: theta is ln mu and se its standard error, so the bounds are taken
  // there and then raised to e. For mu = 0.01 and se = 0.1 the rate is 0.01, q about 0.00995, and
  // the bounds about 0.0082 and 0.0122, which are not symmetric around the rate.
  const Rates m = FromLog(theta, se);
  CsvWriter w(g.io.dialect);
  w.Text(g.age).Text("group").Text("group_deaths").Text("group_exposure").Text("observed").Text("rate").Text("q");
  w.Text("se_ln_rate").Text("lower_95").Text("upper_95").Text("edf").End();
  std::vector<double> x(n), stepX, stepY;
  for (std::size_t j = 0; j < groups.size(); ++j) {
    const Group &gr = groups[j];
    // A group without exposure has no observed rate. The NaN stands for that in two places: the
    // column is left blank below, and the step line of the plot gets no finite height over those
    // ages.
    const double observed = groupExposure[j] > 0.0 ? gr.deaths / groupExposure[j] : std::nan("");
    for (std::int32_t a = gr.first; a <= gr.last; ++a) {
      const auto i = static_cast<std::size_t>(a - first);
      // A rate by single age belongs to the whole year of age, so it is drawn at the middle: age 7
      // at 7.5. That places it inside the step of its group, which for 5-9 runs from 5 to 10.
      x[i] = a + 0.5;
      // The figures of the group repeat on the row of each of its ages. Summing group_deaths down
      // the file would count the deaths of 5-9 five times; take one row a group for totals.
      w.Integer(a).Text(gr.label).Number(gr.deaths).Number(groupExposure[j]);
      if (std::isfinite(observed))
        w.Number(observed);
      else
        w.Empty();
      w.Number(m.rate[i]).Number(m.q[i]).Number(se[i]).Number(m.lower[i]).Number(m.upper[i]).Number(edf[i]).End();
    }
    // Two points at the same height make the flat step of a group. The right end is last + 1,
    // which is also the left end of the next group, so neighbouring steps meet: 5-9 ends at 10,
    // where 10-14 begins.
    stepX.push_back(gr.first);
    stepY.push_back(observed);
    stepX.push_back(gr.last + 1.0);
    stepY.push_back(observed);
  }
  out.csv = std::move(w.Result());
  DiagnosisStats(out, smoothing, diag.data(), true);
  // The table is made from the same fit: the h in diag, whether given or chosen, the exposures as
  // spread or read, theta and the dispersion. The starts go along because the deaths behind theta
  // were known by group and not by age.
  if (!g.io.lifeTable.empty())
    out.lifeTable = LifeTable1(g.fit,
                               {1, static_cast<std::int32_t>(n), g.order, 0, diag[TAVREL_FIT_H], 0.0, g.r, 0.0, exposure,
                                theta, diag[TAVREL_FIT_DISPERSION], k, starts.data()},
                               g.age, first, g.io.dialect);
  if (!g.io.plot.empty()) {
    tavrel_plot::Chart chart;
    chart.title = "Graduation of " + std::to_string(k) + " age groups of " + g.fit.deaths + " / " + g.fit.exposure +
                  " into single ages: order " + std::to_string(g.order) + ", h = " +
                  ShownSmoothing(smoothing[0], g.fit.criterion, diag.data()) + condition;
    chart.xlabel = g.age;
    chart.ylabel = "rate, " + g.fit.deaths + " / " + g.fit.exposure + (g.io.log ? " (log scale)" : "");
    chart.logy = g.io.log;
    chart.series.push_back({"observed, each group's deaths / exposure", tavrel_plot::Mark::kLine, stepX, stepY, {},
                            "#555555", ""});
    chart.series.push_back({"graduated rate by single age", tavrel_plot::Mark::kLine, x, m.rate, {}, "#c8372d", ""});
    chart.bands.push_back({"95% bounds of the rate", x, m.lower, m.upper, "#e8a29b", true});
    out.plot = tavrel_plot::Svg(chart);
  }
  return out;
}

// The command in two steps: Add registers the options and binds them to the members of g_, and Run
// works from g_ once the command line is parsed. As the parser writes through those references,
// the object must stay where it is from Add to the end of parsing.
class Graduate : public Command {
 public:
  CLI::App *Add(CLI::App &app, Help &help) override;
  Outputs Run() override;
  const Common &Io() const override { return g_.io; }

 private:
  GraduateSettings g_;
  // Kept so that Run can ask whether an option was on the command line, which the values in g_
  // cannot tell when a given value equals the default. The parser owns the subcommand; this is a
  // plain pointer to it.
  CLI::App *app_ = nullptr;
};

// Declares the options, their checks and the help text. The order of the calls matters where one
// option refers to another by name, as the parser looks the name up at once.
CLI::App *Graduate::Add(CLI::App &app, Help &help) {
  CLI::App *c = app.add_subcommand("graduate", "Whittaker-Henderson graduation of a sequence (TavrelL1G, TavrelFit1)");
  app_ = c;
  help.details[c] =
      ("Graduates the values of one sequence (the rates of one year over the ages, say): the graduated\n"
       "values g minimise (1 - F)*sum w*(g - value)^2 + H*sum (D g)^2 + F*sum tw*(g - table)^2, with D\n"
       "the differences of order K, modified by the trend R so that D vanishes on (1 + R)^age.\n"
       "Writes AGE,observed[,table],graduated; the statistics are objective, fit (sum w*(g - value)^2),\n"
       "smoothness (sum (D g)^2) and table (sum tw*(g - table)^2).\n"
       "Without --h, H is chosen by --criterion (the fit library), which is said on standard error;\n"
       "then, and with --se, the columns se and edf follow graduated, and --stats adds h, dev, pen, edf,\n"
       "n-pos, aic, bic, gcv, reml, evaluations and at-bound. The standard errors, and the choice by\n"
       "REML, AIC or BIC, take the weights as inverse variances (for y = ln(D/E): weight D).\n"
       "With --deaths and --exposure the deaths are graduated by the counts model, D ~ Poisson(E*mu)\n"
       "with the penalty on ln mu: writes AGE,deaths,exposure,observed (D/E),rate (mu),q (1 - e^-mu),\n"
       "se_ln_rate,lower_95,upper_95 (e^(ln mu -+ 1.96*se)),edf; --stats adds iterations. --life-table FILE\n"
       "writes the life table of mu: AGE,q,q_se,q_lower,q_upper,l,d,L,T,e,e_se,e_lower,e_upper.\n"
       "The ages may be groups, 0, 1-4, 5-9, ..., 85+ (with --deaths and --exposure): they are graduated\n"
       "into single ages (an open group to --open-to, 110), with the exposures by single age of\n"
       "--exposures FILE, or each group's spread evenly over its ages (an approximation); writes AGE,group,group_deaths,group_exposure,observed,rate,q,se_ln_rate,lower_95,upper_95,edf.\n"
       "--overdispersion estimates a dispersion phi of the deaths (--stats: dispersion), for population\n"
       "counts whose variance exceeds the Poisson one: the choice reads dev/phi, the errors widen by sqrt(phi).");
  AddInput(c, g_.io, true);
  c->add_option("--year", g_.io.year, "only the rows whose column year holds this value")->type_name("VALUE");
  AddWeighting(c, g_.w, true);
  // The needs call fails when --factor is not yet known to the parser, so this has to come after
  // the shared helpers that register it. A table year without a factor would have no share F to
  // enter the sum with.
  c->add_option("--table-year", g_.tableYear,
                "the table from the rows of this year (same --sex and --where), column --table or --value")
      ->type_name("VALUE")
      ->needs("--factor");
  c->add_option("--age-column", g_.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option("--ages", g_.ages,
                "the ages to graduate (default: those of the input); beyond the input's, extended at the smoothing of "
                "the data")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--order", g_.order, "K: the order of the differences, 1 to 4 (default 2)")->type_name("K");
  // Without the option h keeps its 0.0, which the fit library reads as a request to choose.
  c->add_option("--h", g_.h, "H: the smoothness factor, above 0 (absent: chosen by --criterion)")
      ->check(kSmoothing);
  c->add_option("--r", g_.r, "R: the trend of the differences (default 0)")->check(kFinite);
  AddChoice(c, g_.fit, "H");
  AddCounts(c, g_.fit);
  c->add_option("--open-to", g_.fit.openTo,
                "the last age of an open age group such as 85+, graduated into single ages to it (default 110)")
      ->check(CLI::Range(0, 1000))
      ->type_name("AGE");
  c->add_option("--exposures", g_.exposures,
                "age groups: the exposures by single age from FILE (columns --age-column and --exposure, its rows "
                "chosen as the input's), where they are known; without it each group's is spread evenly over its ages")
      ->type_name("FILE");
  AddLifeTable(c, g_.io, g_.fit);
  AddPicture(c, g_.io, "the observed values, the table and the graduation (-+2 standard errors)",
             "a logarithmic scale for the values in the picture (linear, and noted, where none is above 0)");
  c->footer(
      "An age of the range without a row, and a blank or NA value, enter with weight 0; the ages\n"
      "without a row are noted on standard error, as are graduated values not above 0. For counts,\n"
      "blank or NA deaths, and an exposure of 0, make the age missing. --ages beyond the input's ages\n"
      "extends the graduation: the smoothing is chosen on the data's ages, and the ages beyond are\n"
      "missing cells of the same system, graduated at it.\n\n"
      "Examples:\n"
      "  tavrel graduate --sex male --year 2014 --order 3 --h 10 us-population-mortality.csv\n"
      "  tavrel graduate --sex male --year 2014 --table-year 2004 --factor 0.3 --order 3 --h 10 \\\n"
      "      us-population-mortality.csv\n"
      "  tavrel graduate --value deaths_rate --weight exposure --table std_q --table-weight w \\\n"
      "      --factor 0.2 --order 2 --h 100 --stats --plot fit.png --log -o graduated.csv rates.csv\n"
      "  tavrel graduate --value log_rate --weight deaths --order 2 --stats --plot band.svg rates.csv\n"
      "  tavrel graduate --deaths deaths --exposure exposure --order 2 --criterion bic --plot rates.svg \\\n"
      "      --log counts.csv\n"
      "  tavrel graduate --deaths deaths --exposure exposure --order 2 --ages 0-120 --life-table life.csv \\\n"
      "      counts.csv");
  return c;
}

// Goes from the options to the output in one pass: contradictions among the options first, before
// the file is opened, then the rows, the cells by age, one of three library calls, the checks of
// the result, and the table, statistics and picture. Input in age groups leaves for GraduateGroups
// as soon as it is recognised.
Outputs Graduate::Run() {
  const GraduateSettings &g = g_;
  const bool counts = g.fit.Counts(), given = app_->count("--h") > 0;
  // Options that the counts model has no use for are refused, so that a user does not believe they
  // took effect. The names have to be registered in Add: the parser throws on a name it does not
  // know.
  if (counts)
    for (const char *o : {"--value", "--weight", "--weights", "--zeros", "--table", "--table-weight", "--factor",
                          "--table-year"})
      if (app_->count(o) > 0)
        throw UsageError(std::string("--deaths and --exposure graduate counts, which take no ") + o +
                         ": the model weighs the deaths itself, and blends with no table");
  if (counts) CheckCountColumns(g.fit, {{"--age-column", g.age}});
  if (given && app_->count("--criterion") > 0)
    throw UsageError("--criterion chooses H, and --h gives it: leave one of them out");
  if (!g.io.lifeTable.empty() && !counts)
    throw UsageError("--life-table needs --deaths and --exposure: the table is made of the graduated force of "
                     "mortality of the counts model");
  if (g.w.factor && g.w.table.empty() && g.tableYear.empty())
    throw UsageError("--factor needs --table or --table-year");
  // Three cases need the fit library: counts, an h to choose, and standard errors. So --h 10 alone
  // goes to TavrelL1G, while --h 10 --se goes to TavrelFit1 at the same h and adds the columns se
  // and edf.
  const bool library = counts || !given || g.fit.se;  // the fit library graduates
  const Csv csv = Csv::Open(g.io.file, g.io.dialect);
  const std::vector<Filter> filters = Filters(g.io, true);
  const std::vector<const Record *> rows = Chosen(csv, filters);
  const std::size_t ac = csv.Column(g.age, "--age-column");
  // One label such as 5-9 or 85+ is enough to send the whole input to GraduateGroups; ages like 0
  // beside it become groups of one age. The test reads the text of the field and comes before
  // ByAge, which keys the rows by whole ages.
  if (std::any_of(rows.begin(), rows.end(), [&](const Record *r) { return GroupLabel(r->fields[ac].text); })) {
    if (!counts)
      throw UsageError("the ages are groups (5-9, 85+): graduating them into single ages needs --deaths and "
                       "--exposure, the counts model");
    if (!g.ages.empty()) throw UsageError("--ages is for single ages; age groups are graduated over their own ages");
    return GraduateGroups(g, csv, rows, ac, Condition(filters));
  }
  Columns cols;
  CountColumns countCols;
  if (counts)
    countCols = FindCounts(csv, g.fit.deaths, g.fit.exposure);
  else
    cols = Find(csv, g.w);
  // The table can come from a column of the same rows or from the rows of another year. Both end
  // up in the same two arrays, so from here on one flag serves the library call, the output
  // columns and the plot.
  const bool hasTable = cols.hasTable || !g.tableYear.empty();
  // The table of another year: the same columns in the rows of that year.
  std::map<std::int32_t, const Record *> tableRows;
  // A copy, because the two sets of rows are read with different columns: cols for the rows
  // graduated and tableCols for those of the other year. With --table-year and no --table the
  // value column of the other year serves as the table.
  Columns tableCols = cols;
  if (!g.tableYear.empty()) {
    std::vector<Filter> other;
    // The year is swapped and the other filters are kept: --sex male --year 2014 --table-year 2004
    // reads the table from the male rows of 2004. Keeping the old year filter as well would leave
    // no row to match.
    for (const Filter &f : filters)
      if (f.column != "year") other.push_back(f);
    other.push_back({"year", g.tableYear});
    tableRows = ByAge(csv, Chosen(csv, other), ac);
    tableCols.hasTable = true;
    if (g.w.table.empty()) tableCols.table = cols.value;
    cols.hasTable = false;
  }

  // The map is sorted by age, so its first and last keys are the lowest and highest ages of the
  // data. Beyond compares the range asked for with these two.
  const std::map<std::int32_t, const Record *> byAge = ByAge(csv, rows, ac);
  // The ages asked for, and those of the data among them: a smoothing to choose is chosen there.
  const Reach reach = Beyond(g.ages, "ages", byAge.begin()->first, byAge.rbegin()->first);
  // With data on 0-100 and --ages 0-120, ages is 0-120 and data 0-100. The arrays and the output
  // follow ages; the gaps and the choice of h follow data.
  const Range ages = reach.all, data = reach.data;
  CheckSequence(ages.Count(), g.order, Span("age", ages));
  if (library) CheckFitSize("--order", g.order, ages.Count(), Span("age", ages), "ages");
  // When h is to be chosen, a fit may run on the data's ages alone. That shorter range has to meet
  // the library's size limits too: a long --ages range could pass the check above while the data
  // under it are too few.
  if (library && !given) CheckFitSize("--order", g.order, data.Count(), Span("age", data), "ages");
  const auto n = static_cast<std::size_t>(ages.Count());
  // The floor of 1 is for the size estimate alone; g.order goes on to the library as it was given.
  const std::int64_t width = limits::BandWidth1(std::max(g.order, 1));
  // The tool's arrays and its output; the library's band and right-hand side, or the fit
  // library's storage and the tool's standard errors.
  const double bytes = static_cast<double>(n) * (5 * 8 + 60 + 8 * (width + 1)) +
                       (library ? limits::FitBytes(ages.Count(), width, 0) + static_cast<double>(n) * (6 * 8 + 120)
                                : 0.0);
  const std::string what = "graduating " + std::to_string(n) + " ages";
  // The slots of ages without a row are not touched by the loop below and enter the fit as
  // missing, with weight 0. The estimate in bytes and the text in what go along for the message if
  // the memory cannot be had.
  Observations o = Obtain(bytes, what, [&] { return Observations(n); });
  std::vector<double> grad = Obtain(bytes, what, [&] { return std::vector<double>(n); }), stat(5);

  Outputs out;
  Weigher weigher(g.w, "--weight COLUMN", true);
  Counter counter;
  std::vector<std::int32_t> present;
  // Walks the data by rising age and puts each cell at its distance from the first age asked for.
  // Ages outside --ages are passed over, so a narrower range cuts the data.
  for (const auto &[a, r] : byAge) {
    if (!ages.Holds(a)) continue;
    present.push_back(a);
    Place p;
    p.age = a;
    Cell c = counts ? counter.Observe(csv, *r, countCols, p) : weigher.Observe(csv, *r, cols, p);
    // Without --table-year the map is empty and the cell stays as observed. With it, the table
    // value and its weight are taken from the other year's row of the same age, while value and
    // weight stay those of the row graduated.
    const auto t = tableRows.find(a);
    if (t != tableRows.end()) {
      const Cell e = weigher.ObserveTable(csv, *t->second, tableCols, p);
      c.table = e.table;
      c.tweight = e.tweight;
    }
    o.Put(static_cast<std::size_t>(std::int64_t{a} - ages.first), c);
  }
  std::int64_t missing = 0;
  // Looks for holes inside the data's range only. The ages that --ages adds beyond it are missing
  // on purpose and get their own note further down.
  const std::string gaps = Gaps(data, present, missing);
  if (missing > 0) out.notes.push_back(GapNote("age", gaps, missing, false));
  weigher.Finish(out.notes);
  counter.Finish();

  // No factor means F = 0: the table term drops out of the sum and the data term has its full
  // weight.
  const double factor = g.w.factor.value_or(0.0);
  // Fewer elements with weight than the order leave the graduation undetermined: any polynomial
  // of lower degree through them is as good. Left to the library when its own tests fail.
  if (g.order >= 1 && g.order <= limits::kMaxOrder && ages.Count() >= 2 * g.order + 1 && !o.AnyNegativeWeight()) {
    CheckPositive(o.Positive(factor), ages.Count(), "ages", g.order, "order " + std::to_string(g.order) + " needs",
                  "graduate", counts ? "exposure above 0" : "a positive weight");
  }

  // The fit library's results: the standard errors and effective degrees of freedom, the
  // diagnosis, and what was chosen.
  std::vector<double> se, edf, diag(TAVREL_FIT_DIAG_SIZE), deaths, exposure;
  const std::vector<Smoothing> smoothing = {{"h", TAVREL_FIT_H, !given, TAVREL_FIT_H_AT_MIN, TAVREL_FIT_H_AT_MAX}};
  const auto n32 = static_cast<std::int32_t>(n);
  if (library) {
    se.resize(n);
    edf.resize(n);
    char msg[TAVREL_FIT_MSG_SIZE];
    // For counts a cell holds the deaths in raw and the exposure in weight. The fit gets a
    // separate array of deaths, and o.raw stays as it is because the writer below tells a missing
    // age by its non-finite value.
    if (counts) {
      deaths = Deaths(o);
      exposure = o.weight;
    }
    // The fit of the count ages from at, with h fixed or (0) chosen.
    const auto fit = [&](double h, std::size_t at, std::int64_t count, double *d) {
      const auto k = static_cast<std::int32_t>(count);
      const std::int32_t rc =
          counts ? TavrelFitCounts1(k, g.order, CriterionCode(g.fit.criterion), h, g.r, 0.0, 0,
                                    g.fit.overdispersion ? 1 : 0, deaths.data() + at,
                                    exposure.data() + at, grad.data() + at, se.data() + at, edf.data() + at, d, msg)
                 : TavrelFit1(k, g.order, CriterionCode(g.fit.criterion), h, g.r, factor, o.raw.data() + at,
                              o.weight.data() + at, grad.data() + at, se.data() + at, edf.data() + at, d,
                              hasTable ? o.tweight.data() + at : nullptr, hasTable ? o.table.data() + at : nullptr,
                              msg);
      if (rc != 0) FitFailure(msg, rc, what, bytes);
    };
    if (reach.Extended() && !given) {  // chosen on the data's ages, then given over all at it
      std::vector<double> chose(TAVREL_FIT_DIAG_SIZE);
      // This pass is run for its h. The values it leaves in grad, se and edf are overwritten by
      // the next call, which covers all the ages from index 0.
      fit(0.0, static_cast<std::size_t>(std::int64_t{data.first} - ages.first), data.Count(), chose.data());
      fit(chose[TAVREL_FIT_H], 0, ages.Count(), diag.data());
      // The second fit was given its h and so chose nothing. The diagnosis of the first is handed
      // over with it, so that the messages about the choice can still be made from diag. This is
      // not the Chosen that filters rows.
      Chosen(chose.data(), diag.data());
    } else {
      fit(given ? g.h : 0.0, 0, ages.Count(), diag.data());
    }
    // Brings the five parts of the objective into the order TavrelL1G uses for stat, so the code
    // below can read stat without asking which library ran.
    std::copy(diag.begin() + TAVREL_FIT_OBJECTIVE, diag.begin() + TAVREL_FIT_OBJECTIVE + 5, stat.begin());
  } else {
    char msg[TAVREL_L1G_MSG_SIZE];
    const std::int32_t rc =
        TavrelL1G(n32, g.order, g.h, g.r, factor, o.raw.data(), o.weight.data(), grad.data(), stat.data(),
                  hasTable ? o.tweight.data() : nullptr, hasTable ? o.table.data() : nullptr, msg);
    if (rc != 0) throw GraduationError(msg, rc, what, bytes);
  }
  // Nothing is written before the result is known to be finite. The errors are searched only when
  // the values are all finite, and the objective is tested too, as it can overflow while each
  // single value is still in range.
  std::vector<std::int64_t> bad = AgesWhere(grad, ages.first, NotFinite);
  if (bad.empty()) bad = AgesWhere(se, ages.first, NotFinite);
  if (!bad.empty() || NotFinite(stat[0]))
    throw LibraryError("the graduation is not finite" + (bad.empty() ? std::string() : " at " + AgeList(bad)) +
                       ": the values, weights or h are too extreme for its arithmetic");
  // Rates, not values of any sign: graduated values not above 0 are worth a note.
  const std::vector<std::int64_t> low = AgesWhere(grad, ages.first, NotPositive);
  // Counts are left out because grad holds ln mu there, which is below 0 for any rate under 1: a
  // rate of 0.01 is about -4.6.
  if (!counts && o.Rates() && !low.empty())
    out.notes.push_back(NotAboveZero(low.size(), "graduated value", AgeList(low)));
  if (library && !given) out.chosen.push_back(ChoiceMessage(smoothing, g.fit.criterion, diag.data()));
  if (reach.Extended()) {
    const std::string how = given ? "at the smoothing given" : "at the smoothing chosen on the data's ages";
    const std::string values = library ? SmoothingValues(smoothing, diag.data()) : "h = " + Shown(g.h);
    out.notes.push_back(BeyondNote("age", reach, how + " (" + values + ")", library));
  }
  // Standard errors and the choice of h read the weights as inverse variances. Where no weight
  // column was named the weights come from a rule, so the note tells the user what the errors rest
  // on.
  if (library && !counts && g.w.weight.empty())
    out.notes.push_back(RuleWeightsNote(g.w.weights, "--weight COLUMN", true));

  CsvWriter w(g.io.dialect);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<double>(std::int64_t{ages.first} + static_cast<std::int64_t>(i));
  const std::string condition = Condition(filters);
  if (counts) {
    const Rates m = FromLog(grad, se);
    const std::vector<double> observed = Observed(deaths, exposure);
    w.Text(g.age).Text("deaths").Text("exposure").Text("observed").Text("rate").Text("q").Text("se_ln_rate");
    w.Text("lower_95").Text("upper_95").Text("edf").End();
    // One row for each age of the range, also where there was no data: deaths, exposure and
    // observed are then blank, but the rate, its error and its bounds are filled in from the fit.
    for (std::size_t i = 0; i < n; ++i) {
      w.Integer(std::int64_t{ages.first} + static_cast<std::int64_t>(i));
      if (std::isfinite(o.raw[i]))
        w.Number(o.raw[i]).Number(o.weight[i]);
      else
        w.Empty().Empty();
      if (std::isfinite(observed[i]))
        w.Number(observed[i]);
      else
        w.Empty();
      w.Number(m.rate[i]).Number(m.q[i]).Number(se[i]).Number(m.lower[i]).Number(m.upper[i]).Number(edf[i]).End();
    }
    out.csv = std::move(w.Result());
    DiagnosisStats(out, smoothing, diag.data(), true);
    Stat(out, "smoothness", diag[TAVREL_FIT_SMOOTH_H]);
    if (!g.io.lifeTable.empty())
      out.lifeTable = LifeTable1(
          g.fit, {1, n32, g.order, 0, diag[TAVREL_FIT_H], 0.0, g.r, 0.0, exposure, grad, diag[TAVREL_FIT_DISPERSION]},
          g.age, ages.first, g.io.dialect);
    if (!g.io.plot.empty()) {
      tavrel_plot::Chart chart;
      chart.title = "Graduation of " + g.fit.deaths + " / " + g.fit.exposure + " (Poisson): order " +
                    std::to_string(g.order) + ", h = " + ShownSmoothing(smoothing[0], g.fit.criterion, diag.data()) +
                    (g.r != 0.0 ? ", r = " + Shown(g.r) : "") + condition;
      chart.xlabel = g.age;
      chart.ylabel = "rate, " + g.fit.deaths + " / " + g.fit.exposure + (g.io.log ? " (log scale)" : "");
      chart.logy = g.io.log;
      // The points are sized by exposure, so that a rate resting on few lives looks as light as it
      // is.
      tavrel_plot::Series seen{"observed (area by exposure)", tavrel_plot::Mark::kPoints, x, observed, exposure, "",
                               ""};
      seen.zeroRow = true;  // no deaths: 0, below a log axis
      chart.series.push_back(seen);
      AddCurve(chart, {"graduated rate", tavrel_plot::Mark::kLine, x, m.rate, {}, "#c8372d", ""}, reach);
      // The last field lets the band stretch the axis. It is off for an extended range, where the
      // bounds can spread so far beyond the data that the curve would be flattened.
      chart.bands.push_back({"95% bounds of the rate", x, m.lower, m.upper, "#e8a29b", !reach.Extended()});
      out.plot = tavrel_plot::Svg(chart);
    }
    return out;
  }

  // The header has to name the same columns in the same order as the row loop below: hasTable and
  // library switch columns in both places.
  w.Text(g.age).Text("observed");
  if (hasTable) w.Text("table");
  w.Text("graduated");
  if (library) w.Text("se").Text("edf");
  w.End();
  for (std::size_t i = 0; i < n; ++i) {
    w.Integer(std::int64_t{ages.first} + static_cast<std::int64_t>(i));
    o.Write(w, i, hasTable);
    w.Number(grad[i]);
    if (library) w.Number(se[i]).Number(edf[i]);
    w.End();
  }
  out.csv = std::move(w.Result());
  Stat(out, "objective", stat[0]);
  Stat(out, "fit", stat[1]);
  Stat(out, "smoothness", stat[2]);
  // stat[3] is not reported: it belongs to the second direction of a grid, and one sequence has a
  // single smoothness, in stat[2].
  if (hasTable) Stat(out, "table", stat[4]);
  if (library) DiagnosisStats(out, smoothing, diag.data(), false);

  if (!g.io.plot.empty()) {
    tavrel_plot::Chart chart;
    chart.title = "Graduation of " + g.w.value + ": order " + std::to_string(g.order) + ", h = " +
                  (library ? ShownSmoothing(smoothing[0], g.fit.criterion, diag.data()) : Shown(g.h)) +
                  (g.r != 0.0 ? ", r = " + Shown(g.r) : "") + (hasTable ? ", table share " + Shown(factor) : "") +
                  condition;
    chart.xlabel = g.age;
    // Decided before the axis label, which has to say which scale was really used: a logarithmic
    // one asked for is dropped, with a note, when no value is above 0.
    chart.logy = LogScale(g.io.log, {&o.raw, &grad, &o.table}, out.notes);
    chart.ylabel = g.w.value + (chart.logy ? " (log scale)" : "");
    chart.series.push_back({"observed (area by weight)", tavrel_plot::Mark::kPoints, x, o.raw, o.weight, "", ""});
    // Values not above 0 are worth a mark only where the values are rates; ln rates are all below 0.
    AddCurve(chart, {"graduated", tavrel_plot::Mark::kLine, x, grad, {}, "", o.Rates() ? "graduated, not above 0" : ""},
             reach);
    if (library) chart.bands.push_back(ErrorBand("graduated ± 2 standard errors", x, grad, se, 2.0));
    if (library) chart.bands.back().widensAxis = !reach.Extended();
    if (hasTable)
      chart.series.push_back({"table (" + (g.tableYear.empty() ? g.w.table : g.tableYear) + ")",
                              tavrel_plot::Mark::kDashed,
                              x,
                              o.table,
                              {},
                              "",
                              ""});
    out.plot = tavrel_plot::Svg(chart);
  }
  return out;
}

}  // namespace

std::unique_ptr<Command> MakeGraduate() { return std::make_unique<Graduate>(); }

}  // namespace tavrel_cli
