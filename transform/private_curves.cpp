#include "transform/private_curves.h"

#include "color/shaper_model.h"
#include "color/tag_loading.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"

namespace novra {
namespace {

// The private iTRC curve of a profile, when it has one. False only when memory ran out.
bool ReadPrivateCurve(ProfileHandle profile, CurveRecord* curve, bool* found) {
  *found = false;
  const TagLoad load = LoadModelTags(profile, kSelectITRC);
  if (load == TagLoad::kOutOfMemory) return false;
  if (load != TagLoad::kLoaded) return true;
  const uint32_t store_error = GetStoreError();
  *found = GetCurveTag(profile, Sig("iTRC"), curve) != 0;
  if (!*found) SetStoreError(store_error);  // a missing private tag is not an error here
  return true;
}

}  // namespace

bool ApplyPrivateCurves(TransformRecord* record, ProfileHandle first, ProfileHandle second) {
  CurveRecord curve;
  bool found = false;
  if (!ReadPrivateCurve(first, &curve, &found)) return false;
  if (found && !ApplyITrcToOutputCurves(record, &curve)) return false;
  if (!ReadPrivateCurve(second, &curve, &found)) return false;
  if (found && !ApplyITrcToInputCurves(record, &curve)) return false;
  return true;
}

}  // namespace novra
