/*
 * Probes cpuid and xgetbv for AVX2, each step run only once the one before allows it, and keeps
 * the answer in a function-local static.
 */
#include "common/cpu.h"

#include <cpuid.h>

namespace tavrel {
namespace {

bool DetectAvx2() noexcept {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // xgetbv is an invalid instruction unless OSXSAVE is set, so this comes first.
  const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;  // the system saves the SSE and AVX registers
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 5)) != 0;
}

}  // namespace

bool HasAvx2() noexcept {
  static const bool avx2 = DetectAvx2();
  return avx2;
}

}  // namespace tavrel
