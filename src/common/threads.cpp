// Threads: Win32 threads on Windows, where the MinGW-w64 runtime of the DLL has no std::thread,
// and std::thread elsewhere.
#include "common/threads.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrel {
namespace {

// Lives on the stack of ForEachWorker, which therefore joins each thread it started before
// returning.
struct Shared {
  std::atomic<std::int64_t> next{0};
  std::atomic<int32_t> workers{1};  // the caller is worker 0
  std::int64_t count;
  FunctionRef<void(int32_t, std::int64_t)> work;
};

// fetch_add returns the value before the addition, so no two threads get the same index. Each
// thread overshoots once before it stops: with count 3 and two threads, next ends at 5. An
// exception leaving work terminates the process.
void Drain(Shared &s, int32_t worker) noexcept {
  for (std::int64_t i = s.next.fetch_add(1); i < s.count; i = s.next.fetch_add(1)) s.work(worker, i);
}

// Numbers follow the order in which threads begin running, so one that fails to start leaves no
// gap.
void DrainStarted(Shared &s) noexcept { Drain(s, s.workers.fetch_add(1)); }

#if defined(_WIN32)
DWORD WINAPI Start(LPVOID shared) {
  DrainStarted(*static_cast<Shared *>(shared));
  return 0;
}
#endif

}  // namespace

int32_t Processors() noexcept {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
#else
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int32_t>(n) : 1;
#endif
}

void ForEach(int32_t threads, std::int64_t count, FunctionRef<void(std::int64_t)> work) noexcept {
  auto each = [&work](int32_t, std::int64_t i) { work(i); };
  ForEachWorker(threads, count, each);
}

void ForEachWorker(int32_t threads, std::int64_t count, FunctionRef<void(int32_t, std::int64_t)> work) noexcept {
  if (count <= 0) return;
  // Includes the caller: threads = 8 with count = 3 gives t = 3, two of them new. A negative
  // request also means Processors().
  std::int64_t t = threads > 0 ? threads : Processors();
  if (t > count) t = count;
  Shared shared{{0}, {1}, count, work};
#if defined(_WIN32)
  std::vector<HANDLE> started;
  try {
    started.reserve(static_cast<std::size_t>(t - 1));
  } catch (...) {
    // Starts no thread below; the caller then does the whole range. Reserving first keeps
    // push_back from throwing while a thread already uses shared.
    t = 1;
  }
  for (std::int64_t k = 1; k < t; ++k)
    if (HANDLE h = CreateThread(nullptr, 0, Start, &shared, 0, nullptr)) started.push_back(h);
  Drain(shared, 0);
  for (HANDLE h : started) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  std::vector<std::thread> started;
  try {
    started.reserve(static_cast<std::size_t>(t - 1));
    for (std::int64_t k = 1; k < t; ++k) started.emplace_back([&shared] { DrainStarted(shared); });
  } catch (...) {  // fewer threads than asked: the ones started, and this one, do the rest
  }
  Drain(shared, 0);
  for (std::thread &th : started) th.join();
#endif
}

void Await(FunctionRef<bool()> done) noexcept {
  for (int k = 0; !done(); ++k) {
    // The first 256 failed tries keep the processor, for short waits.
    if (k < 256) {
#if defined(__x86_64__)
      _mm_pause();
#endif
      continue;
    }
#if defined(_WIN32)
    SwitchToThread();
#else
    std::this_thread::yield();
#endif
  }
}

int32_t HostThreads() noexcept {
  const char *text = std::getenv("TAVREL_THREADS");
  if (text == nullptr || *text == '\0') return 1;
  char *end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // "8x" stops at the x and gives 1; a value too large for long saturates and fails the 1024
  // limit.
  if (*end != '\0' || n < 0 || n > 1024) return 1;
  return n == 0 ? Processors() : static_cast<int32_t>(n);
}

}  // namespace tavrel
