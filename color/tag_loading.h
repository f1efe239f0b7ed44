// Loading a profile's tags on behalf of a colour model.
#ifndef NOVRA_COLOR_TAG_LOADING_H_
#define NOVRA_COLOR_TAG_LOADING_H_

#include <cstdint>

#include "base/error_code.h"
#include "profile/profile.h"

namespace novra {

enum class TagLoad { kLoaded, kNotLoaded, kOutOfMemory };

// LoadProfileTags(profile, selection), telling running out of memory apart from a profile that
// simply lacks the tags, so a model open does not pass a memory failure off as a missing tag (and
// fall back to another model); the open answers 1 for kOutOfMemory. For any other failure the
// store error says what happened. The store error keeps its earlier value when the load succeeds.
TagLoad LoadModelTags(ProfileHandle profile, int32_t selection);

// What a model open answers for a load that did not succeed: 1 for memory, kErrNone for tags
// that are simply not there (the open then fails quietly).
constexpr ErrorCode OpenCodeOf(TagLoad load) {
  return load == TagLoad::kOutOfMemory ? kErrMemory : kErrNone;
}

}  // namespace novra

#endif  // NOVRA_COLOR_TAG_LOADING_H_
