// Grey output: the library converts to and from RGB, CMYK and Lab, so a grey output profile is
// reached through the connection space. The image is converted to Lab with the library (16-bit,
// for the shadows' sake), and each L* is turned into the grey profile's device value: its
// luminance Y = f(L*) relative to the D50 white, through the inverse of the profile's kTRC, which
// maps device values to Y. Absolute colorimetric intent scales by the profile's media white
// first, as that intent keeps luminance in absolute terms.
#ifndef NOVRA_TOOLS_NOVRA_GREY_OUTPUT_H_
#define NOVRA_TOOLS_NOVRA_GREY_OUTPUT_H_

#include <cstdint>
#include <vector>

#include "tools/novra/icc_file.h"

namespace novra_tool {

// The grey value (16-bit) of every 16-bit L* code of the library's Lab encoding (L* 100 at
// 0xFF00). Fails naming the profile when its kTRC cannot be inverted (missing, of another type,
// or not rising).
std::vector<uint16_t> GreyFromLstar(const IccFile& grey, bool absolute);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_GREY_OUTPUT_H_
