// tavrel graduate: TavrelL1G over the rows of one sequence, one row an age. The graduated values
// g minimise (1 - F)*sum w*(g - value)^2 + H*sum (D g)^2 + F*sum tw*(g - table)^2, D the
// differences of order K with the trend R; the table is a column, or the rates of another year.
#include <cstdio>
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

struct GraduateSettings {
  Common io;
  Weighting w;
  std::string age = "age", ages, tableYear;
  std::int32_t order = 0;
  double h = 0.0, r = 0.0;
};

class Graduate : public Command {
 public:
  CLI::App *Add(CLI::App &app, Help &help) override;
  Outputs Run() override;
  const Common &Io() const override { return g_.io; }

 private:
  GraduateSettings g_;
};

CLI::App *Graduate::Add(CLI::App &app, Help &help) {
  CLI::App *c = app.add_subcommand("graduate", "Whittaker-Henderson graduation of a sequence (TavrelL1G)");
  help.details[c] =
      ("Graduates the values of one sequence (the rates of one year over the ages, say): the graduated\n"
       "values g minimise (1 - F)*sum w*(g - value)^2 + H*sum (D g)^2 + F*sum tw*(g - table)^2, with D\n"
       "the differences of order K, modified by the trend R so that D vanishes on (1 + R)^age.\n"
       "Writes AGE,observed[,table],graduated; the statistics are objective, fit (sum w*(g - value)^2),\n"
       "smoothness (sum (D g)^2) and table (sum tw*(g - table)^2).");
  AddInput(c, g_.io, true);
  c->add_option("--year", g_.io.year, "only the rows whose column year holds this value")->type_name("VALUE");
  AddWeighting(c, g_.w, true);
  c->add_option("--table-year", g_.tableYear,
                "the table from the rows of this year (same --sex and --where), column --table or --value")
      ->type_name("VALUE")
      ->needs("--factor");
  c->add_option("--age-column", g_.age, "the column of the ages, whole numbers")
      ->type_name("COLUMN")
      ->capture_default_str();
  c->add_option("--ages", g_.ages, "the ages to graduate, within those of the input (default: all)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--order", g_.order, "K: the order of the differences, 1 to 4")->required();
  c->add_option("--h", g_.h, "H: the smoothness factor, above 0")->required()->check(kFinite);
  c->add_option("--r", g_.r, "R: the trend of the differences (default 0)")->check(kFinite);
  AddPicture(c, g_.io, "the observed values, the table and the graduation",
             "a logarithmic scale for the values in the picture");
  c->footer(
      "An age of the range without a row, and a blank or NA value, enter with weight 0; the ages\n"
      "without a row are noted on standard error, as are graduated values not above 0.\n\n"
      "Examples:\n"
      "  tavrel graduate --sex male --year 2014 --order 3 --h 10 us-population-mortality.csv\n"
      "  tavrel graduate --sex male --year 2014 --table-year 2004 --factor 0.3 --order 3 --h 10 \\\n"
      "      us-population-mortality.csv\n"
      "  tavrel graduate --value deaths_rate --weight exposure --table std_q --table-weight w \\\n"
      "      --factor 0.2 --order 2 --h 100 --stats --plot fit.png --log -o graduated.csv rates.csv");
  return c;
}

Outputs Graduate::Run() {
  const GraduateSettings &g = g_;
  if (g.w.factor && g.w.table.empty() && g.tableYear.empty())
    throw UsageError("--factor needs --table or --table-year");
  const Csv csv = Csv::Open(g.io.file, g.io.dialect);
  const std::vector<Filter> filters = Filters(g.io, true);
  const std::vector<const Record *> rows = Chosen(csv, filters);
  const std::size_t ac = csv.Column(g.age, "--age-column");
  Columns cols = Find(csv, g.w);
  const bool hasTable = cols.hasTable || !g.tableYear.empty();
  // The table of another year: the same columns in the rows of that year.
  std::map<std::int32_t, const Record *> tableRows;
  Columns tableCols = cols;
  if (!g.tableYear.empty()) {
    std::vector<Filter> other;
    for (const Filter &f : filters)
      if (f.column != "year") other.push_back(f);
    other.push_back({"year", g.tableYear});
    tableRows = ByAge(csv, Chosen(csv, other), ac);
    tableCols.hasTable = true;
    if (g.w.table.empty()) tableCols.table = cols.value;
    cols.hasTable = false;
  }

  const std::map<std::int32_t, const Record *> byAge = ByAge(csv, rows, ac);
  const Range ages = Within(g.ages, "ages", byAge.begin()->first, byAge.rbegin()->first);
  CheckSequence(ages.Count(), g.order, Span("age", ages));
  const auto n = static_cast<std::size_t>(ages.Count());
  // The tool's five arrays and its output; the library's band and right-hand side.
  const double bytes = static_cast<double>(n) * (5 * 8 + 60 + 8 * (limits::BandWidth1(std::max(g.order, 1)) + 1));
  const std::string what = "graduating " + std::to_string(n) + " ages";
  Observations o = Obtain(bytes, what, [&] { return Observations(n); });
  std::vector<double> grad = Obtain(bytes, what, [&] { return std::vector<double>(n); }), stat(5);

  Outputs out;
  Weigher weigher(g.w, "--weight COLUMN");
  std::vector<std::int32_t> present;
  for (const auto &[a, r] : byAge) {
    if (!ages.Holds(a)) continue;
    present.push_back(a);
    Place p;
    p.age = a;
    Cell c = weigher.Observe(csv, *r, cols, p);
    const auto t = tableRows.find(a);
    if (t != tableRows.end()) {
      const Cell e = weigher.ObserveTable(csv, *t->second, tableCols, p);
      c.table = e.table;
      c.tweight = e.tweight;
    }
    o.Put(static_cast<std::size_t>(std::int64_t{a} - ages.first), c);
  }
  std::int64_t missing = 0;
  const std::string gaps = Gaps(ages, present, missing);
  if (missing > 0) out.notes.push_back(GapNote("age", gaps, missing, false));
  weigher.Finish(out.notes);

  const double factor = g.w.factor.value_or(0.0);
  // Fewer elements with weight than the order leave the graduation undetermined: any polynomial
  // of lower degree through them is as good. Left to the library when its own tests fail.
  if (g.order >= 1 && g.order <= limits::kMaxOrder && ages.Count() >= 2 * g.order + 1 && !o.AnyNegativeWeight()) {
    CheckPositive(o.Positive(factor), ages.Count(), "ages", g.order, "order " + std::to_string(g.order) + " needs",
                  "graduate");
  }

  char msg[TAVREL_L1G_MSG_SIZE];
  const std::int32_t rc =
      TavrelL1G(static_cast<std::int32_t>(n), g.order, g.h, g.r, factor, o.raw.data(), o.weight.data(), grad.data(),
                stat.data(), hasTable ? o.tweight.data() : nullptr, hasTable ? o.table.data() : nullptr, msg);
  if (rc != 0) throw GraduationError(msg, rc, what, bytes);
  const std::vector<std::int64_t> bad = AgesWhere(grad, ages.first, NotFinite);
  if (!bad.empty() || NotFinite(stat[0]))
    throw LibraryError("the graduation is not finite" + (bad.empty() ? std::string() : " at " + AgeList(bad)) +
                       ": the values, weights or h are too extreme for its arithmetic");
  // Rates, not values of any sign: graduated values not above 0 are worth a note.
  const std::vector<std::int64_t> low = AgesWhere(grad, ages.first, NotPositive);
  if (o.Rates() && !low.empty()) out.notes.push_back(NotAboveZero(low.size(), "graduated value", AgeList(low)));

  CsvWriter w(g.io.dialect);
  w.Text(g.age).Text("observed");
  if (hasTable) w.Text("table");
  w.Text("graduated").End();
  for (std::size_t i = 0; i < n; ++i) {
    w.Integer(std::int64_t{ages.first} + static_cast<std::int64_t>(i));
    o.Write(w, i, hasTable);
    w.Number(grad[i]).End();
  }
  out.csv = std::move(w.Result());
  Stat(out, "objective", stat[0]);
  Stat(out, "fit", stat[1]);
  Stat(out, "smoothness", stat[2]);
  if (hasTable) Stat(out, "table", stat[4]);

  if (!g.io.plot.empty()) {
    tavrel_plot::Chart chart;
    chart.title = "Graduation of " + g.w.value + ": order " + std::to_string(g.order) + ", h = " + Shown(g.h) +
                  (g.r != 0.0 ? ", r = " + Shown(g.r) : "") + (hasTable ? ", table share " + Shown(factor) : "") +
                  Condition(filters);
    chart.xlabel = g.age;
    chart.ylabel = g.w.value + (g.io.log ? " (log scale)" : "");
    chart.logy = g.io.log;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<double>(std::int64_t{ages.first} + static_cast<std::int64_t>(i));
    chart.series.push_back({"observed (area by weight)", tavrel_plot::Mark::kPoints, x, o.raw, o.weight, "", ""});
    chart.series.push_back({"graduated", tavrel_plot::Mark::kLine, x, grad, {}, "", "graduated, not above 0"});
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
