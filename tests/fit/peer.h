// The peer's fits (tests/fit/data): one case each, read from its two CSV files.
#ifndef TAVREL_TESTS_FIT_PEER_H
#define TAVREL_TESTS_FIT_PEER_H

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tavrel {
namespace testing {

// Turns the two CSV files into a map of cases keyed by name. The summary file creates each case
// with its orders, smoothing and statistics; the rows of the fits file are then grouped by name,
// and their age and year ranges size the arrays before the cells are filled. The order matters,
// because the position of a cell depends on the final column count.
struct PeerCase {
  std::string name, model, criterion;
  int order[2] = {0, 0};      // one dimension: order[0]; two: ages, years
  double lambda[2] = {0, 0};  // one dimension: lambda[0]; two: ages (v), years (h)
  double dev = 0, pen = 0, edf = 0, npos = 0, aic = 0, bic = 0, gcv = 0, reml = 0;
  int rows = 0, cols = 1;     // ages x years
  // Row-major over ages x years: deaths, exposures and the peer's values, errors and edf.
  std::vector<double> deaths, exposure, value, se, edfs;
  // Holds only once ReadPeer has set cols; until then every case looks one-dimensional.
  bool grid() const { return cols > 1; }
  bool poisson() const { return model == "poisson"; }
};

// Splits at every comma with no regard for quotes. An empty field in the middle is kept, but one
// after a trailing comma is not: "a,,b," gives three fields.
inline std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  std::string s;
  while (std::getline(in, s, ',')) f.push_back(s);
  return f;
}

inline std::vector<std::string> Lines(const std::string &path) {
  std::vector<std::string> lines;
  FILE *f = std::fopen(path.c_str(), "r");
  // A file that cannot be opened yields no lines, so a missing summary ends as an empty map.
  if (f == nullptr) return lines;
  char buf[1024];
  // A line has to fit in 1023 characters with its newline; a longer one would arrive as several
  // entries.
  while (std::fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  std::fclose(f);
  return lines;
}

// Every case of the peer's files in dir, by name.
inline std::map<std::string, PeerCase> ReadPeer(const std::string &dir) {
  std::map<std::string, PeerCase> cases;
  const std::vector<std::string> summary = Lines(dir + "/peer-wh-us-summary.csv");
  for (std::size_t k = 1; k < summary.size(); ++k) {
    const std::vector<std::string> f = Fields(summary[k]);
    PeerCase c;
    c.name = f[0];
    c.model = f[1];
    // A single number leaves order[1] at 0, which later marks the case as one-dimensional.
    std::sscanf(f[2].c_str(), "%d %d", &c.order[0], &c.order[1]);
    c.criterion = f[3];
    std::sscanf(f[4].c_str(), "%lf %lf", &c.lambda[0], &c.lambda[1]);
    c.dev = std::stod(f[5]);
    c.pen = std::stod(f[6]);
    c.edf = std::stod(f[7]);
    c.npos = std::stod(f[8]);
    c.aic = std::stod(f[9]);
    c.bic = std::stod(f[10]);
    c.gcv = std::stod(f[11]);
    c.reml = std::stod(f[12]);
    cases[c.name] = c;
  }
  const std::vector<std::string> fits = Lines(dir + "/peer-wh-us-fits.csv");
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  for (std::size_t k = 1; k < fits.size(); ++k) {
    std::vector<std::string> f = Fields(fits[k]);
    rows[f[0]].push_back(f);
  }
  for (auto &[name, c] : cases) {
    const auto &r = rows[name];
    // Ages are taken to start at 0, so only their maximum is tracked, while years need both ends.
    int ageMax = 0, yearMin = 1 << 30, yearMax = 0;
    for (const auto &f : r) {
      ageMax = std::max(ageMax, std::stoi(f[1]));
      yearMin = std::min(yearMin, std::stoi(f[2]));
      yearMax = std::max(yearMax, std::stoi(f[2]));
    }
    c.rows = ageMax + 1;
    c.cols = c.order[1] == 0 ? 1 : yearMax - yearMin + 1;
    const std::size_t n = static_cast<std::size_t>(c.rows * c.cols);
    for (auto *v : {&c.deaths, &c.exposure, &c.value, &c.se, &c.edfs}) v->assign(n, 0.0);
    for (const auto &f : r) {
      // With three years from 2000, age 2 in 2001 lands at 2*3 + 1 = 7. In one dimension the index
      // is the age alone.
      const std::size_t e = static_cast<std::size_t>(std::stoi(f[1]) * c.cols + (c.cols > 1 ? std::stoi(f[2]) - yearMin : 0));
      c.deaths[e] = std::stod(f[3]);
      c.exposure[e] = std::stod(f[4]);
      c.value[e] = std::stod(f[5]);
      c.se[e] = std::stod(f[6]);
      c.edfs[e] = std::stod(f[7]);
    }
  }
  return cases;
}

}  // namespace testing
}  // namespace tavrel

#endif  // TAVREL_TESTS_FIT_PEER_H
