#include "slots/slot_table.h"

namespace novra {
namespace {

// All empty at load; a plain array keeps the table trivially destructible.
PX2Handle g_slots[kSlotCount] = {};

}  // namespace

PX2Handle SlotTransform(int32_t slot) { return g_slots[slot]; }

void SetSlotTransform(int32_t slot, PX2Handle transform) { g_slots[slot] = transform; }

void ResetSlotTableForTest() {
  for (PX2Handle& h : g_slots) {
    if (h != nullptr) PX2DeleteTransform(h);
    h = nullptr;
  }
}

SlotStatus EngineFailureStatus() { return SlotStatusOf(PX2GetLastError()); }

}  // namespace novra
