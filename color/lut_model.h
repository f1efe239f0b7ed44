// The LUT-tag model: an `mft1` (8-bit) or `mft2` (16-bit) tag of a profile opened for
// interpolation. The model keeps the store's view of the tag (matrix, input tables, lattice,
// output tables) and the geometry of its lattice: cell width, strides and the offsets of a cell's
// corners, all computed once so that evaluating a point costs index arithmetic, one ordering of
// the fractions and n + 1 lattice reads per output.
//
// Vocabulary:
//   n, o, g   input channels (3 or 4), output channels, grid points per input (2 or more).
//   W         cell width in 16-bit input units: mft2 65535 / (g - 1) rounded; mft1 stores
//             255 / (g - 1) rounded (8-bit units) and the evaluator uses W x 256.
//   coordinate a 16-bit value per input over the whole lattice, 0 the first node and 0xFFFF the
//             last; the sampler gives the outputs of the tag's input tables.
//
// Lifetime: the view points into tag data the profile holds. Loading another tag selection of the
// same profile (any model open, FillConnectionSide, LoadProfileTags itself) or closing it frees
// that data: evaluate a model before the next load on its profile.
#ifndef NOVRA_COLOR_LUT_MODEL_H_
#define NOVRA_COLOR_LUT_MODEL_H_

#include <cstdint>
#include <memory>

#include "base/alloc.h"
#include "base/error_code.h"
#include "profile/tag_accessors.h"

namespace novra {

struct LutModel {
  uint32_t input_space = 0;   // A2B: the profile's colour space; B2A: its PCS
  uint32_t output_space = 0;  // the other one
  uint16_t cell_width = 0;    // W (mft1: in 8-bit units)
  // Distance in lattice values between neighbouring nodes along inputs 0 to 3; for n = 3 the
  // fourth is 0.
  uint32_t strides[4] = {};
  // 2^n offsets of a cell's corners from its base node; bit n-1-k of the index is input k, so
  // input 0 is the most significant bit. Present from a successful open to the release: a model
  // without it has no geometry to interpolate with.
  Owned<uint32_t> corners;
  // The tag view: exactly one of the two is set.
  Owned<Lut8Record> lut8;
  Owned<Lut16Record> lut16;
};

// Open the lattice tag of `intent` in one direction and type: intent 0 gives A2B0/B2A0, 1 and 3
// A2B1/B2A1, 2 A2B2/B2A2. The open loads only that tag (plus the white point), releasing the
// profile's earlier tag selection.
//
// Null results, with the code in `error` (kErrNone on success):
//   11   bad handle, intent outside 0 ... 3, n not 3 or 4, g below 2;
//   1    memory (the model, its view, its corner table, or inside the tag loading);
//   kErrNone: quietly, the tag is absent (store error 101), of the other LUT type (102), its
//   counts reach past its size (5) or nothing loadable (12). The sampler's fallback order
//   (8-bit, 16-bit, perceptual 8-bit, perceptual 16-bit, matrix/TRC) runs through these silently.
LutModel* OpenA2BLut8(ProfileHandle profile, int32_t intent, ErrorCode* error);
LutModel* OpenA2BLut16(ProfileHandle profile, int32_t intent, ErrorCode* error);
LutModel* OpenB2ALut8(ProfileHandle profile, int32_t intent, ErrorCode* error);
LutModel* OpenB2ALut16(ProfileHandle profile, int32_t intent, ErrorCode* error);

// The lattice tag of `intent` in one direction (A2B when `a2b`) and the tag selection that loads
// it; false for an intent outside 0 ... 3.
bool LutTagOfIntent(bool a2b, int32_t intent, uint32_t* signature, int32_t* selection);

// Releases the corner table, the view and the model; null is allowed. Returns 1.
int FreeLutModel(LutModel* model);

struct LutModelDeleter {
  void operator()(LutModel* m) const { FreeLutModel(m); }
};
using LutModelPtr = std::unique_ptr<LutModel, LutModelDeleter>;

// Shape of the opened tag.
inline int LutInputChannels(const LutModel& m) {
  return m.lut16 ? m.lut16->input_channels : m.lut8 ? m.lut8->input_channels : 0;
}
inline int LutOutputChannels(const LutModel& m) {
  return m.lut16 ? m.lut16->output_channels : m.lut8 ? m.lut8->output_channels : 0;
}
inline int LutGridPoints(const LutModel& m) {
  return m.lut16 ? m.lut16->grid_points : m.lut8 ? m.lut8->grid_points : 0;
}

// Interpolates the lattice of an mft2 model at count points: in holds n coordinates per point,
// out receives o values per point (0 ... 65535), both packed point after point. Simplex
// interpolation in integers; rounds to nearest. No allocation: safe per lattice node. Returns 11
// for null pointers, a negative count or a model without a 16-bit view.
ErrorCode EvalClut16(const LutModel* model, const uint16_t* in, uint16_t* out, int32_t count);
// The same for an mft1 model. Lattice values are widened to 16 bits first (Lab outputs x 256,
// others x 257); the weighted sum is divided in double and truncated, not rounded.
ErrorCode EvalClut8(const LutModel* model, const uint16_t* in, uint16_t* out, int32_t count);

// For a 4-input cell: the corner offsets of the simplex vertices V1 ... V4 (after the base node)
// and their weights, from the four fractions of inputs 0 to 3 (each 0 ... W). Vertex i is the
// corner reached by stepping along the i largest fractions; weights are the differences of the
// sorted fractions, the last one the smallest fraction. Branch-free.
void SelectSimplex4(const uint32_t* corners, const int32_t* fractions, uint32_t* vertices,
                    int32_t* weights);

}  // namespace novra

#endif  // NOVRA_COLOR_LUT_MODEL_H_
