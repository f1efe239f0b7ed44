// Readers of the version-4 tag types: the element pipelines of `mAB ` and `mBA `, localized text
// (`mluc`) and s15Fixed16 arrays (`sf32`), plus a tone-curve reader that takes either curve type
// (`curv` or `para`).
//
// They follow the accessors of profile/tag_accessors.h: 1 on success, 0 with the store error on
// failure (101 no such tag, 102 another type, 5 malformed, 11 bad argument), output untouched on
// failure. Every offset, count and grid size inside a tag is checked against the tag's size before
// a view is handed out, with sums and grid products in 64 bits.
//
// `para` and `sf32` tags are held in native order. `mAB `, `mBA ` and `mluc` tags are held in file
// order (their parts sit at offsets the tag itself names); their views point at big-endian data.
// Every curve, of its own or inside a pipeline, is read by DecodeCurve (profile/tone_curve.h).
#ifndef NOVRA_PROFILE_V4_TAGS_H_
#define NOVRA_PROFILE_V4_TAGS_H_

#include <cstddef>
#include <cstdint>

#include "profile/profile.h"
#include "profile/tone_curve.h"

namespace novra {

// A `curv` or `para` tag (rTRC, gTRC, bTRC, kTRC ...).
int32_t GetToneCurveTag(ProfileHandle profile, uint32_t signature, ToneCurve* out);

constexpr uint32_t kPipelineMaxChannels = 15;

// The elements of an `mAB ` or `mBA ` tag. Curves of an element are `curv` or `para`, one per
// channel at that point of the pipeline: B curves on the PCS side, A curves on the device side, M
// curves between the matrix and the lattice. The matrix is 3 × 3 row by row then three offsets,
// s15Fixed16. The lattice has its own grid points per input channel (first input slowest, a
// node's outputs adjacent), 1 or 2 bytes per value, big-endian.
struct PipelineRecord {
  uint32_t type = 0;  // kTypeLutAtoB or kTypeLutBtoA
  uint8_t input_channels = 0;
  uint8_t output_channels = 0;
  bool has_a = false, has_m = false, has_matrix = false, has_clut = false;
  // B curves are always present.
  ToneCurve b[kPipelineMaxChannels];
  ToneCurve m[kPipelineMaxChannels];
  ToneCurve a[kPipelineMaxChannels];
  int32_t matrix[12] = {};
  uint8_t grid[kPipelineMaxChannels] = {};
  uint8_t precision = 0;  // bytes per lattice value
  const uint8_t* clut = nullptr;
};

// The channels at each element, in processing order, for a checked record:
//   mAB: A (inputs) → CLUT → M, matrix, B (outputs);  mBA: B (inputs) → matrix, M → CLUT → A.
// Refusals (5): no B curves; a count of 0 or above 15; channels that do not flow (a pipeline
// without lattice must keep its channel count; a matrix needs 3 channels on its side); A curves
// without lattice or the reverse; M curves without matrix; a lattice grid below 2 points; any
// element, curve or lattice reaching past the tag.
int32_t GetPipelineTag(ProfileHandle profile, uint32_t signature, PipelineRecord* out);

// The tag's text: of its localized records the first in English, else the first, as UTF-8 with
// a terminating zero, cut at `capacity` - 1 bytes on a character boundary. `mluc`, `desc` (its
// ASCII part) and `text` tags are read. `length` (may be null) receives the bytes written.
int32_t GetTextOfTag(ProfileHandle profile, uint32_t signature, char* buffer, size_t capacity,
                     size_t* length);

// The first `count` values of an `sf32` tag (chad: 9, row by row); 5 when the tag holds fewer.
int32_t GetS15ArrayTag(ProfileHandle profile, uint32_t signature, int32_t* values, uint32_t count);

}  // namespace novra

#endif  // NOVRA_PROFILE_V4_TAGS_H_
