// Threads: Win32 threads on Windows, where the MinGW-w64 runtime of the DLL has no std::thread,
// and std::thread elsewhere.
#include "common/threads.h"

#include <atomic>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

namespace tavrel {
namespace {

// Lives on the stack of ForEach, which must not return before every started thread has ended.
struct Shared {
  std::atomic<std::int64_t> next{0};
  std::int64_t count;
  FunctionRef<void(std::int64_t)> work;
};

// fetch_add gives each index to one thread: with count 3 on two threads, 0, 1 and 2 are worked,
// and 3 and 4 end the loops. An exception leaving work terminates the process.
void Drain(Shared &s) noexcept {
  for (std::int64_t i = s.next.fetch_add(1); i < s.count; i = s.next.fetch_add(1)) s.work(i);
}

#if defined(_WIN32)
DWORD WINAPI Start(LPVOID shared) {
  Drain(*static_cast<Shared *>(shared));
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
  if (count <= 0) return;
  std::int64_t t = threads > 0 ? threads : Processors();
  // With count 3 and 8 processors t becomes 3: two threads started, plus the caller.
  if (t > count) t = count;
  Shared shared{{0}, count, work};
#if defined(_WIN32)
  std::vector<HANDLE> started;
  try {
    // Reserved up front so that push_back cannot throw while threads run; on failure t = 1 skips
    // the start loop.
    started.reserve(static_cast<std::size_t>(t - 1));
  } catch (...) {
    t = 1;
  }
  for (std::int64_t k = 1; k < t; ++k)
    if (HANDLE h = CreateThread(nullptr, 0, Start, &shared, 0, nullptr)) started.push_back(h);
  Drain(shared);
  for (HANDLE h : started) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  std::vector<std::thread> started;
  try {
    started.reserve(static_cast<std::size_t>(t - 1));
    for (std::int64_t k = 1; k < t; ++k) started.emplace_back([&shared] { Drain(shared); });
  } catch (...) {  // fewer threads than asked: the ones started, and this one, do the rest
  }
  Drain(shared);
  // Destroying a std::thread that is still joinable would terminate the process.
  for (std::thread &th : started) th.join();
#endif
}

}  // namespace tavrel
