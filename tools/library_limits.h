// What the tool knows of the library before calling it: the sizes that each function refuses, the
// storage they take, and the meanings of the codes of SolvEq and MortFn, whose results carry no
// text of their own. Kept in this one place, to be read from tavrel.h once the library names them
// there. (The fit library names its own codes and bounds in tavrel/fit.h.)
#ifndef TAVREL_TOOLS_LIBRARY_LIMITS_H
#define TAVREL_TOOLS_LIBRARY_LIMITS_H

#include <cstdint>
#include <string>

namespace tavrel_cli::limits {

constexpr std::int64_t kMaxDataAges = 121;        // MortFn: data ages (code 7 past it)
constexpr std::int64_t kMaxCoefficients = 10;     // MortFn: powers of age (code 6 past it)
constexpr std::int64_t kMaxUnknowns = 23170;      // SolvEq: the largest n whose 8*n*n bytes fit 32 bits
constexpr std::int64_t kMaxElements = INT32_MAX;  // TavrelL1G: n; TavrelL2G: row*col (-31 past it)
constexpr std::int64_t kMaxBand = UINT32_MAX;     // TavrelL1G, TavrelL2G: elements of the band (-2, -11)
constexpr std::int32_t kMaxOrder = 4;             // TavrelL1G, TavrelL2G: orders 1 to 4 (code 12)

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
constexpr bool StorageCode(std::int32_t rc) { return (rc >= -5 && rc <= -2) || rc == -11 || rc == -12 || rc == -31; }

inline std::string MortFnText(std::int32_t code) {
  switch (code) {
    case 1: return "the highest power is below the lowest";
    case 2: return "fewer data ages than coefficients";
    case 3: return "the last output age is below the first";
    case 4: return "an output age below 0";
    case 5: return "a data age below 0";
    case 6: return "more than " + std::to_string(kMaxCoefficients) + " coefficients";
    case 7: return "more than " + std::to_string(kMaxDataAges) + " data ages";
    case 8: return "a negative power of age 0";
    case -1: return "the normal equations could not be solved";
    default: return "unknown code";
  }
}

inline const char *SolvEqText(double code) {
  if (code == -1.0) return "a row of the matrix has no non-zero element";
  if (code == -11.0 || code == -12.0 || code == -13.0) return "storage could not be obtained";
  return "unknown code";
}

}  // namespace tavrel_cli::limits

#endif  // TAVREL_TOOLS_LIBRARY_LIMITS_H
