// The one place where the library takes heap storage. A block of capacity c is one malloc (or
// calloc) of c + kOverhead bytes; the address given out is the first multiple of kBlockAlign with
// room for the header below it:
//
//   base                                       block = base + 16 .. base + 79
//   | padding ...... | header: base, capacity | c bytes .......................... | slack |
//
// A released block joins its thread's kept list (newest last) instead of the heap, while the list
// stays within kKeptBlocks blocks and kKeptBytes bytes (c + kOverhead each), the oldest let go
// to make room. A request takes the smallest kept block that holds it and is at most twice its
// size, else the heap's. Blocks too large for the list have a short list of their own, counted
// against one budget for the process (storage.h). A thread's destructors return its lists to the
// heap; for the main thread they run in exit(). Nothing here changes how malloc behaves for the
// rest of the process.
#include "common/storage.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_ASAN 1
#endif
#endif
#ifdef TAVREL_ASAN
#include <sanitizer/asan_interface.h>
#endif

#ifdef TAVREL_STORAGE_SEAM
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TAVREL_MEMCHECK 1
#endif
#endif
#endif

namespace tavrel {
namespace {

struct Header {
  void *base;             // what malloc returned
  std::size_t capacity;   // bytes of the block
};

// The header, and at most kBlockAlign - 1 bytes from the end of the header to the next multiple.
constexpr std::size_t kOverhead = sizeof(Header) + kBlockAlign;

// The memory checkers go on finding in these blocks what they find in heap blocks: a kept block,
// every header and every slack are out of bounds, and a block served again is as a fresh one,
// undefined over the bytes asked for (or zero) and out of bounds past them. The checkers see
// nothing of it in the shipped library; AddressSanitizer builds and, with TAVREL_STORAGE_SEAM,
// valgrind do.
void NoAccess(const void *p, std::size_t n) noexcept {
#ifdef TAVREL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
#ifdef TAVREL_MEMCHECK
  VALGRIND_MAKE_MEM_NOACCESS(p, n);
#endif
  (void)p, (void)n;
}

void Undefined(const void *p, std::size_t n) noexcept {
#ifdef TAVREL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
#ifdef TAVREL_MEMCHECK
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#endif
  (void)p, (void)n;
}

void Defined(const void *p, std::size_t n) noexcept {
#ifdef TAVREL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
#ifdef TAVREL_MEMCHECK
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#endif
  (void)p, (void)n;
}

Header *HeaderOf(void *block) noexcept { return static_cast<Header *>(block) - 1; }

Header ReadHeader(void *block) noexcept {
  Header *h = HeaderOf(block);
  Defined(h, sizeof *h);
  const Header r = *h;
  NoAccess(h, sizeof *h);
  return r;
}

// One thread's kept blocks, oldest first. Trivially destructible and zero at the start of every
// thread, so that it can still be read after the thread's destructors have run.
struct Kept {
  void *block[kKeptBlocks];
  std::size_t capacity[kKeptBlocks];
  int count;
  std::size_t bytes;  // capacity + kOverhead for each block
  bool off;           // KeepBlocks(false)
  bool ended;         // the thread's destructors have run: nothing more is kept
  void *large[kLargeBlocks];  // blocks above kKeptBytes, oldest first
  std::size_t largeCapacity[kLargeBlocks];
  int largeCount;
};

thread_local Kept kept;

// capacity + kOverhead for every large block that any thread keeps.
std::atomic<std::size_t> largeKept{0};

#ifdef TAVREL_STORAGE_SEAM
std::atomic<std::int64_t> keptByAll{0};
#endif

void Account(std::int64_t bytes) noexcept {
#ifdef TAVREL_STORAGE_SEAM
  keptByAll.fetch_add(bytes, std::memory_order_relaxed);
#endif
  (void)bytes;
}

// capacity is at most SIZE_MAX - kOverhead.
void *FromHeap(std::size_t capacity, bool zeroed) noexcept {
  const std::size_t total = capacity + kOverhead;
  void *base = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (base == nullptr) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (at + sizeof(Header) + kBlockAlign - 1) & ~std::uintptr_t{kBlockAlign - 1};
  char *block = static_cast<char *>(base) + (aligned - at);
  *HeaderOf(block) = Header{base, capacity};
  NoAccess(base, static_cast<std::size_t>(block - static_cast<char *>(base)));
  NoAccess(block + capacity, total - static_cast<std::size_t>(block - static_cast<char *>(base)) - capacity);
  return block;
}

void ToHeap(void *block) noexcept {
  const Header h = ReadHeader(block);
  Defined(h.base, h.capacity + kOverhead);  // as malloc gave it, for the allocator's own checks
  std::free(h.base);
}

// Takes entry i off a list of n blocks, keeping the order of the others; returns the block and
// its size in bytes, header included.
void *Cut(void **block, std::size_t *capacity, int &n, int i, std::size_t &bytes) noexcept {
  void *b = block[i];
  bytes = capacity[i] + kOverhead;
  Account(-static_cast<std::int64_t>(bytes));
  for (int j = i + 1; j < n; ++j) {
    block[j - 1] = block[j];
    capacity[j - 1] = capacity[j];
  }
  --n;
  return b;
}

void *Remove(Kept &k, int i) noexcept {
  std::size_t bytes = 0;
  void *block = Cut(k.block, k.capacity, k.count, i, bytes);
  k.bytes -= bytes;
  return block;
}

// The same for large block i.
void *RemoveLarge(Kept &k, int i) noexcept {
  std::size_t bytes = 0;
  void *block = Cut(k.large, k.largeCapacity, k.largeCount, i, bytes);
  largeKept.fetch_sub(bytes, std::memory_order_relaxed);
  return block;
}

void LetGo(Kept &k, int i) noexcept { ToHeap(Remove(k, i)); }

void LetGoAll(Kept &k) noexcept {
  while (k.count > 0) LetGo(k, k.count - 1);
  while (k.largeCount > 0) ToHeap(RemoveLarge(k, k.largeCount - 1));
}

// The smallest of n blocks of at least bytes and at most twice that, the newest among equals; -1
// when none fits.
int Best(const std::size_t *capacity, int n, std::size_t bytes) noexcept {
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const std::size_t c = capacity[i];
    if (c >= bytes && c - bytes <= bytes && (best < 0 || c <= capacity[best])) best = i;
  }
  return best;
}

// The block that serves a request from either list; null when none fits.
void *Take(Kept &k, std::size_t bytes) noexcept {
  if (bytes <= kKeptBytes - kOverhead) {
    const int best = Best(k.capacity, k.count, bytes);
    if (best >= 0) return Remove(k, best);
  }
  const int best = Best(k.largeCapacity, k.largeCount, bytes);
  return best < 0 ? nullptr : RemoveLarge(k, best);
}

// Keeps a block above kKeptBytes when the process's budget allows, letting the thread's own large
// blocks go first; false when it cannot be kept.
bool KeepLarge(Kept &k, void *p, std::size_t capacity) noexcept {
  if (capacity > kLargeBytes - kOverhead) return false;
  const std::size_t need = capacity + kOverhead;
  if (k.largeCount == kLargeBlocks) ToHeap(RemoveLarge(k, 0));
  std::size_t now = largeKept.load(std::memory_order_relaxed);
  for (;;) {
    if (now + need <= kLargeBytes) {
      if (largeKept.compare_exchange_weak(now, now + need, std::memory_order_relaxed)) break;
      continue;
    }
    if (k.largeCount == 0) return false;
    ToHeap(RemoveLarge(k, 0));
    now = largeKept.load(std::memory_order_relaxed);
  }
  Account(static_cast<std::int64_t>(need));
  k.large[k.largeCount] = p;
  k.largeCapacity[k.largeCount] = capacity;
  ++k.largeCount;
  return true;
}

// Its destructor runs when the thread ends (in exit() for the main thread), after the first block
// was kept. Calls made later on the thread, from destructors that run after it, keep nothing.
struct Closer {
  bool armed = false;
  ~Closer() {
    LetGoAll(kept);
    kept.ended = true;
  }
};

thread_local Closer closer;

}  // namespace

#ifdef TAVREL_STORAGE_SEAM
namespace seam {
namespace {
thread_local std::int64_t failAt = -1;
thread_local std::int64_t requests = 0;
thread_local std::int64_t held = 0;
thread_local std::int64_t fromHeap = 0;
}  // namespace

void Reset(std::int64_t k) noexcept {
  failAt = k;
  requests = 0;
  held = 0;
  fromHeap = 0;
}
std::int64_t Requests() noexcept { return requests; }
std::int64_t Held() noexcept { return held; }
std::int64_t FromHeap() noexcept { return fromHeap; }
std::int64_t KeptBytes() noexcept { return static_cast<std::int64_t>(kept.bytes); }
int KeptCount() noexcept { return kept.count; }
int LargeCount() noexcept { return kept.largeCount; }
std::int64_t KeptByAll() noexcept { return keptByAll.load(std::memory_order_relaxed); }
void Scribble(unsigned char byte) noexcept {
  for (int i = 0; i < kept.count; ++i) {
    Defined(kept.block[i], kept.capacity[i]);
    std::memset(kept.block[i], byte, kept.capacity[i]);
    NoAccess(kept.block[i], kept.capacity[i]);
  }
  for (int i = 0; i < kept.largeCount; ++i) {
    Defined(kept.large[i], kept.largeCapacity[i]);
    std::memset(kept.large[i], byte, kept.largeCapacity[i]);
    NoAccess(kept.large[i], kept.largeCapacity[i]);
  }
}
}  // namespace seam
#endif

void *ObtainBytes(std::size_t count, std::size_t size, bool zeroed) noexcept {
#ifdef TAVREL_STORAGE_SEAM
  if (seam::requests++ == seam::failAt) return nullptr;
#endif
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  // Every block has at least one byte, so that an empty one is still a distinct success.
  const std::size_t bytes = count * size == 0 ? 1 : count * size;
  if (bytes > SIZE_MAX - kOverhead) return nullptr;  // no room for the header
  Kept &k = kept;
  void *block = k.off || k.ended ? nullptr : Take(k, bytes);
  if (block != nullptr) {
    Undefined(block, bytes);
    if (zeroed) std::memset(block, 0, bytes);
  } else {
#ifdef TAVREL_STORAGE_SEAM
    ++seam::fromHeap;
#endif
    block = FromHeap(bytes, zeroed);
    if (block == nullptr && k.count > 0) {  // what the thread keeps must never make a request fail
      LetGoAll(k);
      block = FromHeap(bytes, zeroed);
    }
  }
#ifdef TAVREL_STORAGE_SEAM
  if (block != nullptr) ++seam::held;
#endif
  return block;
}

void ReleaseBytes(void *p) noexcept {
  if (p == nullptr) return;
#ifdef TAVREL_STORAGE_SEAM
  --seam::held;
#endif
  Kept &k = kept;
  const std::size_t capacity = ReadHeader(p).capacity;
  if (k.off || k.ended) {
    ToHeap(p);
    return;
  }
  closer.armed = true;  // from now on the thread's destructors return what it keeps
  if (capacity > kKeptBytes - kOverhead) {
    NoAccess(p, capacity);
    if (!KeepLarge(k, p, capacity)) ToHeap(p);
    return;
  }
  while (k.count == kKeptBlocks || k.bytes + capacity + kOverhead > kKeptBytes) LetGo(k, 0);
  NoAccess(p, capacity);
  k.block[k.count] = p;
  k.capacity[k.count] = capacity;
  ++k.count;
  k.bytes += capacity + kOverhead;
  Account(static_cast<std::int64_t>(capacity + kOverhead));
}

void KeepBlocks(bool keep) noexcept {
  kept.off = !keep;
  if (!keep) LetGoAll(kept);
}

}  // namespace tavrel
