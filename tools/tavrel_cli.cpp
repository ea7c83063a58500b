// tavrel: graduation of mortality rates from the command line, over the shared library.
//
//   tavrel graduate | graduate-grid | fit  [options] [file.csv]
//
// Reads rates as "sex,year,age,q" lines after a header (the form of the bundled data) and writes
// CSV to standard output, every number with 17 significant digits so that it reads back to the
// same double. The statistics go to standard error as "# name value" lines. An age or year of the
// chosen ranges that has no rate in the input enters with weight 0, the library's missing value.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mortality_table.h"
#include "options.h"
#include "tavrel.h"

namespace tavrel_cli {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;    // the library returned a code, or memory ran out
constexpr int kBadInput = 2;  // the command line or the input file

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

const char kUsage[] =
    "Usage: tavrel COMMAND [OPTIONS] [FILE]\n"
    "\n"
    "Graduates mortality rates read from FILE, or from standard input when FILE is absent or \"-\".\n"
    "The input is CSV with the header line sex,year,age,q and one rate a line, e.g.\n"
    "male,2014,65,0.01555. The output is CSV on standard output, numbers with 17 significant\n"
    "digits; the statistics go to standard error as \"# name value\" lines.\n"
    "\n"
    "Commands:\n"
    "  graduate       Whittaker-Henderson graduation of one year over the ages\n"
    "  graduate-grid  Whittaker-Henderson graduation over ages and years at once\n"
    "  fit            a polynomial in age fitted to ln q or logit q of one year\n"
    "\n"
    "'tavrel COMMAND --help' shows the options of a command.\n"
    "Exit status: 0 done; 1 the library returned a code (its message on standard error) or\n"
    "memory ran out; 2 a bad command line or input.\n";

const char kGraduateHelp[] =
    "Usage: tavrel graduate --sex SEX --year YEAR --order K --h H [OPTIONS] [FILE]\n"
    "\n"
    "Graduates the rates of one year over the ages (TavrelL1G): the graduated rates g minimise\n"
    "sum w*(g - q)^2 + H*sum (D g)^2, D the differences of order K with trend R.\n"
    "Writes age,observed,graduated; then the statistics objective, fit (sum w*(g - q)^2) and\n"
    "smoothness (sum (D g)^2) on standard error.\n"
    "\n"
    "  --sex SEX        the rates of this sex (male or female in the bundled data)\n"
    "  --year YEAR      the calendar year\n"
    "  --order K        order of the differences, 1 to 4\n"
    "  --h H            smoothness factor, above 0\n"
    "  --r R            trend of the differences: D vanishes on (1 + R)^age (default 0)\n"
    "  --ages A-B       the ages to graduate, within those of the input (default: all)\n"
    "  --weights W      inverse: w = 1/q, the default; unit: w = 1\n"
    "\n"
    "An age without a rate in the input has weight 0 and an empty observed column.\n";

const char kGridHelp[] =
    "Usage: tavrel graduate-grid --sex SEX --age-order K --age-h V --year-order L --year-h H\n"
    "                            [OPTIONS] [FILE]\n"
    "\n"
    "Graduates the rates of ages x years at once (TavrelL2G, one grid row per age and one\n"
    "column per year): the graduated rates g minimise sum w*(g - q)^2 + V*sum (D g)^2 over the\n"
    "ages + H*sum (E g)^2 over the years, D of order K and E of order L.\n"
    "Writes sex,year,age,observed,graduated, year by year; then the statistics objective, fit,\n"
    "smoothness-years and smoothness-ages on standard error.\n"
    "\n"
    "  --sex SEX         the rates of this sex (male or female in the bundled data)\n"
    "  --age-order K     order of the differences over the ages, 1 to 4\n"
    "  --age-h V         smoothness factor over the ages, above 0\n"
    "  --age-r R         trend of the differences over the ages (default 0)\n"
    "  --year-order L    order of the differences over the years, 1 to 4\n"
    "  --year-h H        smoothness factor over the years, above 0\n"
    "  --year-r R        trend of the differences over the years (default 0)\n"
    "  --ages A-B        the ages, within those of the input (default: all)\n"
    "  --years A-B       the years, within those of the input (default: all)\n"
    "  --weights W       inverse: w = 1/q, the default; unit: w = 1\n"
    "\n"
    "A cell without a rate in the input has weight 0 and an empty observed column.\n";

const char kFitHelp[] =
    "Usage: tavrel fit --sex SEX --year YEAR --ages A-B --powers P-Q [OPTIONS] [FILE]\n"
    "\n"
    "Fits P(age) = sum c_k*age^k, k = P..Q, to ln q at the ages A-B of one year by least\n"
    "squares with equal weights w (MortFn scales them to sum to the number of data ages), and\n"
    "evaluates the fitted rates at the output ages. Writes age,observed,fitted, observed empty\n"
    "where the input has no rate; then the statistics deviation-transformed\n"
    "(sum w*(P - ln q)^2), deviation-rates (sum w*(fitted - q)^2) and the coefficients age^k\n"
    "on standard error.\n"
    "\n"
    "  --sex SEX       the rates of this sex (male or female in the bundled data)\n"
    "  --year YEAR     the calendar year\n"
    "  --ages A-B      the data ages, within those of the input, at most 121 of them\n"
    "  --powers P-Q    the powers of age, at most 10 of them; P may be negative (e.g. -1-2)\n"
    "  --out A-B       the output ages, at or above 0 (default: the data ages)\n"
    "  --logit         fit logit q = ln(q/(1 - q)) instead of ln q\n"
    "  --force         fit the force of mortality -ln(1 - q) at mid-year ages and return to\n"
    "                  rates by Simpson's rule over each year of age\n"
    "\n"
    "A data age without a rate in the input has weight 0.\n";

void Number(double x) { std::printf("%.17g", x); }

void Statistic(const char *name, double x) { std::fprintf(stderr, "# %s %.17g\n", name, x); }

// The library's message for a graduation code: its first line, without the declaration block.
int LibraryFailure(const char *command, const char *msg) {
  const std::string text = msg;
  std::fprintf(stderr, "tavrel %s: %s\n", command, text.substr(0, text.find("\r\n")).c_str());
  return kFailed;
}

const char *MortFnMeaning(int32_t code) {
  switch (code) {
    case 1: return "the highest power is below the lowest";
    case 2: return "fewer data ages than coefficients";
    case 3: return "the last output age is below the first";
    case 4: return "an output age below 0";
    case 5: return "a data age below 0";
    case 6: return "more than 10 coefficients";
    case 7: return "more than 121 data ages";
    case 8: return "a negative power of age 0";
    case -1: return "the normal equations could not be solved";
    default: return "unknown code";
  }
}

MortalityTable Read(const Options &o, const std::string &sex) {
  if (o.File() == "-") return ReadMortality(std::cin, "standard input", sex);
  return ReadMortality(o.File(), sex);
}

std::string Show(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

std::optional<Range> Chosen(const Options &o, const char *name) {
  return o.Has(name) ? std::optional<Range>(o.Span(name)) : std::nullopt;
}

// The chosen range of option name, or first..last, the range of the input, which it must lie within.
Range Within(const std::optional<Range> &chosen, const char *name, int first, int last) {
  if (!chosen) return Range{first, last};
  if (chosen->first < first || chosen->last > last)
    throw std::runtime_error(std::string("--") + name + " " + std::to_string(chosen->first) + "-" +
                             std::to_string(chosen->last) + " lies outside the " + name + " of the input, " +
                             std::to_string(first) + "-" + std::to_string(last));
  return *chosen;
}

void RequireYear(const MortalityTable &t, int32_t year) {
  if (!t.HasYear(year))
    throw std::runtime_error("year " + std::to_string(year) + " is not in the input (its years are " +
                             std::to_string(t.firstYear) + "-" + std::to_string(t.lastYear) + ")");
}

bool InverseWeights(const Options &o) { return o.Choice("weights", {"inverse", "unit"}, "inverse") == "inverse"; }

// The observed rate and its weight, weight 0 and NaN where the input has none.
void Observe(const MortalityTable &t, int year, int age, bool inverse, double &raw, double &weight) {
  if (!t.Has(year, age)) {
    raw = kMissing;
    weight = 0.0;
    return;
  }
  raw = t.At(year, age);
  if (inverse && !(raw > 0.0))
    throw std::runtime_error("inverse weights need q above 0, and q is " + Show(raw) + " at age " +
                             std::to_string(age) + " in " + std::to_string(year) + "; try --weights unit");
  weight = inverse ? 1.0 / raw : 1.0;
}

int Graduate(const Options &o) {
  const std::string sex = o.Text("sex");
  const int32_t year = o.Int("year"), order = o.Int("order");
  const double h = o.Real("h"), r = o.Real("r", 0.0);
  const std::optional<Range> chosen = Chosen(o, "ages");
  const bool inverse = InverseWeights(o);
  const MortalityTable t = Read(o, sex);
  RequireYear(t, year);
  const Range ages = Within(chosen, "ages", t.firstAge, t.lastAge);

  const auto n = static_cast<std::size_t>(ages.Count());
  std::vector<double> raw(n), weight(n), grad(n), stat(5);
  for (std::size_t i = 0; i < n; ++i) Observe(t, year, ages.first + static_cast<int>(i), inverse, raw[i], weight[i]);
  char msg[TAVREL_L1G_MSG_SIZE];
  if (TavrelL1G(static_cast<int32_t>(n), order, h, r, 0.0, raw.data(), weight.data(), grad.data(), stat.data(),
                nullptr, nullptr, msg) != 0)
    return LibraryFailure("graduate", msg);

  std::printf("age,observed,graduated\n");
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("%d,", ages.first + static_cast<int>(i));
    if (weight[i] != 0.0) Number(raw[i]);
    std::printf(",");
    Number(grad[i]);
    std::printf("\n");
  }
  Statistic("objective", stat[0]);
  Statistic("fit", stat[1]);
  Statistic("smoothness", stat[2]);
  return kDone;
}

int GraduateGrid(const Options &o) {
  const std::string sex = o.Text("sex");
  const int32_t vorder = o.Int("age-order"), horder = o.Int("year-order");
  const double v = o.Real("age-h"), h = o.Real("year-h");
  const double vr = o.Real("age-r", 0.0), hr = o.Real("year-r", 0.0);
  const std::optional<Range> chosenAges = Chosen(o, "ages"), chosenYears = Chosen(o, "years");
  const bool inverse = InverseWeights(o);
  const MortalityTable t = Read(o, sex);
  const Range ages = Within(chosenAges, "ages", t.firstAge, t.lastAge);
  const Range years = Within(chosenYears, "years", t.firstYear, t.lastYear);

  // One grid row per age, one column per year: element (i, j) at i*col + j.
  const auto row = static_cast<std::size_t>(ages.Count()), col = static_cast<std::size_t>(years.Count());
  std::vector<double> raw(row * col), weight(row * col), grad(row * col), stat(5);
  for (std::size_t i = 0; i < row; ++i)
    for (std::size_t j = 0; j < col; ++j)
      Observe(t, years.first + static_cast<int>(j), ages.first + static_cast<int>(i), inverse, raw[i * col + j],
              weight[i * col + j]);
  char msg[TAVREL_L2G_MSG_SIZE];
  if (TavrelL2G(static_cast<int32_t>(row), static_cast<int32_t>(col), horder, vorder, h, v, hr, vr, 0.0, raw.data(),
                weight.data(), grad.data(), stat.data(), nullptr, nullptr, msg) != 0)
    return LibraryFailure("graduate-grid", msg);

  std::printf("sex,year,age,observed,graduated\n");
  for (std::size_t j = 0; j < col; ++j)
    for (std::size_t i = 0; i < row; ++i) {
      const std::size_t e = i * col + j;
      std::printf("%s,%d,%d,", sex.c_str(), years.first + static_cast<int>(j), ages.first + static_cast<int>(i));
      if (weight[e] != 0.0) Number(raw[e]);
      std::printf(",");
      Number(grad[e]);
      std::printf("\n");
    }
  Statistic("objective", stat[0]);
  Statistic("fit", stat[1]);
  Statistic("smoothness-years", stat[2]);
  Statistic("smoothness-ages", stat[3]);
  return kDone;
}

int Fit(const Options &o) {
  const std::string sex = o.Text("sex");
  const int32_t year = o.Int("year");
  const Range powers = o.Span("powers");
  const Range data = o.Span("ages");
  const Range out = o.Has("out") ? o.Span("out") : data;
  const int32_t logit = o.Flag("logit") ? 1 : 0, force = o.Flag("force") ? 1 : 0;
  const MortalityTable t = Read(o, sex);
  RequireYear(t, year);
  Within(data, "ages", t.firstAge, t.lastAge);

  const auto nd = static_cast<std::size_t>(data.Count());
  std::vector<double> raw(nd), weight(nd);
  for (std::size_t i = 0; i < nd; ++i) Observe(t, year, data.first + static_cast<int>(i), false, raw[i], weight[i]);
  // MortFn writes nothing when there are more than 10 coefficients, so that is all the room needed.
  const int64_t nc = powers.Count() < 10 ? powers.Count() : 10;
  std::vector<double> grad(static_cast<std::size_t>(out.Count())), stat(static_cast<std::size_t>(2 + nc));
  const int32_t rc = MortFn(data.first, data.last, out.first, out.last, powers.first, powers.last, force, logit,
                            raw.data(), weight.data(), grad.data(), stat.data());
  if (rc != 0) {
    std::fprintf(stderr, "tavrel fit: MortFn returned %" PRId32 ": %s\n", rc, MortFnMeaning(rc));
    return kFailed;
  }

  std::printf("age,observed,fitted\n");
  for (int64_t a = out.first; a <= out.last; ++a) {
    std::printf("%" PRId64 ",", a);
    if (t.Has(year, static_cast<int>(a))) Number(t.At(year, static_cast<int>(a)));
    std::printf(",");
    Number(grad[static_cast<std::size_t>(a - out.first)]);
    std::printf("\n");
  }
  Statistic("deviation-transformed", stat[0]);
  Statistic("deviation-rates", stat[1]);
  for (int64_t k = 0; k < nc; ++k)
    Statistic(("age^" + std::to_string(powers.first + k)).c_str(), stat[static_cast<std::size_t>(2 + k)]);
  return kDone;
}

struct Command {
  const char *name;
  const char *help;
  std::set<std::string> valued, flags;
  int (*run)(const Options &);
};

const Command kCommands[] = {
    {"graduate", kGraduateHelp, {"sex", "year", "order", "h", "r", "ages", "weights"}, {}, Graduate},
    {"graduate-grid", kGridHelp,
     {"sex", "age-order", "age-h", "age-r", "year-order", "year-h", "year-r", "ages", "years", "weights"}, {},
     GraduateGrid},
    {"fit", kFitHelp, {"sex", "year", "ages", "powers", "out"}, {"logit", "force"}, Fit},
};

int Main(int argc, char **argv) {
  const std::string name = argc > 1 ? argv[1] : "";
  if (name == "--help" || name == "help") {
    std::fputs(kUsage, stdout);
    return kDone;
  }
  const Command *command = nullptr;
  for (const Command &c : kCommands)
    if (name == c.name) command = &c;
  if (command == nullptr) {
    if (name.empty())
      std::fputs(kUsage, stderr);
    else
      std::fprintf(stderr, "tavrel: unknown command '%s'\nTry 'tavrel --help'.\n", name.c_str());
    return kBadInput;
  }
  int status = kDone;
  try {
    const Options o(std::vector<std::string>(argv + 2, argv + argc), command->valued, command->flags);
    if (o.Help()) {
      std::fputs(command->help, stdout);
      return kDone;
    }
    status = command->run(o);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "tavrel %s: %s\nTry 'tavrel %s --help'.\n", command->name, e.what(), command->name);
    return kBadInput;
  } catch (const std::runtime_error &e) {  // the input
    std::fprintf(stderr, "tavrel %s: %s\n", command->name, e.what());
    return kBadInput;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "tavrel %s: out of memory\n", command->name);
    return kFailed;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavrel %s: %s\n", command->name, e.what());
    return kFailed;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tavrel %s: cannot write the output\n", command->name);
    return kFailed;
  }
  return status;
}

}  // namespace
}  // namespace tavrel_cli

int main(int argc, char **argv) { return tavrel_cli::Main(argc, argv); }
