// Builds transforms from an arbitrary profile: opens the bytes as a memory image, pairs it with the
// standard sRGB profile (or with itself, or alone) as chosen by the first bytes, creates a
// transform of the chosen type and intent, translates a few pixels, and checks that a saved and
// reloaded transform is the same record. Then it stores the transform in the forms other systems
// read: a device link written to a temporary file, reopened and used as a transform of its own, and
// a widening to the hardware's channel counts with its table sized and written to a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Writes the transform as a device link, and checks that the store reads back what it wrote and
// that a transform built from the link alone translates.
void CheckDeviceLink(PX2Handle h, bool eight_bit_table) {
  static const std::string path =
      "/tmp/novra_create_fuzzer_" + std::to_string(static_cast<long>(::getpid())) + ".icc";
  const uint32_t type = eight_bit_table ? PX2_LUT_MFT1 : PX2_LUT_MFT2;
  if (PX2SaveTransformToIcc(h, type, path.c_str()) == 1) {
    ProfileHandle link = PX2OpenICCProfile(PX2_MODE_FILE, path.c_str(), 0);
    if (link == nullptr) std::abort();  // a link we wrote must open
    const int32_t intent = 0;
    PX2Handle again = PX2CreateTransform(&link, 1, &intent, 1, nullptr, 0, eight_bit_table ? 0 : 1);
    PX2CloseProfile(link);
    if (again != nullptr) {
      Translate(again);
      PX2DeleteTransform(again);
    }
  }
  std::remove(path.c_str());
  std::remove((path + ".bak").c_str());
}

// Widens to the hardware's channel counts and writes its table in both byte orders.
void CheckHardwareTable(PX2Handle h, int32_t inputs, int32_t outputs) {
  const int in = PX2GetInputChannels(h), out = PX2GetOutputChannels(h);
  const uint32_t space = PX2GetOutputColorSpace(h);
  if (PX2ExpandTransform(h, inputs, outputs) == 1) {
    if (PX2GetInputChannels(h) != inputs || PX2GetOutputChannels(h) != outputs) std::abort();
  } else if (PX2GetInputChannels(h) != in || PX2GetOutputChannels(h) != out ||
             PX2GetOutputColorSpace(h) != space) {
    std::abort();  // a refused widening leaves the transform as it was
  }
  Translate(h);
  const uint32_t size = PX2GetHWSize(h);
  if (size == 0 || size > (1u << 22)) return;
  std::vector<uint8_t> host(size), big(size);
  const int32_t a = PX2SaveTransformToHW(h, PX2_MODE_MEMORY, host.data(), size, PX2_HW_ORDER_HOST);
  const int32_t b =
      PX2SaveTransformToHW(h, PX2_MODE_MEMORY, big.data(), size, PX2_HW_ORDER_BIG_ENDIAN);
  if (a != b) std::abort();
  if (a == 1 && (size != 21492 || std::memcmp(host.data() + 48, big.data() + 48, size - 48) != 0 ||
                 std::memcmp(big.data(), "HLUT", 4) != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to a 2 MiB profile after the three steering bytes: large enough for a tag table that names
  // one big tag many times, which the RSS limit of the run (1.5 GiB) flags if it multiplies memory.
  if (size < 3 || size > (2u << 20) + 3) return 0;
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
    // The even types are the 8-bit ones: those have an mft1 form too.
    CheckDeviceLink(h, (type % 2 == 0) && (data[0] & 4) != 0);
    CheckHardwareTable(h, 3 + ((data[0] >> 3) & 1), 4);
    CheckRoundTrip(h);
    PX2DeleteTransform(h);
  }
  return 0;
}
