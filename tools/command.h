// A subcommand of the tavrel tool: its options on the command line (CLI11), and its run, which
// reads the input, calls the library and returns what is to be written. The options and checks
// that several subcommands share are added here, so that each subcommand's file holds only what
// is its own.
#ifndef TAVREL_TOOLS_COMMAND_H
#define TAVREL_TOOLS_COMMAND_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "settings.h"

namespace tavrel_cli {

// The help of a subcommand: its one-line description, then the longer text given here.
class Help : public CLI::Formatter {
 public:
  std::map<const CLI::App *, std::string> details;
  std::string make_description(const CLI::App *app) const override;
};

class Command {
 public:
  virtual ~Command() = default;
  // Adds the subcommand, its options and its help to app; returns the subcommand.
  virtual CLI::App *Add(CLI::App &app, Help &help) = 0;
  // Reads, computes, and returns the outputs; throws the errors of settings.h and csv.h.
  virtual Outputs Run() = 0;
  virtual const Common &Io() const = 0;
  // The files the run reads, each with the option that names it: FILE ("-": standard input) and
  // any other input of the subcommand.
  struct Input {
    std::string option, path;
  };
  virtual std::vector<Input> Inputs() const { return {{"FILE", Io().file}}; }
};

std::unique_ptr<Command> MakeGraduate();
std::unique_ptr<Command> MakeGraduateGrid();
std::unique_ptr<Command> MakeFit();
std::unique_ptr<Command> MakeSolve();

// The options every subcommand has: FILE, -o, --stats, --delimiter, --decimal; with rows also
// --sex and --where (each subcommand that reads one sequence adds --year itself).
void AddInput(CLI::App *c, Common &io, bool rows);
// --plot and --log; what says what the picture draws.
void AddPicture(CLI::App *c, Common &io, const std::string &what, const std::string &log);
// --value, --weight, --weights, --zeros; with table also --table, --table-weight and --factor.
void AddWeighting(CLI::App *c, Weighting &w, bool table);

// Checks of an option's text.
extern const CLI::Validator kRange;   // A-B
extern const CLI::Validator kFinite;  // a finite number
// A finite number above 0: a smoothing given (leaving the option out chooses it).
extern const CLI::Validator kSmoothing;

// "Graduation of q: order 3, h = 10": numbers in a title in their shortest round-trip form.
std::string Shown(double x);

// The library's message for a graduation code: its text, without the declaration block; for a code
// of storage not obtained, what needed how much.
LibraryError GraduationError(const char *msg, std::int32_t rc, const std::string &what, double bytes);

// The note "3 graduated values are not above 0, at ages 8-10": count values called noun (singular)
// at where.
std::string NotAboveZero(std::size_t count, const std::string &noun, const std::string &where);

// Whether a picture of values has the log scale of --log (log): only where some value is above 0,
// for the scale to place. Where none is (ln rates, say), false, with a note of the range of the
// values and that the scale is linear instead. Values not finite are none.
bool LogScale(bool log, const std::vector<const std::vector<double> *> &values, std::vector<std::string> &notes);

// Appends "# name value" to the statistics.
void Stat(Outputs &out, const std::string &name, double x);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_COMMAND_H
