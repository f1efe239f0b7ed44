#include "slots/slot_opener.h"

#include "base/alloc.h"
#include "base/error_code.h"
#include "base/sig.h"
#include "base/storage_mode.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "profile/profile.h"
#include "slots/slot_codes.h"

namespace novra {
namespace {

// Closes the first `opened` profiles of the array when the opening call ends, however it ends.
struct OpenedProfiles {
  ProfileHandle* handles;
  int32_t opened;
  ~OpenedProfiles() {
    for (int32_t i = 0; i < opened; ++i) PX2CloseProfile(handles[i]);
  }
};

}  // namespace

ProfileHandle OpenDescribedProfile(const ProfileDescriptor* d, SlotStatus* status) {
  if (d == nullptr) {
    *status = kSlotBadArgument;
    return nullptr;
  }
  ErrorCode error = kErrNone;
  ProfileHandle h = nullptr;
  switch (d->kind) {
    case CMP_PROFILE_FILE:
      h = OpenIccProfile(kModeFile, d->pointer, 0, &error);
      break;
    case CMP_PROFILE_MEMORY:
      // A negative length would become a bound of nearly 4 GiB over the caller's image.
      if (d->value < 0) {
        *status = kSlotBadArgument;
        return nullptr;
      }
      h = OpenIccProfile(kModeMemory, d->pointer, static_cast<uint32_t>(d->value), &error);
      break;
    case CMP_PROFILE_STANDARD:
      h = MakeStandardProfile(StandardIdToProfile(d->value), &error);
      break;
    default:
      *status = kSlotBadArgument;
      return nullptr;
  }
  // The status is this very call's code: the last error may meanwhile belong to another thread's.
  if (h == nullptr) *status = StatusOfCall(error);
  return h;
}

PX2Handle OpenSlotTransform(SlotStatus* status, int32_t count, const int32_t* intents,
                            const ProfileDescriptor* const* descriptors, int32_t type,
                            const PX2PrintOptions* print) {
  if (count < 1 || count > kMaxSlotProfiles || intents == nullptr || descriptors == nullptr) {
    *status = kSlotBadArgument;
    return nullptr;
  }
  const size_t n = static_cast<size_t>(count);
  Owned<int32_t> profile_intents = AllocOwned<int32_t>(n);
  Owned<ProfileHandle> profiles = AllocOwned<ProfileHandle>(n);
  if (!profile_intents || !profiles) {
    SetLastError(kErrMemory);
    *status = kSlotMemory;
    return nullptr;
  }
  OpenedProfiles opened{profiles.get(), 0};
  for (int32_t i = 0; i < count; ++i) {
    ProfileHandle h = OpenDescribedProfile(descriptors[i], status);
    if (h == nullptr) return nullptr;
    profiles.get()[i] = h;
    opened.opened = i + 1;
  }
  // A lone profile carries the whole conversion only as a device link.
  if (count == 1) {
    const ProfileHeader* header = GetProfileHeader(profiles.get()[0]);
    if (header == nullptr || header->device_class != kClassLink) {
      *status = kSlotMalformed;
      return nullptr;
    }
  }
  // The caller names one intent per junction. The first two profiles meet at junction 0 and share
  // its intent; every later profile takes the intent of the junction that leads into it.
  int32_t* per_profile = profile_intents.get();
  per_profile[0] = intents[0];
  for (int32_t k = 1; k < count; ++k) per_profile[k] = intents[k - 1 > 0 ? k - 1 : 0];
  ErrorCode report = kErrNone;
  PX2Handle transform =
      CreatePrintTransformFrom(profiles.get(), static_cast<uint32_t>(count), per_profile, count,
                               nullptr, 0, type, print, &report);
  // A code reported beside a success goes to the last error too, as the export leaves it.
  const SlotStatus reported = StatusOfCall(report);
  *status = transform != nullptr ? kSlotOk : reported;
  return transform;
}

}  // namespace novra
