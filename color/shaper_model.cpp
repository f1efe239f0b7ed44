#include "color/shaper_model.h"

#include <cstring>
#include <new>

#include "color/tag_loading.h"
#include "engine/last_error.h"
#include "profile/profile.h"

namespace novra {
namespace {

constexpr uint32_t kColorantTags[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
constexpr uint32_t kCurveTags[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};

ShaperModel* Refuse(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

bool CopyCurve(const CurveRecord& tag, ShaperCurve* curve) {
  curve->count = tag.count;
  if (tag.count == 0) return true;
  curve->entries = AllocOwned<uint16_t>(tag.count);
  if (!curve->entries) return false;
  std::memcpy(curve->entries.get(), tag.entries, sizeof(uint16_t) * tag.count);
  return true;
}

bool IsSixteenBitRecord(const TransformRecord* r) {
  return r->kind == kKindLattice16 || r->kind == kKindMatrix16;
}

}  // namespace

ShaperModel* OpenShaperModel(ProfileHandle profile) {
  if (ProfileOf(profile) == nullptr) return Refuse(kErrBadArgument);
  if (LoadModelTags(profile, kSelectMatrixTrc) != TagLoad::kLoaded) return nullptr;
  void* block = Alloc(sizeof(ShaperModel));
  if (block == nullptr) return Refuse(kErrMemory);
  ShaperModelPtr model(new (block) ShaperModel());

  for (int c = 0; c < 3; ++c) {
    int32_t xyz[3];
    if (!GetXYZTag(profile, kColorantTags[c], &xyz[0], &xyz[1], &xyz[2])) return nullptr;
    for (int r = 0; r < 3; ++r) model->matrix[3 * r + c] = xyz[r];
  }
  CurveRecord curves[3];
  for (int c = 0; c < 3; ++c) {
    if (!GetCurveTag(profile, kCurveTags[c], &curves[c])) return nullptr;
  }
  if (!CopyCurve(curves[0], &model->red) || !CopyCurve(curves[1], &model->green) ||
      !CopyCurve(curves[2], &model->blue)) {
    return Refuse(kErrMemory);
  }

  const ProfileHeader* header = GetProfileHeader(profile);
  model->kind = ShaperForward;
  model->input_space = header->color_space;
  model->output_space = header->pcs;
  return model.release();
}

ShaperModel* OpenInverseShaperModel(ProfileHandle profile) {
  ShaperModel* model = OpenShaperModel(profile);
  if (model == nullptr) return nullptr;
  model->kind = ShaperInverse;
  const uint32_t in = model->input_space;
  model->input_space = model->output_space;
  model->output_space = in;
  return model;
}

int FreeShaperModel(ShaperModel* model) {
  if (model != nullptr) {
    model->~ShaperModel();
    Free(model);
  }
  return 1;
}

int ApplyITrcToOutputCurves(TransformRecord* record, const CurveRecord* curve) {
  if (record == nullptr || curve == nullptr || !IsSixteenBitRecord(record)) {
    SetLastError(kErrBadArgument);
    return 0;
  }
  if (record->outputCurvesOffset == 0) return 1;
  // T, then a copy of one channel's curve at a time.
  Owned<uint16_t> work = AllocOwned<uint16_t>(2 * kCurve16Entries);
  if (!work) {
    SetLastError(kErrMemory);
    return 0;
  }
  uint16_t* t = work.get();
  uint16_t* old = t + kCurve16Entries;
  if (!BuildCurveTable(curve->count, curve->entries, t)) return 0;
  uint16_t* curves = RegionAt<uint16_t>(record, record->outputCurvesOffset);
  for (uint32_t ch = 0; ch < record->outputChannels; ++ch) {
    uint16_t* c = curves + size_t{ch} * kCurve16Entries;
    std::memcpy(old, c, kCurve16Bytes);
    for (uint32_t v = 0; v < kCurve16Entries; ++v) c[v] = old[t[v]];
  }
  return 1;
}

int ApplyITrcToInputCurves(TransformRecord* record, const CurveRecord* curve) {
  if (record == nullptr || curve == nullptr || !IsSixteenBitRecord(record)) {
    SetLastError(kErrBadArgument);
    return 0;
  }
  if (record->inputCurvesOffset == 0) return 1;
  Owned<uint16_t> u = AllocOwned<uint16_t>(kCurve16Entries);
  if (!u) {
    SetLastError(kErrMemory);
    return 0;
  }
  if (!BuildInverseCurveTable(curve->count, curve->entries, u.get())) return 0;
  uint16_t* curves = RegionAt<uint16_t>(record, record->inputCurvesOffset);
  for (uint32_t ch = 0; ch < record->inputChannels; ++ch) {
    uint16_t* c = curves + size_t{ch} * kCurve16Entries;
    for (uint32_t v = 0; v < kCurve16Entries; ++v) c[v] = u.get()[c[v]];
  }
  return 1;
}

}  // namespace novra
