/*
 * Copies the colorant matrix and the three tone curves out of a loaded profile into a model that
 * owns its memory. Opening runs in a fixed order: check the handle, load the tags, read the
 * colorants, read the curves, copy each curve in the form the caller's use needs, then take the
 * spaces from the header. The inverse open runs the same path and only relabels the result.
 * Releasing a model undoes the placement construction by hand.
 */
#include "color/shaper_model.h"

#include <cstring>
#include <new>
#include <utility>

#include "color/parametric_curve.h"
#include "color/tag_loading.h"
#include "profile/profile.h"
#include "profile/tag_codecs.h"
#include "profile/v4_tags.h"

namespace novra {
namespace {

// Both lists run red, green, blue: the index is the matrix column and also picks the curve copy.
constexpr uint32_t kColorantTags[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
constexpr uint32_t kCurveTags[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};

// False for two sampled curves even when they are equal, so those are copied per channel. All
// stored parameters are compared.
bool SameParametric(const ToneCurve& a, const ToneCurve& b) {
  return a.type == kTypeParametric && b.type == kTypeParametric &&
         a.para.function == b.para.function &&
         std::memcmp(a.para.params, b.para.params, sizeof(a.para.params)) == 0;
}

// A sampled curve is copied as it stands. A parametric one becomes what `use` reads: a complete
// table, its inverse samples, or both; or a copy of what an earlier channel built from the same
// function (display profiles usually repeat one curve for all three channels). Opened for inverse
// use only, the samples stand as the curve itself, so both views of it are the samples. With
// `read_at`, the complete table is formed at those codes only.
ErrorCode CopyCurve(const ToneCurve& tag, ShaperUse use, ShaperCodes read_at,
                    const ToneCurve* earlier, const ShaperCurve* earlier_copy, ShaperCurve* curve) {
  if (tag.type == kTypeParametric) {
    const bool forward = use != ShaperUse::kInverse, inverse = use != ShaperUse::kForward;
    Owned<uint16_t> table, samples;
    if (forward) {
      table = AllocOwned<uint16_t>(kCurveTableEntries);
      if (!table) return kErrMemory;
    }
    if (inverse) {
      samples = AllocOwned<uint16_t>(kParametricInverseSamples);
      if (!samples) return kErrMemory;
    }
    const bool repeated = earlier != nullptr && SameParametric(*earlier, tag);
    if (inverse) {
      if (repeated) {
        // Each channel is copied with the same `use`, which tells where the previous one left its
        // samples: in `inverse_entries` beside a complete table, in `entries` when opened for
        // inverse only.
        const uint16_t* from =
            forward ? earlier_copy->inverse_entries.get() : earlier_copy->entries.get();
        std::memcpy(samples.get(), from, sizeof(uint16_t) * kParametricInverseSamples);
      } else {
        for (uint32_t k = 0; k < kParametricInverseSamples; ++k) {
          // Dividing by 4095 puts the first sample at 0 and the last at exactly 1.0.
          const double x = static_cast<double>(k) / (kParametricInverseSamples - 1);
          samples.get()[k] = static_cast<uint16_t>(EvalParametric(tag.para, x) * 65535.0 + 0.5);
        }
      }
    }
    if (forward) {
      if (repeated) {
        std::memcpy(table.get(), earlier_copy->entries.get(),
                    sizeof(uint16_t) * kCurveTableEntries);
      } else if (read_at.codes != nullptr) {
        // Only the listed codes are written below, so the rest must be cleared first. A repeated
        // channel may copy this partial table because all channels share `read_at`.
        std::memset(table.get(), 0, sizeof(uint16_t) * kCurveTableEntries);
        if (const ErrorCode e =
                BuildToneCurveEntries(tag, read_at.codes, read_at.count, table.get());
            e != kErrNone) {
          return e;
        }
      } else if (const ErrorCode e = BuildToneCurveTable(tag, table.get()); e != kErrNone) {
        return e;
      }
    }
    // `inverse_entries` stays null here, which makes InverseView() fall back to these samples.
    if (!forward) {
      curve->count = kParametricInverseSamples;
      curve->entries = std::move(samples);
      return kErrNone;
    }
    curve->count = kCurveTableEntries;
    curve->entries = std::move(table);
    if (inverse) {
      curve->inverse_count = kParametricInverseSamples;
      curve->inverse_entries = std::move(samples);
    }
    return kErrNone;
  }
  curve->count = tag.count;
  if (tag.count == 0) return kErrNone;
  curve->entries = AllocOwned<uint16_t>(tag.count);
  if (!curve->entries) return kErrMemory;
  std::memcpy(curve->entries.get(), tag.entries, sizeof(uint16_t) * tag.count);
  return kErrNone;
}

}  // namespace

ShaperModel* OpenShaperModel(ProfileHandle profile, ErrorCode* error, ShaperUse use,
                             ShaperCodes read_at) {
  *error = kErrNone;
  if (ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  const TagLoad load = LoadModelTags(profile, kSelectMatrixTrc);
  if (load != TagLoad::kLoaded) return NullWith(error, OpenCodeOf(load));
  void* block = Alloc(sizeof(ShaperModel));
  if (block == nullptr) return NullWith(error, kErrMemory);
  ShaperModelPtr model(new (block) ShaperModel());

  // Colorant c fills column c: the Z of green (r = 2, c = 1) lands in matrix[7]. A failed read
  // returns null with `error` still kErrNone, and the model pointer frees the block.
  for (int c = 0; c < 3; ++c) {
    int32_t xyz[3];
    if (!GetXYZTag(profile, kColorantTags[c], &xyz[0], &xyz[1], &xyz[2])) return nullptr;
    for (int r = 0; r < 3; ++r) model->matrix[3 * r + c] = xyz[r];
  }
  // All three curves are read before the first is copied, so a missing one fails before any table
  // is built.
  ToneCurve curves[3];
  for (int c = 0; c < 3; ++c) {
    if (!GetToneCurveTag(profile, kCurveTags[c], &curves[c])) return nullptr;
  }
  ShaperCurve* copies[3] = {&model->red, &model->green, &model->blue};
  // Ascending order matters, since each channel may copy from the finished one before it. Only
  // that neighbour is compared: red and blue alike with a different green means blue is built
  // anew.
  for (int c = 0; c < 3; ++c) {
    const ErrorCode e = CopyCurve(curves[c], use, read_at, c > 0 ? &curves[c - 1] : nullptr,
                                  c > 0 ? copies[c - 1] : nullptr, copies[c]);
    if (e != kErrNone) return NullWith(error, e);
  }

  const ProfileHeader* header = GetProfileHeader(profile);
  model->kind = ShaperForward;
  model->input_space = header->color_space;
  model->output_space = header->pcs;
  return model.release();
}

// Nothing can fail after the open, so the raw pointer needs no owner while the kind and spaces are
// changed.
ShaperModel* OpenInverseShaperModel(ProfileHandle profile, ErrorCode* error) {
  ShaperModel* model = OpenShaperModel(profile, error, ShaperUse::kInverse);
  if (model == nullptr) return nullptr;
  model->kind = ShaperInverse;
  const uint32_t in = model->input_space;
  model->input_space = model->output_space;
  model->output_space = in;
  return model;
}

int FreeShaperModel(ShaperModel* model) {
  if (model != nullptr) {
    // The block came from Alloc with placement new, so the destructor, which releases the curves,
    // runs before Free.
    model->~ShaperModel();
    Free(model);
  }
  return 1;
}

}  // namespace novra
