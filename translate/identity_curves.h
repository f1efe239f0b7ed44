// Stand-ins for the curve regions an 8-bit record read back from storage may lack. They are the
// curves the 16-bit to 8-bit reduction produces from no curve at all: input byte j becomes the
// coordinate j * 257 (its 16-bit value), and the 12-bit result k becomes the byte k >> 4. The
// tables are laid out like the regions (one table per channel, channel 0 first) and padded so a
// kernel may read a few bytes past the last entry, as it may inside a record.
#ifndef NOVRA_TRANSLATE_IDENTITY_CURVES_H_
#define NOVRA_TRANSLATE_IDENTITY_CURVES_H_

#include <cstdint>

namespace novra {

constexpr int kMaxChannels = 4;
constexpr int kIdentityPadding = 8;

// kMaxChannels tables of 256 coordinates.
const uint16_t* IdentityInputCurves8();
// kMaxChannels tables of 4096 bytes.
const uint8_t* IdentityOutputCurves8();

}  // namespace novra

#endif  // NOVRA_TRANSLATE_IDENTITY_CURVES_H_
