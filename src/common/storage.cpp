// The one place where the library takes heap storage.
#include "common/storage.h"

#include <cstdint>

namespace tavrel {

#ifdef TAVREL_STORAGE_SEAM
namespace seam {
namespace {
thread_local std::int64_t failAt = -1;
thread_local std::int64_t requests = 0;
thread_local std::int64_t held = 0;
}  // namespace

void Reset(std::int64_t k) noexcept {
  failAt = k;
  requests = 0;
  held = 0;
}
std::int64_t Requests() noexcept { return requests; }
std::int64_t Held() noexcept { return held; }
}  // namespace seam
#endif

void *ObtainBytes(std::size_t count, std::size_t size, bool zeroed) noexcept {
#ifdef TAVREL_STORAGE_SEAM
  if (seam::requests++ == seam::failAt) return nullptr;
#endif
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  // malloc(0) may return null; an empty block is still a success.
  std::size_t bytes = count * size == 0 ? 1 : count * size;
  void *p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
#ifdef TAVREL_STORAGE_SEAM
  if (p != nullptr) ++seam::held;
#endif
  return p;
}

void ReleaseBytes(void *p) noexcept {
#ifdef TAVREL_STORAGE_SEAM
  if (p != nullptr) --seam::held;
#endif
  std::free(p);
}

}  // namespace tavrel
