// Whole SolvEq calls on dense systems of growing order: the copy, the factorisation, the
// substitution and the residual.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tavrel.h"

namespace {

// A random system with a dominant diagonal, so that every order is well conditioned.
void BM_SolvEq(benchmark::State &state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::size_t m = static_cast<std::size_t>(n);
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<double> a(m * m), b(m), x(m);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < m; ++k) a[i * m + k] = uniform(engine);
    a[i * m + i] += 2.0 * n;
    b[i] = uniform(engine);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(SolvEq(n, a.data(), b.data(), x.data()));
    benchmark::ClobberMemory();
  }
  state.counters["flops"] =
      benchmark::Counter(2.0 / 3.0 * n * static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SolvEq)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
