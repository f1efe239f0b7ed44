#include "color/tag_loading.h"

#include "profile/profile.h"

namespace novra {

TagLoad LoadModelTags(ProfileHandle profile, int32_t selection) {
  // Judged by this load's own status: the store error is shared by every thread and keeps the
  // code of earlier failures.
  const uint32_t status = LoadSelectedTags(profile, selection);
  if (status == kStoreOk) return TagLoad::kLoaded;
  return status == kStoreMemory ? TagLoad::kOutOfMemory : TagLoad::kNotLoaded;
}

}  // namespace novra
