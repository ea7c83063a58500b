// CSV input of the tavrel tool: a header line of column names, then one record a line, fields
// separated by commas and optionally in double quotes ("" for a quote inside). Every field keeps
// the line and column where it starts, so that a bad number is reported as file:line:column.
#ifndef TAVREL_TOOLS_CSV_H
#define TAVREL_TOOLS_CSV_H

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel_cli {

// Bad input: a file that cannot be read, a missing column, a field that is not a number.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Field {
  std::string text;
  long column = 0;  // 1-based, in characters of the line
};

struct Record {
  long line = 0;  // 1-based
  std::vector<Field> fields;
};

class Csv {
 public:
  // name ("standard input" or the path) is cited in the messages.
  Csv(std::istream &in, const std::string &name);
  static Csv Open(const std::string &path);  // "-": standard input

  const std::string &Name() const { return name_; }
  const std::vector<std::string> &Header() const { return header_; }
  const std::vector<Record> &Records() const { return records_; }

  // The position of a named column; option (e.g. "--value") is cited when there is none.
  std::size_t Column(const std::string &column, const std::string &option) const;

  // A blank or NA field: a missing value.
  static bool Missing(const Field &f);
  // The finite number in field c of r, or an InputError at file:line:column.
  double Number(const Record &r, std::size_t c) const;
  // The same for a field that must hold a whole number (an age, a year).
  int Integer(const Record &r, std::size_t c) const;
  // "file:line:column: " for field c of r.
  std::string Where(const Record &r, std::size_t c) const;

 private:
  std::string name_;
  std::vector<std::string> header_;
  std::vector<Record> records_;
};

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_CSV_H
