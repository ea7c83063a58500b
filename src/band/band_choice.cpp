// Which kernel a band takes: the narrow kernel for the widths of one-dimensional graduation, the
// block kernel where the processor has AVX2 and the band is at least one block wide, and the
// column kernel otherwise, which on targets other than x86-64 takes every width above 8. All give
// the same bits.
#include <cstdint>

#include "band/band_kernels.h"
#include "common/cpu.h"  // declares nothing on other targets

namespace tavrel {

BandKernel ChooseBandKernel(int32_t width) noexcept {
  if (width <= 8) return BandKernel::kNarrow;
#if defined(__x86_64__)
  if (width >= 16 && HasAvx2()) return BandKernel::kBlocks;
#endif
  return BandKernel::kColumns;
}

}  // namespace tavrel
