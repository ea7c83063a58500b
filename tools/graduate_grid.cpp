// tavrel graduate-grid: TavrelL2G over ages x years, one grid row per age and one grid column per
// year. Across the ages (down a grid column) the differences have order --age-order, factor
// --age-h and trend --age-r: the library's vorder, v and vr. Across the years (along a grid row)
// they have --year-order, --year-h and --year-r: horder, h and hr.
#include <cmath>
#include <optional>

#include "command.h"
#include "grid_input.h"
#include "library_limits.h"
#include "numbers.h"
#include "plot.h"
#include "sizes.h"
#include "tavrel.h"

namespace tavrel_cli {
namespace {

class GraduateGrid : public Command {
 public:
  CLI::App *Add(CLI::App &app, Help &help) override;
  Outputs Run() override;
  const Common &Io() const override { return g_.io; }

 private:
  GridSettings g_;
};

CLI::App *GraduateGrid::Add(CLI::App &app, Help &help) {
  CLI::App *c = app.add_subcommand("graduate-grid", "Whittaker-Henderson graduation of a grid (TavrelL2G)");
  help.details[c] =
      ("Graduates the values of ages x years at once (one grid row per age, one grid column per year):\n"
       "the graduated values g minimise (1 - F)*sum w*(g - value)^2 + F*sum tw*(g - table)^2\n"
       "  + AGE_H*sum (D g)^2 across the ages + YEAR_H*sum (E g)^2 across the years,\n"
       "D of order --age-order down each grid column and E of order --year-order along each grid row.\n"
       "(The library and the Python package call them v, vorder and h, horder.)\n"
       "The input is long (one row per age and year, columns chosen by name) or, with --wide, a matrix:\n"
       "the first column holds the ages and the other columns are headed by their years.\n"
       "Writes [filter columns,]YEAR,AGE,observed[,table],graduated year by year, or with --wide the\n"
       "graduated matrix; the statistics are objective, fit, smoothness-years, smoothness-ages, table.");
  AddInput(c, g_.io, true);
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
  c->add_option("--ages", g_.ages, "the ages, within those of the input (default: all)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--years", g_.years, "the years, within those of the input (default: all)")
      ->check(kRange)
      ->type_name("A-B");
  c->add_option("--age-order", g_.ageOrder, "order of the differences across the ages, 1 to 4 (vorder)")->required();
  c->add_option("--age-h", g_.ageH, "smoothness factor across the ages, above 0 (v)")->required()->check(kFinite);
  c->add_option("--age-r", g_.ageR, "trend of the differences across the ages (vr; default 0)")->check(kFinite);
  c->add_option("--year-order", g_.yearOrder, "order of the differences across the years, 1 to 4 (horder)")->required();
  c->add_option("--year-h", g_.yearH, "smoothness factor across the years, above 0 (h)")->required()->check(kFinite);
  c->add_option("--year-r", g_.yearR, "trend of the differences across the years (hr; default 0)")->check(kFinite);
  AddPicture(c, g_.io, "heat maps of the observed and graduated values and of their ratio",
             "a logarithmic colour scale for the values in the picture");
  c->footer(
      "A cell without a row, and a blank or NA value, enter with weight 0; ages and years without a\n"
      "row are noted on standard error, as are graduated values not above 0.\n\n"
      "Examples:\n"
      "  tavrel graduate-grid --sex female --age-order 3 --age-h 0.1 --year-order 2 --year-h 100 \\\n"
      "      --plot surface.svg --log us-population-mortality.csv\n"
      "  tavrel graduate-grid --wide --weights unit --age-order 2 --age-h 1 --year-order 2 --year-h 1 q.csv");
  return c;
}

Outputs GraduateGrid::Run() {
  const GridSettings &g = g_;
  if (!g.wide && (!g.weightFile.empty() || !g.tableFile.empty()))
    throw UsageError("--weight-file and --table-file need --wide");
  if (g.wide && (g.w.value != "q" || !g.w.weight.empty() || !g.w.table.empty() || !g.w.tweight.empty() ||
                 !g.io.sex.empty() || !g.io.where.empty()))
    throw UsageError("--wide takes no columns or filters: --weight-file and --table-file give the rest");
  if (g.wide && g.w.factor.has_value() != !g.tableFile.empty())
    throw UsageError("--table-file and --factor go together");
  if (!g.wide && g.w.factor && g.w.table.empty()) throw UsageError("--factor needs --table");

  const Csv csv = Csv::Open(g.io.file, g.io.dialect);
  std::optional<Csv> wcsv, tcsv;
  if (!g.weightFile.empty()) wcsv.emplace(Csv::Open(g.weightFile, g.io.dialect));
  if (!g.tableFile.empty()) tcsv.emplace(Csv::Open(g.tableFile, g.io.dialect));
  GridData d = ReadGrid(g, csv, wcsv ? &*wcsv : nullptr, tcsv ? &*tcsv : nullptr);
  const std::size_t row = d.Rows(), col = d.Cols();
  const double bytes = GridBytes(d.ages.Count(), d.years.Count(), g.yearOrder, g.ageOrder);
  const std::string what = "a grid of " + std::to_string(row) + " ages x " + std::to_string(col) + " years";
  std::vector<double> grad = Obtain(bytes, what, [&] { return std::vector<double>(row * col); }), stat(5);

  const double factor = g.w.factor.value_or(0.0);
  char msg[TAVREL_L2G_MSG_SIZE];
  const std::int32_t rc =
      TavrelL2G(static_cast<std::int32_t>(row), static_cast<std::int32_t>(col), g.yearOrder, g.ageOrder, g.yearH,
                g.ageH, g.yearR, g.ageR, factor, d.o.raw.data(), d.o.weight.data(), grad.data(), stat.data(),
                d.hasTable ? d.o.tweight.data() : nullptr, d.hasTable ? d.o.table.data() : nullptr, msg);
  if (rc != 0) throw GraduationError(msg, rc, what, bytes);
  const auto bad = CellsWhere(grad, d.ages.first, d.years.first, col, NotFinite);
  if (!bad.empty() || NotFinite(stat[0]))
    throw LibraryError("the graduation is not finite" + (bad.empty() ? std::string() : " at " + CellList(bad)) +
                       ": the values, weights or smoothness factors are too extreme for its arithmetic");
  Outputs out;
  out.notes = std::move(d.notes);
  const auto low = CellsWhere(grad, d.ages.first, d.years.first, col, NotPositive);
  if (d.o.Rates() && !low.empty()) out.notes.push_back(NotAboveZero(low.size(), "graduated value", CellList(low)));

  CsvWriter w(g.io.dialect);
  const auto age = [&](std::size_t i) { return std::int64_t{d.ages.first} + static_cast<std::int64_t>(i); };
  const auto year = [&](std::size_t j) { return std::int64_t{d.years.first} + static_cast<std::int64_t>(j); };
  if (g.wide) {
    w.Text(d.ageHeading);
    for (std::size_t j = 0; j < col; ++j) w.Integer(year(j));
    w.End();
    for (std::size_t i = 0; i < row; ++i) {
      w.Integer(age(i));
      for (std::size_t j = 0; j < col; ++j) w.Number(grad[i * col + j]);
      w.End();
    }
  } else {
    for (const Filter &k : d.keys) w.Text(k.column);
    w.Text(g.year).Text(g.age).Text("observed");
    if (d.hasTable) w.Text("table");
    w.Text("graduated").End();
    for (std::size_t j = 0; j < col; ++j)
      for (std::size_t i = 0; i < row; ++i) {
        const std::size_t e = i * col + j;
        for (const Filter &k : d.keys) w.Text(k.value);
        w.Integer(year(j)).Integer(age(i));
        d.o.Write(w, e, d.hasTable);
        w.Number(grad[e]).End();
      }
  }
  out.csv = std::move(w.Result());
  Stat(out, "objective", stat[0]);
  Stat(out, "fit", stat[1]);
  Stat(out, "smoothness-years", stat[2]);
  Stat(out, "smoothness-ages", stat[3]);
  if (d.hasTable) Stat(out, "table", stat[4]);

  if (!g.io.plot.empty()) {
    const std::string ageName = g.wide ? d.ageHeading : g.age, yearName = g.wide ? "year" : g.year;
    tavrel_plot::HeatMap map;
    map.title = "Graduation over " + ageName + " and " + yearName + ": across " + ageName + ", order " +
                std::to_string(g.ageOrder) + " and smoothing " + Shown(g.ageH) +
                (g.ageR != 0.0 ? " with trend " + Shown(g.ageR) : "") + "; across " + yearName + ", order " +
                std::to_string(g.yearOrder) + " and smoothing " + Shown(g.yearH) +
                (g.yearR != 0.0 ? " with trend " + Shown(g.yearR) : "") + Condition(d.keys);
    map.xlabel = yearName;
    map.ylabel = ageName;
    map.rows = static_cast<int>(row);
    map.cols = static_cast<int>(col);
    map.x0 = d.years.first;
    map.y0 = d.ages.first;
    const std::string value = g.wide ? std::string("value") : g.w.value;
    map.scales.push_back({value + (g.io.log ? " (log scale)" : ""), g.io.log, false});
    map.scales.push_back({"graduated / observed (log scale)", true, true});
    std::vector<double> shown(d.o.raw), ratio(row * col, kMissing);
    for (std::size_t e = 0; e < shown.size(); ++e) {
      if (d.o.weight[e] == 0.0) shown[e] = kMissing;  // not observed
      // Where the observed value is not above 0 the ratio has no place on its scale.
      else
        ratio[e] = d.o.raw[e] > 0.0 ? grad[e] / d.o.raw[e] : 0.0;
    }
    map.panels.push_back({"observed", shown, 0});
    map.panels.push_back({"graduated", grad, 0});
    map.panels.push_back({"graduated / observed", ratio, 1});
    out.plot = tavrel_plot::Svg(map);
  }
  return out;
}

}  // namespace

std::unique_ptr<Command> MakeGraduateGrid() { return std::make_unique<GraduateGrid>(); }

}  // namespace tavrel_cli
