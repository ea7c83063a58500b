// Graduates one year of United States population mortality rates by Whittaker-Henderson.
//
//   graduate_year [csv [sex [year [order [h]]]]]
//
// Each rate is weighted by 1/q, the inverse of its variance under a Poisson count with equal
// exposure at every age, so that the fit follows the young ages as closely as the old ones.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mortality_table.h"
#include "tavrel.h"

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int year = argc > 3 ? std::atoi(argv[3]) : 2014;
  const int order = argc > 4 ? std::atoi(argv[4]) : 3;
  const double h = argc > 5 ? std::atof(argv[5]) : 10.0;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    const int n = t.Ages();
    std::vector<double> raw(n), weight(n), grad(n), stat(5);
    for (int i = 0; i < n; ++i) {
      raw[i] = t.At(year, t.firstAge + i);
      weight[i] = 1.0 / raw[i];
    }
    char msg[TAVREL_L1G_MSG_SIZE];
    const int rc = TavrelL1G(n, order, h, 0.0, 0.0, raw.data(), weight.data(), grad.data(), stat.data(),
                             nullptr, nullptr, msg);
    if (rc != 0) {
      std::fprintf(stderr, "%s", msg);
      return 1;
    }
    std::printf("United States %s mortality %d, order %d, h = %g\n\n", sex.c_str(), year, order, h);
    std::printf("%5s %14s %14s %9s\n", "age", "observed q", "graduated q", "ratio");
    for (int i = 0; i < n; ++i)
      std::printf("%5d %14.8f %14.8f %9.4f\n", t.firstAge + i, raw[i], grad[i], grad[i] / raw[i]);
    std::printf("\nobjective %.6g   fit %.6g   smoothness %.6g\n", stat[0], stat[1], stat[2]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "graduate_year: %s\n", e.what());
    return 1;
  }
  return 0;
}
