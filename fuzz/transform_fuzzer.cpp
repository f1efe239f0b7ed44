// Loads arbitrary bytes as a transform memory image, queries it, translates a few pixels through
// whatever loads, and checks that saving gives back the very bytes that were loaded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "novra/px2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > (8u << 20)) return 0;
  // A memory image carries its own length. One that claims more than the input is cut to the
  // input's length, so the loader's copy stays inside what the fuzzer handed over; one that claims
  // less is kept, so images with bytes after them load as they would from a caller's block.
  std::vector<uint8_t> image(data, data + size);
  const uint32_t declared = std::min(novra::LoadBE32(&image[4]), static_cast<uint32_t>(size));
  novra::StoreBE32(&image[4], declared);
  PX2Handle h = PX2LoadTransform(PX2_MODE_MEMORY, image.data());
  if (h == nullptr) return 0;

  const uint32_t total = PX2GetTransformSize(h);
  if (total != declared) std::abort();
  std::vector<uint8_t> saved(total);
  if (PX2SaveTransform(h, PX2_MODE_MEMORY, saved.data(), total) != 1) std::abort();
  if (!std::equal(saved.begin(), saved.end(), image.begin())) std::abort();

  const int in = PX2GetInputChannels(h), out = PX2GetOutputChannels(h);
  if (in > 0 && out > 0) {
    uint16_t src16[4 * 4] = {0,      0,      0,      0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                             0x1234, 0x8000, 0xFFFE, 0x0FFF, 0x7777, 0x0001, 0xF000, 0xABCD};
    std::vector<uint16_t> dst16(static_cast<size_t>(4 * out) + 16);
    if (in <= 4) PX2TranslateColors16(h, src16, 4, dst16.data());
    uint8_t src8[4 * 4] = {0, 0, 0, 0, 255, 255, 255, 255, 1, 128, 254, 17, 200, 3, 90, 60};
    std::vector<uint8_t> dst8(static_cast<size_t>(4 * out) + 16);
    if (in <= 4) PX2TranslateColors8(h, src8, 4, dst8.data());
  }
  PX2DeleteTransform(h);
  return 0;
}
