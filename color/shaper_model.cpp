#include "color/shaper_model.h"

#include <cstring>
#include <new>

#include "color/tag_loading.h"
#include "profile/profile.h"

namespace novra {
namespace {

constexpr uint32_t kColorantTags[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
constexpr uint32_t kCurveTags[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};

bool CopyCurve(const CurveRecord& tag, ShaperCurve* curve) {
  curve->count = tag.count;
  if (tag.count == 0) return true;
  curve->entries = AllocOwned<uint16_t>(tag.count);
  if (!curve->entries) return false;
  std::memcpy(curve->entries.get(), tag.entries, sizeof(uint16_t) * tag.count);
  return true;
}

}  // namespace

ShaperModel* OpenShaperModel(ProfileHandle profile, ErrorCode* error) {
  *error = kErrNone;
  if (ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  const TagLoad load = LoadModelTags(profile, kSelectMatrixTrc);
  if (load != TagLoad::kLoaded) return NullWith(error, OpenCodeOf(load));
  void* block = Alloc(sizeof(ShaperModel));
  if (block == nullptr) return NullWith(error, kErrMemory);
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
    return NullWith(error, kErrMemory);
  }

  const ProfileHeader* header = GetProfileHeader(profile);
  model->kind = ShaperForward;
  model->input_space = header->color_space;
  model->output_space = header->pcs;
  return model.release();
}

ShaperModel* OpenInverseShaperModel(ProfileHandle profile, ErrorCode* error) {
  ShaperModel* model = OpenShaperModel(profile, error);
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

}  // namespace novra
