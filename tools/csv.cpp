#include "csv.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace tavrel_cli {
namespace {

// The fields of one line; throws on a quote left open.
std::vector<Field> Split(const std::string &line, const std::string &where) {
  std::vector<Field> fields;
  std::size_t at = 0;
  for (;;) {
    Field f;
    f.column = static_cast<long>(at) + 1;
    if (at < line.size() && line[at] == '"') {
      std::size_t k = at + 1;
      for (;; ++k) {
        if (k >= line.size()) throw InputError(where + std::to_string(f.column) + ": a quote is not closed");
        if (line[k] != '"') {
          f.text += line[k];
        } else if (k + 1 < line.size() && line[k + 1] == '"') {
          f.text += '"';
          ++k;
        } else {
          break;
        }
      }
      at = k + 1;
      if (at < line.size() && line[at] != ',')
        throw InputError(where + std::to_string(at + 1) + ": expected a comma after the closing quote");
    } else {
      const std::size_t comma = line.find(',', at);
      f.text = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? line.size() : comma;
    }
    fields.push_back(std::move(f));
    if (at >= line.size()) return fields;
    ++at;  // past the comma; a comma at the end of the line leaves one empty field
    if (at == line.size()) {
      fields.push_back(Field{"", static_cast<long>(at) + 1});
      return fields;
    }
  }
}

std::string Trimmed(const std::string &s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

Csv::Csv(std::istream &in, const std::string &name) : name_(name) {
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();                // written on Windows
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte-order mark
    if (Trimmed(line).empty()) continue;
    std::vector<Field> fields = Split(line, name_ + ":" + std::to_string(number) + ":");
    if (header_.empty()) {
      for (const Field &f : fields) header_.push_back(Trimmed(f.text));
      continue;
    }
    if (fields.size() != header_.size())
      throw InputError(name_ + ":" + std::to_string(number) + ": " + std::to_string(fields.size()) +
                       " fields where the header has " + std::to_string(header_.size()));
    records_.push_back(Record{number, std::move(fields)});
  }
  if (in.bad()) throw InputError("cannot read " + name_);
  if (header_.empty()) throw InputError(name_ + " is empty: expected a header line of column names");
}

Csv Csv::Open(const std::string &path) {
  if (path == "-") return Csv(std::cin, "standard input");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot open " + path);
  return Csv(in, path);
}

std::size_t Csv::Column(const std::string &column, const std::string &option) const {
  for (std::size_t c = 0; c < header_.size(); ++c)
    if (header_[c] == column) return c;
  std::string names;
  for (const std::string &h : header_) names += (names.empty() ? "" : ", ") + h;
  throw InputError(name_ + ": no column '" + column + "'" + (option.empty() ? "" : " (" + option + ")") +
                   "; its columns are " + names);
}

bool Csv::Missing(const Field &f) {
  const std::string t = Trimmed(f.text);
  return t.empty() || t == "NA";
}

std::string Csv::Where(const Record &r, std::size_t c) const {
  return name_ + ":" + std::to_string(r.line) + ":" + std::to_string(r.fields[c].column) + ": ";
}

double Csv::Number(const Record &r, std::size_t c) const {
  const std::string t = Trimmed(r.fields[c].text);
  char *end = nullptr;
  const double x = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
  if (t.empty() || *end != '\0' || !std::isfinite(x))
    throw InputError(Where(r, c) + header_[c] + " '" + r.fields[c].text + "' is not a finite number");
  return x;
}

int Csv::Integer(const Record &r, std::size_t c) const {
  const std::string t = Trimmed(r.fields[c].text);
  char *end = nullptr;
  errno = 0;
  const long x = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX)
    throw InputError(Where(r, c) + header_[c] + " '" + r.fields[c].text + "' is not an integer");
  return static_cast<int>(x);
}

}  // namespace tavrel_cli
