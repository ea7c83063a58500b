/*
 * Turns parsed CSV data into one dense grid of ages by years, from either a matrix with a column
 * per year or a table with a row per cell. Both layouts take the same path: find the extremes of
 * age and year, settle the ranges, allocate the grid, then put each chosen cell at an offset
 * computed from those ranges. Bad input ends the read with an InputError, while gaps in the data
 * only add notes. The weights are checked last, on the filled grid.
 */
#include "grid_input.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "library_limits.h"
#include "sizes.h"

namespace tavrel_cli {
namespace {

// A wide matrix: ages down the first column, years across the header, both increasing.
struct Matrix {
  std::vector<std::int32_t> ages, years;
  // The records stay owned by the Csv, so it must outlive the matrix.
  std::vector<const Record *> rows;  // the record of each age; the field of year j is j + 1
};

Matrix Wide(const Csv &csv) {
  Matrix m;
  const std::vector<std::string> &head = csv.Header();
  if (head.size() < 2) throw InputError(csv.Name() + ": a matrix needs a column of ages and one column per year");
  for (std::size_t c = 1; c < head.size(); ++c) {
    std::int64_t y = 0;
    // The bounds are tested on the 64-bit value, before the cast below narrows it.
    if (!ParseInteger(head[c], y) || y < INT32_MIN || y > INT32_MAX)
      throw InputError(csv.Name() + ":1: the heading of column " + std::to_string(c + 1) + " is not a year");
    // Strict order also rules out duplicates and makes front() and back() the extremes, which
    // ReadGrid relies on. Gaps are allowed: 2000, 2002 passes, 2000, 2000 does not.
    if (!m.years.empty() && y <= m.years.back())
      throw InputError(csv.Name() + ":1: the years must increase from left to right, and column " +
                       std::to_string(c + 1) + " holds " + std::to_string(y) + " after " +
                       std::to_string(m.years.back()));
    m.years.push_back(static_cast<std::int32_t>(y));
  }
  for (const Record &r : csv.Records()) {
    const std::int32_t a = csv.Integer(r, 0);
    if (!m.ages.empty() && a <= m.ages.back())
      throw InputError(csv.Where(r, 0) + "the ages must increase down the first column, and " + std::to_string(a) +
                       " follows " + std::to_string(m.ages.back()));
    m.ages.push_back(a);
    m.rows.push_back(&r);
  }
  // Callers take front() and back() of the ages without a test of their own.
  if (m.ages.empty()) throw InputError(csv.Name() + " has no rows");
  return m;
}

// The count in missing goes back to the caller as well, which the long layout needs for its tally
// of single missing cells.
void NoteGaps(const Range &r, const std::vector<std::int32_t> &present, const std::string &noun, bool matrix,
              std::vector<std::string> &notes, std::int64_t &missing) {
  const std::string gaps = Gaps(r, present, missing);
  if (missing > 0) notes.push_back(GapNote(noun, gaps, missing, matrix));
}

void CheckWeights(const GridSettings &g, const GridData &d) {
  const std::int32_t horder = g.yearOrder, vorder = g.ageOrder;
  const auto valid = [](std::int32_t k) { return k >= 1 && k <= limits::kMaxOrder; };
  // Only where the library's own tests of the sizes, the orders and the weights pass: otherwise
  // its code says what is wrong.
  if (!valid(horder) || !valid(vorder) || d.years.Count() < 2 * horder + 1 || d.ages.Count() < 2 * vorder + 1 ||
      d.o.AnyNegativeWeight())
    return;
  // An unset factor counts as 0.
  const double factor = g.w.factor.value_or(0.0);
  // The number needed is the product of the orders, 6 for orders 2 and 3, widened to 64 bits
  // before multiplying.
  CheckPositive(
      d.o.Positive(factor), d.ages.Count() * d.years.Count(), "cells", std::int64_t{horder} * vorder,
      "orders " + std::to_string(horder) + " across the years and " + std::to_string(vorder) + " across the ages need",
      "graduate", d.counts ? "exposure above 0" : "a positive weight");
}

}  // namespace

// Estimates bytes as a double, so that the cell count n cannot overflow an integer. For 100 x 50
// cells and a width of 10, the tool's part is 5000 * 100 + 5000 * 8 * 11 = 940000; for 50 x 100 at
// the same width, the five transposed arrays raise it to 1140000.
double GridBytes(std::int64_t row, std::int64_t col, std::int32_t horder, std::int32_t vorder, bool library) {
  const double n = static_cast<double>(row) * static_cast<double>(col);
  const std::int32_t h = std::max(horder, 1), v = std::max(vorder, 1);
  const std::int64_t width = limits::BandWidth2(row, col, h, v);
  const double w = static_cast<double>(width);
  // The tool: five arrays and some 60 bytes of output a cell. The library: the band, the
  // right-hand side and, for a grid solved transposed, five transposed arrays. The fit library
  // instead, and the tool's standard errors, edf and some 120 bytes more of output a cell.
  const double tool = n * (5 * 8 + 60) + n * 8 * (w + 1 + (row < col ? 5 : 0));
  if (!library) return tool;
  return tool + limits::FitBytes(row * col, width, std::min(row, col)) + n * (6 * 8 + 120);
}

// The weights and table pointers may be null and are read only for a wide matrix; the long layout
// finds its columns in csv itself.
GridData ReadGrid(const GridSettings &g, const Csv &csv, const Csv *weights, const Csv *table) {
  GridData d;
  // Must run after d.ages and d.years are set and before the first Put, since both the size and
  // the offsets come from them.
  const auto allocate = [&] {
    CheckGrid(d.ages.Count(), d.years.Count(), g.yearOrder, g.ageOrder, Span("age", d.ages), Span("year", d.years));
    const double bytes = GridBytes(d.ages.Count(), d.years.Count(), g.yearOrder, g.ageOrder, g.Library());
    d.o = Obtain(
        bytes, "a grid of " + std::to_string(d.ages.Count()) + " ages x " + std::to_string(d.years.Count()) + " years",
        [&] { return Observations(d.Rows() * d.Cols()); });
  };
  // Row-major offset: with ages from 60, years from 2000 and 10 columns, age 62 in 2003 is 2 * 10
  // + 3 = 23. Both arguments must lie in the ranges, or the cast of a negative difference gives a
  // huge index; the loops test Holds first.
  const auto at = [&](std::int64_t age, std::int64_t year) {
    return static_cast<std::size_t>(age - d.ages.first) * d.Cols() + static_cast<std::size_t>(year - d.years.first);
  };
  Weigher weigher(g.w, g.wide ? "--weight-file FILE" : "--weight COLUMN", !g.wide);
  Counter counter;
  d.counts = g.fit.Counts() && !g.wide;  // the command refuses counts in a matrix

  if (g.wide) {
    const Matrix m = Wide(csv);
    std::optional<Matrix> wm, tm;
    // Equal ages and years let the loops below use the same i and j in all the matrices.
    const auto same = [&](const Csv &other) {
      Matrix o = Wide(other);
      if (o.ages != m.ages || o.years != m.years)
        throw InputError(other.Name() + ": its ages and years are not those of " + csv.Name());
      return o;
    };
    if (weights) wm = same(*weights);
    if (table) tm = same(*table);
    d.hasTable = table != nullptr;
    d.ageHeading = csv.Header()[0];
    d.ageReach = Beyond(g.ages, "ages", m.ages.front(), m.ages.back());
    d.yearReach = Beyond(g.years, "years", m.years.front(), m.years.back());
    d.ages = d.ageReach.all;
    d.years = d.yearReach.all;
    allocate();
    for (std::size_t i = 0; i < m.ages.size(); ++i) {
      // Skipped before any field is read, so cells outside the chosen ranges may hold anything.
      if (!d.ages.Holds(m.ages[i])) continue;
      for (std::size_t j = 0; j < m.years.size(); ++j) {
        if (!d.years.Holds(m.years[j])) continue;
        Place p;
        p.age = m.ages[i];
        p.year = m.years[j];
        p.grid = p.wide = true;
        p.column = j + 1;
        Cell e;
        const Record &r = *m.rows[i];
        // A missing value leaves e as constructed, and it is still put in the grid. Its weight is
        // then not read, so a gap in the weight file matters only beside a value.
        if (!Csv::Missing(r.fields[j + 1])) {
          e.raw = csv.Number(r, j + 1);
          if (wm) {
            const Record &wr = *wm->rows[i];
            if (Csv::Missing(wr.fields[j + 1]))
              throw InputError(weights->Where(wr, j + 1) + "the weight of a value is missing");
            e.weight = weights->Number(wr, j + 1);
          } else {
            p.csv = &csv;
            p.record = &r;
            e.weight = weigher.Rule(e.raw, p);
          }
        }
        // Independent of the observed value: a table entry is kept even where that is missing. Its
        // weight comes from the rule even when a weight file is given, with p now pointing at the
        // table's record.
        if (tm) {
          const Record &tr = *tm->rows[i];
          if (!Csv::Missing(tr.fields[j + 1])) {
            e.table = table->Number(tr, j + 1);
            p.csv = table;
            p.record = &tr;
            e.tweight = weigher.Rule(e.table, p);
          }
        }
        d.o.Put(at(p.age, p.year), e);
      }
    }
    std::int64_t missing = 0;
    NoteGaps(d.ageReach.data, m.ages, "age", true, d.notes, missing);
    NoteGaps(d.yearReach.data, m.years, "year", true, d.notes, missing);
  } else {
    const std::vector<Filter> filters = Filters(g.io, false);
    const std::vector<const Record *> rows = Chosen(csv, filters);
    const std::size_t ac = csv.Column(g.age, "--age-column"), yc = csv.Column(g.year, "--year-column");
    Columns cols;
    CountColumns countCols;
    if (d.counts)
      countCols = FindCounts(csv, g.fit.deaths, g.fit.exposure);
    else
      cols = Find(csv, g.w);
    d.hasTable = cols.hasTable;
    d.keys = filters;
    // Serves twice: it detects duplicates, and it later yields the cells by age and then year,
    // whatever the order of the file.
    std::map<std::pair<std::int32_t, std::int32_t>, const Record *> seen;
    std::int32_t firstAge = 0, lastAge = 0, firstYear = 0, lastYear = 0;
    for (const Record *r : rows) {
      const std::int32_t a = csv.Integer(*r, ac), y = csv.Integer(*r, yc);
      // On a duplicate, emplace keeps the first entry, so the message can name its line. This
      // comes before the ranges are applied, so duplicates outside them are refused too.
      const auto [it, fresh] = seen.emplace(std::make_pair(a, y), r);
      if (!fresh)
        throw InputError(csv.Name() + ":" + std::to_string(r->line) + ": a second row for " + g.age + " " +
                         std::to_string(a) + " in " + g.year + " " + std::to_string(y) + " (the first is line " +
                         std::to_string(it->second->line) + "); choose the rows with --sex or --where");
      // The first row sets all four extremes; starting from 0 would stretch ages 60 to 90 down to
      // 0.
      if (seen.size() == 1) firstAge = lastAge = a, firstYear = lastYear = y;
      firstAge = std::min(firstAge, a);
      lastAge = std::max(lastAge, a);
      firstYear = std::min(firstYear, y);
      lastYear = std::max(lastYear, y);
    }
    d.ageReach = Beyond(g.ages, "ages", firstAge, lastAge);
    d.yearReach = Beyond(g.years, "years", firstYear, lastYear);
    d.ages = d.ageReach.all;
    d.years = d.yearReach.all;
    allocate();
    std::set<std::int32_t> ages, years;
    std::int64_t present = 0;
    for (const auto &[key, r] : seen) {  // only the chosen cells: a row outside them may hold anything
      if (!d.ages.Holds(key.first) || !d.years.Holds(key.second)) continue;
      Place p;
      p.age = key.first;
      p.year = key.second;
      p.grid = true;
      d.o.Put(at(p.age, p.year), d.counts ? counter.Observe(csv, *r, countCols, p) : weigher.Observe(csv, *r, cols, p));
      ages.insert(key.first);
      years.insert(key.second);
      ++present;
    }
    std::int64_t missingAges = 0, missingYears = 0;
    // Within the data's ages and years: the cells beyond them are noted by the command.
    const Range dataAges = d.ageReach.data, dataYears = d.yearReach.data;
    NoteGaps(dataAges, {ages.begin(), ages.end()}, "age", false, d.notes, missingAges);
    NoteGaps(dataYears, {years.begin(), years.end()}, "year", false, d.notes, missingYears);
    // Cells of wholly missing ages or years are already noted, so they are taken out, and those in
    // both are added back once. With 10 ages, 5 years, 25 cells present, 1 age and 2 years
    // missing: 50 - 25 - 5 - 20 + 2 = 2.
    const std::int64_t others = dataAges.Count() * dataYears.Count() - present - missingAges * dataYears.Count() -
                                missingYears * dataAges.Count() + missingAges * missingYears;
    if (others > 0)
      d.notes.push_back(std::to_string(others) +
                        (others == 1 ? " other cell has no row: it enters" : " other cells have no row: they enter") +
                        " with weight 0");
  }
  // Called once the last cell has been observed, whichever layout was read.
  weigher.Finish(d.notes);
  counter.Finish();
  CheckWeights(g, d);
  return d;
}

}  // namespace tavrel_cli
