#include "profile/profile_registry.h"

#include <type_traits>

#include "base/generation_handle.h"
#include "base/lock.h"
#include "base/thread_value.h"

namespace novra {
namespace {

constexpr uint64_t kMaxSlots = kHandleMaxSlots;

struct ProfileSlot {
  Profile* profile;     // null while free
  uint32_t generation;  // of the latest use
  uint32_t next_free;   // slot + 1 of the next free slot, 0 at the end
};

// Trivially destructible process-wide state, all of it under the one lock: opening, closing and
// looking up are short, and translation never comes here. The slot array starts static, so an
// ordinary number of open profiles never allocates for it, and grows by doubling; a retired slot
// (its generations used up) is never handed out again.
static_assert(std::is_trivially_destructible<Lock>::value, "the lock needs no teardown");
constexpr uint64_t kStaticSlots = 256;
Lock g_lock;
ProfileSlot g_static_slots[kStaticSlots];
ProfileSlot* g_slots = g_static_slots;
uint64_t g_capacity = kStaticSlots;
uint64_t g_used = 0;       // slots ever handed out
uint32_t g_free_head = 0;  // slot + 1 of the first free slot
size_t g_live = 0;

// The profile-handle uses of this thread, innermost first.
const ProfileUse* Innermost() {
  return reinterpret_cast<const ProfileUse*>(ThreadValue(ThreadSlot::kProfileUses));
}
bool SetInnermost(const ProfileUse* use) {
  return SetThreadValue(ThreadSlot::kProfileUses, reinterpret_cast<uintptr_t>(use));
}

// The slot of a live handle (under the lock), or null.
ProfileSlot* LiveSlot(ProfileHandle handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  const uint64_t low = HandleSlotPlusOne(value);
  if (low == 0 || low > g_used) return nullptr;
  ProfileSlot* slot = &g_slots[low - 1];
  if (slot->profile == nullptr || HandleValue(low - 1, slot->generation) != value) return nullptr;
  return slot;
}

// A free slot (under the lock), growing the array when none is left; kMaxSlots without memory.
uint64_t TakeSlot() {
  if (g_free_head != 0) {
    const uint64_t index = g_free_head - 1;
    g_free_head = g_slots[index].next_free;
    return index;
  }
  if (g_used >= kMaxSlots) return kMaxSlots;
  if (g_used == g_capacity) {
    const uint64_t grown = g_capacity * 2;
    if (grown > SIZE_MAX / sizeof(ProfileSlot)) return kMaxSlots;
    // Checked against SIZE_MAX just above, so the count fits a 32-bit size_t too.
    auto* slots =
        static_cast<ProfileSlot*>(AllocZeroed(sizeof(ProfileSlot) * static_cast<size_t>(grown)));
    if (slots == nullptr) return kMaxSlots;
    for (uint64_t i = 0; i < g_used; ++i) slots[i] = g_slots[i];
    if (g_slots != g_static_slots) Free(g_slots);
    g_slots = slots;
    g_capacity = grown;
  }
  return g_used++;
}

// Empties a slot (under the lock); a slot whose generations are used up is retired.
void FreeSlot(ProfileSlot* slot) {
  slot->profile = nullptr;
  if (slot->generation == kHandleGenerationLimit) return;
  slot->next_free = g_free_head;
  g_free_head = static_cast<uint32_t>(slot - g_slots) + 1;
}

// Drops a pin (under the lock); true when it was the last one.
bool DropPin(Profile* p) { return --p->pins == 0; }

}  // namespace

uint32_t RegisterProfile(ProfilePtr profile, ProfileHandle* out) {
  LockHold hold(g_lock);
  const uint64_t index = TakeSlot();
  if (index == kMaxSlots) return kStoreMemory;
  ProfileSlot* slot = &g_slots[index];
  ++slot->generation;
  slot->profile = profile.release();
  slot->profile->pins = 1;
  ++g_live;
  *out = reinterpret_cast<ProfileHandle>(HandleValue(index, slot->generation));
  return kStoreOk;
}

Profile* UnregisterProfile(ProfileHandle handle) {
  LockHold hold(g_lock);
  ProfileSlot* slot = LiveSlot(handle);
  if (slot == nullptr) return nullptr;
  Profile* p = slot->profile;
  FreeSlot(slot);
  --g_live;
  return p;
}

void UnpinProfile(Profile* p) {
  if (p == nullptr) return;
  bool last;
  {
    LockHold hold(g_lock);
    last = DropPin(p);
  }
  if (last) DestroyProfile(p);
}

void WaitUntilUnused(Profile* p) {
  for (;;) {
    {
      LockHold hold(g_lock);
      if (p->pins <= 1) return;
    }
    // Some ProfileUse still pins it; the stale handle lets no new one in. Waiting on the
    // profile's own lock sleeps through the build that holds it, and yielding lets one that has
    // pinned it but not yet locked it take its turn.
    p->use_lock.Acquire();
    p->use_lock.Release();
    YieldThread();
  }
}

Profile* LiveProfile(ProfileHandle handle) {
  for (const ProfileUse* use = Innermost(); use != nullptr; use = use->Outer()) {
    if (Profile* p = use->Find(handle)) return p;
  }
  LockHold hold(g_lock);
  ProfileSlot* slot = LiveSlot(handle);
  return slot != nullptr ? slot->profile : nullptr;
}

Profile* ProfileOf(ProfileHandle handle) {
  Profile* p = LiveProfile(handle);
  if (p == nullptr) SetStoreError(kStoreBadArgument);
  return p;
}

Profile* ProfileUse::Find(ProfileHandle handle) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (held_[i].handle == handle) return held_[i].profile;
  }
  return nullptr;
}

ErrorCode ProfileUse::Hold(const ProfileHandle* handles, uint32_t count) {
  if (count_ != 0 || linked_ || count > kMaxHeldProfiles) return kErrBadArgument;
  {
    LockHold hold(g_lock);
    for (uint32_t i = 0; i < count; ++i) {
      const ProfileHandle h = handles[i];
      if (Find(h) != nullptr) continue;  // a repeat: held once
      Profile* outer = nullptr;
      for (const ProfileUse* use = Innermost(); use != nullptr && outer == nullptr;
           use = use->Outer()) {
        outer = use->Find(h);
      }
      Profile* p = outer;
      if (p == nullptr) {
        ProfileSlot* slot = LiveSlot(h);
        if (slot != nullptr) p = slot->profile;
      }
      if (h == nullptr || p == nullptr) {
        // Nothing was locked yet, and no pin can be the last: the registry or an outer use has
        // each of them too.
        for (uint32_t k = 0; k < count_; ++k) (void)DropPin(held_[k].profile);
        count_ = 0;
        return kErrBadArgument;
      }
      ++p->pins;
      held_[count_++] = Held{h, p, outer == nullptr};
    }
  }
  // Locks in address order: two uses that share profiles take them in the same order.
  uint32_t order[kMaxHeldProfiles];
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t k = i;
    for (; k > 0 && held_[order[k - 1]].profile > held_[i].profile; --k) order[k] = order[k - 1];
    order[k] = i;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    if (held_[order[i]].locked) held_[order[i]].profile->use_lock.Acquire();
  }
  outer_ = Innermost();
  if (!SetInnermost(this)) {
    // No storage slot for the thread's uses (only a program linking the library statically can
    // lack one): unlinked, Release lets go of everything taken above.
    Release();
    return kErrMemory;
  }
  linked_ = true;
  return kErrNone;
}

void ProfileUse::Release() {
  if (linked_) {
    (void)SetInnermost(outer_);  // the slot was set when linking, so it is there
    linked_ = false;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    if (held_[i].locked) held_[i].profile->use_lock.Release();
  }
  for (uint32_t i = 0; i < count_; ++i) UnpinProfile(held_[i].profile);
  count_ = 0;
}

ProfileUse::~ProfileUse() { Release(); }

size_t RegisteredProfileCount() {
  LockHold hold(g_lock);
  return g_live;
}

void ResetProfileRegistryForTest() {
  for (;;) {
    Profile* p = nullptr;
    {
      LockHold hold(g_lock);
      for (uint64_t i = 0; i < g_used && p == nullptr; ++i) {
        ProfileSlot* slot = &g_slots[i];
        if (slot->profile == nullptr) continue;
        p = slot->profile;
        FreeSlot(slot);
        --g_live;
      }
    }
    if (p == nullptr) return;
    UnpinProfile(p);
  }
}

}  // namespace novra
