// The command line of one subcommand of the tavrel tool: options "--name value", "--name=value"
// or, for a flag, "--name", in any order, and at most one operand, the input file ("-" or none:
// standard input). Every value is checked when it is read, with a message that names the option.
#ifndef TAVREL_TOOLS_OPTIONS_H
#define TAVREL_TOOLS_OPTIONS_H

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel_cli {

// A bad command line: reported with a hint to the help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// first..last, both included; written "A-B" or "A" (A may be negative: "-1-2" is -1 to 2).
struct Range {
  int32_t first = 0, last = 0;
  int64_t Count() const { return int64_t{last} - first + 1; }
};

class Options {
 public:
  // args: the words after the subcommand; valued and flags: the names it knows, without "--".
  Options(const std::vector<std::string> &args, const std::set<std::string> &valued,
          const std::set<std::string> &flags);

  bool Help() const { return help_; }
  bool Flag(const std::string &name) const { return flags_.count(name) != 0; }
  bool Has(const std::string &name) const { return values_.count(name) != 0; }
  const std::string &File() const { return file_; }

  // The value of a required option; the others take the value to use when it is absent.
  std::string Text(const std::string &name) const;
  std::string Choice(const std::string &name, const std::vector<std::string> &allowed,
                     const std::string &otherwise) const;
  int32_t Int(const std::string &name) const;
  double Real(const std::string &name) const;
  double Real(const std::string &name, double otherwise) const;
  Range Span(const std::string &name) const;  // last >= first

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
  std::string file_ = "-";
  bool help_ = false;
};

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_OPTIONS_H
