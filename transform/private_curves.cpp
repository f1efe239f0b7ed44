#include "transform/private_curves.h"

#include "color/shaper_model.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"

namespace novra {
namespace {

// The profile's iTRC curve when it has one.
bool ReadPrivateCurve(ProfileHandle profile, CurveRecord* curve) {
  return LoadProfileTags(profile, kSelectITRC) == 1 &&
         GetCurveTag(profile, Sig("iTRC"), curve) == 1;
}

}  // namespace

bool ApplyPrivateCurves(TransformRecord* record, ProfileHandle first, ProfileHandle second) {
  CurveRecord curve;
  if (ReadPrivateCurve(first, &curve) && !ApplyITrcToOutputCurves(record, &curve)) return false;
  if (ReadPrivateCurve(second, &curve) && !ApplyITrcToInputCurves(record, &curve)) return false;
  return true;
}

}  // namespace novra
