#include "engine/support_info.h"

#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile_registry.h"

namespace novra {

ErrorCode ReadProfileSupport(ProfileHandle profile, PX2SupportInfo* info) {
  if (info == nullptr) return kErrBadArgument;
  // The answer reads the loaded tag set, which a build on another thread may be replacing.
  ProfileUse use;
  if (const ErrorCode e = use.Hold(&profile, 1); e != kErrNone) return e;
  SupportInfo status;
  const ErrorCode code = ReadSupportInfo(profile, &status);
  if (code != kErrNone) return code;
  info->lutToPcs = status.lut_to_pcs;
  info->lutFromPcs = status.lut_from_pcs;
  info->matrixTrc = status.matrix_trc;
  return kErrNone;
}

}  // namespace novra

extern "C" NOVRA_API int32_t PX2GetProfileSupportInfo(ProfileHandle profile, PX2SupportInfo* info) {
  return novra::Answer(novra::ReadProfileSupport(profile, info));
}
