// Opening a transform from profile descriptors: every slot-opening export and the hardware table
// request share it. Profiles live only for the call; the transform that comes back is
// self-contained.
#ifndef NOVRA_SLOTS_SLOT_OPENER_H_
#define NOVRA_SLOTS_SLOT_OPENER_H_

#include <cstdint>

#include "novra/px2.h"
#include "slots/slot_table.h"

namespace novra {

constexpr int32_t kMaxSlotProfiles = 12;

// Opens the profile one descriptor names. Null with *status set: 11 for a null descriptor, an
// unknown kind or a negative image length, else the engine's code.
ProfileHandle OpenDescribedProfile(const ProfileDescriptor* descriptor, SlotStatus* status);

// Opens `count` profiles (1 to 12), crosses them with the caller's junction intents (count - 1 of
// them, one when count is 1) and creates a transform of engine type `type` with the print options
// (null: none). A single profile must be a device link. Null on failure, *status saying why; every
// profile is closed either way.
PX2Handle OpenSlotTransform(SlotStatus* status, int32_t count, const int32_t* intents,
                            const ProfileDescriptor* const* descriptors, int32_t type,
                            const PX2PrintOptions* print);

}  // namespace novra

#endif  // NOVRA_SLOTS_SLOT_OPENER_H_
