// Reads the bundled United States population mortality rates: CSV lines "sex,year,age,q".
#ifndef TAVREL_EXAMPLES_MORTALITY_TABLE_H
#define TAVREL_EXAMPLES_MORTALITY_TABLE_H

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct MortalityTable {
  int firstYear = 0, lastYear = -1, firstAge = 0, lastAge = -1;
  std::map<std::pair<int, int>, double> q;  // (year, age) -> annual death probability

  int Years() const { return lastYear - firstYear + 1; }
  int Ages() const { return lastAge - firstAge + 1; }
  double At(int year, int age) const { return q.at({year, age}); }
};

// The rates of one sex ("male" or "female"); throws when the file cannot be read.
inline MortalityTable ReadMortality(const std::string &path, const std::string &sex) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  MortalityTable t;
  std::string line;
  std::getline(in, line);  // header
  bool first = true;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string s, year, age, q;
    if (!std::getline(fields, s, ',') || !std::getline(fields, year, ',') || !std::getline(fields, age, ',') ||
        !std::getline(fields, q))
      continue;
    if (s != sex) continue;
    const int y = std::stoi(year), a = std::stoi(age);
    t.q[{y, a}] = std::stod(q);
    if (first || y < t.firstYear) t.firstYear = y;
    if (first || y > t.lastYear) t.lastYear = y;
    if (first || a < t.firstAge) t.firstAge = a;
    if (first || a > t.lastAge) t.lastAge = a;
    first = false;
  }
  if (first) throw std::runtime_error("no rates for " + sex + " in " + path);
  return t;
}

#endif  // TAVREL_EXAMPLES_MORTALITY_TABLE_H
