// The first calls of a process, made from many threads at once: the processor-feature query is
// first asked then, by the band kernel choice and the LU factorisation racing each other. Every
// thread must still get the bits that the same calls give once the process has settled. This
// program makes no other call before, so it is its own executable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/calls.h"

namespace tavrel::concurrency {
namespace {

constexpr int kThreads = 16;

TEST(FirstCalls, RacingThreadsGetTheSettledBits) {
  Builder b(7);
  const std::vector<Call> calls = {
      b.L2G("grid, block kernel", 40, 16, 2, 1, 0, 1),
      b.Solve("dense system, blocked", 80, 1),
      b.L2G("transposed grid, block kernel", 16, 20, 1, 2, 0.5, 1),
      b.L1G("sequence", 50, 3, 10, 0, 0, 1),
      b.Mort("curve fit", 30, 90, 30, 100, 0, 3, 1, 1, 1),
  };
  // Thread t starts with call t % 5, so that each entry is among the very first calls.
  std::vector<std::vector<Outcome>> got(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::vector<std::vector<double>>> inputs;
      for (const Call &c : calls) inputs.push_back(c.arrays);
      got[t].resize(calls.size());
      start.ArriveAndWait();
      for (std::size_t k = 0; k < calls.size(); ++k) {
        const std::size_t j = (k + static_cast<std::size_t>(t)) % calls.size();
        got[t][j] = Make(calls[j], inputs[j]);
      }
    });
  for (std::thread &t : threads) t.join();

  for (std::size_t k = 0; k < calls.size(); ++k) {
    const Outcome settled = Make(calls[k], calls[k].arrays);
    double value;
    std::memcpy(&value, &settled.value, sizeof value);
    EXPECT_TRUE(calls[k].kind == Kind::kSolvEq ? value >= 0 : value == 0) << calls[k].why;  // all succeed
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[t][k] == settled) << calls[k].why << ", thread " << t;
  }
}

}  // namespace
}  // namespace tavrel::concurrency
