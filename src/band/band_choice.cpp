// Which kernel a band takes: the narrow kernel for the widths of one-dimensional graduation, the
// block kernel where the processor has AVX2 and the band is at least one block wide, and the
// column kernel otherwise. All give the same bits.
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

#include "band/band_kernels.h"

namespace tavrel {
namespace {

bool DetectAvx2() noexcept {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;  // the system saves the SSE and AVX registers
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 5)) != 0;
#else
  return false;
#endif
}

}  // namespace

bool HasAvx2() noexcept {
  static const bool avx2 = DetectAvx2();  // a property of the machine, asked once
  return avx2;
}

BandKernel ChooseBandKernel(int32_t width) noexcept {
  if (width <= 8) return BandKernel::kNarrow;
  if (width >= 16 && HasAvx2()) return BandKernel::kBlocks;
  return BandKernel::kColumns;
}

}  // namespace tavrel
