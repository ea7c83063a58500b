// Independent calls from many threads at once: every thread makes the whole mix of calls, each on
// its own copy of the inputs and in its own order, and every outcome must be the serial one to
// the bit, codes and message bytes included, with the inputs unchanged. Each thread keeps the
// scratch blocks of its calls for its next ones, of other sizes, and returns them when it ends:
// threads that live for a few calls each check that end (valgrind finds any block lost there).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/calls.h"

namespace tavrel::concurrency {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = kUnderTsan ? 1 : 7;  // about 1,000 calls a thread, or 150 under the sanitizer

TEST(Concurrency, CallsFromManyThreadsGiveTheSerialBits) {
  const std::vector<Call> calls = MixedCalls();
  std::vector<Outcome> serial;
  for (const Call &c : calls) serial.push_back(Make(c, c.arrays));

  std::vector<std::vector<std::string>> faults(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::size_t> order;  // each call repeat times a round, shuffled differently per thread
      for (std::size_t k = 0; k < calls.size(); ++k)
        order.insert(order.end(), calls[k].repeat == 0 ? 1 : kRounds * calls[k].repeat, k);
      std::shuffle(order.begin(), order.end(), std::mt19937_64(static_cast<std::uint64_t>(t) + 1));
      std::vector<std::vector<std::vector<double>>> inputs;  // this thread's own arrays
      for (const Call &c : calls) inputs.push_back(c.arrays);
      start.ArriveAndWait();
      for (std::size_t k : order) {
        const Outcome got = Make(calls[k], inputs[k]);
        if (!(got == serial[k]) && faults[t].size() < 10)
          faults[t].push_back(calls[k].why + ": not the serial outcome");
      }
      for (std::size_t k = 0; k < calls.size(); ++k)
        for (std::size_t a = 0; a < calls[k].arrays.size(); ++a)
          if (!std::equal(inputs[k][a].begin(), inputs[k][a].end(), calls[k].arrays[a].begin(),
                          [](double x, double y) { return Bits(x) == Bits(y); }))
            faults[t].push_back(calls[k].why + ": an input changed");
    });
  for (std::thread &t : threads) t.join();

  for (int t = 0; t < kThreads; ++t)
    for (const std::string &f : faults[t]) ADD_FAILURE() << "thread " << t << ", " << f;
}

// Waves of threads that each make five calls of the mix, of different sizes, and end while the
// next wave is already calling.
TEST(Concurrency, ThreadsThatEndAfterAFewCallsGiveTheSerialBits) {
  constexpr int kWaves = kUnderTsan ? 3 : 8;
  constexpr int kWave = 6;
  const std::vector<Call> calls = MixedCalls();
  std::vector<std::size_t> mix;  // every call but the longest
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (calls[k].repeat > 0) mix.push_back(k);
  std::vector<Outcome> serial;
  for (const Call &c : calls) serial.push_back(Make(c, c.arrays));

  std::vector<std::string> faults(static_cast<std::size_t>(kWaves * kWave));
  std::vector<std::thread> previous;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWave; ++t) {
      const int id = wave * kWave + t;
      threads.emplace_back([&, id] {
        for (int i = 0; i < 5; ++i) {
          const std::size_t k = mix[static_cast<std::size_t>(id * 7 + i * 11) % mix.size()];
          if (!(Make(calls[k], calls[k].arrays) == serial[k])) faults[static_cast<std::size_t>(id)] += calls[k].why + "; ";
        }
      });
    }
    for (std::thread &t : previous) t.join();
    previous = std::move(threads);
  }
  for (std::thread &t : previous) t.join();
  for (std::size_t id = 0; id < faults.size(); ++id) EXPECT_EQ(faults[id], "") << "thread " << id;
}

}  // namespace
}  // namespace tavrel::concurrency
