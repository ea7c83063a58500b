// Whole SolvEq calls on dense systems of growing order: the copy, the factorisation, the
// substitution and the residual.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "peer.h"
#include "tavrel.h"

namespace {

struct System {
  int32_t n;
  std::vector<double> a, b, x;
};

// A random system with a dominant diagonal, so that every order is well conditioned.
System MakeSystem(int32_t n) {
  const std::size_t m = static_cast<std::size_t>(n);
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> uniform(-1, 1);
  System s{n, std::vector<double>(m * m), std::vector<double>(m), std::vector<double>(m)};
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < m; ++k) s.a[i * m + k] = uniform(engine);
    s.a[i * m + i] += 2.0 * n;
    s.b[i] = uniform(engine);
  }
  return s;
}

void BM_SolvEq(benchmark::State &state) {
  System s = MakeSystem(static_cast<int32_t>(state.range(0)));
  const int32_t n = s.n;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SolvEq(n, s.a.data(), s.b.data(), s.x.data()));
    benchmark::ClobberMemory();
  }
  state.counters["flops"] =
      benchmark::Counter(2.0 / 3.0 * n * static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SolvEq)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

#if TAVREL_BENCH_PEER
void BM_dgesv(benchmark::State &state) {
  peer::SingleThreaded();
  System s = MakeSystem(static_cast<int32_t>(state.range(0)));
  peer::DenseSolver solver;
  for (auto _ : state) {
    benchmark::DoNotOptimize(solver.Solve(s.n, s.a.data(), s.b.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_dgesv)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
