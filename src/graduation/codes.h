// Return codes of the graduation functions, with their values from tavrel.h. The band solver's
// codes (-4, -21) are named in band/band_solv.h.
#ifndef TAVREL_GRADUATION_CODES_H
#define TAVREL_GRADUATION_CODES_H

#include <cstdint>

#include "tavrel.h"

namespace tavrel {

constexpr int32_t kOk = TAVREL_OK;
constexpr int32_t kTooFewElements = TAVREL_TOO_FEW_ELEMENTS;  // n < 2*order + 1 in some direction
constexpr int32_t kBadOrder = TAVREL_BAD_ORDER;               // an order outside 1..kMaxOrder
constexpr int32_t kNegativeWeight = TAVREL_NEGATIVE_WEIGHT;
constexpr int32_t kSmoothNotPositive = TAVREL_SMOOTH_NOT_POSITIVE;
constexpr int32_t kFactorRange = TAVREL_FACTOR_RANGE;  // factor outside [0, 1]
constexpr int32_t kNegativeTableWeight = TAVREL_NEGATIVE_TABLE_WEIGHT;

constexpr int32_t kNoBand1 = TAVREL_L1G_NO_BAND;                 // one dimension: the band
constexpr int32_t kNoRhs1 = TAVREL_L1G_NO_RHS;                   // one dimension: the right-hand side
constexpr int32_t kNoVerticalBand = TAVREL_L2G_NO_VERTICAL_BAND;  // two dimensions: the vertical band
constexpr int32_t kNoBand2 = TAVREL_L2G_NO_BAND;                 // two dimensions: the system band
constexpr int32_t kNoRhs2 = TAVREL_L2G_NO_RHS;                   // two dimensions: the right-hand side
constexpr int32_t kNoTransposed = TAVREL_L2G_NO_TRANSPOSED;      // a transposed grid

constexpr int32_t kMaxOrder = TAVREL_MAX_ORDER;
constexpr std::uint64_t kMaxBandElements = TAVREL_MAX_BAND_ELEMENTS;        // 2^32 - 1
constexpr std::int64_t kMaxTransposedElements = TAVREL_MAX_TRANSPOSED_ELEMENTS;  // 2^31 - 1

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_CODES_H
