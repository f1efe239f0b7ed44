#include "color/tag_loading.h"

#include "profile/profile.h"

namespace novra {

TagLoad LoadModelTags(ProfileHandle profile, int32_t selection) {
  // The store error is sticky and shared by every thread: judge this load by the calling thread's
  // own code, cleared first so a stale 1 is not read as this load's.
  ClearStoreErrorOfThisThread();
  if (LoadProfileTags(profile, selection)) return TagLoad::kLoaded;
  return StoreErrorOfThisThread() == kStoreMemory ? TagLoad::kOutOfMemory : TagLoad::kNotLoaded;
}

}  // namespace novra
