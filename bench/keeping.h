// Cases on the scratch blocks that the thread keeps between calls (the library as it runs) or, with
// keeping switched off, on blocks that every call takes from the heap and returns; each such case
// counts the page faults of the process per call.
#ifndef TAVREL_BENCH_KEEPING_H
#define TAVREL_BENCH_KEEPING_H

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "common/storage.h"

namespace bench {

inline long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// For the length of one case: blocks kept between its calls or not, and its page faults a call.
// The call is made once first, so that the kept case measures a thread that has made it before.
class Keeping {
 public:
  template <class Call>
  Keeping(benchmark::State &state, bool keep, Call call) : state_(state) {
    tavrel::KeepBlocks(keep);
    call();
    faults_ = MinorFaults();
  }
  ~Keeping() {
    state_.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults_),
                                                   benchmark::Counter::kAvgIterations);
    tavrel::KeepBlocks(true);
  }

 private:
  benchmark::State &state_;
  long faults_;
};

}  // namespace bench

#endif  // TAVREL_BENCH_KEEPING_H
