// CSV of the tavrel tool: a header line of column names, then one record a line, fields separated
// by the delimiter (',' unless chosen) and optionally in double quotes ("" for a quote inside).
// Every field keeps the line and column where it starts, so that a bad value is reported as
// file:line:column. Numbers are read strictly (numbers.h), with the dialect's decimal mark.
#ifndef TAVREL_TOOLS_CSV_H
#define TAVREL_TOOLS_CSV_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel_cli {

// Bad input: a file that cannot be read, a missing column, a field that is not a number. Exit 2.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The separator of the fields and the decimal mark of the numbers, of the input and the output.
struct Dialect {
  char delimiter = ',';
  char decimal = '.';
};

struct Field {
  std::string text;
  long column = 0;  // 1-based, in bytes of the line
};

struct Record {
  long line = 0;  // 1-based
  std::vector<Field> fields;
};

class Csv {
 public:
  // name ("standard input" or the path) is cited in the messages.
  Csv(std::istream &in, const std::string &name, const Dialect &dialect);
  static Csv Open(const std::string &path, const Dialect &dialect);  // "-": standard input

  const std::string &Name() const { return name_; }
  const Dialect &Format() const { return dialect_; }
  const std::vector<std::string> &Header() const { return header_; }
  const std::vector<Record> &Records() const { return records_; }

  // The position of a named column; option (e.g. "--value") is cited when there is none.
  std::size_t Column(const std::string &column, const std::string &option) const;

  // A blank or NA field: a missing value.
  static bool Missing(const Field &f);
  // The finite number in field c of r, or an InputError at file:line:column.
  double Number(const Record &r, std::size_t c) const;
  // The same for a field that must hold a 32-bit whole number (an age, a year).
  std::int32_t Integer(const Record &r, std::size_t c) const;
  // "file:line:column: " for field c of r.
  std::string Where(const Record &r, std::size_t c) const;

 private:
  std::string name_;
  Dialect dialect_;
  std::vector<std::string> header_;
  std::vector<Record> records_;
};

// A field of the output: in quotes when it holds the delimiter, a quote or a line end.
std::string Quoted(const std::string &text, const Dialect &dialect);

// CSV output, a field at a time: text quoted where needed, numbers in their shortest round-trip
// form with the dialect's decimal mark, the delimiter between fields.
class CsvWriter {
 public:
  explicit CsvWriter(const Dialect &dialect) : dialect_(dialect) {}
  CsvWriter &Text(const std::string &text);
  CsvWriter &Number(double x);
  CsvWriter &Integer(std::int64_t x);
  CsvWriter &Empty();
  CsvWriter &End();  // the end of the line
  std::string &Result() { return text_; }

 private:
  void Next();
  Dialect dialect_;
  std::string text_;
  bool first_ = true;
};

// text without the spaces and tabs at either end.
std::string Trimmed(const std::string &text);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_CSV_H
