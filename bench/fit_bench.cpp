// The fit library on the bundled US rates, against the fixed-smoothing solve of the same system
// in the same run: the male rates of 2014, ages 0-100, with pseudo-exposures
// E = round(1e5*e^(-age/40)) and deaths D = round(E*q), as in the peer's fits (tests/fit/data);
// the Gaussian model graduates ln(D/E) with weights D. In two dimensions, the years 1970-2014.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/gaussian.h"
#include "fit/inverse.h"
#include "fit/result.h"
#include "fit/system.h"
#include "graduation/assembly.h"
#include "band/band_solv.h"
#include "mortality_table.h"
#include "tavrel.h"
#include "tavrel/fit.h"

namespace {

struct Counts {
  int rows, cols;
  std::vector<double> deaths, exposure, y;
};

// Ages 0-100 of the male rates of the given years, ages as rows.
Counts Us(int first, int last) {
  static const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, "male");
  Counts c{101, last - first + 1, {}, {}, {}};
  for (int age = 0; age <= 100; ++age)
    for (int year = first; year <= last; ++year) {
      const double e = std::round(1e5 * std::exp(-age / 40.0)), d = std::round(e * t.At(year, age));
      c.exposure.push_back(e);
      c.deaths.push_back(d);
      c.y.push_back(std::log(d / e));
    }
  return c;
}

const Counts &Us1() {
  static const Counts c = Us(2014, 2014);
  return c;
}
const Counts &Us2() {
  static const Counts c = Us(1970, 2014);
  return c;
}

// The fixed-smoothing solve that the costs are measured against: TavrelL1G at the peer's REML h.
void BM_TavrelL1G_Us101(benchmark::State &state) {
  const Counts &c = Us1();
  std::vector<double> grad(101), stat(5);
  char msg[TAVREL_L1G_MSG_SIZE];
  for (auto _ : state)
    benchmark::DoNotOptimize(TavrelL1G(101, 2, 78.17, 0.0, 0.0, c.y.data(), c.deaths.data(), grad.data(), stat.data(),
                                       nullptr, nullptr, msg));
}
BENCHMARK(BM_TavrelL1G_Us101);

void Fit1(benchmark::State &state, bool counts, double h) {
  const Counts &c = Us1();
  std::vector<double> grad(101), se(101), edf(101), diag(TAVREL_FIT_DIAG_SIZE);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        counts ? TavrelFitCounts1(101, 2, TAVREL_FIT_REML, h, 0.0, 0.0, 0, 0, c.deaths.data(), c.exposure.data(),
                                  grad.data(), se.data(), edf.data(), diag.data(), nullptr)
               : TavrelFit1(101, 2, TAVREL_FIT_REML, h, 0.0, 0.0, c.y.data(), c.deaths.data(), grad.data(), se.data(),
                            edf.data(), diag.data(), nullptr, nullptr, nullptr));
  state.counters["evaluations"] = diag[TAVREL_FIT_EVALUATIONS];
}
void BM_FitFixed_Us101(benchmark::State &state) { Fit1(state, false, 78.17); }
void BM_FitReml_Us101(benchmark::State &state) { Fit1(state, false, 0.0); }
void BM_FitCountsReml_Us101(benchmark::State &state) { Fit1(state, true, 0.0); }
BENCHMARK(BM_FitFixed_Us101);
BENCHMARK(BM_FitReml_Us101);
BENCHMARK(BM_FitCountsReml_Us101);

// The grid: ages (rows, order 2, v) by years (order 2, h), at the peer's REML smoothing.
void BM_TavrelL2G_Us101x45(benchmark::State &state) {
  const Counts &c = Us2();
  std::vector<double> grad(c.y.size()), stat(5);
  char msg[TAVREL_L2G_MSG_SIZE];
  for (auto _ : state)
    benchmark::DoNotOptimize(TavrelL2G(101, 45, 2, 2, 268270.0, 0.9076, 0.0, 0.0, 0.0, c.y.data(), c.deaths.data(),
                                       grad.data(), stat.data(), nullptr, nullptr, msg));
  state.SetLabel("the fixed-smoothing solve");
}
BENCHMARK(BM_TavrelL2G_Us101x45)->Unit(benchmark::kMillisecond);

// What the statistics add to a solve: the band of A^-1 and ln|A| from the factor it leaves.
void BM_SelectedInverse_Us101x45(benchmark::State &state) {
  const Counts &c = Us2();
  tavrel::System s(tavrel::Shape::Grid(101, 45, 2, 2, 0.0, 0.0));
  if (s.Obtain() != 0 || s.Solve(268270.0, 0.9076, 0.0, c.y.data(), c.deaths.data(), nullptr, nullptr) != 0) {
    state.SkipWithError("the system did not solve");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.Invert());
    benchmark::DoNotOptimize(tavrel::LogDet(s.Factored()));
  }
}
BENCHMARK(BM_SelectedInverse_Us101x45)->Unit(benchmark::kMillisecond);

void Fit2(benchmark::State &state, bool counts) {
  const Counts &c = Us2();
  const std::size_t n = c.y.size();
  std::vector<double> grad(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        counts ? TavrelFitCounts2(101, 45, 2, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1, c.deaths.data(),
                                  c.exposure.data(), grad.data(), se.data(), edf.data(), diag.data(), nullptr)
               : TavrelFit2(101, 45, 2, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 1, c.y.data(), c.deaths.data(),
                            grad.data(), se.data(), edf.data(), diag.data(), nullptr, nullptr, nullptr));
  state.counters["evaluations"] = diag[TAVREL_FIT_EVALUATIONS];
}
void BM_FitReml_Us101x45(benchmark::State &state) { Fit2(state, false); }
void BM_FitCountsReml_Us101x45(benchmark::State &state) { Fit2(state, true); }
BENCHMARK(BM_FitReml_Us101x45)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitCountsReml_Us101x45)->Unit(benchmark::kMillisecond);

// A made-up grid of counts, ages 0-100 by 90 years: exposures as above, Gompertz rates falling
// over the years with a ripple; h and v chosen by REML on the threads given (the system's own
// setting, which the exported functions leave at 1).
const Counts &Made101x90() {
  static const Counts c = [] {
    Counts m{101, 90, {}, {}, {}};
    for (int age = 0; age <= 100; ++age)
      for (int year = 0; year < 90; ++year) {
        const double e = std::round(1e5 * std::exp(-age / 40.0));
        const double q = std::exp(-9.0 + 0.085 * age - 0.012 * year) * (1 + 0.08 * std::sin(1.7 * age + 2.9 * year));
        const double d = std::max(1.0, std::round(e * q));
        m.exposure.push_back(e);
        m.deaths.push_back(d);
        m.y.push_back(std::log(d / e));
      }
    return m;
  }();
  return c;
}

void BM_FitReml_Made101x90(benchmark::State &state) {
  const Counts &c = Made101x90();
  const std::size_t n = c.y.size();
  std::vector<double> grad(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
  char msg[TAVREL_FIT_MSG_SIZE];
  for (auto _ : state) {
    tavrel::System s(tavrel::Shape::Grid(101, 90, 2, 2, 0.0, 0.0));
    s.SetThreads(static_cast<int32_t>(state.range(0)));
    tavrel::GaussianModel model(s, 0.0, c.y.data(), c.deaths.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(tavrel::Run("bench", model, tavrel::Orientation(101, 90),
                                         tavrel::Choice{TAVREL_FIT_REML, 0.0, 0.0}, false, grad.data(), se.data(),
                                         edf.data(), diag.data(), msg));
  }
  state.counters["evaluations"] = diag[TAVREL_FIT_EVALUATIONS];
}
BENCHMARK(BM_FitReml_Made101x90)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fixed-smoothing solve of that grid, at the smoothing REML chooses there.
void BM_TavrelL2G_Made101x90(benchmark::State &state) {
  const Counts &c = Made101x90();
  std::vector<double> grad(c.y.size()), stat(5), diag(TAVREL_FIT_DIAG_SIZE);
  std::vector<double> g(c.y.size());
  TavrelFit2(101, 90, 2, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 1, c.y.data(), c.deaths.data(), g.data(), nullptr,
             nullptr, diag.data(), nullptr, nullptr, nullptr);
  char msg[TAVREL_L2G_MSG_SIZE];
  for (auto _ : state)
    benchmark::DoNotOptimize(TavrelL2G(101, 90, 2, 2, diag[TAVREL_FIT_H], diag[TAVREL_FIT_V], 0.0, 0.0, 0.0,
                                       c.y.data(), c.deaths.data(), grad.data(), stat.data(), nullptr, nullptr, msg));
}
BENCHMARK(BM_TavrelL2G_Made101x90)->Unit(benchmark::kMillisecond);

// The two steps of each evaluation of that choice, at the smoothing it chooses, on the threads
// given: the system's assembly and solve, and the band of A^-1 from the factor.
double Made101x90Diag(int k) {
  static const std::vector<double> diag = [] {
    const Counts &c = Made101x90();
    std::vector<double> g(c.y.size()), d(TAVREL_FIT_DIAG_SIZE);
    TavrelFit2(101, 90, 2, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 1, c.y.data(), c.deaths.data(), g.data(),
               nullptr, nullptr, d.data(), nullptr, nullptr, nullptr);
    return d;
  }();
  return diag[static_cast<std::size_t>(k)];
}

void Made101x90Step(benchmark::State &state, bool invert) {
  const Counts &c = Made101x90();
  tavrel::System s(tavrel::Shape::Grid(101, 90, 2, 2, 0.0, 0.0));
  s.SetThreads(static_cast<int32_t>(state.range(0)));
  const double h = Made101x90Diag(TAVREL_FIT_H), v = Made101x90Diag(TAVREL_FIT_V);
  auto solve = [&] { return s.Solve(h, v, 0.0, c.y.data(), c.deaths.data(), nullptr, nullptr); };
  if (s.Obtain() != 0 || solve() != 0) {
    state.SkipWithError("the system did not solve");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(invert ? s.Invert() : solve());
}
void BM_Solve_Made101x90(benchmark::State &state) { Made101x90Step(state, false); }
void BM_Invert_Made101x90(benchmark::State &state) { Made101x90Step(state, true); }
BENCHMARK(BM_Solve_Made101x90)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Invert_Made101x90)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The life table of a counts fit on the 110 x 75 grid of the bundled male rates (ages 0-109,
// years 1940-2014, orders 2 and 3, pseudo-exposures as above), on the threads given: one forward
// solve for each cell's error of e.
void BM_LifeTable2_Us110x75(benchmark::State &state) {
  struct Fitted {
    std::vector<double> deaths, exposure, theta, diag;
  };
  static const Fitted f = [] {
    const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, "male");
    Fitted r;
    for (int age = 0; age < 110; ++age)
      for (int year = 1940; year <= 2014; ++year) {
        const double e = std::round(1e5 * std::exp(-age / 40.0));
        r.exposure.push_back(e);
        r.deaths.push_back(std::round(e * t.At(year, age)));
      }
    r.theta.resize(r.deaths.size());
    r.diag.resize(TAVREL_FIT_DIAG_SIZE);
    TavrelFitCounts2(110, 75, 2, 3, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1, r.deaths.data(), r.exposure.data(),
                     r.theta.data(), nullptr, nullptr, r.diag.data(), nullptr);
    return r;
  }();
  std::vector<double> table(f.theta.size() * TAVREL_FIT_TABLE_COLUMNS);
  for (auto _ : state)
    benchmark::DoNotOptimize(TavrelFitLifeTable2(110, 75, 2, 3, f.diag[TAVREL_FIT_H], f.diag[TAVREL_FIT_V], 0.0, 0.0,
                                                 1.0, 0, nullptr, f.exposure.data(), f.theta.data(), 1e5, 0.95, 1,
                                                 static_cast<int32_t>(state.range(0)), table.data(), nullptr));
}
BENCHMARK(BM_LifeTable2_Us110x75)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 series of 101 ages, each chosen by REML: the 150 sexes and years of the bundled data over
// and over, in one call on 1 to 8 threads, and as 10,000 calls of TavrelFit1.
struct Batch {
  std::vector<int32_t> start{0};
  std::vector<double> y, w;
};

const Batch &TenThousand() {
  static const Batch batch = [] {
    Batch b;
    std::vector<std::vector<double>> ys, ws;
    for (const char *sex : {"male", "female"}) {
      const MortalityTable t = ReadMortality(TAVREL_EXAMPLE_DATA, sex);
      for (int year = t.firstYear; year <= t.lastYear; ++year) {
        std::vector<double> y, w;
        for (int age = 0; age <= 100; ++age) {
          const double e = std::round(1e5 * std::exp(-age / 40.0)), d = std::max(1.0, std::round(e * t.At(year, age)));
          y.push_back(std::log(d / e));
          w.push_back(d);
        }
        ys.push_back(y);
        ws.push_back(w);
      }
    }
    for (std::size_t s = 0; s < 10000; ++s) {
      b.y.insert(b.y.end(), ys[s % ys.size()].begin(), ys[s % ys.size()].end());
      b.w.insert(b.w.end(), ws[s % ws.size()].begin(), ws[s % ws.size()].end());
      b.start.push_back(static_cast<int32_t>(b.y.size()));
    }
    return b;
  }();
  return batch;
}

void BM_FitMany_10000x101(benchmark::State &state) {
  const Batch &b = TenThousand();
  std::vector<double> grad(b.y.size()), se(b.y.size());
  std::vector<int32_t> codes(10000);
  for (auto _ : state)
    benchmark::DoNotOptimize(TavrelFitMany(10000, b.start.data(), TAVREL_FIT_GAUSSIAN, 2, TAVREL_FIT_REML, 0.0, 0.0,
                                           0.0, 0, 0, static_cast<int32_t>(state.range(0)), nullptr, b.y.data(),
                                           b.w.data(), grad.data(), se.data(), nullptr, nullptr, codes.data(), nullptr,
                                           nullptr, nullptr));
  state.counters["series/s"] = benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FitMany_10000x101)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitSingles_10000x101(benchmark::State &state) {
  const Batch &b = TenThousand();
  std::vector<double> grad(101), se(101);
  for (auto _ : state)
    for (std::size_t s = 0; s < 10000; ++s)
      benchmark::DoNotOptimize(TavrelFit1(101, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, b.y.data() + b.start[s],
                                          b.w.data() + b.start[s], grad.data(), se.data(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr));
  state.counters["series/s"] = benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FitSingles_10000x101)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
