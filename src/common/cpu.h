// What the processor offers beyond the x86-64 baseline. Built for x86-64 targets alone: elsewhere
// nothing here exists, and the kernels that would ask are not built either.
#ifndef TAVREL_COMMON_CPU_H
#define TAVREL_COMMON_CPU_H

#if defined(__x86_64__)

namespace tavrel {

// AVX2, with the system saving the AVX registers. Asked of the processor once, then remembered:
// it is a property of the machine, not state of the library.
bool HasAvx2() noexcept;

}  // namespace tavrel

#endif  // __x86_64__

#endif  // TAVREL_COMMON_CPU_H
