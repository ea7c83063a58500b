// The peak memory of one two-dimensional graduation against the size of its band: one TavrelL2G
// call on the 110 x 75 United States grid in a fresh process, the growth of the peak resident
// size during the call read from /proc/self/status (Linux).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mortality_table.h"
#include "tavrel.h"

namespace {

long StatusKiB(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

}  // namespace

int main() {
  const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, "male");
  const int row = t.Ages(), col = t.Years(), horder = 2, vorder = 3;
  std::vector<double> raw, weight, grad(static_cast<std::size_t>(row * col), 0.0), stat(5, 0.0);
  for (int i = 0; i < row; ++i)
    for (int j = 0; j < col; ++j) {
      raw.push_back(t.At(t.firstYear + j, t.firstAge + i));
      weight.push_back(1.0 / raw.back());
    }
  char msg[TAVREL_L2G_MSG_SIZE];
  const long before = StatusKiB("VmHWM:");
  const int rc = TavrelL2G(row, col, horder, vorder, 100.0, 0.1, 0.0, 0.0, 0.0, raw.data(), weight.data(),
                           grad.data(), stat.data(), nullptr, nullptr, msg);
  const long after = StatusKiB("VmHWM:");
  // The band of the orientation taken: the shorter side times the order across it, plus one.
  const long width = row >= col ? static_cast<long>(col) * vorder + 1 : static_cast<long>(row) * horder + 1;
  const double bandKiB = static_cast<double>(row) * col * width * 8 / 1024.0;
  std::printf("rc %d  band %.0f KiB  peak growth %ld KiB  ratio %.3f\n", rc, bandKiB, after - before,
              (after - before) / bandKiB);
  return rc == 0 ? 0 : 1;
}
