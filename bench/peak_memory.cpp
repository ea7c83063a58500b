// The peak memory of one call against the size of its band, each in a fresh process (run once per
// case): the growth of the peak resident size during the call, read from /proc/self/status (Linux).
//
//   tavrel_peak_memory l2g ROW COL   TavrelL2G on a ROW x COL grid (the United States male rates
//                                    for 110 x 75, made-up rates otherwise), orders 2 and 3
//   tavrel_peak_memory fit ROW COL   TavrelFit2, h and v chosen by REML, orders 2 and 2
//
// The grid's own vectors (observations, weights, results) are obtained before the call and are
// not counted.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mortality_table.h"
#include "tavrel.h"
#include "tavrel/fit.h"

namespace {

long StatusKiB(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// Rates of the bundled table for its own shape, made-up Gompertz rates for any other.
void Rates(int row, int col, std::vector<double> &raw, std::vector<double> &weight) {
  const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, "male");
  const bool table = row == t.Ages() && col == t.Years();
  for (int i = 0; i < row; ++i)
    for (int j = 0; j < col; ++j) {
      const double q = table ? t.At(t.firstYear + j, t.firstAge + i)
                             : std::exp(-9.5 + 0.085 * i - 0.012 * j) * (1 + 0.05 * std::sin(0.7 * i + 1.3 * j));
      raw.push_back(q);
      weight.push_back(1.0 / q);
    }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || (std::strcmp(argv[1], "l2g") != 0 && std::strcmp(argv[1], "fit") != 0)) {
    std::fprintf(stderr, "usage: %s l2g|fit ROW COL\n", argv[0]);
    return 2;
  }
  const bool fit = std::strcmp(argv[1], "fit") == 0;
  const int row = std::atoi(argv[2]), col = std::atoi(argv[3]), horder = 2, vorder = fit ? 2 : 3;
  if (row < 9 || col < 9) {
    std::fprintf(stderr, "ROW and COL must be 9 or more\n");
    return 2;
  }
  std::vector<double> raw, weight;
  Rates(row, col, raw, weight);
  const std::size_t n = raw.size();
  std::vector<double> grad(n, 0.0), se(fit ? n : 0, 0.0), edf(fit ? n : 0, 0.0), stat(5, 0.0);
  std::vector<double> diag(TAVREL_FIT_DIAG_SIZE, 0.0);
  if (fit)  // the Gaussian model of the log rates, weighted by deaths of 10,000 lives a cell
    for (std::size_t e = 0; e < n; ++e) {
      weight[e] = 1e4 * raw[e];
      raw[e] = std::log(raw[e]);
    }
  char msg[TAVREL_FIT_MSG_SIZE > TAVREL_L2G_MSG_SIZE ? TAVREL_FIT_MSG_SIZE : TAVREL_L2G_MSG_SIZE];
  const long before = StatusKiB("VmHWM:");
  const int rc = fit ? TavrelFit2(row, col, horder, vorder, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 1, raw.data(),
                                  weight.data(), grad.data(), se.data(), edf.data(), diag.data(), nullptr, nullptr, msg)
                     : TavrelL2G(row, col, horder, vorder, 100.0, 0.1, 0.0, 0.0, 0.0, raw.data(), weight.data(),
                                 grad.data(), stat.data(), nullptr, nullptr, msg);
  const long after = StatusKiB("VmHWM:");
  // The band of the orientation taken: the shorter side times the order across it, plus one.
  const long width = row >= col ? static_cast<long>(col) * vorder + 1 : static_cast<long>(row) * horder + 1;
  const double bandKiB = static_cast<double>(n) * width * 8 / 1024.0;
  std::printf("rc %d  band %.0f KiB  peak growth %ld KiB  ratio %.3f\n", rc, bandKiB, after - before,
              (after - before) / bandKiB);
  return rc == 0 ? 0 : 1;
}
