// Display profiles made in memory for a fixed set of standard RGB spaces and for the XYZ and Lab
// connection spaces, so a caller can name a well-known space instead of passing a profile file.
#ifndef NOVRA_ENGINE_STANDARD_PROFILES_H_
#define NOVRA_ENGINE_STANDARD_PROFILES_H_

#include <cstdint>

#include "base/error_code.h"

namespace novra {

constexpr uint32_t kFirstStandardProfile = 0x40001;
constexpr uint32_t kLastStandardProfile = 0x40019;

// The sRGB tone curve sampled at `count` inputs from 0 to 1 (count >= 2, else 11). The input
// advances by repeated addition of 1 / (count - 1), so the last input lies just below 1 and a
// 256-entry curve ends in 65534.
ErrorCode MakeSRGBCurve(uint16_t* entries, uint32_t count);

}  // namespace novra

#endif  // NOVRA_ENGINE_STANDARD_PROFILES_H_
