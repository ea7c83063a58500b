// Sizes before storage. A call that the library would refuse for its size is refused first, with
// the reason (exit 2), so that no storage is obtained for it; a call that the library would take
// but the machine cannot hold fails before the storage is asked for, saying how much it needs
// (exit 1). Counts are 64-bit throughout: two 32-bit spans multiply past 2^63 only as doubles.
#ifndef TAVREL_TOOLS_SIZES_H
#define TAVREL_TOOLS_SIZES_H

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "numbers.h"
#include "settings.h"

namespace tavrel_cli {

// TavrelL1G on n elements with differences of the given order; what names them ("ages 0-120").
void CheckSequence(std::int64_t n, std::int32_t order, const std::string &what);

// TavrelL2G on row x col elements, horder along a grid row and vorder down a grid column; rows
// and columns name the two directions ("ages 0-109", "years 1940-2014").
void CheckGrid(std::int64_t row, std::int64_t col, std::int32_t horder, std::int32_t vorder, const std::string &rows,
               const std::string &columns);

// The storage that a process may hold: the machine's memory and swap, or less under a limit
// (ulimit -v), or less after SetStorageLimit.
double StorageLimit();
void SetStorageLimit(double bytes);  // 0: none of one's own

// Runs make() (which obtains the storage of a run) when bytes fit StorageLimit(); throws a
// ResourceError that says what needs how much otherwise, or when the storage is refused.
template <class Make>
auto Obtain(double bytes, const std::string &what, Make make) {
  const auto refuse = [&] {
    return ResourceError("out of memory: " + what + " needs about " + Bytes(bytes) + ", and this process may have " +
                         Bytes(StorageLimit()));
  };
  if (bytes > StorageLimit()) throw refuse();
  try {
    return make();
  } catch (const std::bad_alloc &) {
    throw refuse();
  }
}

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_SIZES_H
