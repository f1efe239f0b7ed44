// The private `iTRC` curve of RGB profiles: a tone adjustment applied to finished RGB → RGB
// transforms, the source profile's on the output side and the destination profile's (inverted) on
// the input side.
#ifndef NOVRA_TRANSFORM_PRIVATE_CURVES_H_
#define NOVRA_TRANSFORM_PRIVATE_CURVES_H_

#include "profile/profile.h"
#include "transform/transform_record.h"

namespace novra {

// Applies the first profile's iTRC to the output curves, then the second's to the input curves;
// a profile without the tag is skipped. False when an application fails (its code is left).
bool ApplyPrivateCurves(TransformRecord* record, ProfileHandle first, ProfileHandle second);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_PRIVATE_CURVES_H_
