/*
 * Builds one read-only set of identity curves at compile time and hands out pointers to their
 * first real entries.
 */
#include "translate/identity_curves.h"

#include "transform/transform_record.h"

namespace novra {
namespace {

struct IdentityTables {
  uint16_t input[kMaxChannels * kInput8Entries + kIdentityPadding];
  // Padded on both sides: vector kernels read a few bytes around an entry.
  uint8_t output[kIdentityPadding + kMaxChannels * kOutput8Entries + kIdentityPadding];
  constexpr IdentityTables() : input(), output() {
    for (uint32_t i = 0; i < kMaxChannels * kInput8Entries; ++i) {
      // Byte 255 becomes 255 * 257 = 65535, the full 16-bit range; the modulo restarts the ramp
      // for each channel.
      input[i] = static_cast<uint16_t>((i % kInput8Entries) * 257);
    }
    for (uint32_t i = 0; i < kMaxChannels * kOutput8Entries; ++i) {
      // Results 4080 to 4095 all give 255.
      output[kIdentityPadding + i] = static_cast<uint8_t>((i % kOutput8Entries) >> 4);
    }
  }
};

constexpr IdentityTables kIdentity;

}  // namespace

const uint16_t* IdentityInputCurves8() { return kIdentity.input; }
const uint8_t* IdentityOutputCurves8() { return kIdentity.output + kIdentityPadding; }

}  // namespace novra
