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

}  // namespace
