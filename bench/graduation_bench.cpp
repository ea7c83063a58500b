// Whole calls of the graduation entry points on actuarial sizes, on the scratch blocks that the
// thread keeps between calls (the library as it runs) and, in the *_Fresh cases, on fresh ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "keeping.h"
#include "mortality_table.h"
#include "tavrel.h"

namespace {

using bench::Keeping;

// One sequence of 121 ages, order 3: the per-call cost that a host program pays.
void TavrelL1G_121(benchmark::State &state, bool keep) {
  const int n = 121;
  std::vector<double> raw(n), weight(n, 1.0), grad(n), stat(5);
  for (int i = 0; i < n; ++i) raw[i] = std::log(0.0005 * std::exp(0.085 * i) * (1 + 0.03 * std::sin(i)));
  char msg[TAVREL_L1G_MSG_SIZE];
  auto call = [&] {
    return TavrelL1G(n, 3, 10.0, 0.0, 0.0, raw.data(), weight.data(), grad.data(), stat.data(), nullptr, nullptr,
                     msg);
  };
  const Keeping keeping(state, keep, call);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
}
void BM_TavrelL1G_121(benchmark::State &state) { TavrelL1G_121(state, true); }
void BM_TavrelL1G_121_Fresh(benchmark::State &state) { TavrelL1G_121(state, false); }
BENCHMARK(BM_TavrelL1G_121);
BENCHMARK(BM_TavrelL1G_121_Fresh);

// The United States male rates, weighted by 1/q: order 3 over the ages (v = 0.1) and order 2 over
// the years (h = 100), as the grid example does, on the ages from 0 and the last years of the
// table. All 110 ages x 75 years: a band of 8250 rows of 226 doubles; 101 ages x 45 years (from
// 1970): 4545 rows of 136.
void TavrelL2G_UsMale(benchmark::State &state, int ages, int years, bool keep) {
  const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, "male");
  const int row = ages, col = years, first = t.lastYear - years + 1;
  std::vector<double> raw, weight, grad(static_cast<std::size_t>(row * col)), stat(5);
  for (int i = 0; i < row; ++i)
    for (int j = 0; j < col; ++j) {
      raw.push_back(t.At(first + j, t.firstAge + i));
      weight.push_back(1.0 / raw.back());
    }
  char msg[TAVREL_L2G_MSG_SIZE];
  auto call = [&] {
    return TavrelL2G(row, col, 2, 3, 100.0, 0.1, 0.0, 0.0, 0.0, raw.data(), weight.data(), grad.data(),
                     stat.data(), nullptr, nullptr, msg);
  };
  const Keeping keeping(state, keep, call);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
}
void BM_TavrelL2G_UsMale(benchmark::State &state) { TavrelL2G_UsMale(state, 110, 75, true); }
void BM_TavrelL2G_UsMale_Fresh(benchmark::State &state) { TavrelL2G_UsMale(state, 110, 75, false); }
void BM_TavrelL2G_UsMale101x45(benchmark::State &state) { TavrelL2G_UsMale(state, 101, 45, true); }
void BM_TavrelL2G_UsMale101x45_Fresh(benchmark::State &state) { TavrelL2G_UsMale(state, 101, 45, false); }
BENCHMARK(BM_TavrelL2G_UsMale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TavrelL2G_UsMale_Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TavrelL2G_UsMale101x45)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TavrelL2G_UsMale101x45_Fresh)->Unit(benchmark::kMillisecond);

// Square grids of made-up rates, orders 2 and 2 (bands of width 2*side + 1): a Gompertz surface
// falling over the years, with a smooth ripple, weights 1/q. On the threads given, through
// TAVREL_THREADS, as a host that allows them would.
void TavrelL2G_Square(benchmark::State &state, bool keep) {
  const int side = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const std::size_t n = static_cast<std::size_t>(side) * side;
  std::vector<double> raw(n), weight(n), grad(n), stat(5);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const double q = std::exp(-9.5 + 0.085 * i - 0.012 * j) * (1 + 0.05 * std::sin(0.7 * i + 1.3 * j));
      raw[static_cast<std::size_t>(i) * side + j] = q;
      weight[static_cast<std::size_t>(i) * side + j] = 1.0 / q;
    }
  char msg[TAVREL_L2G_MSG_SIZE];
  const std::string count = std::to_string(threads);
  setenv("TAVREL_THREADS", count.c_str(), 1);
  auto call = [&] {
    return TavrelL2G(side, side, 2, 2, 100.0, 10.0, 0.0, 0.0, 0.0, raw.data(), weight.data(), grad.data(), stat.data(),
                     nullptr, nullptr, msg);
  };
  {
    const Keeping keeping(state, keep, call);
    for (auto _ : state) {
      benchmark::DoNotOptimize(call());
      benchmark::ClobberMemory();
    }
  }
  unsetenv("TAVREL_THREADS");
}
void BM_TavrelL2G_Square(benchmark::State &state) { TavrelL2G_Square(state, true); }
void BM_TavrelL2G_Square_Fresh(benchmark::State &state) { TavrelL2G_Square(state, false); }
BENCHMARK(BM_TavrelL2G_Square)->ArgNames({"side", "threads"})
    ->Args({100, 1})->Args({150, 1})->Args({200, 1})->Args({200, 2})->Args({200, 4})->Args({200, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TavrelL2G_Square_Fresh)->ArgNames({"side", "threads"})->Args({200, 1})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
