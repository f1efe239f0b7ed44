// Builds transforms from an arbitrary profile: opens the bytes as a memory image, pairs it with the
// standard sRGB profile (or with itself, or alone) as chosen by the first bytes, creates a
// transform of the chosen type and intent, translates a few pixels, and checks that a saved and
// reloaded transform is the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "novra/px2.h"

namespace {

constexpr uint32_t kStandardSrgb = 0x40008;

void Translate(PX2Handle h) {
  const int in = PX2GetInputChannels(h), out = PX2GetOutputChannels(h);
  if (in < 1 || in > 4 || out < 1) return;
  const uint16_t src16[16] = {0,      0,      0,      0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0x8000, 0x4000, 0xC000, 0x1234, 0xFFFE, 0x0001, 0x7FFF, 0x8001};
  const uint8_t src8[16] = {0, 0, 0, 0, 255, 255, 255, 255, 128, 64, 192, 18, 254, 1, 127, 129};
  std::vector<uint16_t> dst16(static_cast<size_t>(4 * out));
  std::vector<uint8_t> dst8(static_cast<size_t>(4 * out));
  PX2TranslateColors16(h, src16, 4, dst16.data());
  PX2TranslateColors8(h, src8, 4, dst8.data());
}

void CheckRoundTrip(PX2Handle h) {
  const uint32_t size = PX2GetTransformSize(h);
  std::vector<uint8_t> image(size);
  if (PX2SaveTransform(h, PX2_MODE_MEMORY, image.data(), size) != 1) std::abort();
  PX2Handle again = PX2LoadTransform(PX2_MODE_MEMORY, image.data());
  if (again == nullptr) std::abort();  // every record the library builds must load back
  std::vector<uint8_t> second(size);
  if (PX2SaveTransform(again, PX2_MODE_MEMORY, second.data(), size) != 1) std::abort();
  if (second != image) std::abort();
  PX2DeleteTransform(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  const int role = data[0] & 3, type = data[1] % 4;
  const int32_t intent = data[2] & 3;
  const std::vector<uint8_t> bytes(data + 3, data + size);
  ProfileHandle fuzzed =
      PX2OpenICCProfile(PX2_MODE_MEMORY, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (fuzzed == nullptr) return 0;
  ProfileHandle standard = PX2CreateStandardProfile(kStandardSrgb);
  ProfileHandle sequence[2];
  uint32_t count = 2;
  switch (role) {
    case 0:
      sequence[0] = fuzzed, sequence[1] = standard;
      break;
    case 1:
      sequence[0] = standard, sequence[1] = fuzzed;
      break;
    case 2:
      sequence[0] = fuzzed, sequence[1] = fuzzed;
      break;
    default:
      sequence[0] = fuzzed, count = 1;
      break;
  }
  PX2Handle h = nullptr;
  if (standard != nullptr) h = PX2CreateTransform(sequence, count, &intent, 1, nullptr, 0, type);
  PX2CloseProfile(fuzzed);
  PX2CloseProfile(standard);
  if (h != nullptr) {
    Translate(h);
    CheckRoundTrip(h);
    PX2DeleteTransform(h);
  }
  return 0;
}
