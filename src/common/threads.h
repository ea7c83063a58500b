// Work spread over threads: each index of a range taken once, by whichever thread is free, the
// calling thread among them. Nothing is shared between the indices but the counter that hands
// them out, so the result of each index is what it would be on one thread.
#ifndef TAVREL_COMMON_THREADS_H
#define TAVREL_COMMON_THREADS_H

#include <cstdint>

#include "common/function_ref.h"

namespace tavrel {

// The processors of the machine (1 when it cannot tell).
int32_t Processors() noexcept;

// work(i) for i = 0 .. count-1 on up to `threads` threads (0: Processors()), never more than
// count; returns when every index is done. A thread that cannot be started leaves its share to
// the others.
void ForEach(int32_t threads, std::int64_t count, FunctionRef<void(std::int64_t)> work) noexcept;

}  // namespace tavrel

#endif  // TAVREL_COMMON_THREADS_H
