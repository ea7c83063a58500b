// What the tool knows of the library before calling it: the sizes that each function refuses and
// the storage they take. The limits and codes are tavrel.h's; the texts of the codes of SolvEq and
// MortFn, whose results carry no text of their own, are the library's table in code_texts.h.
// (The fit library names its own codes and bounds in tavrel/fit.h.)
#ifndef TAVREL_TOOLS_LIBRARY_LIMITS_H
#define TAVREL_TOOLS_LIBRARY_LIMITS_H

#include <cstdint>

#include "common/code_texts.h"
#include "tavrel.h"

namespace tavrel_cli::limits {

constexpr std::int64_t kMaxDataAges = TAVREL_MORTFN_MAX_AGES;              // MortFn: data ages (code 7 past it)
constexpr std::int64_t kMaxCoefficients = TAVREL_MORTFN_MAX_COEFFICIENTS;  // MortFn: powers of age (code 6 past it)
constexpr std::int64_t kMaxUnknowns = TAVREL_SOLVEQ_MAX_N;  // SolvEq: the largest n whose 8*n*n bytes fit 32 bits
// TavrelL1G: n (an int32_t); TavrelL2G: row*col (TAVREL_L2G_NO_TRANSPOSED past it).
constexpr std::int64_t kMaxElements = TAVREL_MAX_TRANSPOSED_ELEMENTS;
constexpr std::int64_t kMaxBand = TAVREL_MAX_BAND_ELEMENTS;  // elements of the band (TAVREL_L1G_NO_BAND, TAVREL_L2G_NO_BAND)
constexpr std::int32_t kMaxOrder = TAVREL_MAX_ORDER;  // TavrelL1G, TavrelL2G: orders 1 to it (TAVREL_BAD_ORDER)

// The band of TavrelL1G: n rows of order + 1.
constexpr std::int64_t BandWidth1(std::int32_t order) { return std::int64_t{order} + 1; }
// The band of TavrelL2G: row*col rows of (shorter side)*(order along the longer side) + 1; a grid
// with fewer rows than columns is solved transposed.
constexpr std::int64_t BandWidth2(std::int64_t row, std::int64_t col, std::int32_t horder, std::int32_t vorder) {
  return row >= col ? col * vorder + 1 : row * horder + 1;
}

// The storage of a call of the fit library, in bytes, about: the band, its factor and the band of
// its inverse (2*width - 1 a row), a few vectors, and in two dimensions a dense matrix of the
// shorter side (side; 0 for a sequence) for the eigenvalues of its penalty. The band is the one
// of BandWidth1 or BandWidth2: the fit library assembles the same system.
constexpr double FitBytes(std::int64_t m, std::int64_t width, std::int64_t side) {
  return 8.0 * static_cast<double>(m) * static_cast<double>(4 * width + 8) +
         8.0 * static_cast<double>(side) * static_cast<double>(side);
}

// The codes of the graduation functions that say that storage could not be obtained.
constexpr bool StorageCode(std::int32_t rc) {
  switch (rc) {
    case TAVREL_L1G_NO_BAND:
    case TAVREL_L1G_NO_RHS:
    case TAVREL_NO_FACTOR:
    case TAVREL_L2G_NO_VERTICAL_BAND:
    case TAVREL_L2G_NO_BAND:
    case TAVREL_L2G_NO_RHS:
    case TAVREL_L2G_NO_TRANSPOSED: return true;
    default: return false;
  }
}

// The texts of a code of MortFn other than 0, and of a negative result of SolvEq.
using tavrel::MortFnText;
using tavrel::SolvEqText;

}  // namespace tavrel_cli::limits

#endif  // TAVREL_TOOLS_LIBRARY_LIMITS_H
