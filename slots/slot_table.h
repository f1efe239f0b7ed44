// The ten numbered slots: each empty or holding one live engine transform. A slot number comes
// from the caller as a signed value and is tested as unsigned, so negative numbers fail like
// numbers above 9.
#ifndef NOVRA_SLOTS_SLOT_TABLE_H_
#define NOVRA_SLOTS_SLOT_TABLE_H_

#include <cstdint>

#include "novra/cmp.h"
#include "novra/px2.h"

namespace novra {

using SlotStatus = CMPSlotStatus;
using ProfileDescriptor = CMPProfileDescriptor;
using SlotVersion = CMPVersion;

constexpr int32_t kSlotCount = CMP_SLOT_COUNT;

constexpr SlotStatus kSlotOk = 0;
constexpr SlotStatus kSlotMemory = 1;
constexpr SlotStatus kSlotMalformed = 5;
constexpr SlotStatus kSlotBadArgument = 11;

// The slot status for the code an engine call failed with, taken from that call itself and never
// from the last error afterwards, which another host thread may have reset or overwritten by then.
// Statuses are 16 bits wide and every engine code fits, so the low half carries a code unchanged.
constexpr SlotStatus SlotStatusOf(uint32_t engine_code) {
  return static_cast<SlotStatus>(engine_code & 0xFFFFu);
}

// The status of an engine call that answered `code`. A failure's code also goes to the last error,
// where the export of the same call would have put it, for a caller that reads it after a status.
SlotStatus StatusOfCall(uint32_t code);

inline bool IsSlotNumber(int32_t slot) {
  return static_cast<uint32_t>(slot) < static_cast<uint32_t>(kSlotCount);
}

// The slot numbers must pass IsSlotNumber. Host threads may use the slots at once: each entry is
// claimed and emptied atomically, so a slot never ends up holding two transforms, and a transform
// leaves its slot exactly once.
// The transform in a slot (null when empty).
PX2Handle SlotTransform(int32_t slot);
// Puts the transform into the slot if the slot is still empty; false (nothing stored) otherwise.
bool FillSlot(int32_t slot, PX2Handle transform);
// Empties the slot and hands back what it held (null when it was empty already).
PX2Handle TakeSlotTransform(int32_t slot);

// Deletes every slot's transform and empties the table (tests only).
void ResetSlotTableForTest();

}  // namespace novra

#endif  // NOVRA_SLOTS_SLOT_TABLE_H_
