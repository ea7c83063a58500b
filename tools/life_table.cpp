/*
 * Adds the life table options to a command and turns a finished counts fit into CSV text.
 * LifeTable1 (a sequence) and LifeTable2 (a grid) both pass the fit to Table, which has the fit
 * library fill one flat array with a fixed block of columns per cell. They then write their key
 * columns, and Heading and Row add the table's own columns and end the line.
 */
#include "life_table.h"

#include "fitting.h"
#include "numbers.h"
#include "tavrel/fit.h"

namespace tavrel_cli {
namespace {

// The order is that of the values within a cell's block: Row writes them by position, so a name
// moved here would head the wrong numbers.
const char *const kColumns[TAVREL_FIT_TABLE_COLUMNS] = {"q", "q_se", "q_lower", "q_upper", "l", "d",
                                                        "L", "T", "e", "e_se", "e_lower", "e_upper"};

// A number strictly between lo and hi, or "'text' is not " + what.
CLI::Validator Between(double lo, double hi, const std::string &what) {
  // An empty string tells CLI11 that the value passes. Both bounds are excluded, and "nan" is
  // refused because it fails both comparisons. The decimal mark is '.' here, whatever the dialect
  // of the files.
  return CLI::Validator(
      [lo, hi, what](std::string &text) {
        double x = 0.0;
        return ParseReal(text, '.', x) && x > lo && x < hi ? std::string() : "'" + text + "' is not " + what;
      },
      "");
}

// The library's table, or its failure thrown.
std::vector<double> Table(const FitOptions &f, const CountsFit &fit) {
  const auto cells = static_cast<std::size_t>(fit.row) * static_cast<std::size_t>(fit.col);
  std::vector<double> t(cells * TAVREL_FIT_TABLE_COLUMNS);
  char msg[TAVREL_FIT_MSG_SIZE];
  const std::int32_t open = f.lastAge == "closed" ? 0 : 1;
  // A sequence comes as one row with its ages along the columns, so only the h side of the orders
  // and smoothings is passed for it.
  const std::int32_t rc =
      fit.row == 1 ? TavrelFitLifeTable1(fit.col, fit.horder, fit.h, fit.hr, fit.dispersion, fit.k, fit.first,
                                         fit.exposure.data(),
                                         fit.theta.data(), f.radix, f.level, open, t.data(), msg)
                   : TavrelFitLifeTable2(fit.row, fit.col, fit.horder, fit.vorder, fit.h, fit.v, fit.hr, fit.vr,
                                         fit.dispersion, fit.k, fit.first, fit.exposure.data(), fit.theta.data(), f.radix, f.level, open, 0,
                                         t.data(), msg);
  if (rc != 0) FitFailure(msg, rc, "the life table", static_cast<double>(cells) * 8 * (TAVREL_FIT_TABLE_COLUMNS + 8));
  return t;
}

void Heading(CsvWriter &w) {
  for (const char *c : kColumns) w.Text(c);
  w.End();
}

// cell counts blocks, not values: with 12 columns, cell 2 is t[24] to t[35]. The key columns must
// already be written, since this ends the line.
void Row(CsvWriter &w, const std::vector<double> &t, std::size_t cell) {
  for (std::size_t k = 0; k < TAVREL_FIT_TABLE_COLUMNS; ++k) w.Number(t[cell * TAVREL_FIT_TABLE_COLUMNS + k]);
  w.End();
}

}  // namespace

void AddLifeTable(CLI::App *c, Common &io, FitOptions &f) {
  CLI::Option *t = c->add_option("--life-table", io.lifeTable,
                                 "with --deaths and --exposure: write the life table of the graduated rates, with the "
                                 "standard errors and intervals of q and e, to FILE")
                       ->type_name("FILE");
  c->add_option("--radix", f.radix, "the life table's survivors at its first age (default 100000)")
      ->check(Between(0.0, 1e300, "a number above 0"))
      ->type_name("L0")
      ->needs(t);
  c->add_option("--level", f.level, "the level of the life table's intervals (default 0.95)")
      ->check(Between(0.0, 1.0, "a level between 0 and 1"))
      ->type_name("P")
      ->needs(t);
  c->add_option("--last-age", f.lastAge,
                "the life table's last age: open (that age and over, L = l/mu; default) or closed (a year like the "
                "others, and no life after it)")
      ->check(CLI::IsMember({"open", "closed"}))
      ->type_name("HOW")
      ->needs(t);
}

std::string LifeTable1(const FitOptions &f, const CountsFit &fit, const std::string &ageName, std::int64_t firstAge,
                       const Dialect &dialect) {
  const std::vector<double> t = Table(f, fit);
  CsvWriter w(dialect);
  w.Text(ageName);
  Heading(w);
  for (std::size_t i = 0; i < static_cast<std::size_t>(fit.col); ++i) {
    w.Integer(firstAge + static_cast<std::int64_t>(i));
    Row(w, t, i);
  }
  return std::move(w.Result());
}

std::string LifeTable2(const FitOptions &f, const CountsFit &fit, const std::vector<Filter> &keys,
                       const std::string &yearName, std::int64_t firstYear, const std::string &ageName,
                       std::int64_t firstAge, const Dialect &dialect) {
  const std::vector<double> t = Table(f, fit);
  const auto row = static_cast<std::size_t>(fit.row), col = static_cast<std::size_t>(fit.col);
  CsvWriter w(dialect);
  for (const Filter &k : keys) w.Text(k.column);
  w.Text(yearName).Text(ageName);
  Heading(w);
  // The years run outside and the ages inside, while t is row-major by age, hence the stride of
  // col. With 3 ages and 2 years the cells are written in the order 0, 2, 4, 1, 3, 5.
  for (std::size_t j = 0; j < col; ++j)
    for (std::size_t i = 0; i < row; ++i) {
      for (const Filter &k : keys) w.Text(k.value);
      w.Integer(firstYear + static_cast<std::int64_t>(j)).Integer(firstAge + static_cast<std::int64_t>(i));
      Row(w, t, i * col + j);
    }
  return std::move(w.Result());
}

}  // namespace tavrel_cli
