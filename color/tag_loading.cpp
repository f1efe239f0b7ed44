#include "color/tag_loading.h"

#include "profile/profile.h"

namespace novra {

TagLoad LoadModelTags(ProfileHandle profile, int32_t selection) {
  // The store error is sticky: clear it around the call so a stale 1 is not read as this load's.
  const uint32_t before = GetStoreError();
  SetStoreError(0);
  const int32_t ok = LoadProfileTags(profile, selection);
  const uint32_t code = GetStoreError();
  if (ok || code == 0) SetStoreError(before);
  if (ok) return TagLoad::kLoaded;
  return code == kStoreMemory ? TagLoad::kOutOfMemory : TagLoad::kNotLoaded;
}

}  // namespace novra
