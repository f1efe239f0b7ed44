/*
 * Opens a colour lookup-table tag of a profile for one intent and direction, and interpolates its
 * lattice at runs of points. The open functions share one template, which loads the tag, keeps a
 * view of it and works out the cell width, strides and corner offsets. The evaluators take that
 * model as const: they check it, choose a loop by input count, locate the simplex around each
 * point and divide a weighted sum of lattice values by the cell width. A model comes from an open
 * call, is used while its tag data stays loaded, and ends in FreeLutModel.
 */
#include "color/lut_model.h"

#include <new>

#include "base/cpu.h"
#include "color/exact_divide.h"
#include "color/lut_model_avx2.h"
#include "color/pcs_encoding.h"
#include "color/tag_loading.h"
#include "profile/profile.h"

namespace novra {
namespace {

enum class Direction { kA2B, kB2A };

bool TagOfIntent(Direction d, int32_t intent, uint32_t* signature, int32_t* selection) {
  return LutTagOfIntent(d == Direction::kA2B, intent, signature, selection);
}

template <bool kEightBit>
LutModel* OpenLut(ProfileHandle profile, int32_t intent, Direction direction, ErrorCode* error) {
  *error = kErrNone;
  if (ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  void* block = Alloc(sizeof(LutModel));
  if (block == nullptr) return NullWith(error, kErrMemory);
  // From here the smart pointer owns the block, so each early return below also frees the model
  // and whatever it holds.
  LutModelPtr model(new (block) LutModel());
  if (kEightBit) {
    model->lut8 = AllocOwned<Lut8Record>();
  } else {
    model->lut16 = AllocOwned<Lut16Record>();
  }
  if (!model->lut8 && !model->lut16) return NullWith(error, kErrMemory);

  uint32_t signature = 0;
  int32_t selection = 0;
  // The intent is checked before the load, so a bad one leaves the profile's current tag selection
  // in place.
  if (!TagOfIntent(direction, intent, &signature, &selection))
    return NullWith(error, kErrBadArgument);
  const TagLoad load = LoadModelTags(profile, selection);
  if (load != TagLoad::kLoaded) return NullWith(error, OpenCodeOf(load));
  uint32_t n, o, g;
  if (kEightBit) {
    // The error code is still kErrNone here, which lets a caller tell an unusable tag from a real
    // failure and try another type.
    if (!GetLut8Tag(profile, signature, model->lut8.get())) return nullptr;
    n = model->lut8->input_channels, o = model->lut8->output_channels;
    g = model->lut8->grid_points;
  } else {
    if (!GetLut16Tag(profile, signature, model->lut16.get())) return nullptr;
    n = model->lut16->input_channels, o = model->lut16->output_channels;
    g = model->lut16->grid_points;
  }

  // One grid point has no cell to interpolate in; the evaluator indexes node g - 2.
  if (g < 2) return NullWith(error, kErrBadArgument);
  const double span = kEightBit ? 255.0 : 65535.0;
  // Rounded to nearest: g = 33 gives 65535 / 32 = 2047.97, so 2048, or 255 / 32 = 7.97, so 8, for
  // an 8-bit tag.
  model->cell_width = static_cast<uint16_t>(span / static_cast<double>(g - 1) + 0.5);
  if (n == 3) {
    // Input 0 varies slowest in the lattice. With g = 33 and o = 3 the strides are 3267, 99 and 3.
    model->strides[0] = g * g * o;
    model->strides[1] = g * o;
    model->strides[2] = o;
    model->strides[3] = 0;
  } else if (n == 4) {
    model->strides[0] = g * g * g * o;
    model->strides[1] = g * g * o;
    model->strides[2] = g * o;
    model->strides[3] = o;
  } else {
    return NullWith(error, kErrBadArgument);
  }
  const uint32_t corner_count = 1u << n;
  model->corners = AllocOwned<uint32_t>(corner_count);
  if (!model->corners) return NullWith(error, kErrMemory);
  for (uint32_t e = 0; e < corner_count; ++e) {
    uint32_t offset = 0;
    for (uint32_t k = 0; k < n; ++k) {
      // For n = 3, e = 5 (binary 101) steps along inputs 0 and 2; with strides 3267, 99 and 3 the
      // offset is 3270.
      if (e & (1u << (n - 1 - k))) offset += model->strides[k];
    }
    model->corners.get()[e] = offset;
  }

  const ProfileHeader* header = GetProfileHeader(profile);
  if (direction == Direction::kA2B) {
    model->input_space = header->color_space;
    model->output_space = header->pcs;
  } else {
    model->input_space = header->pcs;
    model->output_space = header->color_space;
  }
  // Ownership passes to the caller, who must release the model with FreeLutModel.
  return model.release();
}

// N must equal the model's input channel count, because it sets both the step through the input
// and the number of vertices summed.
template <int N>
void Clut16Points(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const Lut16Record& lut = *m.lut16;
  const uint32_t g = lut.grid_points, o = lut.output_channels;
  const int32_t w = m.cell_width;
  const int64_t half = w / 2;
  // acc is at most W x 65535 and never negative (the weights, W - f_a included, are all >= 0 and
  // sum to W), so acc + W / 2 fits 32 bits and the truncating division is exact as a multiply.
  const Divisor32 by_w(static_cast<uint32_t>(w));
  for (int32_t p = 0; p < count; ++p, in += N, out += o) {
    uint32_t vert[N];
    int32_t wt[N];
    // The vertex offsets are relative to v0, the cell's base node, not to the start of the
    // lattice.
    const uint16_t* v0 = lut.lattice + LocateSimplex<N>(m, g, w, in, vert, wt);
    for (uint32_t j = 0; j < o; ++j) {
      const int32_t base = v0[j];
      // W x V0 alone reaches 33 bits for g = 2 (W = 65535): the sum is 64-bit.
      int64_t acc = int64_t{w} * base;
      // With W = 2048, a base of 1000 and one vertex of 3000 at weight 512, the sum is 2048000 +
      // 1024000, and dividing by W gives 1500.
      for (int i = 0; i < N; ++i) acc += int64_t{v0[vert[i] + j] - base} * wt[i];
      const uint32_t r = by_w.Divide(static_cast<uint32_t>(acc + half));
      out[j] = static_cast<uint16_t>(r > 65535u ? 65535u : r);
    }
  }
}

#ifdef NOVRA_LUT_AVX2
// Runs the vector loop when the shape allows it; false to leave the points to the scalar loop.
bool Clut16PointsByVector(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const uint32_t o = m.lut16->output_channels, w = m.cell_width;
  // A power-of-two W turns the division into a shift, as with g = 17, where W = 4096 and the shift
  // is 12. Widths 0 and 1 would pass the bit test, so they are excluded separately.
  if ((o != 3 && o != 4) || w < 2 || (w & (w - 1)) != 0 || !PlanForLoop().avx2) return false;
  int shift = 0;
  while ((1u << shift) < w) ++shift;
  Clut16PointsAvx2(m, in, out, count, shift);
  return true;
}
#endif

template <int N>
void Clut8Points(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const Lut8Record& lut = *m.lut8;
  const uint32_t g = lut.grid_points, o = lut.output_channels;
  // The stored width is in 8-bit units while coordinates are 16-bit; 8 becomes 2048.
  const int32_t w = int32_t{m.cell_width} * 256;
  const double wd = static_cast<double>(w);
  // Widen8To16 is linear per space: its value at 1 is the factor for every entry.
  const int32_t widen = Widen8To16(1, m.output_space);
  for (int32_t p = 0; p < count; ++p, in += N, out += o) {
    uint32_t vert[N];
    int32_t wt[N];
    const uint8_t* v0 = lut.lattice + LocateSimplex<N>(m, g, w, in, vert, wt);
    for (uint32_t j = 0; j < o; ++j) {
      const int32_t base = v0[j] * widen;
      // The terms are integers far below 2^53, so double holds the sum exactly, though it can
      // exceed 32 bits.
      double acc = wd * static_cast<double>(base);
      for (int i = 0; i < N; ++i) {
        acc += static_cast<double>(v0[vert[i] + j] * widen - base) * static_cast<double>(wt[i]);
      }
      const double r = acc / wd;
      // The cast drops the fraction: 1500.9 gives 1500 here, where the 16-bit loop would give
      // 1501.
      out[j] = r < 0.0 ? 0 : r > 65535.0 ? 65535 : static_cast<uint16_t>(static_cast<int32_t>(r));
    }
  }
}

// A count of 0 passes and the loops then do nothing, but the pointers must still be non-null.
bool Evaluable(const LutModel* m, const void* in, const void* out, int32_t count, bool eight) {
  if (m == nullptr || in == nullptr || out == nullptr || count < 0) return false;
  if (eight ? !m->lut8 : !m->lut16) return false;
  return m->corners != nullptr;
}

}  // namespace

// Absolute colorimetry uses the relative tag: the media-white scaling happens at the junction.
bool LutTagOfIntent(bool a2b, int32_t intent, uint32_t* signature, int32_t* selection) {
  static constexpr uint32_t kA2B[4] = {Sig("A2B0"), Sig("A2B1"), Sig("A2B2"), Sig("A2B1")};
  static constexpr uint32_t kB2A[4] = {Sig("B2A0"), Sig("B2A1"), Sig("B2A2"), Sig("B2A1")};
  static constexpr int32_t kSelA2B[4] = {kSelectA2B0, kSelectA2B1, kSelectA2B2, kSelectA2B1};
  static constexpr int32_t kSelB2A[4] = {kSelectB2A0, kSelectB2A1, kSelectB2A2, kSelectB2A1};
  // This must come before the tables are indexed; on false the outputs are left unwritten.
  if (intent < 0 || intent > 3) return false;
  *signature = a2b ? kA2B[intent] : kB2A[intent];
  *selection = a2b ? kSelA2B[intent] : kSelB2A[intent];
  return true;
}

LutModel* OpenA2BLut8(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<true>(profile, intent, Direction::kA2B, error);
}
LutModel* OpenA2BLut16(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<false>(profile, intent, Direction::kA2B, error);
}
LutModel* OpenB2ALut8(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<true>(profile, intent, Direction::kB2A, error);
}
LutModel* OpenB2ALut16(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<false>(profile, intent, Direction::kB2A, error);
}

int FreeLutModel(LutModel* model) {
  if (model != nullptr) {
    // The model was built by placement new in a block from Alloc, so its destructor runs
    // explicitly to release the members before the block is freed.
    model->~LutModel();
    Free(model);
  }
  return 1;
}

ErrorCode EvalClut16(const LutModel* model, const uint16_t* in, uint16_t* out, int32_t count) {
  if (!Evaluable(model, in, out, count, false)) return kErrBadArgument;
  const bool three = model->lut16->input_channels == 3;
#ifdef NOVRA_LUT_AVX2
  // The vector loop takes either all the points or none, so after false the scalar loop starts
  // from the first point.
  if (Clut16PointsByVector(*model, in, out, count)) return kErrNone;
#endif
  if (three) {
    Clut16Points<3>(*model, in, out, count);
  } else {
    // OpenLut refuses input counts other than 3 and 4, so this branch means 4.
    Clut16Points<4>(*model, in, out, count);
  }
  return kErrNone;
}

ErrorCode EvalClut8(const LutModel* model, const uint16_t* in, uint16_t* out, int32_t count) {
  if (!Evaluable(model, in, out, count, true)) return kErrBadArgument;
  if (model->lut8->input_channels == 3) {
    Clut8Points<3>(*model, in, out, count);
  } else {
    Clut8Points<4>(*model, in, out, count);
  }
  return kErrNone;
}

void SelectSimplex4(const uint32_t* corners, const int32_t* fractions, uint32_t* vertices,
                    int32_t* weights) {
  // Fractions 100, 700, 300, 0 sort to 700, 300, 100, 0: the weights are 400, 200, 100, 0 and the
  // vertices are corners 4, 6, 14 and 15.
  SelectSimplex4Inline(corners, fractions, vertices, weights);
}

}  // namespace novra
