// Whether a profile is one the engine can use, judged before a slot is opened: its header against
// what the caller expects, its device class and colour spaces, and the colour model its class
// needs. Problems of the profile itself are verdicts with status 0; only bad arguments and
// failures the verdicts do not name become a status.
#include "base/error_code.h"
#include "base/sig.h"
#include "base/storage_mode.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "engine/support_info.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "slots/slot_table.h"

namespace novra {
namespace {

bool IsKnownSpace(uint32_t space) {
  switch (space) {
    case kSpaceXYZ:
    case kSpaceLab:
    case kSpaceRGB:
    case kSpaceCMYK:
    case kSpaceCMY:
    case kSpace3CLR:
    case kSpace4CLR:
      return true;
    default:
      return false;
  }
}

// An open or a load that failed with `error`, the code of that call: a missing, unopenable or
// malformed file is a verdict; anything else (memory, say) is the caller's status to see. The code
// is left in the last error either way.
SlotStatus OpenFailure(uint32_t error, CMPValidityResult* result) {
  const SlotStatus status = StatusOfCall(error);
  if (error == kErrNoSuchFile || error == kErrFileAccess || error == kErrMalformed) {
    result->validity = static_cast<uint16_t>(CMP_OPEN_FAILED + error);
    return kSlotOk;
  }
  result->validity = CMP_UNCHECKED;
  return status;
}

bool Differs(uint32_t expected, uint32_t actual) { return expected != 0 && expected != actual; }

// The verdict on the model the class needs, from the statuses of A2B0 (a), B2A0 (b) and the
// matrix/TRC tags (m).
uint16_t ModelVerdict(uint32_t device_class, const PX2SupportInfo& info) {
  const bool a = info.lutToPcs == kSupported, b = info.lutFromPcs == kSupported;
  const bool m = info.matrixTrc == kSupported;
  const bool no_a = info.lutToPcs == kAbsent, no_b = info.lutFromPcs == kAbsent;
  const bool no_m = info.matrixTrc == kAbsent;
  bool usable = false, missing = false;
  switch (device_class) {
    case kClassLink:
      usable = a;
      missing = no_a;
      break;
    case kClassMonitor:
      usable = m || (a && b);
      missing = no_m && (no_a || no_b);
      break;
    case kClassPrinter:
      usable = a || b;
      missing = no_a && no_b;
      break;
    default:  // kClassScanner; other classes never get here
      usable = m || a;
      missing = no_m && no_a;
      break;
  }
  if (usable) return CMP_VALID;
  return missing ? CMP_MODEL_MISSING : CMP_MODEL_UNREADABLE;
}

// The checks that follow the header summary; the profile is open with every tag loaded.
uint16_t Judge(ProfileHandle profile, const ProfileHeader& header,
               const CMPExpectedHeader* expected, SlotStatus* status) {
  if (expected != nullptr) {
    const bool mismatch = Differs(expected->colorSpace, header.color_space) ||
                          Differs(expected->deviceClass, header.device_class) ||
                          Differs(expected->pcs, header.pcs) ||
                          Differs(expected->version, header.version);
    if (mismatch) return CMP_HEADER_MISMATCH;
  }
  const uint32_t c = header.device_class;
  if (c != kClassScanner && c != kClassMonitor && c != kClassPrinter && c != kClassLink) {
    return CMP_BAD_CLASS;
  }
  if (!IsKnownSpace(header.color_space)) return CMP_BAD_COLOR_SPACE;
  // A link's PCS field holds its output space.
  if (c == kClassLink && !IsKnownSpace(header.pcs)) return CMP_BAD_COLOR_SPACE;
  if (c != kClassLink && header.pcs != kSpaceXYZ && header.pcs != kSpaceLab) return CMP_BAD_PCS;
  PX2SupportInfo info{};
  if (const ErrorCode code = ReadProfileSupport(profile, &info); code != kErrNone) {
    // Tags were loaded a moment ago, so only memory can fail here.
    *status = StatusOfCall(code);
    return CMP_UNCHECKED;
  }
  return ModelVerdict(c, info);
}

}  // namespace
}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API CMPSlotStatus CMPCheckProfileValid(const CMPExpectedHeader* expected,
                                             const CMPProfileDescriptor* descriptor,
                                             CMPValidityResult* result) {
  if (descriptor == nullptr || result == nullptr) return kSlotBadArgument;
  ProfileHandle profile = nullptr;
  ErrorCode error = kErrNone;
  if (descriptor->kind == CMP_PROFILE_FILE) {
    profile = OpenIccProfile(kModeFile, descriptor->pointer, 0, &error);
  } else if (descriptor->kind == CMP_PROFILE_MEMORY && descriptor->value >= 0) {
    profile = OpenIccProfile(kModeMemory, descriptor->pointer,
                             static_cast<uint32_t>(descriptor->value), &error);
  } else {
    // Standard profiles are not checked, and a negative image length is no length at all.
    result->validity = CMP_UNCHECKED;
    return kSlotBadArgument;
  }
  if (profile == nullptr) return OpenFailure(error, result);
  if (!LoadProfileTags(profile, kSelectAll)) {
    // The store's reason (kept per thread) becomes the engine's, as a failed open does it.
    const uint32_t load_error = StoreErrorOfThisThread();
    PX2CloseProfile(profile);
    return OpenFailure(load_error, result);
  }
  const ProfileHeader& header = *GetProfileHeader(profile);
  result->version = header.version;
  result->deviceClass = header.device_class;
  result->colorSpace = header.color_space;
  result->pcs = header.pcs;
  SlotStatus status = kSlotOk;
  result->validity = Judge(profile, header, expected, &status);
  PX2CloseProfile(profile);
  return status;
}

}  // extern "C"
