// A grey source profile made usable by the library, which converts three- and four-channel
// images: an RGB matrix/TRC profile whose three curves are the grey profile's kTRC and whose
// colorants add up to the D50 white. Fed R = G = B = v, it gives XYZ = D50 * kTRC(v), which is
// what the grey profile itself means by v; so a grey image converts exactly as its profile says.
#ifndef NOVRA_TOOLS_NOVRA_GREY_SOURCE_H_
#define NOVRA_TOOLS_NOVRA_GREY_SOURCE_H_

#include <cstdint>
#include <vector>

#include "tools/novra/icc_file.h"

namespace novra_tool {

// The stand-in's bytes; fails naming the grey profile when it holds nothing the stand-in can
// carry (no kTRC curve, or a Lab connection space).
std::vector<uint8_t> GreyAsRgb(const IccFile& grey);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_GREY_SOURCE_H_
