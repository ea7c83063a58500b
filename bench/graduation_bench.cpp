// Whole calls of the graduation entry points on actuarial sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "mortality_table.h"
#include "tavrel.h"

namespace {

// One sequence of 121 ages, order 3: the per-call cost that a host program pays.
void BM_TavrelL1G_121(benchmark::State &state) {
  const int n = 121;
  std::vector<double> raw(n), weight(n, 1.0), grad(n), stat(5);
  for (int i = 0; i < n; ++i) raw[i] = std::log(0.0005 * std::exp(0.085 * i) * (1 + 0.03 * std::sin(i)));
  char msg[TAVREL_L1G_MSG_SIZE];
  for (auto _ : state) {
    benchmark::DoNotOptimize(TavrelL1G(n, 3, 10.0, 0.0, 0.0, raw.data(), weight.data(), grad.data(),
                                       stat.data(), nullptr, nullptr, msg));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TavrelL1G_121);

// The United States male rates, 110 ages x 75 years, weighted by 1/q: order 3 over the ages
// (v = 0.1) and order 2 over the years (h = 100), as the grid example does. The band is
// 8250 rows of 226 doubles.
void BM_TavrelL2G_UsMale(benchmark::State &state) {
  const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, "male");
  const int row = t.Ages(), col = t.Years();
  std::vector<double> raw, weight, grad(static_cast<std::size_t>(row * col)), stat(5);
  for (int i = 0; i < row; ++i)
    for (int j = 0; j < col; ++j) {
      raw.push_back(t.At(t.firstYear + j, t.firstAge + i));
      weight.push_back(1.0 / raw.back());
    }
  char msg[TAVREL_L2G_MSG_SIZE];
  for (auto _ : state) {
    benchmark::DoNotOptimize(TavrelL2G(row, col, 2, 3, 100.0, 0.1, 0.0, 0.0, 0.0, raw.data(), weight.data(),
                                       grad.data(), stat.data(), nullptr, nullptr, msg));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TavrelL2G_UsMale)->Unit(benchmark::kMillisecond);

}  // namespace
