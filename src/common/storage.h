// Scratch storage of one call: a heap block owned by a unique_ptr, so every path releases it.
// A count whose byte size overflows is a failure, never a wrap. Builds with TAVREL_STORAGE_SEAM
// (the test build only) can make the k-th request fail and count the blocks still held.
#ifndef TAVREL_COMMON_STORAGE_H
#define TAVREL_COMMON_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tavrel {

void *ObtainBytes(std::size_t count, std::size_t size, bool zeroed) noexcept;
void ReleaseBytes(void *p) noexcept;

struct FreeDeleter {
  void operator()(void *p) const noexcept { ReleaseBytes(p); }
};

template <class T>
using Block = std::unique_ptr<T[], FreeDeleter>;

// Null when the heap refuses or count * sizeof(T) does not fit in size_t. A count of 0 succeeds.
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
// Request number failAt (0-based, counted from the last Reset) fails; -1 never fails.
void Reset(std::int64_t failAt) noexcept;
std::int64_t Requests() noexcept;  // requests since Reset
std::int64_t Held() noexcept;      // blocks obtained and not yet released, since Reset
}  // namespace seam
#endif

}  // namespace tavrel

#endif  // TAVREL_COMMON_STORAGE_H
