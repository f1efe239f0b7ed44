// The matrix/TRC description of an RGB device: three colorants (rXYZ, gXYZ, bXYZ) forming the
// columns of an s15Fixed16 matrix, and three tone curves (rTRC, gTRC, bTRC). A model is a copy
// taken from the profile, so it stays usable after the profile's tags are reloaded or the profile
// is closed. It is a description, not an evaluator: the builders sample it.
//
// How the builders evaluate a model (16-bit device values, 65535 = 1.0; 16-bit XYZ, u1.15):
//   forward  v_c = curve_c(device_c); X_r = (sum_c m_rc v_c + 0x10000) >> 17, held to 0 ... 65535.
//   inverse  n = InvertColorantMatrix(m); lin_c = (sum_r n_cr X_r + 0x4000) >> 15, held to
//            0 ... 65535; device_c = the inverse of curve_c at lin_c.
//   same space on both sides: shift 16 with rounding term 0x8000.
// Products in signed 64 bits, shifts arithmetic.
#ifndef NOVRA_COLOR_SHAPER_MODEL_H_
#define NOVRA_COLOR_SHAPER_MODEL_H_

#include <cstdint>
#include <memory>

#include "base/alloc.h"
#include "base/error_code.h"
#include "color/curve.h"
#include "profile/tag_accessors.h"

namespace novra {

constexpr uint32_t ShaperForward = 0x80050000u;  // device to PCS
constexpr uint32_t ShaperInverse = 0x80050001u;  // PCS to device

// A curve copied out of a `curv` tag (count 0 identity, 1 gamma in u8.8, more samples), or a
// `para` tag expanded into a complete table (count 65536).
struct ShaperCurve {
  uint32_t count = 0;
  Owned<uint16_t> entries;  // null when count is 0
  // What the inverse is built from when it is not the curve itself: for a parametric curve, the
  // function sampled at kParametricInverseSamples evenly spaced inputs, inverted as any sampled
  // curve is (a complete table would cost a spline through 65536 knots per channel).
  uint32_t inverse_count = 0;
  Owned<uint16_t> inverse_entries;
  CurveView View() const { return CurveView{count, entries.get()}; }
  CurveView InverseView() const {
    return inverse_entries ? CurveView{inverse_count, inverse_entries.get()} : View();
  }
};

constexpr uint32_t kParametricInverseSamples = 4096;

struct ShaperModel {
  uint32_t kind = ShaperForward;
  uint32_t input_space = 0;   // forward: the profile's colour space; inverse: its PCS
  uint32_t output_space = 0;  // the other one
  // s15Fixed16, row by row; rows X, Y, Z; columns the red, green and blue colorants. An inverse
  // model carries the forward matrix and curves too: the user inverts them.
  int32_t matrix[9] = {};
  ShaperCurve red, green, blue;
};

// Which curves a model is opened for. A parametric curve becomes a complete table for forward use
// and kParametricInverseSamples samples for inverse use; either costs thousands of powers, so a
// builder asks only for the side it reads. Sampled curves are copied the same way for every use.
enum class ShaperUse {
  kForward,  // View() of each curve; InverseView() of a parametric one is its complete table
  kInverse,  // InverseView() of each curve; View() of a parametric one is its inverse samples
  kBoth,
};

// Opens the device-to-PCS model: loads the colorant and curve tags (the profile's earlier tag
// selection is released) and copies them. Null with `error` 11 for a bad handle, 1 when memory
// runs out (also inside the tag loading); null with `error` kErrNone when a tag is missing, of
// another type or not loadable (the store error says 101, 102, 5 or 12). Spaces are taken from
// the header unchecked: builders refuse pairs they cannot serve.
//
// `read_at` names the only codes a builder reads a forward curve at (an 8-bit record reads 256):
// the complete table of a parametric curve then holds the curve there and 0 elsewhere, at a
// fraction of the cost. Empty: every entry.
struct ShaperCodes {
  const uint16_t* codes = nullptr;
  int32_t count = 0;
};
ShaperModel* OpenShaperModel(ProfileHandle profile, ErrorCode* error,
                             ShaperUse use = ShaperUse::kBoth, ShaperCodes read_at = {});
// The same model with kind ShaperInverse and the two spaces exchanged, opened for inverse use.
ShaperModel* OpenInverseShaperModel(ProfileHandle profile, ErrorCode* error);
// Releases the model and its curves; null is allowed. Returns 1.
int FreeShaperModel(ShaperModel* model);

struct ShaperModelDeleter {
  void operator()(ShaperModel* m) const { FreeShaperModel(m); }
};
using ShaperModelPtr = std::unique_ptr<ShaperModel, ShaperModelDeleter>;

}  // namespace novra

#endif  // NOVRA_COLOR_SHAPER_MODEL_H_
