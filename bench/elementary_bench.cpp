// Exp, Log and Pow per call on the arguments of the curve fit, beside the C runtime's exp, log
// and pow (faster, not reproducible across platforms): the ratio is the price of the bits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "elementary/elementary.h"

namespace {

constexpr int kCount = 4096;

std::vector<double> Uniform(double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(kCount);
  for (double &x : v) x = u(rng);
  return v;
}

// Polynomial values of log rates, and rates.
const std::vector<double> kExpArgs = Uniform(-12.0, 1.0, 1);
const std::vector<double> kLogArgs = [] {
  std::vector<double> v = Uniform(0.0, 12.0, 2);
  for (double &x : v) x = std::exp(-x);
  return v;
}();

// Ages and half ages with exponents from -12 to 12.
struct PowArgs {
  std::vector<double> z;
  std::vector<std::int64_t> e;
};
const PowArgs kPowArgs = [] {
  std::mt19937_64 rng(3);
  PowArgs a;
  for (int i = 0; i < kCount; ++i) {
    a.z.push_back(static_cast<double>(rng() % 131) + 0.5 * static_cast<double>(rng() % 2));
    a.e.push_back(static_cast<std::int64_t>(rng() % 25) - 12);
  }
  return a;
}();

template <double (*F)(double)>
void Unary(benchmark::State &state, const std::vector<double> &args) {
  for (auto _ : state)
    for (double x : args) benchmark::DoNotOptimize(F(x));
  state.SetItemsProcessed(state.iterations() * kCount);
}

double StdExp(double x) { return std::exp(x); }
double StdLog(double x) { return std::log(x); }

void BM_Exp(benchmark::State &state) { Unary<tavrel::Exp>(state, kExpArgs); }
void BM_ExpCRuntime(benchmark::State &state) { Unary<StdExp>(state, kExpArgs); }
void BM_Log(benchmark::State &state) { Unary<tavrel::Log>(state, kLogArgs); }
void BM_LogCRuntime(benchmark::State &state) { Unary<StdLog>(state, kLogArgs); }

void BM_Pow(benchmark::State &state) {
  for (auto _ : state)
    for (int i = 0; i < kCount; ++i)
      benchmark::DoNotOptimize(tavrel::Pow(kPowArgs.z[i], kPowArgs.e[i]));
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PowCRuntime(benchmark::State &state) {
  for (auto _ : state)
    for (int i = 0; i < kCount; ++i)
      benchmark::DoNotOptimize(std::pow(kPowArgs.z[i], static_cast<double>(kPowArgs.e[i])));
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_Exp);
BENCHMARK(BM_ExpCRuntime);
BENCHMARK(BM_Log);
BENCHMARK(BM_LogCRuntime);
BENCHMARK(BM_Pow);
BENCHMARK(BM_PowCRuntime);

}  // namespace
