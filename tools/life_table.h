// The life table of a counts graduation (--life-table FILE), from the fit library's
// TavrelFitLifeTable1 and TavrelFitLifeTable2: for each age of a sequence, or each age of each year
// of a grid, q with its standard error and interval, l, d, L, T, and e with its standard error and
// interval, as CSV. The force of mortality is constant within each year of age; the last age is
// open (the age and over) or closes the table (--last-age); --radix is l at the first age and
// --level the level of the intervals.
#ifndef TAVREL_TOOLS_LIFE_TABLE_H
#define TAVREL_TOOLS_LIFE_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "csv.h"
#include "rows.h"
#include "settings.h"

namespace tavrel_cli {

// --life-table, and --radix, --level and --last-age, which need it.
void AddLifeTable(CLI::App *c, Common &io, FitOptions &f);

// A counts fit of a sequence or a grid, as the fit library took it and gave it: ages down the grid
// rows, years along them (a sequence: one year, col the ages), theta and exposure row-major.
struct CountsFit {
  std::int32_t row, col, horder, vorder;
  double h, v, hr, vr;
  const std::vector<double> &exposure, &theta;
  double dispersion = 1.0;                 // phi of the fit
  std::int32_t k = 0;                      // grouped deaths: the groups, and their first ages
  const std::int32_t *first = nullptr;
};

// "age,q,q_se,q_lower,q_upper,l,d,L,T,e,e_se,e_lower,e_upper" from firstAge on, for a sequence.
std::string LifeTable1(const FitOptions &f, const CountsFit &fit, const std::string &ageName, std::int64_t firstAge,
                       const Dialect &dialect);
// The same for a grid, a year's table after another, each row opened by the filters' values
// and the year: "[keys,]year,age,q,...".
std::string LifeTable2(const FitOptions &f, const CountsFit &fit, const std::vector<Filter> &keys,
                       const std::string &yearName, std::int64_t firstYear, const std::string &ageName,
                       std::int64_t firstAge, const Dialect &dialect);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_LIFE_TABLE_H
