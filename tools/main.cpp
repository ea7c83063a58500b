// tavrel: graduation of rates from the command line, over the shared library.
//
//   tavrel graduate | graduate-grid | fit | solve  [options] [FILE]
//
// Reads CSV with a header line of column names (from FILE, or standard input when FILE is absent
// or "-"), picks its columns by name and writes CSV, every number in the shortest form that reads
// back to the same double. A blank or NA value, and an age (or year) of the chosen range that has
// no row, enters with weight 0: the library's missing value. Nothing is written unless the whole
// run succeeds; files given with -o and --plot appear whole or not at all (output.h).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "csv.h"
#include "output.h"
#include "settings.h"

#ifndef TAVREL_VERSION
#define TAVREL_VERSION "unknown"
#endif

namespace tavrel_cli {
namespace {

// Writes the outputs (the files whole, standard output last), then the notes and statistics.
void Deliver(const Common &io, const Outputs &out) {
  std::vector<Output> outputs;
  outputs.push_back({io.output.empty() ? "-" : io.output, out.csv});
  if (!io.plot.empty()) outputs.push_back({io.plot, Picture(out.plot, io.plot)});
  if (!io.seFile.empty()) outputs.push_back({io.seFile, out.se});
  if (!io.lifeTable.empty()) outputs.push_back({io.lifeTable, out.lifeTable});
  Deliver(outputs);
}

// The outputs of the command line name distinct places, standard output at most once, and no file
// that the run reads (an input is never replaced by what is made of it); a picture is of a format
// that the tool writes. All before anything is read or written.
void CheckOutputs(const Command &command) {
  const Common &io = command.Io();
  struct Named {
    const char *option, *what;
    std::string path;
  };
  const Named named[] = {{"-o", "the CSV", io.output.empty() ? "-" : io.output},
                         {"--plot", "the picture", io.plot},
                         {"--se-file", "the standard errors", io.seFile},
                         {"--life-table", "the life table", io.lifeTable}};
  for (const Named &a : named)
    for (const Named &b : named) {
      if (&b <= &a || a.path.empty() || b.path.empty()) continue;
      if (a.path == "-" && b.path == "-")
        throw UsageError(std::string(b.option) + " - writes " + b.what + " to standard output, where " + a.what +
                         " goes: give " + a.option + " FILE");
      if (SameDestination(a.path, b.path))
        throw UsageError(std::string(a.option) + " and " + b.option + " name the same file, " + b.path);
    }
  for (const Named &o : named)
    for (const Command::Input &in : command.Inputs()) {
      if (o.path.empty() || in.path.empty() || !Overwrites(o.path, in.path)) continue;
      const std::string read = in.path == "-"         ? "the file that standard input reads"
                               : in.option == "FILE" ? "the input file"
                                                     : "the file of " + in.option;
      throw UsageError((o.path == "-" ? "standard output" : std::string(o.option) + " " + o.path) + " is " + read +
                       (o.path == "-" && in.path != "-" ? ", " + in.path : "") + ": " + o.what +
                       " would replace the data it is made from; write it elsewhere");
    }
  if (!io.plot.empty() && PictureFormat(io.plot).empty())
    throw UsageError("--plot " + io.plot +
                     ": the picture is SVG, PNG or PDF by the ending of the name (.svg, .png or .pdf, in any case; "
                     "SVG for a name without one), and ." +
                     io.plot.substr(io.plot.rfind('.') + 1) + " is none of them");
}

int Main(int argc, char **argv) {
  CLI::App app("Graduation of mortality rates with the Tavrel library.", "tavrel");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", "tavrel " TAVREL_VERSION, "print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Input: CSV with a header line; columns are chosen by name. Output: CSV on standard output or\n"
      "in the file of -o, numbers in the shortest form that reads back to the same double; --stats\n"
      "prints the statistics, and notes go, to standard error. 'tavrel COMMAND --help' shows the\n"
      "options and an example of each command.\n"
      "Exit status: 0 done; 1 the library returned a code (its message on standard error; for the fit\n"
      "library, a code of a fit it could not finish), the results were not finite, memory ran out, or\n"
      "an output could not be written; 2 a bad command line or input (the fit library's refusals too).");
  const auto help = std::make_shared<Help>();
  app.formatter(help);
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(MakeGraduate());
  commands.push_back(MakeGraduateGrid());
  commands.push_back(MakeFit());
  commands.push_back(MakeSolve());
  std::vector<std::pair<CLI::App *, Command *>> apps;
  for (const auto &c : commands) {
    CLI::App *sub = c->Add(app, *help);
    sub->set_help_flag("-h,--help", "print this help and exit");
    sub->allow_extras();  // reported below, as an unknown option or an argument too many
    apps.emplace_back(sub, c.get());
  }

  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "help") {
    std::fputs(app.help().c_str(), stdout);
    return kDone;
  }
  if (argc > 1 && first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
    std::fprintf(stderr, "tavrel: unknown option '%s'\nTry 'tavrel --help'.\n", first.c_str());
    return kBadInput;
  }
  if (argc > 1 && first[0] != '-' &&
      std::none_of(apps.begin(), apps.end(), [&](const auto &a) { return a.first->get_name() == first; })) {
    std::fprintf(stderr, "tavrel: unknown command '%s'\nTry 'tavrel --help'.\n", first.c_str());
    return kBadInput;
  }
  std::string name = "tavrel";
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
      const std::vector<CLI::App *> chosen = app.get_subcommands();
      std::fputs((chosen.empty() ? app.help() : chosen.front()->help("tavrel")).c_str(), stdout);
      return kDone;
    } catch (const CLI::CallForVersion &e) {
      std::printf("%s\n", e.what());
      return kDone;
    } catch (const CLI::ParseError &e) {
      const std::vector<CLI::App *> chosen = app.get_subcommands();
      if (!chosen.empty()) {
        // An unknown option is the first thing to say: it may be why a required one seems absent.
        name = "tavrel " + chosen.front()->get_name();
        for (const std::string &a : chosen.front()->remaining())
          if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option '" + a + "'");
        throw UsageError(e.what());
      }
      if (argc > 1)
        std::fprintf(stderr, "tavrel: %s\nTry 'tavrel --help'.\n", e.what());
      else
        std::fputs(app.help().c_str(), stderr);
      return kBadInput;
    }
    CLI::App *sub = app.get_subcommands().front();
    name = "tavrel " + sub->get_name();
    Command *command = std::find_if(apps.begin(), apps.end(), [&](const auto &a) { return a.first == sub; })->second;
    const std::vector<std::string> extra = sub->remaining();
    if (!extra.empty()) {
      if (extra.front().size() > 1 && extra.front()[0] == '-')
        throw UsageError("unknown option '" + extra.front() + "'");
      throw UsageError("an argument too many, '" + extra.front() + "': the input is one FILE");
    }
    const Common &io = command->Io();
    if (io.dialect.delimiter == io.dialect.decimal)
      throw UsageError("the delimiter and the decimal mark are both '" + std::string(1, io.dialect.decimal) + "'");
    CheckOutputs(*command);
    const Outputs out = command->Run();
    Deliver(io, out);
    for (const std::string &c : out.chosen) std::fprintf(stderr, "%s: %s\n", name.c_str(), c.c_str());
    for (const std::string &note : out.notes) std::fprintf(stderr, "%s: note: %s\n", name.c_str(), note.c_str());
    if (io.stats) std::fputs(out.stats.c_str(), stderr);
    return kDone;
  } catch (const UsageError &e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), e.what(), name.c_str());
    return kBadInput;
  } catch (const InputError &e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kBadInput;
  } catch (const LibraryError &e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kFailed;
  } catch (const ResourceError &e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kFailed;
  } catch (const OutputError &e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kFailed;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: out of memory\n", name.c_str());
    return kFailed;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kFailed;
  }
}

}  // namespace
}  // namespace tavrel_cli

int main(int argc, char **argv) { return tavrel_cli::Main(argc, argv); }
