/*
 * Keeps one atomic handle per slot, null meaning empty; filling compares against null and taking
 * swaps null in, so neither needs a lock.
 */
#include "slots/slot_table.h"

#include <atomic>
#include <type_traits>

#include "engine/last_error.h"

namespace novra {
namespace {

// All empty at load; atomic entries keep the table trivially destructible.
static_assert(std::is_trivially_destructible<std::atomic<PX2Handle>>::value, "no teardown");
std::atomic<PX2Handle> g_slots[kSlotCount] = {};

}  // namespace

// Acquire pairs with the release in FillSlot: whoever sees the handle also sees what was written
// before it was stored.
PX2Handle SlotTransform(int32_t slot) { return g_slots[slot].load(std::memory_order_acquire); }

bool FillSlot(int32_t slot, PX2Handle transform) {
  PX2Handle empty = nullptr;
  // On false the caller still owns the transform.
  return g_slots[slot].compare_exchange_strong(empty, transform, std::memory_order_acq_rel);
}

PX2Handle TakeSlotTransform(int32_t slot) {
  return g_slots[slot].exchange(nullptr, std::memory_order_acq_rel);
}

SlotStatus StatusOfCall(uint32_t code) {
  SetLastError(code);  // nothing for success
  return SlotStatusOf(code);
}

void ResetSlotTableForTest() {
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    // Taken out before deletion, so no later lookup returns a deleted handle.
    if (PX2Handle h = TakeSlotTransform(slot)) PX2DeleteTransform(h);
  }
}

}  // namespace novra
