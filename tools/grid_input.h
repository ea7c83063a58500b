// The input of graduate-grid: the cells of ages x years, one grid row per age and one grid column
// per year, from a long file (one row per age and year, columns chosen by name) or a wide matrix
// (ages down the first column, years across the header, each increasing; --weight-file and
// --table-file of the same shape); for the counts model, the deaths and exposures of a long file
// (observe.h). Everything that can be known before TavrelL2G (or the fit library) is called is
// settled here: the sizes against the library's limits, the storage, the weights, the gaps (ages
// and years of the range without a row, which enter with weight 0 and are noted; ages and years
// asked for beyond the data's, missing cells too, which the command notes) and whether enough
// cells carry weight for the orders.
#ifndef TAVREL_TOOLS_GRID_INPUT_H
#define TAVREL_TOOLS_GRID_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "csv.h"
#include "numbers.h"
#include "observe.h"
#include "rows.h"
#include "settings.h"

namespace tavrel_cli {

struct GridSettings {
  Common io;
  Weighting w;
  FitOptions fit;
  std::string age = "age", year = "year", ages, years, weightFile, tableFile;
  std::string exposures;  // age groups: the long file of the exposures by single age and year
  bool wide = false;
  // Across the ages, down a grid column (the library's vorder, v, vr); across the years, along a
  // grid row (horder, h, hr). A smoothing of 0 is not given: the fit library chooses it.
  std::int32_t ageOrder = 2, yearOrder = 2;
  double ageH = 0.0, yearH = 0.0, ageR = 0.0, yearR = 0.0;

  // Whether the fit library graduates: for counts, a smoothing to choose, or standard errors.
  bool Library() const { return fit.Counts() || ageH == 0.0 || yearH == 0.0 || fit.se || !io.seFile.empty(); }
};

struct GridData {
  Range ages, years;  // the grid rows and columns
  Reach ageReach, yearReach;  // those, and the part of each that the data cover
  Observations o{0};  // row-major: age i, year j at i*cols + j
  bool hasTable = false;
  bool counts = false;       // o holds deaths (raw) and exposures (weight)
  std::vector<Filter> keys;  // the filters, repeated in the long output
  std::string ageHeading;    // the heading of the ages in a wide matrix
  std::vector<std::string> notes;

  bool Extended() const { return ageReach.Extended() || yearReach.Extended(); }
  std::size_t Rows() const { return static_cast<std::size_t>(ages.Count()); }
  std::size_t Cols() const { return static_cast<std::size_t>(years.Count()); }
};

// The storage of a graduation of row x col cells, the tool's arrays and output and the library's
// band, in bytes; with library, the fit library's storage and the tool's standard errors.
double GridBytes(std::int64_t row, std::int64_t col, std::int32_t horder, std::int32_t vorder, bool library);

// csv holds the values; weights and table the matrices of --weight-file and --table-file (null
// when not given). Throws InputError, or ResourceError when the grid does not fit in memory.
GridData ReadGrid(const GridSettings &g, const Csv &csv, const Csv *weights, const Csv *table);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_GRID_INPUT_H
