// Arbitrary bytes as a profile image through the slot exports: the validity check, then either a
// hardware table from sRGB to the image, or a slot opened from the image (alone, after sRGB, or
// before it, as the first byte chooses), a few pixels converted, the getters asked and the slot
// ended. Every opening that fails must leave its slot
// empty; every verdict must come with status 0 or a named engine code.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "novra/cmp.h"

namespace {

void Convert(int32_t slot) {
  uint8_t in = 0, out = 0;
  int32_t mode = 0;
  if (CMPGetInputChannels(slot, &in) != 0 || CMPGetOutputChannels(slot, &out) != 0) return;
  if (CMPGetImageMode(slot, &mode) != 0) std::abort();
  int32_t code = 0;
  CMPGetInputColorSpace(slot, &code);
  CMPGetOutputColorSpace(slot, &code);
  const uint8_t src8[16] = {0, 0, 0, 0, 255, 255, 255, 255, 128, 64, 192, 18, 254, 1, 127, 129};
  const uint16_t src16[16] = {0,      0,      0,      0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0x8000, 0x4000, 0xC000, 0x1234, 0xFFFE, 0x0001, 0x7FFF, 0x8001};
  if (in > 4) std::abort();
  std::vector<uint8_t> dst8(static_cast<size_t>(4 * out));
  std::vector<uint16_t> dst16(static_cast<size_t>(4 * out));
  if (mode == 1) CMPColorMatching_exec(slot, src8, dst8.data(), 4);
  if (mode == 2) CMPColorMatching_exec16(slot, src16, dst16.data(), 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) return 0;
  const uint8_t choice = data[0];
  const CMPProfileDescriptor image = {CMP_PROFILE_MEMORY, static_cast<int32_t>(size - 1), data + 1};
  const CMPProfileDescriptor srgb = {CMP_PROFILE_STANDARD, 24, nullptr};

  CMPValidityResult verdict;
  const CMPExpectedHeader any = {0, 0, 0, 0};
  const CMPSlotStatus checked =
      CMPCheckProfileValid((choice & 0x80) ? &any : nullptr, &image, &verdict);
  // A verdict, or an engine failure no verdict names: memory, a bad argument, nothing loaded.
  if (checked != 0 && checked != 1 && checked != 11 && checked != 12) std::abort();
  if (checked == 0 && verdict.validity == 0xFFFF) std::abort();

  const int32_t intent = choice & 3;
  if (choice & 0x40) {
    // A hardware table in a buffer from sRGB to the image, widened as needed.
    const CMPProfileDescriptor* sequence[2] = {&srgb, &image};
    CMPHardwareResult table = {0, 0, nullptr};
    const CMPSlotStatus made =
        CMPHardwareColorMatching_init(&table, 2, &intent, sequence, 0x1101, nullptr);
    if (made == 0 && (table.kind != 2 || table.size != 21492 || table.data == nullptr)) {
      std::abort();
    }
    if (CMPHardwareColorMatching_end(&table) != 0 || table.data != nullptr) std::abort();
    return 0;
  }
  const int32_t slot = (choice >> 2) % 10;
  CMPSlotStatus opened = 0;
  switch ((choice >> 4) & 3) {
    case 0:
      opened = CMPColorMatching_Linkinit(slot, &image);
      break;
    case 1:
      opened = CMPColorMatching_init(slot, intent, &srgb, &image);
      break;
    case 2:
      opened = CMPColorMatching_init16(slot, intent, &image, &srgb);
      break;
    default: {
      const CMPProfileDescriptor* sequence[3] = {&srgb, &image, &srgb};
      const int32_t junctions[2] = {intent, (intent + 1) & 3};
      opened = CMPColorMatching_Proofinit(slot, 3, junctions, sequence);
      break;
    }
  }
  if (opened != 0) {
    // A failed opening leaves nothing in the slot to end.
    if (CMPColorMatching_end(slot) != 11) std::abort();
    return 0;
  }
  Convert(slot);
  if (CMPColorMatching_end(slot) != 0) std::abort();
  return 0;
}
