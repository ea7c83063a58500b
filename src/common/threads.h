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

// The same, work(worker, i) told which of the threads runs it (0 .. threads-1, 0 the caller's), so
// that each can have scratch of its own. The indices are handed out in increasing order: an index
// may wait for a smaller one to finish (Await), which is never waiting for itself.
void ForEachWorker(int32_t threads, std::int64_t count, FunctionRef<void(int32_t, std::int64_t)> work) noexcept;

// Returns when done() holds: spinning at first, then giving the processor up between tries, so
// that more threads than processors still make progress.
void Await(FunctionRef<bool()> done) noexcept;

// The threads that a call of Tavrel64 may take for one large solve: TAVREL_THREADS from the
// environment (a whole number, 0 for one per processor), 1 when it is unset or not such a number.
// Hosts call the library from threads of their own, so it keeps to the calling thread unless asked.
int32_t HostThreads() noexcept;

}  // namespace tavrel

#endif  // TAVREL_COMMON_THREADS_H
