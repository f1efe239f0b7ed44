// Transform creation: a profile sequence with its intents and junction options becomes a
// registered transform of the requested type, a matrix-shaper where the sequence allows one and
// the type asks for it, else a lattice.
#ifndef NOVRA_ENGINE_CREATE_TRANSFORM_H_
#define NOVRA_ENGINE_CREATE_TRANSFORM_H_

#include <cstdint>

#include "profile/profile.h"

namespace novra {

enum TransformType : int32_t {
  kType8Auto = 0,      // wm08 when the sequence allows, else wl08
  kType16Auto = 1,     // wm16 when the sequence allows, else wl16
  kType8Lattice = 2,   // always wl08
  kType16Lattice = 3,  // always wl16
  kType8Matrix = 4,    // wm08 or nothing
  kType16Matrix = 5,   // wm16 or nothing
};

// The most profiles one transform chains.
constexpr uint32_t kMaxTransformProfiles = 64;

// One or two matrix/TRC profiles with the same, non-Lab PCS and no LUT tag in the direction used.
// Replaces the profiles' loaded tag sets.
bool IsMatrixShaperSequence(const ProfileHandle* profiles, uint32_t count);

}  // namespace novra

#endif  // NOVRA_ENGINE_CREATE_TRANSFORM_H_
