// Fuzz target of the tool's CSV reader and of its grid input, long and wide (tools/grid_input.h):
// everything graduate-grid does before it calls TavrelL2G, which it then calls on grids of up to
// kMaxGrid cells. Input: a byte of flags (wide, unit weights, zeros missing, weight and table
// files, a subrange of ages and of years, the deaths d and exposures e of the counts model in the
// long format), a byte choosing the delimiter and the decimal mark, the two orders, the two
// subranges as four 32-bit numbers, then the text of the values, of the weights and of the table,
// separated by the bytes FF FE.
//
// Promises held: only InputError and ResourceError leave the reader; a grid that is read lies
// within the library's limits, has arrays of exactly its cells, weights that are finite and not
// negative (1/value or 1 by the rule, with a value above 0 behind each positive one) and at least
// horder*vorder cells with weight where the library's own tests pass; counts are deaths and
// exposures finite and not negative, with deaths only where there is exposure, as the fit
// library takes them; every number that reads back writes as text that reads back to the same
// bits.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "grid_input.h"
#include "library_limits.h"
#include "numbers.h"
#include "sizes.h"
#include "tavrel.h"

namespace {

using namespace tavrel::fuzz;
namespace cli = tavrel_cli;

constexpr std::int64_t kMaxGrid = 2000;
constexpr double kStorage =
    256e6;  // the storage a grid may take here, well within libFuzzer's limit

void Check(bool ok, const char *what) {
  if (!ok) Fail("tool grid", what);
}

std::vector<std::string> Texts(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xff && data[i + 1] == 0xfe && texts.size() < 3) {
      texts.emplace_back();
      ++i;
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  texts.resize(3);
  return texts;
}

std::string RangeText(Input &in) {
  std::int64_t a = static_cast<std::int32_t>(in.U32()), b = static_cast<std::int32_t>(in.U32());
  if (b < a) std::swap(a, b);
  return std::to_string(a) + "-" + std::to_string(b);
}

// Every field that reads as a number writes as the shortest text that reads back to its bits.
void CheckNumbers(const cli::Csv &csv) {
  for (const cli::Record &r : csv.Records())
    for (const cli::Field &f : r.fields) {
      double x = 0.0, y = 0.0;
      if (!cli::ParseReal(cli::Trimmed(f.text), csv.Format().decimal, x) || std::isnan(x)) continue;
      const std::string text = cli::Format(x, csv.Format().decimal);
      Check(cli::ParseReal(text, csv.Format().decimal, y) && Bits(x) == Bits(y),
            "a number does not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.Byte(), dialect = in.Byte();
  cli::GridSettings g;
  g.wide = flags & 1;
  g.w.weights = flags & 2 ? "unit" : "inverse";
  g.w.zeros = flags & 4 ? cli::ZeroRule::kMissing : cli::ZeroRule::kError;
  const bool weightFile = g.wide && (flags & 8), tableFile = g.wide && (flags & 16);
  if (!g.wide && (flags & 8)) g.w.weight = "w";  // a weight column of the long format
  if (!g.wide && (flags & 16)) g.w.table = "t";
  const bool counts = !g.wide && (flags & 128);  // the command refuses counts with --wide
  if (counts) {
    g.fit.deaths = "d";
    g.fit.exposure = "e";
    g.w.weight.clear();  // and takes no weights or table with them
    g.w.table.clear();
  }
  const char delimiters[] = {',', ';', '\t', '|'};
  g.io.dialect.delimiter = delimiters[dialect & 3];
  g.io.dialect.decimal = (dialect & 4) && g.io.dialect.delimiter != ',' ? ',' : '.';
  g.ageOrder = in.Size(1, 4);
  g.yearOrder = in.Size(1, 4);
  const std::string ages = RangeText(in), years = RangeText(in);
  if (flags & 32) g.ages = ages;
  if (flags & 64) g.years = years;
  if (g.wide ? tableFile : !g.w.table.empty()) g.w.factor = 0.5;
  g.ageH = g.yearH = 1.0;

  const std::vector<std::string> texts = Texts(in.Rest(), in.Left());
  cli::SetStorageLimit(kStorage);
  std::optional<cli::GridData> d;
  try {
    std::istringstream values(texts[0]), weights(texts[1]), table(texts[2]);
    const cli::Csv csv(values, "values", g.io.dialect);
    CheckNumbers(csv);
    std::optional<cli::Csv> wcsv, tcsv;
    if (weightFile) wcsv.emplace(weights, "weights", g.io.dialect);
    if (tableFile) tcsv.emplace(table, "table", g.io.dialect);
    d = cli::ReadGrid(g, csv, wcsv ? &*wcsv : nullptr, tcsv ? &*tcsv : nullptr);
  } catch (const cli::InputError &e) {
    Check(std::strlen(e.what()) > 0, "an InputError without a message");
    return 0;
  } catch (const cli::ResourceError &e) {
    Check(std::strstr(e.what(), "out of memory: ") == e.what(),
          "a ResourceError that does not say so");
    return 0;
  }

  const std::int64_t row = d->ages.Count(), col = d->years.Count(), n = row * col;
  Check(row >= 1 && col >= 1 && row <= cli::limits::kMaxElements / col,
        "a grid past the library's cells");
  const bool orders = g.ageOrder >= 1 && g.ageOrder <= 4 && g.yearOrder >= 1 && g.yearOrder <= 4;
  if (orders)
    Check(n <= cli::limits::kMaxBand / cli::limits::BandWidth2(row, col, g.yearOrder, g.ageOrder),
          "a grid past the library's band");
  const cli::Observations &o = d->o;
  Check(o.raw.size() == static_cast<std::size_t>(n) && o.weight.size() == o.raw.size() &&
            o.table.size() == o.raw.size() && o.tweight.size() == o.raw.size(),
        "arrays not of the grid's size");
  Check(d->counts == counts, "counts read as values, or values as counts");
  const bool rule = !counts && (g.wide ? !weightFile : g.w.weight.empty());
  for (std::size_t e = 0; e < o.raw.size(); ++e) {
    if (counts) {  // deaths in raw, exposures in weight
      Check(o.weight[e] >= 0.0 && std::isfinite(o.weight[e]), "an exposure below 0 or not finite");
      if (o.weight[e] > 0.0) Check(o.raw[e] >= 0.0 && std::isfinite(o.raw[e]), "deaths below 0 or not finite");
      if (o.weight[e] == 0.0) Check(!(o.raw[e] != 0.0) || std::isnan(o.raw[e]), "deaths without exposure");
      continue;
    }
    Check(std::isfinite(o.weight[e]) && std::isfinite(o.tweight[e]), "a weight that is not finite");
    if (o.weight[e] != 0.0)
      Check(std::isfinite(o.raw[e]), "a value with weight that is not finite");
    if (o.tweight[e] != 0.0)
      Check(std::isfinite(o.table[e]), "a table value with weight that is not finite");
    if (rule) {
      Check(o.weight[e] >= 0.0, "a rule weight below 0");
      if (g.w.weights == "unit")
        Check(o.weight[e] == 0.0 || o.weight[e] == 1.0, "a unit weight other than 1");
      else if (o.weight[e] > 0.0)
        Check(o.raw[e] > 0.0 && o.weight[e] == 1.0 / o.raw[e],
              "an inverse weight other than 1/value");
    }
  }
  const bool sizes = orders && col >= 2 * g.yearOrder + 1 && row >= 2 * g.ageOrder + 1;
  if (sizes && !o.AnyNegativeWeight())
    Check(o.Positive(g.w.factor.value_or(0.0)) >= std::int64_t{g.ageOrder} * g.yearOrder,
          "fewer cells with weight than the orders need");
  for (const std::string &note : d->notes) Check(!note.empty(), "an empty note");

  if (n > kMaxGrid || counts) return 0;  // the counts model is the fit library's, not linked here
  std::vector<double> grad(static_cast<std::size_t>(n)), stat(5);
  char msg[TAVREL_L2G_MSG_SIZE];
  const double factor = g.w.factor.value_or(0.0);
  tavrel::seam::Reset(-1);
  const std::int32_t rc = TavrelL2G(
      static_cast<std::int32_t>(row), static_cast<std::int32_t>(col), g.yearOrder, g.ageOrder,
      g.yearH, g.ageH, 0.0, 0.0, factor, o.raw.data(), o.weight.data(), grad.data(), stat.data(),
      d->hasTable ? o.tweight.data() : nullptr, d->hasTable ? o.table.data() : nullptr, msg);
  Check(rc == 0 || !CodeText(rc).empty(), "a code that the library does not document");
  return 0;
}
