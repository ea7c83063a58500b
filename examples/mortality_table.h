// Reads mortality rates in the form of the bundled United States data: a header line
// "sex,year,age,q", then one rate a line, e.g. "male,2014,65,0.01555".
#ifndef TAVREL_EXAMPLES_MORTALITY_TABLE_H
#define TAVREL_EXAMPLES_MORTALITY_TABLE_H

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The rates of one sex; the ranges span every year and every age that has a rate.
struct MortalityTable {
  int firstYear = 0, lastYear = -1, firstAge = 0, lastAge = -1;
  std::map<std::pair<int, int>, double> q;  // (year, age) -> annual death probability

  int Years() const { return lastYear - firstYear + 1; }
  int Ages() const { return lastAge - firstAge + 1; }
  bool Has(int year, int age) const { return q.count({year, age}) != 0; }
  bool HasYear(int year) const {
    const auto it = q.lower_bound({year, INT_MIN});
    return it != q.end() && it->first.first == year;
  }
  double At(int year, int age) const {
    const auto it = q.find({year, age});
    if (it == q.end())
      throw std::runtime_error("no rate for age " + std::to_string(age) + " in " + std::to_string(year));
    return it->second;
  }
};

namespace mortality_csv {

inline bool ToInt(const std::string &s, int &v) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long x = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

inline bool ToRate(const std::string &s, double &v) {
  if (s.empty()) return false;
  char *end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

}  // namespace mortality_csv

// The rates of one sex ("male" or "female" in the bundled data) from in; name (a path, or
// "standard input") is cited in the messages. Throws std::runtime_error, naming the line, on a
// line that is not sex,year,age,q with an integer year and age and a finite q, on a second rate
// for one sex, year and age, and when no line has the sex.
inline MortalityTable ReadMortality(std::istream &in, const std::string &name, const std::string &sex) {
  auto fail = [&](long line, const std::string &what) {
    throw std::runtime_error(name + ":" + std::to_string(line) + ": " + what);
  };
  MortalityTable t;
  std::set<std::string> sexes;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    if (number == 1) {
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // the byte-order mark of UTF-8
      if (line != "sex,year,age,q") fail(number, "expected the header line sex,year,age,q");
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> f;
    for (std::size_t at = 0;;) {
      const std::size_t comma = line.find(',', at);
      f.push_back(line.substr(at, comma - at));  // to the end of the line when comma is npos
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (f.size() != 4) fail(number, "expected 4 fields sex,year,age,q");
    int year = 0, age = 0;
    double q = 0.0;
    if (!mortality_csv::ToInt(f[1], year)) fail(number, "year '" + f[1] + "' is not an integer");
    if (!mortality_csv::ToInt(f[2], age)) fail(number, "age '" + f[2] + "' is not an integer");
    if (!mortality_csv::ToRate(f[3], q)) fail(number, "q '" + f[3] + "' is not a finite number");
    sexes.insert(f[0]);
    if (f[0] != sex) continue;
    if (!t.q.emplace(std::make_pair(year, age), q).second)
      fail(number, "a second rate for " + sex + " at age " + f[2] + " in " + f[1]);
    const bool first = t.q.size() == 1;
    if (first || year < t.firstYear) t.firstYear = year;
    if (first || year > t.lastYear) t.lastYear = year;
    if (first || age < t.firstAge) t.firstAge = age;
    if (first || age > t.lastAge) t.lastAge = age;
  }
  if (in.bad()) throw std::runtime_error("cannot read " + name);
  if (number == 0) throw std::runtime_error(name + " is empty");
  if (t.q.empty()) {
    std::string present;
    for (const std::string &s : sexes) present += (present.empty() ? "" : ", ") + s;
    throw std::runtime_error("no rates for sex '" + sex + "' in " + name +
                             (present.empty() ? std::string(" (it has no rates)") : " (it has " + present + ")"));
  }
  return t;
}

// The same from the file at path.
inline MortalityTable ReadMortality(const std::string &path, const std::string &sex) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return ReadMortality(in, path, sex);
}

#endif  // TAVREL_EXAMPLES_MORTALITY_TABLE_H
