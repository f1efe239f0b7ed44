// Streams an image through one transform: the calling thread reads bands of whole rows from the
// input file, a few threads translate them, and one thread writes them to the output in order.
// They meet in a small ring of band buffers, so the three kinds of work overlap and memory is
// bounded by the band size and the thread count, never by the image.
//
// Every band goes through PX2TranslateColors8/16 of the same shared transform, which only reads
// it. Around the call, samples are widened to 16 bits or narrowed to 8 when the transform's depth
// differs from the image's, colour channels are gathered from beside the extra (alpha) channels
// and the extra channels are put back unchanged, and a grey channel is fed to an RGB transform as
// R = G = B.
#ifndef NOVRA_TOOLS_NOVRA_PARALLEL_TRANSLATE_H_
#define NOVRA_TOOLS_NOVRA_PARALLEL_TRANSLATE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/novra/image.h"
#include "tools/novra/library_transform.h"

namespace novra_tool {

struct StreamJob {
  const Transform* transform = nullptr;
  int transform_depth = 8;  // 8 or 16
  // The layouts of both sides: channels, extra channels, depth (their pixels are unused).
  const Image* source = nullptr;
  const Image* destination = nullptr;
  ImageReader* reader = nullptr;  // positioned at the first row
  ImageWriter* writer = nullptr;  // finished here after the last row
  int threads = 1;
  // Grey output: the transform gives 16-bit Lab and the destination's one channel is this table
  // of L* (the first output channel), when set.
  const std::vector<uint16_t>* grey_from_lstar = nullptr;
  uint32_t band_rows = 0;  // 0: about a quarter of a megapixel a band
  // Called now and then from the calling thread with the fraction written (0 to 1), when set.
  std::function<void(double)> progress;
};

// Fails with the first failure of any of the threads: the reader's, the engine's refusal of a
// band (with its reason) or the writer's.
void StreamImage(const StreamJob& job);

// The rows in a band for an image of this width: about a quarter of a megapixel.
uint32_t DefaultBandRows(uint32_t width, uint32_t height);

// 8-bit to 16-bit and back, the rounding every 16-bit sample gets when it leaves for 8 bits.
inline uint16_t Widen(uint8_t v) { return static_cast<uint16_t>(v * 257); }
inline uint8_t Narrow(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_PARALLEL_TRANSLATE_H_
