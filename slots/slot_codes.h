// The small numbering schemes of the slot interface: standard profiles by slot id, and colour
// spaces as codes. A slot id for a standard space reuses its colour-space code (4 XYZ, 5 Lab),
// and the RGB spaces are RGB's code 16 plus a variant number 1 to 13.
#ifndef NOVRA_SLOTS_SLOT_CODES_H_
#define NOVRA_SLOTS_SLOT_CODES_H_

#include <cstdint>

#include "base/sig.h"

namespace novra {

// No standard profile has this id; the engine refuses it as a bad argument.
constexpr uint32_t kNoStandardProfile = 0x40000;

// The engine's standard-profile id for a slot id.
constexpr uint32_t StandardIdToProfile(int32_t slot_id) {
  switch (slot_id) {
    case 4:
      return 0x4000D;  // XYZ
    case 5:
      return 0x4000C;  // Lab
    case 28:
      return 0x4000E;
    case 29:
      return 0x4000F;
    default:
      // 17 to 27 are the first eleven RGB spaces in order.
      if (slot_id >= 17 && slot_id <= 27) return 0x40001u + static_cast<uint32_t>(slot_id - 17);
      return kNoStandardProfile;
  }
}

// The code of a colour-space signature; 0 for a space without one.
constexpr int32_t ColorSpaceCode(uint32_t space) {
  switch (space) {
    case kSpaceXYZ:
      return 4;
    case kSpaceLab:
      return 5;
    case kSpaceRGB:
      return 16;
    case kSpaceCMYK:
      return 32;
    case kSpaceCMY:
      return 48;
    case kSpace3CLR:
      return 243;
    case kSpace4CLR:
      return 244;
    default:
      return 0;
  }
}

}  // namespace novra

#endif  // NOVRA_SLOTS_SLOT_CODES_H_
