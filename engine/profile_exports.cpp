// The engine's doors to the profile store: opening and closing profiles by handle.
#include "base/path_exists.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile.h"

namespace novra {

ProfileHandle OpenIccProfile(uint32_t mode, const void* source, uint32_t length, ErrorCode* error) {
  // "No such file" is told apart from "cannot be opened" before the store is asked.
  if (mode == kModeFile && !PathExists(static_cast<const char*>(source))) {
    return NullWith(error, kErrNoSuchFile);
  }
  ProfileHandle handle = OpenProfile(mode, source, length);
  if (handle == nullptr) *error = static_cast<ErrorCode>(StoreErrorOfThisThread());
  return handle;
}

}  // namespace novra

extern "C" {

NOVRA_API ProfileHandle PX2OpenICCProfile(uint32_t mode, const void* source, uint32_t length) {
  novra::ErrorCode error = novra::kErrNone;
  ProfileHandle handle = novra::OpenIccProfile(mode, source, length, &error);
  return handle != nullptr ? handle : novra::RefuseNull(error);
}

NOVRA_API int32_t PX2CloseProfile(ProfileHandle profile) {
  // A handle that is not live answers 0 and closes nothing. LastError is left alone either way, so
  // a reason the caller has not read yet survives the close that usually follows a failure.
  return novra::CloseProfile(profile);
}

}  // extern "C"
