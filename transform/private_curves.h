// The private `iTRC` curve of RGB profiles: a tone adjustment applied to finished RGB → RGB
// transforms, the source profile's on the output side and the destination profile's (inverted) on
// the input side.
#ifndef NOVRA_TRANSFORM_PRIVATE_CURVES_H_
#define NOVRA_TRANSFORM_PRIVATE_CURVES_H_

#include "base/error_code.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"
#include "transform/transform_record.h"

namespace novra {

// Applies the first profile's iTRC to the output curves, then the second's to the input curves;
// a profile without the tag is skipped. Returns the code of an application that fails, or 1 when
// memory runs out while the tag is read.
ErrorCode ApplyPrivateCurves(TransformRecord* record, ProfileHandle first, ProfileHandle second);

// Whether `profile` carries the private curve; fails only when memory runs out while it is read.
ErrorCode FindPrivateCurve(ProfileHandle profile, bool* found);

// Makes each output curve of a finished wl16 or wm16 record run after the iTRC curve: new(v) =
// old(T(v)) with T the curve's 65536-entry table. A record without output curves is left alone.
// 11 for null arguments or another kind, 1 when the work tables cannot be had.
ErrorCode ApplyITrcToOutputCurves(TransformRecord* record, const CurveRecord* curve);
// Follows each input curve of a wl16 or wm16 record by the inverse of the iTRC curve: new(v) =
// U(old(v)) with U = BuildInverseCurveTable(curve). A record without input curves is left alone.
ErrorCode ApplyITrcToInputCurves(TransformRecord* record, const CurveRecord* curve);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_PRIVATE_CURVES_H_
