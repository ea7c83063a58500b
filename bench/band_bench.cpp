// BandSolv against LAPACK's dpbsv on the same positive definite bands, BandSolv on the blocks that the
// thread kept from its last call, and for the widest factor also on fresh ones.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "band/band_solv.h"
#include "keeping.h"
#include "peer.h"

namespace {

struct Band {
  int width, m;
  std::vector<double> a, rhs, x;
};

// A diagonally dominant band: every solve succeeds and the factor holds no tiny pivots.
Band MakeBand(int width, int m) {
  Band b{width, m, std::vector<double>(static_cast<std::size_t>(width) * m), std::vector<double>(m),
         std::vector<double>(m)};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < m; ++i) {
    for (int k = 0; k < width; ++k) b.a[static_cast<std::size_t>(i) * width + k] = k == 0 ? 2.0 * width : u(rng);
    b.rhs[i] = u(rng);
  }
  return b;
}

void Sizes(benchmark::internal::Benchmark *b) {
  b->Args({201, 10000})->Args({401, 40000});
  b->Args({226, 8250})->Args({136, 4545});  // the 110 x 75 and 101 x 45 grids' bands
  for (int w = 2; w <= 5; ++w) b->Args({w, 121})->Args({w, 1000000});
  b->Unit(benchmark::kMicrosecond);
}

void Solve(benchmark::State &state, bool keep) {
  Band b = MakeBand(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto call = [&] { return tavrel::BandSolv(b.width, b.m, b.x.data(), b.rhs.data(), b.a.data()); };
  const bench::Keeping keeping(state, keep, call);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
}

void BM_BandSolv(benchmark::State &state) { Solve(state, true); }
BENCHMARK(BM_BandSolv)->Apply(Sizes);

// The 40 MB factor of width 5 over a million rows, on blocks fresh from the heap.
void BM_BandSolv_Fresh(benchmark::State &state) { Solve(state, false); }
BENCHMARK(BM_BandSolv_Fresh)->Args({5, 1000000})->Unit(benchmark::kMicrosecond);

#if TAVREL_BENCH_PEER
void BM_dpbsv(benchmark::State &state) {
  peer::SingleThreaded();
  Band b = MakeBand(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  peer::BandSolver solver;
  for (auto _ : state) {
    benchmark::DoNotOptimize(solver.Solve(b.width, b.m, b.a.data(), b.rhs.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_dpbsv)->Apply(Sizes);
#endif

}  // namespace
