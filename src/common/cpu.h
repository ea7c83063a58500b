// What the processor offers beyond the x86-64 baseline.
#ifndef TAVREL_COMMON_CPU_H
#define TAVREL_COMMON_CPU_H

namespace tavrel {

// AVX2, with the system saving the AVX registers. Asked of the processor once, then remembered:
// it is a property of the machine, not state of the library.
bool HasAvx2() noexcept;

}  // namespace tavrel

#endif  // TAVREL_COMMON_CPU_H
