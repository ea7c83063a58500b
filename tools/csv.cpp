/*
 * Reads delimited text into a header and records, converts fields to numbers on request, and
 * writes rows in the same dialect. The constructor reads the whole stream line by line; callers
 * then turn a column name into an index with Column and pass it with a record to Number or
 * Integer. Records keep their line number and fields their starting column, from which Where
 * builds the position in error messages. The writer collects its text in memory, with End closing
 * a row.
 */
#include "csv.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "numbers.h"

namespace tavrel_cli {
namespace {

// The fields of one line; throws on a quote left open.
std::vector<Field> Split(const std::string &line, char delimiter, const std::string &where) {
  // Walks the line with at, the start of the next field. For a,"x""y", it yields a, x"y and an
  // empty field, at columns 1, 3 and 10.
  std::vector<Field> fields;
  std::size_t at = 0;
  const std::string separator = delimiter == '\t' ? "a tab" : std::string("'") + delimiter + "'";
  for (;;) {
    Field f;
    // Columns count bytes from 1, and for a quoted field point at the opening quote.
    f.column = static_cast<long>(at) + 1;
    // A quote opens a quoted field only as its very first character; after a space or inside other
    // text it is kept as an ordinary character.
    if (at < line.size() && line[at] == '"') {
      std::size_t k = at + 1;
      for (;; ++k) {
        if (k >= line.size()) throw InputError(where + std::to_string(f.column) + ": a quote is not closed");
        if (line[k] != '"') {
          f.text += line[k];
        } else if (k + 1 < line.size() && line[k + 1] == '"') {
          f.text += '"';
          // Steps over the second quote of the pair, which would otherwise be taken for the
          // closing one.
          ++k;
        } else {
          break;
        }
      }
      at = k + 1;
      // Only the delimiter or the end of the line may follow a closing quote, so even a space
      // there is an error.
      if (at < line.size() && line[at] != delimiter)
        throw InputError(where + std::to_string(at + 1) + ": expected " + separator + " after the closing quote");
    } else {
      const std::size_t end = line.find(delimiter, at);
      f.text = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? line.size() : end;
    }
    fields.push_back(std::move(f));
    // Here the field ran to the end of the line; a trailing delimiter would have left at one short
    // of it.
    if (at >= line.size()) return fields;
    ++at;  // past the delimiter; one at the end of the line leaves one empty field
    if (at == line.size()) {
      fields.push_back(Field{"", static_cast<long>(at) + 1});
      return fields;
    }
  }
}

// A header of one column that holds another separator: the file was likely written with it.
std::string Hint(const std::vector<std::string> &header, const Dialect &d) {
  // The header "age;q" read with ',' is a single column holding ';', which brings the hint; with
  // two or more columns the delimiter evidently matched.
  if (header.size() != 1) return "";
  for (const char c : {';', '\t', ','})
    if (c != d.delimiter && header[0].find(c) != std::string::npos)
      return "; is it separated by another delimiter (--delimiter)?";
  return "";
}

}  // namespace

std::string Trimmed(const std::string &s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

Csv::Csv(std::istream &in, const std::string &name, const Dialect &dialect) : name_(name), dialect_(dialect) {
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();                // written on Windows
    // Left in place, the mark would become part of the first column's name, and Column would not
    // find that name.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte-order mark
    // Skipped after counting, so that line numbers in messages still match the file.
    if (Trimmed(line).empty()) continue;
    std::vector<Field> fields = Split(line, dialect_.delimiter, name_ + ":" + std::to_string(number) + ":");
    // Split returns at least one field, so the first line that is not blank fills the header and
    // later ones become records. Names are trimmed here, while record fields stay as read.
    if (header_.empty()) {
      for (const Field &f : fields) header_.push_back(Trimmed(f.text));
      continue;
    }
    // Gives all records as many fields as the header, which is what lets an index from Column be
    // used on a record unchecked.
    if (fields.size() != header_.size())
      throw InputError(name_ + ":" + std::to_string(number) + ": " + std::to_string(fields.size()) +
                       " fields where the header has " + std::to_string(header_.size()) + Hint(header_, dialect_));
    records_.push_back(Record{number, std::move(fields)});
  }
  // Tested before the empty header, so that a failed read is not reported as an empty file.
  if (in.bad()) throw InputError("cannot read " + name_);
  if (header_.empty()) throw InputError(name_ + " is empty: expected a header line of column names");
}

Csv Csv::Open(const std::string &path, const Dialect &dialect) {
  if (path == "-") return Csv(std::cin, "standard input", dialect);
  // Binary mode leaves line ends untranslated; the constructor removes the '\r' itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot open " + path);
  return Csv(in, path, dialect);
}

// Names must match exactly, case included; of duplicate names the leftmost wins.
std::size_t Csv::Column(const std::string &column, const std::string &option) const {
  for (std::size_t c = 0; c < header_.size(); ++c)
    if (header_[c] == column) return c;
  std::string names;
  for (const std::string &h : header_) names += (names.empty() ? "" : ", ") + h;
  throw InputError(name_ + ": no column '" + column + "'" + (option.empty() ? "" : " (" + option + ")") +
                   "; its columns are " + names + Hint(header_, dialect_));
}

// Quotes are gone by now, so a quoted "NA" counts as missing too; "na" does not.
bool Csv::Missing(const Field &f) {
  const std::string t = Trimmed(f.text);
  return t.empty() || t == "NA";
}

std::string Csv::Where(const Record &r, std::size_t c) const {
  return name_ + ":" + std::to_string(r.line) + ":" + std::to_string(r.fields[c].column) + ": ";
}

namespace {

// A field as the messages quote it: a zero byte and other control characters made visible.
std::string Shown(const std::string &text) {
  std::string s;
  for (const char ch : text) {
    // Where char is signed, bytes of 0x80 and above would be negative and pass for control
    // characters; the cast keeps UTF-8 text readable.
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      s += hex;
    } else {
      s += ch;
    }
  }
  return s;
}

}  // namespace

// Does not consult Missing, so callers that allow gaps have to test for them first. The hint
// covers a field such as 1,5 read with '.' as the decimal mark.
double Csv::Number(const Record &r, std::size_t c) const {
  const std::string t = Trimmed(r.fields[c].text);
  double x = 0.0;
  if (!ParseReal(t, dialect_.decimal, x) || !std::isfinite(x))
    throw InputError(
        Where(r, c) + header_[c] + " '" + Shown(r.fields[c].text) + "' is not a finite number" +
        (dialect_.decimal == '.' && t.find(',') != std::string::npos ? " (a decimal comma? try --decimal ,)" : ""));
  return x;
}

std::int32_t Csv::Integer(const Record &r, std::size_t c) const {
  const std::string t = Trimmed(r.fields[c].text);
  std::int64_t x = 0;
  // Parsed in 64 bits, so that 3000000000 is recognised as an integer and the message can name the
  // 32-bit limits.
  const bool integer = ParseInteger(t, x);
  if (!integer || x < INT32_MIN || x > INT32_MAX)
    throw InputError(Where(r, c) + header_[c] + " '" + Shown(r.fields[c].text) + "' is not an integer" +
                     (integer ? " of 32 bits (-2147483648 to 2147483647)" : ""));
  return static_cast<std::int32_t>(x);
}

// Quotes only where a quote, a line end or the current delimiter occurs: a"b becomes "a""b", and
// 1,5 stays bare when the delimiter is ';'.
std::string Quoted(const std::string &text, const Dialect &dialect) {
  if (text.find_first_of(std::string("\"\r\n") + dialect.delimiter) == std::string::npos) return text;
  std::string s = "\"";
  for (const char ch : text) s += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return s + "\"";
}

// Puts the delimiter before a field unless it is the first of its row, so each method that adds a
// field calls this before writing.
void CsvWriter::Next() {
  if (!first_) text_ += dialect_.delimiter;
  first_ = false;
}

CsvWriter &CsvWriter::Text(const std::string &text) {
  Next();
  text_ += Quoted(text, dialect_);
  return *this;
}

CsvWriter &CsvWriter::Number(double x) {
  Next();
  text_ += tavrel_cli::Format(x, dialect_.decimal);
  return *this;
}

CsvWriter &CsvWriter::Integer(std::int64_t x) {
  Next();
  text_ += std::to_string(x);
  return *this;
}

// The delimiter alone makes the empty field: Integer(8), Empty(), Integer(3), End() gives "8,,3"
// under ','.
CsvWriter &CsvWriter::Empty() {
  Next();
  return *this;
}

CsvWriter &CsvWriter::End() {
  text_ += '\n';
  // Without this reset the next row would begin with a delimiter.
  first_ = true;
  return *this;
}

}  // namespace tavrel_cli
