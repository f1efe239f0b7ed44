// The process-wide ProfileRegistry and the sharing of profiles between host threads.
//
// A ProfileHandle names a slot of the registry and the generation of that slot's current use, so a
// closed or made-up handle is recognised without following anything it points at, and a closed
// handle never names the profile opened after it in the same slot.
//
// A profile's loaded tag set changes with every selection, so a call that loads and reads tags
// must have the profile to itself for its length: a ProfileUse pins the profiles of one call (a
// close made meanwhile makes the handle stale at once, then waits for the calls that hold the
// profile to end before releasing it) and holds each one's lock, taken in a fixed order so that two
// calls sharing profiles cannot wait on each other. While a ProfileUse is alive its thread resolves
// those handles to the pinned objects, even when another thread has closed them.
#ifndef NOVRA_PROFILE_PROFILE_REGISTRY_H_
#define NOVRA_PROFILE_PROFILE_REGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "base/error_code.h"
#include "profile/profile.h"

namespace novra {

// Gives the profile a slot and its handle in `out`; the registry holds the profile's first pin.
// Without memory the profile is released and the status is kStoreMemory.
uint32_t RegisterProfile(ProfilePtr profile, ProfileHandle* out);

// Makes a live handle stale and hands its profile over together with the registry's pin, which the
// caller drops with UnpinProfile. Null, with nothing changed, when the handle is not live.
Profile* UnregisterProfile(ProfileHandle handle);

// Drops one pin; the last one releases the profile.
void UnpinProfile(Profile* profile);

// Waits until no ProfileUse holds the profile, whose registry pin the caller holds (from
// UnregisterProfile): once it returns, no build reads the profile or a caller's image it borrows.
void WaitUntilUnused(Profile* profile);

// The most profiles one ProfileUse holds.
constexpr uint32_t kMaxHeldProfiles = 64;

class ProfileUse {
 public:
  ProfileUse() = default;
  ProfileUse(const ProfileUse&) = delete;
  ProfileUse& operator=(const ProfileUse&) = delete;
  ~ProfileUse();

  // Pins and locks the profiles behind `handles` (repeats and profiles that an outer ProfileUse of
  // this thread holds already are taken once). 11 when a handle is null or not live, or there are
  // more than kMaxHeldProfiles; 1 when the thread has no storage slot for its uses (only possible
  // in a program linking the library statically on Windows); nothing stays held then. Call once.
  ErrorCode Hold(const ProfileHandle* handles, uint32_t count);

  // The held object behind `handle`, or null.
  Profile* Find(ProfileHandle handle) const;
  const ProfileUse* Outer() const { return outer_; }

 private:
  void Release();

  struct Held {
    ProfileHandle handle;
    Profile* profile;
    bool locked;  // false: an outer ProfileUse of this thread holds the lock
  };
  Held held_[kMaxHeldProfiles] = {};
  uint32_t count_ = 0;
  const ProfileUse* outer_ = nullptr;
  bool linked_ = false;
};

}  // namespace novra

#endif  // NOVRA_PROFILE_PROFILE_REGISTRY_H_
