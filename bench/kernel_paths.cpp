// Every kernel path of this processor against the portable one, in one run: the band solver's
// kernels (column, narrow, and the block kernel where x86-64 has AVX2) and the LU factorisation's
// updates (portable, AVX2 or NEON). The repetitions of all paths are interleaved, each time is
// the median, and each path must give the portable path's bits. Plain C++ with no Google
// Benchmark, so that it builds for any target and runs under an emulator, where only the ratios
// between paths mean anything:
//   tavrel_kernel_paths [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "band/band_kernels.h"
#include "dense/lu.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Path {
  std::string name;
  std::function<void(std::vector<double> &)> run;  // fills the output it is given
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t k = v.size() / 2;
  return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

// Times each path `repetitions` times in turn and prints the medians with the ratio to the first
// path; false when a path's bits differ from the first's.
bool Compare(const std::string &what, const std::vector<Path> &paths, int repetitions) {
  std::vector<std::vector<double>> times(paths.size()), outputs(paths.size());
  for (int r = 0; r < repetitions; ++r)
    for (std::size_t p = 0; p < paths.size(); ++p) {
      const auto start = Clock::now();
      paths[p].run(outputs[p]);
      times[p].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  bool same = true;
  const double base = Median(times[0]);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const bool bits = outputs[p].size() == outputs[0].size() &&
                      std::memcmp(outputs[p].data(), outputs[0].data(), outputs[0].size() * sizeof(double)) == 0;
    same = same && bits;
    const double t = Median(times[p]);
    const int unit = t >= 1e6 ? 2 : t >= 1e3 ? 1 : 0;
    std::printf("| %s | %s | %.3g %s | %.2f |%s\n", what.c_str(), paths[p].name.c_str(),
                t / (unit == 2 ? 1e6 : unit == 1 ? 1e3 : 1.0), unit == 2 ? "s" : unit == 1 ? "ms" : "us", t / base,
                bits ? "" : " DIFFERENT BITS");
  }
  return same;
}

// A diagonally dominant band, as bench/band_bench.cpp makes it.
std::vector<double> MakeBand(int width, int m) {
  std::vector<double> a(static_cast<std::size_t>(width) * m);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < width; ++k) a[static_cast<std::size_t>(i) * width + k] = k == 0 ? 2.0 * width : u(rng);
  return a;
}

bool Band(int width, int m, int repetitions) {
  const std::vector<double> band = MakeBand(width, m);
  const std::vector<double> rhs(static_cast<std::size_t>(m), 1.0);
  auto kernel = [&](tavrel::BandKernel k) {
    return [&band, &rhs, width, m, k](std::vector<double> &x) {
      x.assign(static_cast<std::size_t>(m), 0.0);
      if (tavrel::BandSolvWith(k, width, m, x.data(), rhs.data(), band.data()) != 0) std::abort();
    };
  };
  std::vector<Path> paths{{"columns", kernel(tavrel::BandKernel::kColumns)}};
  if (width <= 8) paths.push_back({"narrow", kernel(tavrel::BandKernel::kNarrow)});
  const tavrel::BandKernel chosen = tavrel::ChooseBandKernel(width);
  if (chosen != tavrel::BandKernel::kColumns && chosen != tavrel::BandKernel::kNarrow)
    paths.push_back({"blocks", kernel(chosen)});
  return Compare("BandSolv, width " + std::to_string(width) + ", m = " + std::to_string(m), paths, repetitions);
}

bool Lu(int32_t n, int repetitions) {
  const std::size_t m = static_cast<std::size_t>(n);
  std::vector<double> a(m * m);
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (double &v : a) v = uniform(engine);
  auto kernel = [&a, n](tavrel::LuKernel k) {
    return [&a, n, k](std::vector<double> &lu) {
      lu = a;
      std::vector<int32_t> piv(static_cast<std::size_t>(n));
      if (tavrel::LuDcmpWith(k, lu.data(), n, piv.data()) != 0.0) std::abort();
    };
  };
  std::vector<Path> paths{{"portable", kernel(tavrel::LuKernel::kPortable)}};
  const tavrel::LuKernel chosen = tavrel::ChooseLuKernel();
  if (chosen != tavrel::LuKernel::kPortable) {
#if defined(__x86_64__)
    paths.push_back({"AVX2", kernel(chosen)});
#else
    paths.push_back({"NEON", kernel(chosen)});
#endif
  }
  return Compare("LuDcmp, n = " + std::to_string(n), paths, repetitions);
}

}  // namespace

int main(int argc, char **argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::printf("| case | path | median | / first |\n|---|---|---:|---:|\n");
  bool same = true;
  for (int width : {2, 4}) same = Band(width, 121, repetitions) && same;
  same = Band(4, 100000, repetitions) && same;
  same = Band(201, 2000, repetitions) && same;
  same = Band(226, 8250, repetitions) && same;  // the 110 x 75 grid's band
  for (int32_t n : {100, 300}) same = Lu(n, repetitions) && same;
  return same ? 0 : 1;
}
