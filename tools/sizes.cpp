/*
 * Checks the size of a graduation against the limits of the library and works out how much storage
 * the process may hold. The two checks test the count of elements first and the band second, since
 * the band is computed from a count already known to fit. StorageLimit takes the smallest of the
 * limits it can read, one of them set through SetStorageLimit.
 */
#include "sizes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "library_limits.h"
#include "numbers.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/sysinfo.h>
#endif

namespace tavrel_cli {
namespace {

// Bytes; 0 or less leaves the limit to the system.
double own_limit = 0.0;

// From 1e15 on a rounded figure is given, which also keeps the cast to 64 bits in range.
std::string Count(double x) {
  if (x < 1e15) return std::to_string(static_cast<std::int64_t>(x));
  char text[32];
  std::snprintf(text, sizeof text, "about %.2g", x);
  return text;
}

}  // namespace

void CheckSequence(std::int64_t n, std::int32_t order, const std::string &what) {
  if (n > limits::kMaxElements)
    throw InputError(what + ": " + std::to_string(n) + " ages, more than the " + std::to_string(limits::kMaxElements) +
                     " that one graduation takes");
  // The band width is not computed for an order outside the limits.
  if (order < 1 || order > limits::kMaxOrder) return;  // the library's code says why
  const std::int64_t band = n * limits::BandWidth1(order);
  if (band > limits::kMaxBand)
    throw InputError(what + ": " + std::to_string(n) + " ages, whose band of order " + std::to_string(order) + " has " +
                     std::to_string(band) + " elements, more than the " + std::to_string(limits::kMaxBand) +
                     " that the library can address; choose fewer with --ages");
}

void CheckGrid(std::int64_t row, std::int64_t col, std::int32_t horder, std::int32_t vorder, const std::string &rows,
               const std::string &columns) {
  // A double, because the product may not fit 64 bits and is needed for the message even then.
  const double cells = static_cast<double>(row) * static_cast<double>(col);
  const std::string shape = rows + " x " + columns + ": " + std::to_string(row) + " x " + std::to_string(col) + " = ";
  if (row > limits::kMaxElements / col)  // row*col in 64 bits only once it is known to fit
    throw InputError(shape + Count(cells) + " cells, more than the " + std::to_string(limits::kMaxElements) +
                     " that one graduation takes; choose fewer with --ages or --years");
  if (horder < 1 || horder > limits::kMaxOrder || vorder < 1 || vorder > limits::kMaxOrder) return;
  const std::int64_t n = row * col, w = limits::BandWidth2(row, col, horder, vorder);
  // Division avoids the overflow of n * w: with a limit of 10 and w = 3 the quotient is 3, so n =
  // 4 is refused and n = 3 passes.
  if (n > limits::kMaxBand / w)
    throw InputError(shape + std::to_string(n) + " cells: their band has " + Count(static_cast<double>(n) * w) +
                     " elements (" + std::to_string(w) + " a cell), more than the " + std::to_string(limits::kMaxBand) +
                     " that the library can address; choose fewer with --ages or --years");
}

double StorageLimit() {
  // Infinity as the start lets each limit that can be read lower it.
  double limit = own_limit > 0.0 ? own_limit : HUGE_VAL;
#if !defined(_WIN32)
  struct sysinfo si;
  if (sysinfo(&si) == 0)
    limit = std::min(limit, (static_cast<double>(si.totalram) + static_cast<double>(si.totalswap)) * si.mem_unit);
  // An unlimited resource is skipped, as RLIM_INFINITY is a marker and not a size.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl;
    if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<double>(rl.rlim_cur));
  }
#endif
  return limit;
}

void SetStorageLimit(double bytes) { own_limit = bytes; }

}  // namespace tavrel_cli
