// The one reader of the two curve types, `curv` and `para`: a tone-curve tag of its own (rTRC,
// kTRC, ... held in native order) and each curve inside an `mAB ` or `mBA ` pipeline (held in file
// order) are decoded by DecodeCurve through a view that knows the order of its bytes.
#ifndef NOVRA_PROFILE_TONE_CURVE_H_
#define NOVRA_PROFILE_TONE_CURVE_H_

#include <cstdint>

#include "profile/tag_types.h"

namespace novra {

// parametricCurveType: function type 0 ... 4 and its 1, 3, 4, 5 or 7 parameters (s15Fixed16) in
// the order g, a, b, c, d, e, f.
struct ParametricCurve {
  uint16_t function = 0;
  uint32_t param_count = 0;
  int32_t params[7] = {};
};

// Parameters each function type carries; 0 for a type outside 0 ... 4.
uint32_t ParametricParamCount(uint32_t function);

// One tone curve of either type. For `curv`: count 0 is the identity, 1 a gamma in u8Fixed8
// (entry 0 / 256), more a curve sampled at count evenly spaced inputs; the entries stay where the
// tag holds them, big-endian inside a pipeline (`big_endian`).
struct ToneCurve {
  uint32_t type = 0;  // kTypeCurve or kTypeParametric
  uint32_t count = 0;
  const uint8_t* entries = nullptr;  // count 16-bit values; null when count is 0
  bool big_endian = false;
  ParametricCurve para;
};

// The 16-bit entry k of a sampled tone curve.
uint16_t ToneCurveEntry(const ToneCurve& c, uint32_t k);

// Decodes the curve that starts `at` bytes into `bytes`; its end, padded to four bytes, goes to
// `next` when given. False, with `out` untouched, when the curve is of another type, names a
// parametric function outside 0 ... 4, or reaches past the view.
bool DecodeCurve(const TagBytes& bytes, uint64_t at, ToneCurve* out, uint64_t* next);

}  // namespace novra

#endif  // NOVRA_PROFILE_TONE_CURVE_H_
