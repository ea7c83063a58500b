// The bundled rates as counts: the deaths and exposures of a population of `radix` at birth
// falling by e every 40 years of age, E = round(radix*e^(-age/40)) and D = round(E*q) at the
// rates q of one year. round() is to the nearest, a half to the even neighbour, as the peer's
// fits in tests/fit/data take it (std::round would take 632.5 deaths to 633, where they have 632).
#ifndef TAVREL_EXAMPLES_PSEUDO_COUNTS_H
#define TAVREL_EXAMPLES_PSEUDO_COUNTS_H

#include <cmath>
#include <vector>

#include "mortality_table.h"

struct PseudoCounts {
  std::vector<double> ages, deaths, exposure;
};

// Ages first .. first + n - 1 of year.
inline PseudoCounts MakePseudoCounts(const MortalityTable &t, int year, int first, int n, double radix) {
  constexpr double kDecline = 40.0;
  PseudoCounts c{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    c.ages[i] = first + i;
    c.exposure[i] = std::nearbyint(radix * std::exp(-c.ages[i] / kDecline));
    c.deaths[i] = std::nearbyint(c.exposure[i] * t.At(year, first + i));
  }
  return c;
}

#endif  // TAVREL_EXAMPLES_PSEUDO_COUNTS_H
