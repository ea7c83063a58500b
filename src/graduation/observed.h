// A weight of exactly zero marks a missing observation: its value, which may be NaN or infinite,
// then counts as 0, so that it cannot poison the sums it would be multiplied out of.
#ifndef TAVREL_GRADUATION_OBSERVED_H
#define TAVREL_GRADUATION_OBSERVED_H

#include <cmath>

namespace tavrel {

inline double Observed(double value, double weight) noexcept {
  return weight == 0.0 && !std::isfinite(value) ? 0.0 : value;
}

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_OBSERVED_H
