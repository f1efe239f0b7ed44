// Opaque handles that name a slot of a table and the generation of the slot's current use, so a
// handle whose object is gone, or a made-up value, is told from a live one by comparing one word,
// and a slot reused for a new object never answers to the old handle.
//
// A handle is (generation << kHandleIndexBits) | (slot + 1): never null, and a generation that
// starts at 1 keeps small made-up integers from matching. On 64-bit hosts both halves have 32 bits,
// so a slot must be reused four billion times before a generation runs out; a slot whose
// generations are used up is retired.
#ifndef NOVRA_BASE_GENERATION_HANDLE_H_
#define NOVRA_BASE_GENERATION_HANDLE_H_

#include <cstdint>

namespace novra {

constexpr unsigned kHandleIndexBits = sizeof(uintptr_t) >= 8 ? 32 : 20;
constexpr uintptr_t kHandleIndexMask = (uintptr_t{1} << kHandleIndexBits) - 1;
constexpr uint32_t kHandleGenerationLimit =
    sizeof(uintptr_t) >= 8 ? UINT32_MAX : static_cast<uint32_t>(UINTPTR_MAX >> kHandleIndexBits);
// slot + 1 must fit the index bits.
constexpr uint64_t kHandleMaxSlots = kHandleIndexMask;

constexpr uintptr_t HandleValue(uint64_t slot, uint32_t generation) {
  return (uintptr_t{generation} << kHandleIndexBits) | static_cast<uintptr_t>(slot + 1);
}

// slot + 1 of the slot a handle value names; 0 for none.
constexpr uint64_t HandleSlotPlusOne(uintptr_t value) { return value & kHandleIndexMask; }

}  // namespace novra

#endif  // NOVRA_BASE_GENERATION_HANDLE_H_
