// tavrel graduate-grid: TavrelL2G over ages x years, one grid row per age and one grid column per
// year. Across the ages (down a grid column) the differences have order --age-order, factor
// --age-h and trend --age-r: the library's vorder, v and vr. Across the years (along a grid row)
// they have --year-order, --year-h and --year-r: horder, h and hr. A smoothing not given is chosen
// by the fit library's TavrelFit2, which also gives the standard errors; --deaths and --exposure
// graduate counts by TavrelFitCounts2.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "age_groups.h"
#include "command.h"
#include "fitting.h"
#include "grid_input.h"
#include "library_limits.h"
#include "life_table.h"
#include "numbers.h"
#include "plot.h"
#include "rows.h"
#include "sizes.h"
#include "tavrel.h"
#include "tavrel/fit.h"

namespace tavrel_cli {
namespace {

// Deaths in age groups by year (TavrelFitGrouped2), the same groups in every year, graduated into
// single ages: the exposures by single age and year from --exposures FILE, or each group's spread
// evenly over its ages.
Outputs GraduateGroupsGrid(const GridSettings &g, const Csv &csv, const std::vector<const Record *> &rows,
                           std::size_t ac, const std::vector<Filter> &filters) {
  // Looked up before any row is read, so that a wrong column name is reported as such. As in the
  // single sequence, the exposure column of the groups is not needed when --exposures gives the
  // exposures.
  const std::size_t yc = csv.Column(g.year, "--year-column"), dc = csv.Column(g.fit.deaths, "--deaths");
  const std::size_t ec = g.exposures.empty() ? csv.Column(g.fit.exposure, "--exposure") : kNoColumn;
  // Sorts the rows by year, so that each year can be read as a sequence of groups of its own. The
  // map keeps the years rising and distinct, which the test for gaps and the columns of the grid
  // rely on.
  std::map<std::int32_t, std::vector<const Record *>> byYear;
  for (const Record *r : rows) byYear[csv.Integer(*r, yc)].push_back(r);
  std::vector<std::int32_t> years;
  std::vector<std::vector<Group>> groups;
  for (const auto &[year, part] : byYear) {
    groups.push_back(Groups(csv, part, ac, dc, ec, g.fit.openTo));
    years.push_back(year);
    // Taken anew for each year, after the push_back, because growing the vector may move its
    // elements and leave older references dangling. The first year serves as the pattern that the
    // others are compared with.
    const std::vector<Group> &a = groups.front(), &b = groups.back();
    bool same = a.size() == b.size();
    // Compares the ends of the groups and not their labels. One array of starts has to serve all
    // the years in the library call, so 0, 1-4, 5-9 in one year and 0-4, 5-9 in the next cannot be
    // graduated together.
    for (std::size_t j = 0; same && j < a.size(); ++j) same = a[j].first == b[j].first && a[j].last == b[j].last;
    if (!same)
      throw InputError(csv.Name() + ": the age groups of " + g.year + " " + std::to_string(year) + " are not those of " +
                       std::to_string(years.front()) + ": every year must have the same groups");
  }
  // The differences across the years take neighbouring columns as one year apart, so a hole would
  // count as a step of one. For 2010 and 2012 the message names 2011-2011 as missing.
  for (std::size_t j = 1; j < years.size(); ++j)
    if (years[j] != years[j - 1] + 1)
      throw InputError(csv.Name() + ": no rows for " + g.year + " " + std::to_string(years[j - 1] + 1) + "-" +
                       std::to_string(years[j] - 1) + ": the years of age groups must follow one another");
  // Any year would do from here on, as the groups were found to be equal.
  const std::vector<Group> &gs = groups.front();
  const std::int32_t first = gs.front().first, last = gs.back().last;
  const std::int64_t ages = std::int64_t{last} - first + 1;
  CheckFitSize("--age-order", g.ageOrder, ages, Span("age", Range{first, last}), "ages");
  CheckFitSize("--year-order", g.yearOrder, static_cast<std::int64_t>(years.size()),
               Span("year", Range{years.front(), years.back()}), "years");
  const auto n = static_cast<std::size_t>(ages), col = years.size(), k = gs.size();
  std::vector<std::int32_t> starts(k);
  // Offsets from the first age, as the library counts rows from 0: with groups 0, 1-4, 5-9 they
  // are 0, 1 and 5.
  for (std::size_t a = 0; a < k; ++a) starts[a] = gs[a].first - first;
  // The arrays are laid out by age, with the years side by side: the cell of age row i and year
  // column j is at i * col + j. With 10 years, row 3 and column 1 give 31. The arrays by group use
  // the same rule with k rows in place of n.
  std::vector<double> deaths(k * col), groupExposure(k * col), exposure(n * col), theta(n * col), se(n * col),
      edf(n * col), diag(TAVREL_FIT_DIAG_SIZE);
  if (!g.exposures.empty()) {
    const Csv single = Csv::Open(g.exposures, g.io.dialect);
    const std::size_t sa = single.Column(g.age, "--age-column"), sy = single.Column(g.year, "--year-column");
    const std::size_t sc = single.Column(g.fit.exposure, "--exposure");
    // Keyed by year and then age, so the rows of the file may come in any order. Years and ages
    // that the groups do not cover are read into the map but not asked for.
    std::map<std::pair<std::int32_t, std::int32_t>, double> byCell;
    for (const Record *r : Chosen(single, filters)) byCell[{single.Integer(*r, sy), single.Integer(*r, sa)}] = single.Number(*r, sc);
    // Every cell of the grid must be found. A cell left at its initial 0 would be taken for an
    // exposure of 0, and the deaths of its group would be laid on the other ages.
    for (std::size_t j = 0; j < col; ++j)
      for (std::int32_t a = first; a <= last; ++a) {
        const auto e = byCell.find({years[j], a});
        if (e == byCell.end())
          throw InputError(single.Name() + ": no row for " + g.year + " " + std::to_string(years[j]) + ", " + g.age +
                           " " + std::to_string(a) + ", which the group of it needs");
        exposure[static_cast<std::size_t>(a - first) * col + j] = e->second;
      }
  }
  // Brings the groups into the grid, one year at a time. The inner loop either spreads the group's
  // exposure over its ages or leaves what was read from --exposures, and adds up the cells on the
  // way.
  for (std::size_t j = 0; j < col; ++j)
    for (std::size_t a = 0; a < k; ++a) {
      const Group &gr = groups[j][a];
      deaths[a * col + j] = gr.deaths;
      double s = 0.0;
      for (std::int32_t i = gr.first; i <= gr.last; ++i) {
        // A reference, so that the spreading writes into the array the library will read. For a
        // group 1-4 with exposure 800 each of the four cells gets 200.
        double &e = exposure[static_cast<std::size_t>(i - first) * col + j];
        if (g.exposures.empty()) e = gr.exposure / static_cast<double>(gr.last - gr.first + 1);
        s += e;
      }
      // Without --exposures the figure read is kept in place of the sum, which could differ from
      // it in the last digits after the division.
      groupExposure[a * col + j] = g.exposures.empty() ? gr.exposure : s;
    }
  const std::string what = "a grid of " + std::to_string(n) + " ages x " + std::to_string(col) + " years";
  // Said before the call, because the choice of a smoothing fits the grid many times over and may
  // take a while on a large one.
  if (g.ageH == 0.0 || g.yearH == 0.0)
    Progress("tavrel graduate-grid", "choosing the smoothing by " + CriterionName(g.fit.criterion) + " on " + what);
  const auto row32 = static_cast<std::int32_t>(n), col32 = static_cast<std::int32_t>(col);
  char msg[TAVREL_FIT_MSG_SIZE];
  // The library takes the years before the ages in each pair: order, smoothing and trend along a
  // grid row first, then those down a column. The settings and messages of this tool name the ages
  // first, so a swap here would compile and smooth the wrong way round.
  const std::int32_t rc = TavrelFitGrouped2(
      row32, col32, g.yearOrder, g.ageOrder, CriterionCode(g.fit.criterion), g.yearH, g.ageH, g.yearR, g.ageR, 0.0, 0,
      g.fit.overdispersion ? 1 : 0, 1, static_cast<std::int32_t>(k), starts.data(), deaths.data(), exposure.data(),
      theta.data(), se.data(), edf.data(), diag.data(), msg);
  // The last argument is the rough size of the fit in bytes, for the message: 111 ages x 10 years
  // give 1110 * 8 * 127, about 1.1 million.
  if (rc != 0) FitFailure(msg, rc, what, static_cast<double>(n * col) * 8.0 * (n + 16));
  Outputs out;
  // The ages come first, as in the options, but they are the library's V and the years its H. The
  // titles below pick the entries by position, so the order here has to stay.
  const std::vector<Smoothing> smoothing = {
      {"age-h", TAVREL_FIT_V, g.ageH == 0.0, TAVREL_FIT_V_AT_MIN, TAVREL_FIT_V_AT_MAX},
      {"year-h", TAVREL_FIT_H, g.yearH == 0.0, TAVREL_FIT_H_AT_MIN, TAVREL_FIT_H_AT_MAX}};
  if (g.ageH == 0.0 || g.yearH == 0.0) out.chosen.push_back(ChoiceMessage(smoothing, g.fit.criterion, diag.data()));
  out.notes.push_back(std::to_string(k) + " age groups a year graduated into the single ages " + std::to_string(first) +
                      "-" + std::to_string(last) +
                      (gs.back().label.back() == '+'
                           ? " (the open group " + gs.back().label + " to --open-to " + std::to_string(last) + ")"
                           : std::string()) +
                      (g.exposures.empty() ? "; each group's exposure is spread evenly over its ages, an approximation "
                                             "that is biased where the population is not even over them: give them by "
                                             "single age and year with --exposures FILE where they are known"
                                           : "; the exposures by single age from " + g.exposures));
  // theta holds ln mu for each cell. FromLog works cell by cell, so the layout by age and year
  // carries over to the rates, q and the bounds.
  const Rates m = FromLog(theta, se);
  CsvWriter w(g.io.dialect);
  // The filters lead each row as columns, so the output still says which sex, say, it was made
  // from. The row loop below writes their values in the same order.
  for (const Filter &f : filters) w.Text(f.column);
  w.Text(g.year).Text(g.age).Text("group").Text("group_deaths").Text("group_exposure").Text("observed").Text("rate");
  w.Text("q").Text("se_ln_rate").Text("lower_95").Text("upper_95").Text("edf").End();
  // Written year by year although the arrays run along the years, so the index is worked out for
  // each cell and not counted up.
  for (std::size_t j = 0; j < col; ++j)
    for (std::size_t a = 0; a < k; ++a) {
      const Group &gr = gs[a];
      // The deaths and exposure of the group and year, repeated on the row of each age in the
      // group; they are not shares of the age. The observed rate is left blank when the group had
      // no exposure in that year.
      const double ge = groupExposure[a * col + j], gd = deaths[a * col + j];
      for (std::int32_t i = gr.first; i <= gr.last; ++i) {
        const std::size_t e = static_cast<std::size_t>(i - first) * col + j;
        for (const Filter &f : filters) w.Text(f.value);
        w.Integer(years[j]).Integer(i).Text(gr.label).Number(gd).Number(ge);
        if (ge > 0.0)
          w.Number(gd / ge);
        else
          w.Empty();
        w.Number(m.rate[e]).Number(m.q[e]).Number(se[e]).Number(m.lower[e]).Number(m.upper[e]).Number(edf[e]).End();
      }
    }
  out.csv = std::move(w.Result());
  DiagnosisStats(out, smoothing, diag.data(), true);
  // The fit is passed on whole, with the two smoothings out of diag, so that a chosen one is used
  // as well as a given one. The first year and first age turn grid columns and rows back into
  // labels, and starts tells that the deaths were known by group.
  if (!g.io.lifeTable.empty())
    out.lifeTable = LifeTable2(g.fit,
                               {row32, col32, g.yearOrder, g.ageOrder, diag[TAVREL_FIT_H], diag[TAVREL_FIT_V], g.yearR,
                                g.ageR, exposure, theta, diag[TAVREL_FIT_DISPERSION], static_cast<std::int32_t>(k),
                                starts.data()},
                               filters, g.year, years.front(), g.age, first, g.io.dialect);
  if (!g.io.plot.empty()) {
    tavrel_plot::HeatMap map;
    map.title = std::to_string(k) + " age groups a year into single ages: age-h " +
                ShownSmoothing(smoothing[0], g.fit.criterion, diag.data()) + ", year-h " +
                ShownSmoothing(smoothing[1], g.fit.criterion, diag.data()) + Condition(filters);
    map.xlabel = g.year;
    map.ylabel = g.age;
    map.rows = static_cast<int>(n);
    map.cols = static_cast<int>(col);
    map.x0 = years.front();
    map.y0 = first;
    // Starts as missing, and groups without exposure stay so. The others paint their one rate over
    // all their ages, which puts the observed panel on the same grid as the graduated one.
    std::vector<double> seen(n * col, kMissing);  // each group's rate over its ages
    for (std::size_t j = 0; j < col; ++j)
      for (std::size_t a = 0; a < k; ++a)
        for (std::int32_t i = gs[a].first; i <= gs[a].last; ++i)
          if (groupExposure[a * col + j] > 0.0)
            seen[static_cast<std::size_t>(i - first) * col + j] = deaths[a * col + j] / groupExposure[a * col + j];
    // Both panels are asked about together, as they share one colour scale: the 0 at the end of
    // each panel is the position of that scale in map.scales.
    const bool log = LogScale(g.io.log, {&seen, &m.rate}, out.notes);
    map.scales.push_back({std::string("rate") + (log ? " (log scale)" : ""), log, false});
    map.panels.push_back({"observed, each group's deaths / exposure", seen, 0});
    map.panels.push_back({"graduated by single age", m.rate, 0});
    out.plot = tavrel_plot::Svg(map);
  }
  return out;
}

// The same two steps as for one sequence: Add binds the options to g_, and Run reads them after
// parsing. The object must not move in between.
class GraduateGrid : public Command {
 public:
  CLI::App *Add(CLI::App &app, Help &help) override;
  Outputs Run() override;
  const Common &Io() const override { return g_.io; }
  std::vector<Input> Inputs() const override {
    return {{"FILE", g_.io.file}, {"--weight-file", g_.weightFile}, {"--table-file", g_.tableFile}};
  }

 private:
  GridSettings g_;
  CLI::App *app_ = nullptr;
};

// Registers the options and the help. The ages and the years have parallel sets of options, and
// the help gives the library's names for them in brackets, as the two differ.
CLI::App *GraduateGrid::Add(CLI::App &app, Help &help) {
  CLI::App *c = app.add_subcommand("graduate-grid", "Whittaker-Henderson graduation of a grid (TavrelL2G, TavrelFit2)");
  app_ = c;
  help.details[c] =
      ("Graduates the values of ages x years at once (one grid row per age, one grid column per year):\n"
       "the graduated values g minimise (1 - F)*sum w*(g - value)^2 + F*sum tw*(g - table)^2\n"
       "  + AGE_H*sum (D g)^2 across the ages + YEAR_H*sum (E g)^2 across the years,\n"
       "D of order --age-order down each grid column and E of order --year-order along each grid row.\n"
       "(The library and the Python package call them v, vorder and h, horder.)\n"
       "The input is long (one row per age and year, columns chosen by name) or, with --wide, a matrix:\n"
       "the first column holds the ages and the other columns are headed by their years.\n"
       "Writes [filter columns,]YEAR,AGE,observed[,table],graduated year by year, or with --wide the\n"
       "graduated matrix; the statistics are objective, fit, smoothness-years, smoothness-ages, table.\n"
       "Either smoothing left out is chosen by --criterion (the fit library, both at once when both\n"
       "are left out), which is said on standard error; then, and with --se, the columns se and edf\n"
       "follow graduated (--wide: --se-file writes the matrix of standard errors), and --stats adds\n"
       "age-h, year-h, dev, pen, edf, n-pos, aic, bic, gcv, reml, evaluations and at-bound.\n"
       "With --deaths and --exposure (long input) the deaths are graduated by the counts model,\n"
       "D ~ Poisson(E*mu) with the penalties on ln mu: writes [filter columns,]YEAR,AGE,deaths,exposure,\n"
       "observed (D/E),rate (mu),q (1 - e^-mu),se_ln_rate,lower_95,upper_95 (e^(ln mu -+ 1.96*se)),edf;\n"
       "--life-table FILE writes each year's life table of mu: [filter columns,]YEAR,AGE,q,q_se,q_lower,\n"
       "q_upper,l,d,L,T,e,e_se,e_lower,e_upper.\n"
       "The ages may be groups, 0, 1-4, 5-9, ..., 85+, the same in every year (with --deaths and\n"
       "--exposure): they are graduated into single ages (an open group to --open-to, 110), with the\n"
       "exposures by single age and year of --exposures FILE, or each group's spread evenly over its\n"
       "ages; writes [filter columns,]YEAR,AGE,group,group_deaths,group_exposure,observed,rate,q,\n"
       "se_ln_rate,lower_95,upper_95,edf.");
  AddInput(c, g_.io, true);
  // Has to come before --weight-file, whose excludes call looks up --weights by name and fails
  // when the option is not there yet.
  AddWeighting(c, g_.w, true);
  c->add_option("--age-column", g_.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option("--year-column", g_.year, "the column of the years, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_flag("--wide", g_.wide, "the input is a matrix of ages (rows) x years (columns)");
  c->add_option("--weight-file", g_.weightFile, "with --wide: a matrix of the weights, of the same shape")
      ->type_name("FILE")
      ->excludes("--weights");
  c->add_option("--table-file", g_.tableFile, "with --wide: a matrix of the table, of the same shape")
      ->type_name("FILE");
  c->add_option("--ages", g_.ages, "the ages (default: those of the input; beyond them, extended)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--years", g_.years, "the years (default: those of the input; beyond them, extended)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--age-order", g_.ageOrder, "order of the differences across the ages, 1 to 4 (vorder; default 2)")
      ->type_name("K");
  // Left out, the setting stays at 0, which Run and the library both take as a request to choose
  // it. The same holds for --year-h, and the two are independent of each other.
  c->add_option("--age-h", g_.ageH, "smoothness factor across the ages, above 0 (v; absent: chosen)")
      ->check(kSmoothing);
  c->add_option("--age-r", g_.ageR, "trend of the differences across the ages (vr; default 0)")->check(kFinite);
  c->add_option("--year-order", g_.yearOrder, "order of the differences across the years, 1 to 4 (horder; default 2)")
      ->type_name("K");
  c->add_option("--year-h", g_.yearH, "smoothness factor across the years, above 0 (h; absent: chosen)")
      ->check(kSmoothing);
  c->add_option("--year-r", g_.yearR, "trend of the differences across the years (hr; default 0)")->check(kFinite);
  AddChoice(c, g_.fit, "--age-h or --year-h");
  c->add_option("--se-file", g_.io.seFile, "with --wide: write the matrix of the standard errors to FILE")
      ->type_name("FILE");
  AddCounts(c, g_.fit);
  c->add_option("--open-to", g_.fit.openTo,
                "the last age of an open age group such as 85+, graduated into single ages to it (default 110)")
      ->check(CLI::Range(0, 1000))
      ->type_name("AGE");
  c->add_option("--exposures", g_.exposures,
                "age groups: the exposures by single age and year from FILE (columns --age-column, --year-column and "
                "--exposure), where they are known; without it each group's is spread evenly over its ages")
      ->type_name("FILE");
  AddLifeTable(c, g_.io, g_.fit);
  AddPicture(c, g_.io, "heat maps of the observed and graduated values and of their ratio",
             "a logarithmic colour scale for the values in the picture (linear, and noted, where none is above 0)");
  c->footer(
      "A cell without a row, and a blank or NA value, enter with weight 0; ages and years without a\n"
      "row are noted on standard error, as are graduated values not above 0. --ages and --years beyond\n"
      "those of the input extend the graduation: a smoothing to choose is chosen on the data's cells,\n"
      "and the grid with the cells beyond them, missing cells, is graduated at it (the values inside\n"
      "may move a little, as in any refit on more cells). For counts, --life-table writes each year's\n"
      "life table, year by year.\n\n"
      "Examples:\n"
      "  tavrel graduate-grid --sex female --age-order 3 --age-h 0.1 --year-order 2 --year-h 100 \\\n"
      "      --plot surface.svg --log us-population-mortality.csv\n"
      "  tavrel graduate-grid --wide --weights unit --age-order 2 --age-h 1 --year-order 2 --year-h 1 q.csv\n"
      "  tavrel graduate-grid --deaths deaths --exposure exposure --age-order 2 --year-order 2 --stats \\\n"
      "      -o rates.csv counts.csv\n"
      "  tavrel graduate-grid --deaths deaths --exposure exposure --age-order 2 --year-order 2 --ages 0-120 \\\n"
      "      --life-table life.csv counts.csv");
  return c;
}

// Checks the options, leaves for GraduateGroupsGrid when the ages are groups, and otherwise reads
// the grid into d, fits it with one of three library calls and writes it out. The arrays of cells
// all share the layout i * col + j, with i the age and j the year.
Outputs GraduateGrid::Run() {
  const GridSettings &g = g_;
  const bool counts = g.fit.Counts();
  if (counts && g.wide)
    throw UsageError("--deaths and --exposure name columns of the long input, one row an age and year; --wide "
                     "reads a matrix of values, which holds no deaths and exposures");
  // These belong to the graduation of values; refusing them is clearer than running without them.
  // Each name must be one that Add has registered, since the parser throws on an unknown one.
  if (counts)
    for (const char *o : {"--value", "--weight", "--weights", "--zeros", "--table", "--table-weight", "--factor"})
      if (app_->count(o) > 0)
        throw UsageError(std::string("--deaths and --exposure graduate counts, which take no ") + o +
                         ": the model weighs the deaths itself, and blends with no table");
  if (counts) CheckCountColumns(g.fit, {{"--age-column", g.age}, {"--year-column", g.year}});
  // The criterion still has work to do when one smoothing is given and the other is not, so it is
  // refused only when both are there.
  if (g.ageH > 0.0 && g.yearH > 0.0 && app_->count("--criterion") > 0)
    throw UsageError("--criterion chooses --age-h or --year-h, and both are given: leave one of them out");
  if (!g.io.seFile.empty() && !g.wide)
    throw UsageError("--se-file writes a matrix for --wide; the long output has the columns se and edf (--se)");
  if (!g.wide && (!g.weightFile.empty() || !g.tableFile.empty()))
    throw UsageError("--weight-file and --table-file need --wide");
  // A matrix has no columns to name and no rows to filter. The value column is told from an
  // untouched one by comparing it with q, so that name and the default in the settings must change
  // together, or --wide would be refused outright.
  if (g.wide && (g.w.value != "q" || !g.w.weight.empty() || !g.w.table.empty() || !g.w.tweight.empty() ||
                 !g.io.sex.empty() || !g.io.where.empty()))
    throw UsageError("--wide takes no columns or filters: --weight-file and --table-file give the rest");
  // True when exactly one of the two is there. A table without a share would have no effect, and a
  // share without a table nothing to act on.
  if (g.wide && g.w.factor.has_value() != !g.tableFile.empty())
    throw UsageError("--table-file and --factor go together");
  if (!g.wide && g.w.factor && g.w.table.empty()) throw UsageError("--factor needs --table");
  if (!g.io.lifeTable.empty() && !counts)
    throw UsageError("--life-table needs --deaths and --exposure: the tables are made of the graduated force of "
                     "mortality of the counts model");

  const Csv csv = Csv::Open(g.io.file, g.io.dialect);
  // Looked for before ReadGrid, which builds its grid on whole ages. One label such as 5-9 is
  // enough to treat all the ages as groups.
  if (counts && !g.wide) {  // ages in groups (5-9, 85+): graduated into single ages
    const std::vector<Filter> filters = Filters(g.io, false);
    const std::vector<const Record *> rows = Chosen(csv, filters);
    const std::size_t ac = csv.Column(g.age, "--age-column");
    if (std::any_of(rows.begin(), rows.end(), [&](const Record *r) { return GroupLabel(r->fields[ac].text); })) {
      if (!g.ages.empty() || !g.years.empty())
        throw UsageError("--ages and --years are for single ages; age groups are graduated over their own cells");
      return GraduateGroupsGrid(g, csv, rows, ac, filters);
    }
  }
  // Reached only when no age was a group: single ages already come with their exposure in the
  // input, so a second source is refused.
  if (!g.exposures.empty()) throw UsageError("--exposures FILE is for ages in groups (5-9, 85+)");
  // Empty unless the file was named, and then passed on as null pointers. They live out here so
  // that the pointers stay valid while the grid is read.
  std::optional<Csv> wcsv, tcsv;
  if (!g.weightFile.empty()) wcsv.emplace(Csv::Open(g.weightFile, g.io.dialect));
  if (!g.tableFile.empty()) tcsv.emplace(Csv::Open(g.tableFile, g.io.dialect));
  GridData d = ReadGrid(g, csv, wcsv ? &*wcsv : nullptr, tcsv ? &*tcsv : nullptr);
  const std::size_t row = d.Rows(), col = d.Cols(), n = row * col;
  // Tells TavrelL2G from the fit library and is asked again wherever the output has more to show:
  // the errors, the edf and the diagnosis exist only when the fit library ran.
  const bool library = g.Library();
  if (library) {
    CheckFitSize("--age-order", g.ageOrder, d.ages.Count(), Span("age", d.ages), "ages");
    CheckFitSize("--year-order", g.yearOrder, d.years.Count(), Span("year", d.years), "years");
  }
  // One missing smoothing is enough. The other one, if given, is held fixed while this one is
  // chosen.
  const bool choosing = library && (g.ageH == 0.0 || g.yearH == 0.0);
  if (choosing && d.Extended()) {  // chosen on the data's cells alone
    // The choice is made on a fit of the data's block alone, so that block must meet the size
    // limits by itself, even where the extended grid does.
    CheckFitSize("--age-order", g.ageOrder, d.ageReach.data.Count(), Span("age", d.ageReach.data), "ages");
    CheckFitSize("--year-order", g.yearOrder, d.yearReach.data.Count(), Span("year", d.yearReach.data), "years");
  }
  const double bytes = GridBytes(d.ages.Count(), d.years.Count(), g.yearOrder, g.ageOrder, library);
  const std::string what = "a grid of " + std::to_string(row) + " ages x " + std::to_string(col) + " years";
  std::vector<double> grad = Obtain(bytes, what, [&] { return std::vector<double>(n); }), stat(5);

  const double factor = g.w.factor.value_or(0.0);
  const auto row32 = static_cast<std::int32_t>(row), col32 = static_cast<std::int32_t>(col);
  // The smoothings as the options name them: across the years along a grid row (h), across the
  // ages down a grid column (v).
  const std::vector<Smoothing> smoothing = {
      {"age-h", TAVREL_FIT_V, g.ageH == 0.0, TAVREL_FIT_V_AT_MIN, TAVREL_FIT_V_AT_MAX},
      {"year-h", TAVREL_FIT_H, g.yearH == 0.0, TAVREL_FIT_H_AT_MIN, TAVREL_FIT_H_AT_MAX}};
  std::vector<double> se, edf, diag(TAVREL_FIT_DIAG_SIZE), deaths;
  if (library) {
    se.resize(n);
    edf.resize(n);
    char msg[TAVREL_FIT_MSG_SIZE];
    // Names what is being chosen: with --year-h 100 and no --age-h the message speaks of --age-h
    // alone.
    const std::string chosen = g.ageH == 0.0 ? (g.yearH == 0.0 ? "--age-h and --year-h" : "--age-h") : "--year-h";
    if (g.ageH == 0.0 || g.yearH == 0.0)
      Progress("tavrel graduate-grid", "choosing " + chosen + " by " + CriterionName(g.fit.criterion) + " on " + what);
    if (counts) deaths = Deaths(d.o);
    // The fit of a grid of r x c cells of the arrays given, with year-h and age-h fixed or (0) chosen.
    const auto fit = [&](std::size_t r, std::size_t c, double h, double v, const Observations &o,
                         const std::vector<double> &dead, double *values, double *errors, double *dfs, double *dg) {
      const auto r32 = static_cast<std::int32_t>(r), c32 = static_cast<std::int32_t>(c);
      const std::int32_t code =
          counts ? TavrelFitCounts2(r32, c32, g.yearOrder, g.ageOrder, CriterionCode(g.fit.criterion), h, v, g.yearR,
                                    g.ageR, 0.0, 0, g.fit.overdispersion ? 1 : 0, 1, dead.data(), o.weight.data(), values, errors, dfs, dg, msg)
                 : TavrelFit2(r32, c32, g.yearOrder, g.ageOrder, CriterionCode(g.fit.criterion), h, v, g.yearR, g.ageR,
                              factor, 1, o.raw.data(), o.weight.data(), values, errors, dfs, dg,
                              d.hasTable ? o.tweight.data() : nullptr, d.hasTable ? o.table.data() : nullptr, msg);
      if (code != 0) FitFailure(msg, code, what, bytes);
    };
    if (choosing && d.Extended()) {
      // The smoothing chosen on the block of the data's cells, then the whole grid graduated at it.
      const Range da = d.ageReach.data, dy = d.yearReach.data;
      const auto dr = static_cast<std::size_t>(da.Count()), dc = static_cast<std::size_t>(dy.Count());
      // The block has shorter rows than the grid once years are added, so its cells do not lie
      // next to each other in the grid's arrays. It is copied out cell by cell.
      Observations block(dr * dc);
      std::vector<double> dead(counts ? dr * dc : 0), values(dr * dc), chose(TAVREL_FIT_DIAG_SIZE);
      for (std::size_t i = 0; i < dr; ++i)
        for (std::size_t j = 0; j < dc; ++j) {
          // Turns a cell of the block into its place in the grid. With years 1990-2020 asked for
          // and data from 2000 to 2020 and from age 0, row 5 and column 3 (2003) is read from 5 *
          // 31 + 13 = 168 and put at 5 * 21 + 3 = 108.
          const std::size_t from = (i + static_cast<std::size_t>(da.first - d.ages.first)) * col +
                                   (j + static_cast<std::size_t>(dy.first - d.years.first));
          block.Put(i * dc + j, {d.o.raw[from], d.o.weight[from], d.o.table[from], d.o.tweight[from]});
          if (counts) dead[i * dc + j] = deaths[from];
        }
      // Run for the smoothings alone: the errors and degrees of freedom are not asked for, and the
      // values go into an array that is dropped at the end of this block.
      fit(dr, dc, g.yearH, g.ageH, block, dead, values.data(), nullptr, nullptr, chose.data());
      // Both smoothings are taken from the first diagnosis, so nothing is left to choose here and
      // the cells without data cannot sway the choice.
      fit(row, col, chose[TAVREL_FIT_H], chose[TAVREL_FIT_V], d.o, deaths, grad.data(), se.data(), edf.data(),
          diag.data());
      // Hands the record of the choice over to the final diagnosis, from which the messages and
      // statistics are made. It has to follow the second fit, which fills diag.
      Chosen(chose.data(), diag.data());
    } else {
      fit(row, col, g.yearH, g.ageH, d.o, deaths, grad.data(), se.data(), edf.data(), diag.data());
    }
    // Puts the parts of the objective where TavrelL2G leaves them: the objective, the fit, the
    // smoothness across the years, that across the ages, and the table. The statistics below read
    // stat by these positions on either path.
    std::copy(diag.begin() + TAVREL_FIT_OBJECTIVE, diag.begin() + TAVREL_FIT_OBJECTIVE + 5, stat.begin());
  } else {
    char msg[TAVREL_L2G_MSG_SIZE];
    // Reached when both smoothings are given and nothing else calls for the fit library. Here too
    // the years stand before the ages in each pair of arguments.
    const std::int32_t rc = TavrelL2G(row32, col32, g.yearOrder, g.ageOrder, g.yearH, g.ageH, g.yearR, g.ageR, factor,
                                      d.o.raw.data(), d.o.weight.data(), grad.data(), stat.data(),
                                      d.hasTable ? d.o.tweight.data() : nullptr,
                                      d.hasTable ? d.o.table.data() : nullptr, msg);
    if (rc != 0) throw GraduationError(msg, rc, what, bytes);
  }
  // Tested before any output is made. se is empty on the TavrelL2G path, so the second search then
  // finds nothing; the objective is tested because it can overflow where no single cell does.
  auto bad = CellsWhere(grad, d.ages.first, d.years.first, col, NotFinite);
  if (bad.empty()) bad = CellsWhere(se, d.ages.first, d.years.first, col, NotFinite);
  if (!bad.empty() || NotFinite(stat[0]))
    throw LibraryError("the graduation is not finite" + (bad.empty() ? std::string() : " at " + CellList(bad)) +
                       ": the values, weights or smoothness factors are too extreme for its arithmetic");
  Outputs out;
  // The notes made while reading come first, and the others are added after them. d is not asked
  // for its notes again, so they are moved.
  out.notes = std::move(d.notes);
  const auto low = CellsWhere(grad, d.ages.first, d.years.first, col, NotPositive);
  if (!counts && d.o.Rates() && !low.empty())
    out.notes.push_back(NotAboveZero(low.size(), "graduated value", CellList(low)));
  if (choosing) out.chosen.push_back(ChoiceMessage(smoothing, g.fit.criterion, diag.data()));
  // The values really used, taken from diag where the fit library ran, so that a chosen smoothing
  // appears in the note with its number.
  const std::string values = library ? SmoothingValues(smoothing, diag.data())
                                     : "age-h = " + Shown(g.ageH) + ", year-h = " + Shown(g.yearH);
  const std::string how =
      std::string(choosing ? "at the smoothing chosen on the data's cells" : "at the smoothing given") + " (" + values +
      ")";
  // The ages and the years can each be extended, and each gets a note of its own with the same
  // account of the smoothing.
  if (d.ageReach.Extended()) out.notes.push_back(BeyondNote("age", d.ageReach, how, library));
  if (d.yearReach.Extended()) out.notes.push_back(BeyondNote("year", d.yearReach, how, library));
  // Where the weights come from depends on the form of the input: a file of its own for a matrix,
  // a column for long rows. The note is due when neither was named and the errors rest on weights
  // made by a rule.
  if (library && !counts && (g.wide ? g.weightFile.empty() : g.w.weight.empty()))
    out.notes.push_back(RuleWeightsNote(g.w.weights, g.wide ? "--weight-file FILE" : "--weight COLUMN", !g.wide));

  // Counts: the model's rates, and the observed ones, deaths / exposure.
  Rates m;
  std::vector<double> observed;
  // The graduated values of counts are ln mu and are turned into rates here once, for the table
  // and the picture alike. For other values both stay empty and grad is used as it is.
  if (counts) {
    m = FromLog(grad, se);
    observed = Observed(deaths, d.o.weight);
  }
  CsvWriter w(g.io.dialect);
  const auto age = [&](std::size_t i) { return std::int64_t{d.ages.first} + static_cast<std::int64_t>(i); };
  const auto year = [&](std::size_t j) { return std::int64_t{d.years.first} + static_cast<std::int64_t>(j); };
  // Writes one array of cells in the shape of the input matrix, ages down and years across. The
  // values and the errors both go through it, so the two files match cell by cell.
  const auto matrix = [&](const std::vector<double> &x) {
    CsvWriter mw(g.io.dialect);
    mw.Text(d.ageHeading);
    for (std::size_t j = 0; j < col; ++j) mw.Integer(year(j));
    mw.End();
    for (std::size_t i = 0; i < row; ++i) {
      mw.Integer(age(i));
      for (std::size_t j = 0; j < col; ++j) mw.Number(x[i * col + j]);
      mw.End();
    }
    return std::move(mw.Result());
  };
  // The matrix form holds the graduated values alone; the errors go to a second matrix because a
  // cell has room for one number. The columns of the long form are not written at all.
  if (g.wide) {
    out.csv = matrix(grad);
    if (!g.io.seFile.empty()) out.se = matrix(se);
  } else {
    for (const Filter &k : d.keys) w.Text(k.column);
    w.Text(g.year).Text(g.age);
    if (counts) {
      w.Text("deaths").Text("exposure").Text("observed").Text("rate").Text("q").Text("se_ln_rate");
      w.Text("lower_95").Text("upper_95").Text("edf");
    } else {
      w.Text("observed");
      if (d.hasTable) w.Text("table");
      w.Text("graduated");
      if (library) w.Text("se").Text("edf");
    }
    w.End();
    // The years are the outer loop, so the rows come out year by year, while the arrays hold the
    // years of one age side by side. That is why e is computed from i and j.
    for (std::size_t j = 0; j < col; ++j)
      for (std::size_t i = 0; i < row; ++i) {
        const std::size_t e = i * col + j;
        for (const Filter &k : d.keys) w.Text(k.value);
        w.Integer(year(j)).Integer(age(i));
        // A cell without data keeps its row: deaths and exposure are blank, and so is an observed
        // rate that is not finite, while the graduated rate and its bounds are written for all
        // cells.
        if (counts) {
          if (std::isfinite(d.o.raw[e]))
            w.Number(d.o.raw[e]).Number(d.o.weight[e]);
          else
            w.Empty().Empty();
          if (std::isfinite(observed[e]))
            w.Number(observed[e]);
          else
            w.Empty();
          w.Number(m.rate[e]).Number(m.q[e]).Number(se[e]).Number(m.lower[e]).Number(m.upper[e]).Number(edf[e]);
        } else {
          d.o.Write(w, e, d.hasTable);
          w.Number(grad[e]);
          if (library) w.Number(se[e]).Number(edf[e]);
        }
        w.End();
      }
    out.csv = std::move(w.Result());
  }
  // For counts the first two parts of the sum are not listed under these names. The two smoothness
  // terms are, in the library's order: years at 2 and ages at 3.
  if (!counts) {
    Stat(out, "objective", stat[0]);
    Stat(out, "fit", stat[1]);
  }
  Stat(out, "smoothness-years", stat[2]);
  Stat(out, "smoothness-ages", stat[3]);
  if (d.hasTable) Stat(out, "table", stat[4]);
  if (library) DiagnosisStats(out, smoothing, diag.data(), counts);
  // d.o.weight is the exposure here, as this is reached for counts only. No starts are passed,
  // since each row of the grid is a single age with its own deaths.
  if (!g.io.lifeTable.empty())
    out.lifeTable = LifeTable2(g.fit,
                               {row32, col32, g.yearOrder, g.ageOrder, diag[TAVREL_FIT_H], diag[TAVREL_FIT_V], g.yearR,
                                g.ageR, d.o.weight, grad, diag[TAVREL_FIT_DISPERSION]},
                               d.keys, g.year, d.years.first, g.age, d.ages.first, g.io.dialect);

  if (!g.io.plot.empty()) {
    const std::string ageName = g.wide ? d.ageHeading : g.age, yearName = g.wide ? "year" : g.year;
    // Without the fit library there is no diagnosis to read, so the title shows the value from the
    // option.
    const auto shown = [&](const Smoothing &s, double given) {
      return library ? ShownSmoothing(s, g.fit.criterion, diag.data()) : Shown(given);
    };
    tavrel_plot::HeatMap map;
    map.title = std::string(counts ? "Poisson graduation of " + g.fit.deaths + " / " + g.fit.exposure : "Graduation") +
                " over " + ageName + " and " + yearName + ": across " + ageName + ", order " +
                std::to_string(g.ageOrder) + " and smoothing " + shown(smoothing[0], g.ageH) +
                (g.ageR != 0.0 ? " with trend " + Shown(g.ageR) : "") + "; across " + yearName + ", order " +
                std::to_string(g.yearOrder) + " and smoothing " + shown(smoothing[1], g.yearH) +
                (g.yearR != 0.0 ? " with trend " + Shown(g.yearR) : "") + Condition(d.keys);
    map.xlabel = yearName;
    map.ylabel = ageName;
    map.rows = static_cast<int>(row);
    map.cols = static_cast<int>(col);
    map.x0 = d.years.first;
    map.y0 = d.ages.first;
    // Counts: the observed rates D/E against the graduated ones.
    const std::vector<double> &raw = counts ? observed : d.o.raw, &fitted = counts ? m.rate : grad;
    // seen is a copy, so that cells can be blanked for the picture without touching the data.
    // ratio starts as missing and is filled only where there was an observation.
    std::vector<double> seen(raw), ratio(n, kMissing);
    for (std::size_t e = 0; e < n; ++e)
      if (d.o.weight[e] == 0.0) seen[e] = kMissing;  // not observed
    const std::string value = counts ? "rate" : g.wide ? std::string("value") : g.w.value;
    const bool log = LogScale(g.io.log, {&seen, &fitted}, out.notes);
    map.scales.push_back({value + (log ? " (log scale)" : ""), log, false});
    // Rates, none below 0, are compared by their ratio; values of any sign (ln rates, say) by
    // their difference.
    bool rates = true;
    // One observed value below 0 is enough to settle it; cells with weight 0 have no say and a
    // value of exactly 0 still passes for a rate. Log rates such as -4.6 turn the flag off.
    for (std::size_t e = 0; e < n; ++e) rates = rates && !(d.o.weight[e] != 0.0 && raw[e] < 0.0);
    // An observed rate of 0.010 graduated to 0.011 shows as 1.1. Values that may be negative would
    // give ratios without meaning, so -4.6 graduated to -4.5 shows as the difference 0.1.
    const std::string compared = rates ? "graduated / observed" : "graduated - observed";
    map.scales.push_back({compared + (rates ? " (log scale)" : ""), rates, true});
    // Where the observed value is not above 0 the ratio has no place on its scale.
    for (std::size_t e = 0; e < n; ++e)
      if (d.o.weight[e] != 0.0) ratio[e] = !rates ? fitted[e] - raw[e] : raw[e] > 0.0 ? fitted[e] / raw[e] : 0.0;
    // The number at the end of a panel is its scale's position in map.scales: the first two share
    // scale 0 and can be compared by colour, while the third has scale 1. The scales must
    // therefore be pushed in this order.
    map.panels.push_back({"observed", seen, 0});
    map.panels.push_back({"graduated", fitted, 0});
    map.panels.push_back({compared, ratio, 1});
    out.plot = tavrel_plot::Svg(map);
  }
  return out;
}

}  // namespace

std::unique_ptr<Command> MakeGraduateGrid() { return std::make_unique<GraduateGrid>(); }

}  // namespace tavrel_cli
