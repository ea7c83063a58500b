// Scratch storage of one call: a heap block owned by a unique_ptr, so every path releases it.
// A count whose byte size overflows is a failure, never a wrap. A released block stays with its
// thread for the next requests there (at most kKeptBytes and kKeptBlocks a thread, the oldest let
// go first; a larger block among at most kLargeBlocks of its thread, within kLargeBytes for the
// whole process) and goes back to the heap when the thread ends. Builds with TAVREL_STORAGE_SEAM (the
// test build only) can make the k-th request fail and count the blocks held and kept.
#ifndef TAVREL_COMMON_STORAGE_H
#define TAVREL_COMMON_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tavrel {

// What one thread keeps between calls: the scratch of a TavrelL2G whose band has up to about 4
// million entries (the band and its factor, 16 bytes an entry; the 110 x 75 example grid's band
// has 1.9 million, 30 MB in all), or of several smaller calls.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;  // 64 MiB, headers included
constexpr int kKeptBlocks = 16;

// Blocks above kKeptBytes: the band of a large grid and, in the fit library, the band of its
// inverse. Kept so that a thread that graduates the same large grid again finds its pages mapped
// and pays no page faults (a 200 x 200 grid's band is 128 MB, 31,000 faults a call when fresh). The
// cost: a host that calls once holds its largest call's blocks until the thread ends, at most
// kLargeBytes in the whole process; a block that would pass it lets the thread's own large blocks
// go first, then goes to the heap.
constexpr std::size_t kLargeBytes = std::size_t{1} << 30;  // 1 GiB, headers included
constexpr int kLargeBlocks = 2;
constexpr std::size_t kBlockAlign = 64;  // every block starts on a cache line

void *ObtainBytes(std::size_t count, std::size_t size, bool zeroed) noexcept;
void ReleaseBytes(void *p) noexcept;

// Keeping on (the default) or off for the calling thread; turning it off returns what the thread
// keeps to the heap. For the benchmarks and tests, which compare calls with and without it.
void KeepBlocks(bool keep) noexcept;

struct FreeDeleter {
  void operator()(void *p) const noexcept { ReleaseBytes(p); }
};

template <class T>
using Block = std::unique_ptr<T[], FreeDeleter>;

// Null when the heap refuses or count * sizeof(T) does not fit in size_t. A count of 0 succeeds.
// A block served from the kept ones holds what its last user left; ObtainZeroed clears it.
template <class T>
Block<T> Obtain(std::size_t count) noexcept {
  return Block<T>(static_cast<T *>(ObtainBytes(count, sizeof(T), false)));
}

template <class T>
Block<T> ObtainZeroed(std::size_t count) noexcept {
  return Block<T>(static_cast<T *>(ObtainBytes(count, sizeof(T), true)));
}

#ifdef TAVREL_STORAGE_SEAM
namespace seam {
// Request number failAt (0-based, counted from the last Reset) fails; -1 never fails. A failed
// request takes nothing, not even a kept block that could have served it.
void Reset(std::int64_t failAt) noexcept;
std::int64_t Requests() noexcept;      // requests since Reset
std::int64_t Held() noexcept;          // blocks obtained and not yet released, since Reset
std::int64_t FromHeap() noexcept;      // requests since Reset that the kept blocks could not serve
std::int64_t KeptBytes() noexcept;     // what this thread keeps now, headers included
int KeptCount() noexcept;              // the number of blocks this thread keeps now
int LargeCount() noexcept;             // and besides them, the blocks above kKeptBytes it keeps
std::int64_t KeptByAll() noexcept;     // what every thread of the process keeps now, in bytes
void Scribble(unsigned char byte) noexcept;  // fills every block this thread keeps with byte
}  // namespace seam
#endif

}  // namespace tavrel

#endif  // TAVREL_COMMON_STORAGE_H
