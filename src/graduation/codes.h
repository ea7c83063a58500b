// Return codes of the graduation functions. Band-solver codes (-4, -21) come from band/band_solv.h.
#ifndef TAVREL_GRADUATION_CODES_H
#define TAVREL_GRADUATION_CODES_H

#include <cstdint>

namespace tavrel {

constexpr int32_t kOk = 0;
constexpr int32_t kTooFewElements = 11;   // n < 2*order + 1 in some direction
constexpr int32_t kBadOrder = 12;         // an order outside 1..4
constexpr int32_t kNegativeWeight = 13;
constexpr int32_t kSmoothNotPositive = 14;
constexpr int32_t kFactorRange = 15;      // factor outside [0, 1]
constexpr int32_t kNegativeTableWeight = 16;

constexpr int32_t kNoBand1 = -2;          // one dimension: the band
constexpr int32_t kNoRhs1 = -3;           // one dimension: the right-hand side
constexpr int32_t kNoVerticalBand = -5;   // two dimensions: the vertical band
constexpr int32_t kNoBand2 = -11;         // two dimensions: the system band
constexpr int32_t kNoRhs2 = -12;          // two dimensions: the right-hand side
constexpr int32_t kNoTransposed = -31;    // a transposed grid

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_CODES_H
