// tavrel solve: SolvEq on a dense system a*x = b, one equation a line, and its largest residual
// max_i |(a*x)_i - b_i|.
#include <cmath>

#include "command.h"
#include "library_limits.h"
#include "numbers.h"
#include "sizes.h"
#include "tavrel.h"

namespace tavrel_cli {
namespace {

struct SolveSettings {
  Common io;
  std::string rhs;
};

class Solve : public Command {
 public:
  CLI::App *Add(CLI::App &app, Help &help) override;
  Outputs Run() override;
  const Common &Io() const override { return s_.io; }

 private:
  // The parser writes into these fields by reference, so this object must live until parsing is
  // done; Run reads them afterwards.
  SolveSettings s_;
};

CLI::App *Solve::Add(CLI::App &app, Help &help) {
  CLI::App *c = app.add_subcommand("solve", "A dense linear system a*x = b with its residual (SolvEq)");
  help.details[c] =
      ("Solves a*x = b by LU decomposition with scaled partial pivoting. The input holds one equation\n"
       "a line: the header names the unknowns, one column each, and the right-hand side (the last\n"
       "column, or the one named by --rhs). Writes unknown,value, one line per unknown; the statistic\n"
       "is residual, the largest absolute residual max_i |(a*x)_i - b_i|.");
  AddInput(c, s_.io, false);
  c->add_option("--rhs", s_.rhs, "the column of the right-hand side (default: the last column)")->type_name("COLUMN");
  c->footer(
      "Example:\n"
      "  printf 'x,y,b\\n2,1,3\\n1,3,5\\n' | tavrel solve --stats");
  return c;
}

Outputs Solve::Run() {
  const SolveSettings &s = s_;
  const Csv csv = Csv::Open(s.io.file, s.io.dialect);
  const std::size_t m = csv.Header().size();
  // The default is settled here and not in Add, since the last column is known only once the
  // header has been read.
  const std::size_t bc = s.rhs.empty() ? m - 1 : csv.Column(s.rhs, "--rhs");
  const std::size_t n = m - 1;
  if (n == 0) throw InputError(csv.Name() + ": expected a column for each unknown and one for the right-hand side");
  // Tested before n is squared for the matrix and narrowed to 32 bits for SolvEq.
  if (static_cast<std::int64_t>(n) > limits::kMaxUnknowns)
    throw InputError(csv.Name() + ": " + std::to_string(n) + " unknowns, more than the " +
                     std::to_string(limits::kMaxUnknowns) + " that SolvEq takes");
  // The matrix must be square: n + 1 columns call for exactly n lines.
  if (csv.Records().size() != n)
    throw InputError(csv.Name() + ": " + std::to_string(csv.Records().size()) + " equations for " + std::to_string(n) +
                     " unknowns");
  // The tool's matrix and the library's copy of it.
  const double bytes = 2.0 * 8 * static_cast<double>(n) * static_cast<double>(n);
  // For 1000 unknowns bytes is 16,000,000. Obtain compares it with the storage limit before the
  // vector is made.
  std::vector<double> a =
      Obtain(bytes, "a system of " + std::to_string(n) + " unknowns", [&] { return std::vector<double>(n * n); });
  std::vector<double> b(n), x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Record &r = csv.Records()[i];
    // c walks the columns of the file and k those of the matrix, which lack the right-hand side.
    // With the header x,b,y and b at 1, y has c = 2 and k = 1.
    for (std::size_t c = 0, k = 0; c < m; ++c) {
      if (c == bc)
        b[i] = csv.Number(r, c);
      else
        a[i * n + k++] = csv.Number(r, c);
    }
  }
  const double residual = SolvEq(static_cast<std::int32_t>(n), a.data(), b.data(), x.data());
  // A largest absolute value cannot be negative, so a negative result is free to serve as a code.
  if (residual < 0.0) throw LibraryError("SolvEq returned " + Format(residual) + ": " + limits::SolvEqText(residual));
  // A NaN residual passes the test above, since NaN < 0 is false, and is caught here. The index
  // steps over the right-hand side to find the heading of unknown k; if the residual alone is not
  // finite, the first unknown is named.
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(x[k]) || !std::isfinite(residual))
      throw LibraryError("the solution is not finite (unknown " + csv.Header()[k < bc ? k : k + 1] +
                         "): the matrix is singular, or its values are too extreme for the arithmetic");
  Outputs out;
  CsvWriter w(s.io.dialect);
  w.Text("unknown").Text("value").End();
  // The same walk as when the matrix was filled, so x[k] meets the heading of its own column.
  for (std::size_t c = 0, k = 0; c < m; ++c)
    if (c != bc) w.Text(csv.Header()[c]).Number(x[k++]).End();
  out.csv = std::move(w.Result());
  Stat(out, "residual", residual);
  return out;
}

}  // namespace

std::unique_ptr<Command> MakeSolve() { return std::make_unique<Solve>(); }

}  // namespace tavrel_cli
