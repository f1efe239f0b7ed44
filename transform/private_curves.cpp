/*
 * Bends the finished 16-bit curve tables of a transform record in place by a curve read from a
 * profile's private tag. One lookup reads the tag and serves both the query and the apply path.
 * Applying handles the first profile's curve on the output side, then the second's inverse on the
 * input side. The lattice between them is not touched.
 */
#include "transform/private_curves.h"

#include <cstring>

#include "color/curve.h"
#include "color/tag_loading.h"

namespace novra {
namespace {

// The private iTRC curve of a profile, when it has one. Fails only when memory ran out.
ErrorCode ReadPrivateCurve(ProfileHandle profile, CurveRecord* curve, bool* found) {
  *found = false;
  const TagLoad load = LoadModelTags(profile, kSelectITRC);
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  // Any load failure other than lack of memory counts as having no curve: found stays false and
  // the caller sees success.
  if (load != TagLoad::kLoaded) return kErrNone;
  // A missing or unreadable private tag is not an error here: asked for its status, the store
  // records nothing.
  *found = ReadCurveTag(profile, Sig("iTRC"), curve) == kStoreOk;
  return kErrNone;
}

}  // namespace

ErrorCode FindPrivateCurve(ProfileHandle profile, bool* found) {
  CurveRecord curve;
  return ReadPrivateCurve(profile, &curve, found);
}

ErrorCode ApplyPrivateCurves(TransformRecord* record, ProfileHandle first, ProfileHandle second) {
  CurveRecord curve;
  bool found = false;
  if (const ErrorCode e = ReadPrivateCurve(first, &curve, &found); e != kErrNone) return e;
  if (found) {
    if (const ErrorCode e = ApplyITrcToOutputCurves(record, &curve); e != kErrNone) return e;
  }
  // The read resets found and refills the same curve record, so nothing carries over from the
  // first profile. The output curves may already be changed if this step or the next fails.
  if (const ErrorCode e = ReadPrivateCurve(second, &curve, &found); e != kErrNone) return e;
  if (found) return ApplyITrcToInputCurves(record, &curve);
  return kErrNone;
}

ErrorCode ApplyITrcToOutputCurves(TransformRecord* record, const CurveRecord* curve) {
  if (record == nullptr || curve == nullptr || !IsSixteenBitKind(record->kind)) {
    return kErrBadArgument;
  }
  if (record->outputCurvesOffset == 0) return kErrNone;
  // T, then a copy of one channel's curve at a time.
  Owned<uint16_t> work = AllocOwned<uint16_t>(2 * kCurve16Entries);
  if (!work) return kErrMemory;
  uint16_t* t = work.get();
  uint16_t* old = t + kCurve16Entries;
  if (const ErrorCode e = BuildCurveTable(curve->count, curve->entries, t); e != kErrNone) {
    return e;
  }
  uint16_t* curves = RegionAt<uint16_t>(record, record->outputCurvesOffset);
  for (uint32_t ch = 0; ch < record->outputChannels; ++ch) {
    uint16_t* c = curves + size_t{ch} * kCurve16Entries;
    // The lookup below reads entries in T's order, not v's, so it needs the channel's values from
    // before any were overwritten. If T(100) = 400, entry 100 takes old entry 400.
    std::memcpy(old, c, kCurve16Bytes);
    for (uint32_t v = 0; v < kCurve16Entries; ++v) c[v] = old[t[v]];
  }
  return kErrNone;
}

ErrorCode ApplyITrcToInputCurves(TransformRecord* record, const CurveRecord* curve) {
  if (record == nullptr || curve == nullptr || !IsSixteenBitKind(record->kind)) {
    return kErrBadArgument;
  }
  if (record->inputCurvesOffset == 0) return kErrNone;
  Owned<uint16_t> u = AllocOwned<uint16_t>(kCurve16Entries);
  if (!u) return kErrMemory;
  if (const ErrorCode e = BuildInverseCurveTable(curve->count, curve->entries, u.get());
      e != kErrNone) {
    return e;
  }
  uint16_t* curves = RegionAt<uint16_t>(record, record->inputCurvesOffset);
  for (uint32_t ch = 0; ch < record->inputChannels; ++ch) {
    uint16_t* c = curves + size_t{ch} * kCurve16Entries;
    // Each entry is replaced using its own value alone, so this works in place without a copy: an
    // entry holding 400 becomes U(400).
    for (uint32_t v = 0; v < kCurve16Entries; ++v) c[v] = u.get()[c[v]];
  }
  return kErrNone;
}

}  // namespace novra
