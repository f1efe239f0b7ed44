// Translates a whole image through one transform on a few threads. The image is cut into bands of
// whole rows that the threads take in turn; every band goes through PX2TranslateColors8/16 of the
// same shared transform, which only reads it. Samples are widened to 16 bits or narrowed to 8
// around the call when the transform's depth differs from the image's, band by band, so no second
// full-size buffer is needed.
#ifndef NOVRA_TOOLS_NOVRA_PARALLEL_TRANSLATE_H_
#define NOVRA_TOOLS_NOVRA_PARALLEL_TRANSLATE_H_

#include <cstdint>
#include <functional>

#include "tools/novra/image.h"
#include "tools/novra/library_transform.h"

namespace novra_tool {

struct TranslateJob {
  const Transform* transform = nullptr;
  int transform_depth = 8;  // 8 or 16
  const Image* source = nullptr;
  Image* destination = nullptr;  // sized, with its channels and depth set
  int threads = 1;
  // Called now and then from the calling thread with the fraction done (0 to 1), when set.
  std::function<void(double)> progress;
};

// Fails with the engine's reason when a band is refused.
void TranslateImage(const TranslateJob& job);

// 8-bit to 16-bit and back, the rounding every 16-bit sample gets when it leaves for 8 bits.
inline uint16_t Widen(uint8_t v) { return static_cast<uint16_t>(v * 257); }
inline uint8_t Narrow(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_PARALLEL_TRANSLATE_H_
