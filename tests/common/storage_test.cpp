// The storage helpers: which kept block serves a request, zeroed requests served by used blocks,
// the bound on what a thread keeps, the failure seam in front of the kept blocks, the blocks of a
// thread going back to the heap when it ends (and calls after that keeping nothing); then whole
// calls on used blocks, which give the bits of calls on fresh ones, and whose every storage
// failure gives the outcome that it gives on a thread that keeps nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/storage.h"
#include "concurrency/calls.h"
#include "support/testing.h"

namespace tavrel {
namespace {

// Every test starts and ends with a thread that keeps nothing.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override { Empty(); }
  void TearDown() override { Empty(); }
  static void Empty() {
    KeepBlocks(false);
    KeepBlocks(true);
  }
};

bool Aligned(const void *p) { return reinterpret_cast<std::uintptr_t>(p) % kBlockAlign == 0; }

// Blocks of the sizes kept (in doubles) are released oldest first; then one request.
TEST_F(Storage, TheSmallestKeptBlockThatHoldsARequestServesIt) {
  struct Case {
    const char *why;
    std::vector<std::size_t> kept;
    std::size_t request;
    int served;  // the index in kept, or -1 for the heap
  };
  const Case cases[] = {
      {"the same size", {1000}, 1000, 0},
      {"half the size", {1000}, 500, 0},
      {"less than half: the heap", {1000}, 499, -1},
      {"larger than every kept block", {1000, 2000}, 2001, -1},
      {"the smallest that holds it", {4000, 1500, 3000, 1399}, 1400, 1},
      {"the newest of equal sizes", {1000, 1000, 1000}, 1000, 2},
      {"an empty request, nothing kept that small", {1}, 0, -1},
  };
  for (const Case &c : cases) {
    std::vector<Block<double>> blocks;
    std::vector<const void *> at;
    for (std::size_t n : c.kept) {
      blocks.push_back(Obtain<double>(n));
      ASSERT_TRUE(blocks.back()) << c.why;
      EXPECT_TRUE(Aligned(blocks.back().get())) << c.why;
      at.push_back(blocks.back().get());
    }
    blocks.clear();  // released in order: the first is the oldest kept
    ASSERT_EQ(seam::KeptCount(), static_cast<int>(c.kept.size())) << c.why;
    testing::StorageSeam seam;
    Block<double> got = Obtain<double>(c.request);
    ASSERT_TRUE(got) << c.why;
    EXPECT_TRUE(Aligned(got.get())) << c.why;
    if (c.served >= 0) {
      EXPECT_EQ(got.get(), at[static_cast<std::size_t>(c.served)]) << c.why;
      EXPECT_EQ(seam::KeptCount(), static_cast<int>(c.kept.size()) - 1) << c.why;
    }
    EXPECT_EQ(seam.FromHeap(), c.served < 0 ? 1 : 0) << c.why;
    got.reset();
    Empty();
  }
}

// A used block, every byte of it 0xff, serves zeroed requests of its own size and smaller.
TEST_F(Storage, AZeroedRequestIsZeroOnAUsedBlock) {
  for (std::size_t n : {std::size_t{1000}, std::size_t{999}, std::size_t{500}}) {
    {
      Block<double> used = Obtain<double>(1000);
      ASSERT_TRUE(used);
      std::memset(used.get(), 0xff, 1000 * sizeof(double));
    }
    const void *kept = nullptr;
    {
      Block<double> probe = Obtain<double>(1000);  // the same block, to learn its address
      kept = probe.get();
      std::memset(probe.get(), 0xff, 1000 * sizeof(double));
    }
    Block<double> zeroed = ObtainZeroed<double>(n);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(zeroed.get(), kept) << n;
    const std::vector<double> zeros(n, 0.0);
    EXPECT_EQ(std::memcmp(zeroed.get(), zeros.data(), n * sizeof(double)), 0) << n;
  }
}

TEST_F(Storage, AThreadKeepsAtMostTheBoundInBlocks) {
  std::vector<Block<double>> blocks;
  std::vector<const void *> at;
  for (int i = 0; i < kKeptBlocks + 4; ++i) {
    blocks.push_back(Obtain<double>(1000));
    at.push_back(blocks.back().get());
  }
  blocks.clear();
  EXPECT_EQ(seam::KeptCount(), kKeptBlocks);
  // The newest are kept: every request of the same size takes one of them, until they run out.
  testing::StorageSeam seam;
  for (int i = 0; i < kKeptBlocks; ++i) {
    blocks.push_back(Obtain<double>(1000));
    EXPECT_NE(std::find(at.begin() + 4, at.end(), blocks.back().get()), at.end()) << i;
  }
  EXPECT_EQ(seam.FromHeap(), 0);
  blocks.push_back(Obtain<double>(1000));
  EXPECT_EQ(seam.FromHeap(), 1);
}

// Blocks of 20 MiB: three fit in 64 MiB, the fourth lets the oldest go. A block larger than the
// bound is kept apart and lets none of them go. Their pages are never touched.
TEST_F(Storage, AThreadKeepsAtMostTheBoundInBytes) {
  const std::size_t mib = std::size_t{1} << 20;
  std::vector<Block<char>> blocks;
  std::vector<const void *> at;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(Obtain<char>(20 * mib));
    ASSERT_TRUE(blocks.back());
    at.push_back(blocks.back().get());
  }
  blocks.clear();
  EXPECT_EQ(seam::KeptCount(), 3);
  EXPECT_GT(seam::KeptBytes(), static_cast<std::int64_t>(60 * mib));
  EXPECT_LE(seam::KeptBytes(), static_cast<std::int64_t>(kKeptBytes));
  const std::int64_t bytes = seam::KeptBytes();
  {
    Block<char> large = Obtain<char>(kKeptBytes);
    ASSERT_TRUE(large);
  }
  EXPECT_EQ(seam::KeptCount(), 3);
  EXPECT_EQ(seam::KeptBytes(), bytes);
  EXPECT_EQ(seam::LargeCount(), 1);
  for (int i = 0; i < 3; ++i) {
    blocks.push_back(Obtain<char>(20 * mib));
    EXPECT_NE(std::find(at.begin() + 1, at.end(), blocks.back().get()), at.end()) << i;
  }
}

// Blocks above the bound: a thread keeps the newest kLargeBlocks, which serve the same requests
// again without the heap (so without fresh pages), and lets them go with the rest.
TEST_F(Storage, AThreadKeepsItsNewestLargeBlocks) {
  const std::size_t large = kKeptBytes + (std::size_t{1} << 20);
  std::vector<Block<char>> blocks;
  std::vector<const void *> at;
  for (int i = 0; i < kLargeBlocks + 1; ++i) {
    blocks.push_back(Obtain<char>(large));
    ASSERT_TRUE(blocks.back());
    at.push_back(blocks.back().get());
  }
  blocks.clear();
  EXPECT_EQ(seam::LargeCount(), kLargeBlocks);
  EXPECT_EQ(seam::KeptCount(), 0);
  EXPECT_EQ(seam::KeptBytes(), 0);
  testing::StorageSeam seam;
  for (int i = 0; i < kLargeBlocks; ++i) {
    blocks.push_back(Obtain<char>(large - i));
    EXPECT_NE(std::find(at.begin() + 1, at.end(), blocks.back().get()), at.end()) << i;
  }
  EXPECT_EQ(seam.FromHeap(), 0);
  blocks.clear();
  KeepBlocks(false);
  EXPECT_EQ(seam::LargeCount(), 0);
}

// The seam fails request k even when a kept block would have served it, and the failure takes
// nothing from the kept blocks: the next request gets the kept block.
TEST_F(Storage, TheSeamFailsARequestThatAKeptBlockWouldServe) {
  const void *kept = Obtain<double>(1000).get();  // released at once, and kept
  testing::StorageSeam seam(0);
  EXPECT_FALSE(Obtain<double>(1000));
  EXPECT_EQ(seam::KeptCount(), 1);
  Block<double> next = Obtain<double>(1000);
  EXPECT_EQ(next.get(), kept);
  EXPECT_EQ(seam.Requests(), 2);
  EXPECT_EQ(seam.FromHeap(), 0);
}

// Requests that cannot be met fail, whether or not blocks are kept: a byte count that overflows,
// one that leaves no room for the header, and one that the heap refuses (which first lets go of
// what the thread keeps, so that kept blocks never make a request fail).
TEST_F(Storage, RequestsThatCannotBeMetFail) {
  struct Case {
    const char *why;
    std::size_t count, size;
    bool lets_go;
  };
  const Case cases[] = {
      {"count * size overflows", SIZE_MAX / 8 + 1, 8, false},
      {"no room for the header", SIZE_MAX - 8, 1, false},
      {"refused by the heap", std::size_t{1} << 46, 8, true},
  };
  for (const Case &c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    if (c.lets_go) continue;  // AddressSanitizer reports a request this large instead of refusing it
#endif
    for (bool zeroed : {false, true}) {
      { Block<double> kept = Obtain<double>(1000); }
      testing::StorageSeam seam;
      EXPECT_EQ(ObtainBytes(c.count, c.size, zeroed), nullptr) << c.why;
      EXPECT_EQ(seam::KeptCount(), c.lets_go ? 0 : 1) << c.why;
      EXPECT_EQ(seam.Held(), 0) << c.why;
    }
  }
}

TEST_F(Storage, KeepingOffReturnsWhatTheThreadKeeps) {
  { Block<double> a = Obtain<double>(1000), b = Obtain<double>(10); }
  EXPECT_EQ(seam::KeptCount(), 2);
  KeepBlocks(false);
  EXPECT_EQ(seam::KeptCount(), 0);
  EXPECT_EQ(seam::KeptBytes(), 0);
  { Block<double> a = Obtain<double>(1000); }
  EXPECT_EQ(seam::KeptCount(), 0);
  KeepBlocks(true);
  { Block<double> a = Obtain<double>(1000); }
  EXPECT_EQ(seam::KeptCount(), 1);
}

// Threads that keep blocks of alternating sizes: what they keep counts in the process while they
// run and is back in the heap once they have ended (valgrind finds it lost otherwise).
TEST_F(Storage, WhatAThreadKeepsGoesBackWhenItEnds) {
  constexpr int kThreads = 8;
  const std::int64_t before = seam::KeptByAll();
  std::atomic<int> ready{0};
  std::atomic<bool> end{false};
  std::vector<std::int64_t> kept(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Block<double> a = Obtain<double>(i % 2 == 0 ? 5000 : 300);
        Block<double> b = ObtainZeroed<double>(static_cast<std::size_t>(100 + 37 * ((i + t) % 11)));
        EXPECT_TRUE(a && b);
        if (a && b) a[0] = b[0];
      }
      kept[t] = seam::KeptBytes();
      ready.fetch_add(1);
      while (!end.load()) std::this_thread::yield();
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  std::int64_t all = 0;
  for (std::int64_t k : kept) {
    EXPECT_GT(k, 0);
    all += k;
  }
  EXPECT_EQ(seam::KeptByAll(), before + all);
  end.store(true);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(seam::KeptByAll(), before);
}

// A thread's destructors that run after the one that returns its blocks (here one registered
// before it) may still call: their blocks go straight back to the heap.
struct LateCall {
  bool *obtained;
  int *kept;
  ~LateCall() {
    if (obtained == nullptr) return;  // a thread that never set it up
    Block<double> b = Obtain<double>(1000);
    *obtained = static_cast<bool>(b);
    b.reset();
    *kept = seam::KeptCount();
  }
};
thread_local LateCall late{nullptr, nullptr};

TEST_F(Storage, CallsAfterTheThreadsEndKeepNothing) {
  const std::int64_t before = seam::KeptByAll();
  bool obtained = false;
  int kept = -1;
  std::thread([&] {
    late.obtained = &obtained;  // its destructor is registered first, so it runs last
    late.kept = &kept;
    Block<double> a = Obtain<double>(1000);
  }).join();
  EXPECT_TRUE(obtained);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(seam::KeptByAll(), before);
}

// The mixed calls of the concurrency tests, each made on fresh blocks, then again in shuffled
// rounds on used ones, every kept block filled with NaNs (0xff bytes) or with 1.4e306 (0x7f)
// before each call: the same bits, codes and messages.
TEST_F(Storage, CallsOnUsedBlocksGiveTheBitsOfCallsOnFreshOnes) {
  using namespace concurrency;
  const std::vector<Call> calls = MixedCalls();
  KeepBlocks(false);
  std::vector<Outcome> fresh;
  for (const Call &c : calls) fresh.push_back(Make(c, c.arrays));
  KeepBlocks(true);
  std::vector<std::size_t> order(calls.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::mt19937_64 rng(16);
  const int rounds = testing::UnderValgrind() ? 1 : 4;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t k : order) {
      seam::Scribble(round % 2 == 0 ? 0xff : 0x7f);
      EXPECT_TRUE(Make(calls[k], calls[k].arrays) == fresh[k]) << calls[k].why << ", round " << round;
    }
  }
}

// A call made again right after itself takes every block it needs from those it left.
TEST_F(Storage, ACallMadeAgainTakesNothingFromTheHeap) {
  using namespace concurrency;
  for (const Call &c : MixedCalls()) {
    Make(c, c.arrays);
    testing::StorageSeam seam;
    Make(c, c.arrays);
    EXPECT_EQ(seam.FromHeap(), 0) << c.why;
    EXPECT_EQ(seam.Held(), 0) << c.why;
  }
}

// Every request of every call can still be made to fail with the call's blocks kept, and gives the
// outcome, code, message and untouched outputs, that it gives on a thread that keeps nothing.
TEST_F(Storage, EveryRequestFailsAsOnAThreadThatKeepsNothing) {
  using namespace concurrency;
  std::int64_t tested = 0;
  for (const Call &c : MixedCalls()) {
    std::int64_t requests;
    {
      KeepBlocks(false);
      testing::StorageSeam seam;
      Make(c, c.arrays);
      requests = seam.Requests();
      KeepBlocks(true);
    }
    tested += requests;
    for (std::int64_t k = 0; k < requests; ++k) {
      KeepBlocks(false);
      Outcome cold;
      {
        testing::StorageSeam seam(k);
        cold = Make(c, c.arrays);
      }
      KeepBlocks(true);
      Make(c, c.arrays);
      testing::StorageSeam seam(k);
      EXPECT_TRUE(Make(c, c.arrays) == cold) << c.why << ", request " << k;
      EXPECT_EQ(seam.Held(), 0) << c.why << ", request " << k;
    }
  }
  EXPECT_GT(tested, 100);  // the mix makes 168 requests: the loop above ran
}

}  // namespace
}  // namespace tavrel
